#pragma once
// The fiscal printer's link as the configuration names it: a serial port at 8N1 with the
// configured rate, or TCP.

#include <functional>

#include "bridge/config.hpp"
#include "bridge/device/link.hpp"
#include "common/result.hpp"

namespace fiscal {

// A fresh link to the configured printer: serial at 8N1 with the configured rate, or TCP
// with 5 s to connect.
Result<device::DeviceLinkPtr, device::IoError> open_link(const config::FiscalLink& link);

// Opens a fresh link to the fiscal printer at each call.
using LinkOpener = std::function<Result<device::DeviceLinkPtr, device::IoError>()>;

// An opener holding its own copy of the configured link.
LinkOpener fiscal_link_opener(const config::FiscalConfig& config);

}  // namespace fiscal
