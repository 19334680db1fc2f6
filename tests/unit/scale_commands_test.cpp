// The bytes each scale protocol sends for zero, tare and clear tare.

#include "bridge/scale/commands.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

using config::ScaleProtocol;
using scale::ScaleCommand;
namespace protocol = scale::protocol;

TEST(ScaleCommands, BytesPerProtocol) {
  auto text = [](ScaleProtocol p, ScaleCommand c) -> std::optional<std::string> {
    const auto b = protocol::command_bytes(p, c);
    if (!b) return std::nullopt;
    return std::string(b->begin(), b->end());
  };
  EXPECT_EQ(text(ScaleProtocol::Toledo, ScaleCommand::Zero), "Z");
  EXPECT_EQ(text(ScaleProtocol::Toledo, ScaleCommand::Tare), "T\r");
  EXPECT_EQ(text(ScaleProtocol::Toledo, ScaleCommand::ClearTare), "C");
  EXPECT_EQ(text(ScaleProtocol::Nci, ScaleCommand::Zero), "Z\r");
  EXPECT_EQ(text(ScaleProtocol::Nci, ScaleCommand::Tare), std::nullopt);
  EXPECT_EQ(text(ScaleProtocol::Nci, ScaleCommand::ClearTare), std::nullopt);
  for (auto p : {ScaleProtocol::Cas, ScaleProtocol::Continuous})
    for (auto c : {ScaleCommand::Zero, ScaleCommand::Tare, ScaleCommand::ClearTare})
      EXPECT_EQ(text(p, c), std::nullopt);
}

}  // namespace
