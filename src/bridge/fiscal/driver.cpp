#include "bridge/fiscal/driver.hpp"

#include <utility>

namespace fiscal {

Connect connector(LinkOpener opener, DriverBuilder build) {
  return [opener = std::move(opener), build = std::move(build)]() -> FiscalResult<DriverPtr> {
    auto link = opener();
    if (!link) return fail(FiscalError::from_io(link.error()));
    return build(std::move(*link));
  };
}

}  // namespace fiscal
