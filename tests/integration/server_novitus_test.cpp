// Fiscal jobs from a page through the real server to the simulated Novitus printer.

#include <string>

#include <gtest/gtest.h>

#include "sim/novitus_printer.hpp"
#include "support/bridge_server.hpp"

namespace {

using nlohmann::json;
using test_support::BridgeServer;

std::string text_of(const Result<std::string>& result) {
  return result ? *result : "(failed: " + result.error() + ")";
}

config::BridgeConfig with_novitus(std::uint16_t port) {
  config::BridgeConfig config;
  config.token = "ABCDJK23";
  config.fiscal = config::FiscalConfig{"novitus_xml", "Counter", config::Network{"127.0.0.1", port}};
  return config;
}

std::string fiscal_message(const json& fiscal) {
  return json{{"type", "fiscal"}, {"fiscal", fiscal}}.dump();
}

json sale(const std::string& order_id) {
  return {{"action", "receipt"},
          {"order_id", order_id},
          {"rates", {{"A", "23"}}},
          {"cashier", "Ola"},
          {"receipt",
           {{"lines",
             {{{"name", "Kawa <du\u017ca>"},
               {"quantity", "2"},
               {"unit_price", 450},
               {"gross", 900},
               {"total", 900},
               {"letter", "A"}}}},
            {"total", 900},
            {"payments", {{{"form", "card"}, {"amount", 900}}}}}}};
}

class ServerNovitus : public testing::Test {
 protected:
  sim::NovitusPrinter printer;
  BridgeServer server{with_novitus(printer.listen_tcp())};
  std::unique_ptr<test_support::WsClient> client = server.connect_paired();
};

TEST_F(ServerNovitus, StatusReplies) {
  EXPECT_EQ(text_of(client->request(fiscal_message({{"action", "status"}}))),
            R"({"daily_report_due":false,"firmware":"4.02","model":")"
            "Novitus Deon \u0141\u00f3d\u017a"
            R"(","ok":true,)"
            R"("online":true,"paper_out":false,"rates":{"A":"23,00","B":"8,00","C":"5,00","D":"0,00",)"
            R"("E":"=","F":"?","G":"?"},"receipt_open":false,"unique_no":"NOV98765432"})");
}

TEST_F(ServerNovitus, ReceiptAndItsRepeatPrintOnce) {
  EXPECT_EQ(text_of(client->request(fiscal_message(sale("T-1")))),
            R"({"buyer_nip":false,"ok":true,"qr":null,"receipt_number":"42","unique_no":"NOV98765432"})");
  auto other = server.connect_paired();
  EXPECT_EQ(text_of(other->request(fiscal_message(sale("T-1")))),
            R"({"ok":true,"receipt_number":"42","repeated":true})");
  const auto state = printer.state();
  ASSERT_EQ(state.receipts.size(), 1u);
  EXPECT_EQ(state.receipts[0].items.at(0).attribute("name"), "Kawa <du\u017ca>");
  EXPECT_EQ(state.receipts[0].closing.attribute("cashier"), "Ola");
  const auto journal = server::JobLog::snapshot(server.job_log());
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_TRUE(journal[0].ok && journal[1].ok);
  EXPECT_EQ(journal[0].printer, "Counter");
}

TEST_F(ServerNovitus, NonfiscalPrintout) {
  EXPECT_EQ(text_of(client->request(fiscal_message({{"action", "nonfiscal"}, {"lines", {"Table 4", ""}}}))),
            R"({"ok":true})");
  EXPECT_EQ(printer.state().printouts, (std::vector<std::vector<std::string>>{{"Table 4", " "}}));
}

}  // namespace
