#include "bridge/log.hpp"

#include <cstdio>
#include <string>

namespace logging {

void error(std::string_view message, std::string_view target) {
  std::string line = "ERROR ";
  line.append(target).append(": ").append(message).push_back('\n');
  // One write call, so records from different threads never interleave.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace logging
