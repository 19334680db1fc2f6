#include "bridge/device/registry.hpp"

#include <map>
#include <mutex>
#include <string>

namespace device {

Gate gate_for(std::string_view key) {
  static std::mutex mutex;
  static std::map<std::string, Gate, std::less<>> gates;
  std::lock_guard lock(mutex);
  std::erase_if(gates, [](const auto& entry) { return entry.second.unused(); });
  const auto found = gates.find(key);
  if (found != gates.end()) return found->second;
  return gates.emplace(std::string(key), Gate()).first->second;
}

}  // namespace device
