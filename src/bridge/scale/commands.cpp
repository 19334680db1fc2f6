#include "bridge/scale/commands.hpp"

#include "bridge/scale/nci.hpp"
#include "bridge/scale/toledo.hpp"

namespace scale::protocol {

std::optional<Bytes> command_bytes(config::ScaleProtocol protocol, ScaleCommand command) {
  using config::ScaleProtocol;
  if (protocol == ScaleProtocol::Toledo) {
    switch (command) {
      case ScaleCommand::Zero:
        return kToledoZero;
      case ScaleCommand::Tare:
        return kToledoTare;
      case ScaleCommand::ClearTare:
        return kToledoClearTare;
    }
  }
  if (protocol == ScaleProtocol::Nci && command == ScaleCommand::Zero) return kNciZero;
  return std::nullopt;
}

}  // namespace scale::protocol
