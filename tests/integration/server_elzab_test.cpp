// Elzab receipts from a page through the real server to the simulated printer on a network
// link: printed once, then answered from the memory of the last receipt; and a printer
// reached over the network counts as shared, so a lost closing request stays uncertain.

#include <string>

#include <gtest/gtest.h>

#include "sim/elzab_printer.hpp"
#include "support/bridge_server.hpp"
#include "support/fiscal_fixtures.hpp"

namespace {

using nlohmann::json;
using test_support::text_of;

std::string sale(const std::string& order_id) {
  return test_support::fiscal_message(test_support::one_line_sale(order_id, "Kawa"));
}

class ServerElzab : public testing::Test {
 protected:
  sim::ElzabPrinter printer;
  test_support::BridgeServer server{
      test_support::with_network_printer("elzab_stx", "Till printer", printer.listen_tcp())};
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
  printer.add_fault({"LCL", 1, 1, sim::FaultAction::DropAfter});
  const std::string uncertain =
      R"({"detail":"printer 101, before 100, shared printer","error":"paragon_uncertain","ok":false,)"
      R"("uncertain":true})";
  EXPECT_EQ(text_of(client->request(sale("order-2"))), uncertain);
  // Sent again, the printer is asked first and nothing is printed a second time.
  EXPECT_EQ(text_of(client->request(sale("order-2"))), uncertain);
  EXPECT_EQ(printer.state().receipts.size(), 1u);
}

}  // namespace
