#pragma once
// What the fiscal integration tests share: a simulated printer served on a real link, the
// replies the page gets from a fiscal job, and the checks that sending the same order again
// prints at most one receipt.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/config.hpp"
#include "bridge/device/link.hpp"
#include "bridge/fiscal/driver.hpp"
#include "bridge/fiscal/job.hpp"

namespace test_support {

enum class Transport { Pty, Tcp };

// "Pty" or "Tcp", as test names carry it.
std::string transport_name(Transport transport);
void PrintTo(Transport transport, std::ostream* out);

// How the program hears of a link the printer dropped: TCP closes, a serial line goes quiet.
std::string lost_link_detail(Transport transport);

// The waits of drivers talking to a simulated printer: the protocols' own reply timeouts, so
// that a reply is never missed however loaded the machine is, with only the pauses between
// resends and polls shortened. A wait runs out only where a printer stays silent or busy.
fiscal::Waits simulator_waits();

// Serves `printer` on a pseudo-terminal or on a loopback port and configures it as the fiscal
// printer of protocol `driver`.
template <class Printer>
void serve_printer(Printer& printer, Transport transport, const std::string& driver,
                   config::FiscalConfig& configured, const std::string& name = "simulated") {
  config::FiscalLink link;
  if (transport == Transport::Pty) {
    const auto path = printer.open_pty();
    ASSERT_FALSE(path.empty());
    link = config::FiscalSerial{path, 9600};
  } else {
    link = config::Network{"127.0.0.1", printer.listen_tcp()};
  }
  configured = {driver, name, link};
}

// Serves `printer` as above and points `opener` at it.
template <class Printer>
void serve_printer(Printer& printer, Transport transport, const std::string& driver,
                   fiscal::LinkOpener& opener, const std::string& name = "simulated") {
  config::FiscalConfig configured;
  serve_printer(printer, transport, driver, configured, name);
  opener = fiscal::fiscal_link_opener(configured);
}

// A simulated printer served on the test's transport, for driver tests that open links to it
// themselves, as each fiscal job and each check after a lost link does.
template <class Printer>
class PrinterOnLink : public testing::TestWithParam<Transport> {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(serve_printer(printer, GetParam(), "", opener)); }

  // A fresh link to the printer.
  device::DeviceLinkPtr open_link() {
    auto link = opener();
    EXPECT_TRUE(link) << link.error().text();
    return link ? std::move(*link) : nullptr;
  }

  // How many requests of this name the printer received.
  std::size_t count(const std::string& command) const {
    const auto commands = printer.commands();
    return static_cast<std::size_t>(std::count(commands.begin(), commands.end(), command));
  }

  // What a lost link looks like from the driver's side of this transport.
  std::string lost_link_text() const { return lost_link_detail(GetParam()); }

  Printer printer;
  fiscal::LinkOpener opener;
};

// Each call opens a fresh link with `opener` and builds a `Driver` on it, with `args` after the link.
template <class Driver, class... Args>
fiscal::Connect connect_with(fiscal::LinkOpener opener, Args... args) {
  return fiscal::connector(std::move(opener), [args...](device::DeviceLinkPtr link) -> fiscal::DriverPtr {
    return std::make_unique<Driver>(std::move(link), args...);
  });
}

// A receipt line whose value is its gross less the discount.
fiscal::Line receipt_line(std::string name, std::string quantity, std::int64_t price, std::int64_t gross,
                          std::int64_t discount, std::string letter);

// Order "order-17": total 800 in two lines at rates A 23 and B 8, paid by card 500 and cash 300
// with 200 change.
fiscal::Job two_line_sale();

// The sale the driver tests print, without an order: total 800 in two lines at rates A "23%" and
// B "8", the second with a discount of 100, paid by card 500 and cash 300 with 200 change.
fiscal::Job discounted_sale();

// The value of a driver's result; a failure of the test, naming the error, when there is none.
template <class T>
T value(const fiscal::FiscalResult<T>& result) {
  EXPECT_TRUE(result) << result.error().text();
  return result ? *result : T{};
}

// Replies of a job that failed: known not printed, of unknown outcome, and cut short.
std::string plain_failure(const std::string& code, const std::string& detail);
std::string uncertain_failure(const std::string& code, const std::string& detail);
std::string interrupted(const std::string& detail);

// What the first reply to a job tells the page about its receipt.
struct FirstReply {
  bool printed = false;    // it was printed
  bool unprinted = false;  // it was not printed; neither means the outcome is unknown
};
FirstReply read_first_reply(const nlohmann::json& reply);

// The page sends the same order twice more once the printer is well: the first of them prints
// the receipt unless it is known printed, and from then on the order is only repeated.
void expect_resends_print_once(const std::function<nlohmann::json()>& send, FirstReply told,
                               const std::string& printed, const std::string& repeated);

// A fiscal job as the page sends it over the WebSocket.
std::string fiscal_message(const nlohmann::json& fiscal);

// Settings with the pairing token "ABCDJK23" and a fiscal printer reached at 127.0.0.1:port.
config::BridgeConfig with_network_printer(const std::string& driver, const std::string& name,
                                          std::uint16_t port);

// The fiscal part of a receipt job as the page sends it: two of `item` at 4.50, rate A, paid by card.
nlohmann::json one_line_sale(const std::string& order_id, const std::string& item);

}  // namespace test_support
