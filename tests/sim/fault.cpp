#include "sim/fault.hpp"

#include <algorithm>

namespace sim {

std::string_view fault_action_name(FaultAction action) {
  switch (action) {
    case FaultAction::DropBefore:
      return "DropBefore";
    case FaultAction::DropAfter:
      return "DropAfter";
    case FaultAction::Busy:
      return "Busy";
    case FaultAction::PaperOut:
      return "PaperOut";
    case FaultAction::MechanismFault:
      return "MechanismFault";
    case FaultAction::Refuse:
      return "Refuse";
    case FaultAction::Transmission:
      return "Transmission";
    case FaultAction::Noise:
      return "Noise";
    case FaultAction::StaleReply:
      return "StaleReply";
    case FaultAction::Silent:
      return "Silent";
    case FaultAction::Incomplete:
      return "Incomplete";
  }
  return "Unknown";
}

const Fault* FaultHits::first_of(std::initializer_list<FaultAction> actions) const {
  const auto hit = std::find_if(hits_.begin(), hits_.end(), [&](const Fault* fault) {
    return std::find(actions.begin(), actions.end(), fault->action) != actions.end();
  });
  return hit == hits_.end() ? nullptr : *hit;
}

void FaultScript::add(Fault fault) {
  faults_.push_back(std::move(fault));
  seen_.push_back(0);
}

void FaultScript::clear() {
  faults_.clear();
  seen_.clear();
}

FaultHits FaultScript::hits(const std::vector<std::string>& names) {
  std::vector<const Fault*> hits;
  for (std::size_t i = 0; i < faults_.size(); ++i) {
    const Fault& fault = faults_[i];
    const bool named =
        fault.request.empty() || std::find(names.begin(), names.end(), fault.request) != names.end();
    if (!named) continue;
    const unsigned index = ++seen_[i];
    const bool in_run =
        index >= fault.occurrence && (fault.count == 0 || index < fault.occurrence + fault.count);
    if (in_run) hits.push_back(&fault);
  }
  return FaultHits(std::move(hits));
}

}  // namespace sim
