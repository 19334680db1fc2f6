#include "reply_script.hpp"

#include "support/scripted_link.hpp"

namespace fuzz {

using test_support::ScriptedLink;

std::vector<std::string> ReplyScript::State::next_reply() {
  if (ended) return {ScriptedLink::kClosed};
  const auto zero = rest.find('\0');
  std::string reply(rest.substr(0, zero));
  ended = zero == std::string_view::npos;
  rest.remove_prefix(ended ? rest.size() : zero + 1);
  return {std::move(reply)};
}

fiscal::LinkOpener ReplyScript::opener() const {
  return [state = state_]() -> Result<device::DeviceLinkPtr, device::IoError> {
    return device::DeviceLinkPtr(
        std::make_unique<ScriptedLink>([state](std::string_view) { return state->next_reply(); }));
  };
}

}  // namespace fuzz
