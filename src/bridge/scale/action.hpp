#pragma once
// The actions a page or the window may ask of a scale, by their texts.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace scale {

enum class ScaleAction { Info, Read, ReadOnce, Zero, Tare, ClearTare };

inline std::span<const std::string_view> texts_of(ScaleAction) {
  static constexpr auto kActions =
      std::to_array<std::string_view>({"info", "read", "read_once", "zero", "tare", "clear_tare"});
  static_assert(kActions.size() == static_cast<std::size_t>(ScaleAction::ClearTare) + 1);
  return kActions;
}

// An action as a page or the window names it: none when its text names none of the six, which
// the scale refuses with "bad_job".
using RequestedAction = std::optional<ScaleAction>;

}  // namespace scale
