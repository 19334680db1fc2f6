#pragma once
// The run of matching requests a simulator's scripted fault hits.

namespace sim {

// Whether the index-th matching request, counted from 1, is in the run that starts at
// `occurrence` and is `count` requests long (0: without end).
constexpr bool in_fault_run(unsigned index, unsigned occurrence, unsigned count) {
  return index >= occurrence && (count == 0 || index < occurrence + count);
}

}  // namespace sim
