#pragma once
// A fiscal printer played by the fuzzed bytes: the script is cut at its zero bytes into one
// reply per request the program writes (an empty one is silence), and once the last reply is
// out the printer hangs up, so that the job ends at once. Every link the job opens continues
// the same script, as a second connection to the same printer would.
// Zero bytes never occur in these printers' replies; the reply parser targets feed them too.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/device/link.hpp"
#include "bridge/fiscal/link_opener.hpp"

namespace fuzz {

class ReplyScript {
 public:
  explicit ReplyScript(std::string_view script) : state_(std::make_shared<State>(State{script})) {}

  // Opens a link to the scripted printer.
  fiscal::LinkOpener opener() const;

 private:
  struct State {
    std::string_view rest;
    bool ended = false;
    // What the printer sends for the next request.
    std::vector<std::string> next_reply();
  };
  // Shared by every link opened.
  std::shared_ptr<State> state_;
};

}  // namespace fuzz
