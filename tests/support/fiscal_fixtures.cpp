#include "support/fiscal_fixtures.hpp"

namespace test_support {

using nlohmann::json;

std::string transport_name(Transport transport) {
  return transport == Transport::Pty ? "Pty" : "Tcp";
}

void PrintTo(Transport transport, std::ostream* out) {
  *out << transport_name(transport);
}

fiscal::Waits simulator_waits() {
  using namespace std::chrono_literals;
  fiscal::Waits waits;
  waits.long_timeout = waits.timeout;  // the simulator's mechanism takes no longer
  waits.busy_pause = 10ms;
  waits.busy_window = 100ms;  // a busy printer still gets the reply timeout
  waits.poll_interval = 1ms;
  waits.rates_pause = 1ms;
  return waits;
}

std::string lost_link_detail(Transport transport) {
  return transport == Transport::Tcp ? "printer closed the connection" : "no reply";
}

fiscal::Line receipt_line(std::string name, std::string quantity, std::int64_t price, std::int64_t gross,
                          std::int64_t discount, std::string letter) {
  return {std::move(name), std::move(quantity), price, gross, discount, gross - discount, std::move(letter)};
}

fiscal::Job two_line_sale() {
  fiscal::Receipt receipt;
  receipt.lines = {{"Milk", "1", 500, 500, 0, 500, "A"}, {"Roll", "1.500", 200, 300, 0, 300, "B"}};
  receipt.total = 800;
  receipt.payments = {{"card", 500}, {"cash", 300}};
  receipt.change = 200;
  fiscal::Job job;
  job.action = fiscal::JobAction::Receipt;
  job.order_id = "order-17";
  job.receipt = receipt;
  job.rates = {{"A", "23"}, {"B", "8"}};
  return job;
}

fiscal::Job discounted_sale() {
  fiscal::Receipt receipt;
  receipt.lines = {receipt_line("Mleko 2%", "1", 500, 500, 0, "A"),
                   receipt_line("Bu\u0142ka", "1.500", 200, 400, 100, "B")};
  receipt.total = 800;
  receipt.payments = {{"card", 500}, {"cash", 300}};
  receipt.change = 200;
  fiscal::Job job;
  job.action = fiscal::JobAction::Receipt;
  job.receipt = receipt;
  job.rates = {{"A", "23%"}, {"B", "8"}};
  return job;
}

std::string plain_failure(const std::string& code, const std::string& detail) {
  return json{{"ok", false}, {"error", code}, {"detail", detail}}.dump();
}

std::string uncertain_failure(const std::string& code, const std::string& detail) {
  return json{{"ok", false}, {"error", code}, {"detail", detail}, {"uncertain", true}}.dump();
}

std::string interrupted(const std::string& detail) {
  return plain_failure("interrupted", detail);
}

FirstReply read_first_reply(const json& reply) {
  const bool printed = reply.value("ok", false);
  return {printed, !printed && !reply.contains("uncertain")};
}

void expect_resends_print_once(const std::function<json()>& send, FirstReply told, const std::string& printed,
                               const std::string& repeated) {
  EXPECT_EQ(send(), json::parse(told.printed ? repeated : printed));
  EXPECT_EQ(send(), json::parse(repeated));
}

std::string fiscal_message(const json& fiscal) {
  return json{{"type", "fiscal"}, {"fiscal", fiscal}}.dump();
}

config::BridgeConfig with_network_printer(const std::string& driver, const std::string& name,
                                          std::uint16_t port) {
  config::BridgeConfig config;
  config.token = "ABCDJK23";
  config.fiscal = config::FiscalConfig{driver, name, config::Network{"127.0.0.1", port}};
  return config;
}

json one_line_sale(const std::string& order_id, const std::string& item) {
  return {{"action", "receipt"},
          {"order_id", order_id},
          {"rates", {{"A", "23"}}},
          {"receipt",
           {{"lines",
             {{{"name", item},
               {"quantity", "2"},
               {"unit_price", 450},
               {"gross", 900},
               {"total", 900},
               {"letter", "A"}}}},
            {"total", 900},
            {"payments", {{{"form", "card"}, {"amount", 900}}}}}}};
}

}  // namespace test_support
