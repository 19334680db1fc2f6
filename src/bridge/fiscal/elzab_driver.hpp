#pragma once
// The Elzab printer behind the driver contract of the job routine.

#include "bridge/fiscal/elzab.hpp"
#include "bridge/fiscal/engine.hpp"
#include "bridge/fiscal/link.hpp"

namespace fiscal {

// Opens the link and builds an Elzab driver on it with `waits` (the protocol's own unless a
// test shortens them). `network_link`: other tills may share the printer, so a receipt
// number that moved cannot be taken for this job's receipt.
FiscalResult<DriverPtr> connect_elzab(const LinkOpener& opener, bool network_link,
                                      const elzab::Waits& waits = {});

}  // namespace fiscal
