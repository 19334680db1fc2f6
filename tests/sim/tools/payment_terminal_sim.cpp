// A payment terminal for tests that run outside the test process (a till page in a browser):
// it listens on 127.0.0.1, plays the given steps on every connection, and prints "port N" once
// it listens.
//
//   payment_terminal_sim [--send HEX | --pause MS | --await BYTES | --close | --reset]...
//
// --send writes the bytes given in hexadecimal in one piece, --await waits until the
// connection has received BYTES bytes in all. It runs until it is sent SIGINT or SIGTERM.

#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "sim/payment_terminal.hpp"

namespace {

using sim::PaymentTerminal;

int usage() {
  std::cerr
      << "usage: payment_terminal_sim [--send HEX | --pause MS | --await BYTES | --close | --reset]...\n";
  return 2;
}

std::optional<PaymentTerminal::Bytes> from_hex(std::string_view hex) {
  if (hex.empty() || hex.size() % 2 != 0) return std::nullopt;
  PaymentTerminal::Bytes bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    std::uint8_t byte = 0;
    const auto [end, error] = std::from_chars(hex.data() + i, hex.data() + i + 2, byte, 16);
    if (error != std::errc() || end != hex.data() + i + 2) return std::nullopt;
    bytes.push_back(byte);
  }
  return bytes;
}

std::optional<unsigned long> number(std::string_view text) {
  unsigned long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<PaymentTerminal::Step> script;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    const std::string_view value = i + 1 < argc ? argv[i + 1] : "";
    if (flag == "--close") {
      script.push_back(PaymentTerminal::Close{});
    } else if (flag == "--reset") {
      script.push_back(PaymentTerminal::Reset{});
    } else if (flag == "--send") {
      const auto bytes = from_hex(value);
      if (!bytes) return usage();
      script.push_back(PaymentTerminal::Send{*bytes});
      ++i;
    } else if (flag == "--pause" || flag == "--await") {
      const auto n = number(value);
      if (!n) return usage();
      if (flag == "--pause")
        script.push_back(PaymentTerminal::Pause{std::chrono::milliseconds(*n)});
      else
        script.push_back(PaymentTerminal::AwaitBytes{*n});
      ++i;
    } else {
      return usage();
    }
  }

  // Signals are taken by sigwait below, not by a handler on the terminal's thread.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  PaymentTerminal terminal(std::move(script));
  std::cout << "port " << terminal.port() << std::endl;
  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}
