#pragma once
// The Posnet printer behind the driver contract of the job routine.

#include "bridge/fiscal/engine.hpp"
#include "bridge/fiscal/link.hpp"
#include "bridge/fiscal/posnet.hpp"

namespace fiscal {

// Opens the link and starts a Posnet session on it with `waits` (the protocol's own unless
// a test shortens them).
FiscalResult<DriverPtr> connect_posnet(const LinkOpener& opener, const posnet::Waits& waits = {});

}  // namespace fiscal
