#pragma once
// The Novitus XML printer behind the driver contract of the job routine.

#include "bridge/fiscal/engine.hpp"
#include "bridge/fiscal/link.hpp"
#include "bridge/fiscal/novitus.hpp"

namespace fiscal {

// Opens the link and builds a Novitus driver on it with `waits` (the protocol's own unless a
// test shortens them) and packet checksums on.
FiscalResult<DriverPtr> connect_novitus_xml(const LinkOpener& opener, const novitus::Waits& waits = {});

}  // namespace fiscal
