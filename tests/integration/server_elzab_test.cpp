// Elzab receipts from a page through the real server to the simulated printer on a network
// link: printed once, then answered from the memory of the last receipt; and a printer
// reached over the network counts as shared, so a lost closing request stays uncertain.

#include <string>

#include <gtest/gtest.h>

#include "sim/elzab_printer.hpp"
#include "support/bridge_server.hpp"

namespace {

using nlohmann::json;

std::string text_of(const Result<std::string>& result) {
  return result ? *result : "(failed: " + result.error() + ")";
}

config::BridgeConfig with_elzab(std::uint16_t port) {
  config::BridgeConfig config;
  config.token = "ABCDJK23";
  config.fiscal = config::FiscalConfig{"elzab_stx", "Till printer", config::Network{"127.0.0.1", port}};
  return config;
}

std::string sale(const std::string& order_id) {
  const json fiscal = {{"action", "receipt"},
                       {"order_id", order_id},
                       {"rates", {{"A", "23"}}},
                       {"receipt",
                        {{"lines",
                          {{{"name", "Kawa"},
                            {"quantity", "2"},
                            {"unit_price", 450},
                            {"gross", 900},
                            {"total", 900},
                            {"letter", "A"}}}},
                         {"total", 900},
                         {"payments", {{{"form", "card"}, {"amount", 900}}}}}}};
  return json{{"type", "fiscal"}, {"fiscal", fiscal}}.dump();
}

class ServerElzab : public testing::Test {
 protected:
  sim::ElzabPrinter printer;
  test_support::BridgeServer server{with_elzab(printer.listen_tcp())};
  std::unique_ptr<test_support::WsClient> client = server.connect_paired();
};

TEST_F(ServerElzab, PrintsOnceThenRepeats) {
  EXPECT_EQ(text_of(client->request(sale("order-1"))),
            R"({"buyer_nip":false,"ok":true,"qr":"QR101","receipt_number":"101","unique_no":"BCA1234567"})");
  EXPECT_EQ(text_of(client->request(sale("order-1"))),
            R"({"ok":true,"receipt_number":"101","repeated":true})");
  const auto state = printer.state();
  ASSERT_EQ(state.receipts.size(), 1u);
  EXPECT_EQ(state.receipts[0].closing, "A9,00");
}

TEST_F(ServerElzab, LostClosingOnANetworkPrinterStaysUncertain) {
  printer.add_fault({"LCL", 1, 1, sim::ElzabFaultAction::DropAfter});
  const std::string uncertain =
      R"({"detail":"printer 101, before 100, shared printer","error":"paragon_uncertain","ok":false,)"
      R"("uncertain":true})";
  EXPECT_EQ(text_of(client->request(sale("order-2"))), uncertain);
  // Sent again, the printer is asked first and nothing is printed a second time.
  EXPECT_EQ(text_of(client->request(sale("order-2"))), uncertain);
  EXPECT_EQ(printer.state().receipts.size(), 1u);
}

}  // namespace
