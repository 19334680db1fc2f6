#pragma once
// The one place that knows every protocol: from the fiscal configuration (protocol and link)
// it opens the printer's driver, and it runs a fiscal job on the configured printer.

#include <string_view>

#include "bridge/config.hpp"
#include "bridge/fiscal/driver.hpp"
#include "bridge/fiscal/engine.hpp"
#include "bridge/reply.hpp"

namespace fiscal {

// "posnet", "elzab_stx" or "novitus_xml", exactly.
bool known_protocol(std::string_view protocol);

// Each call opens a fresh link to the configured printer and builds its protocol's driver
// with `waits`; an unknown protocol is Unsupported.
Connect printer_connector(const config::FiscalConfig& config, const Waits& waits = {});

// The job on the configured printer: "unsupported_printer" for an unknown protocol, without
// opening a link; otherwise the job routine's outcome.
reply::Outcome run_fiscal_job(const config::FiscalConfig& config, const Job& job, FiscalJournal& journal,
                              Duration timeout, const Waits& waits = {});

}  // namespace fiscal
