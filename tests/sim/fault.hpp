#pragma once
// The faults a simulated printer follows: which requests they hit and what becomes of them.
// Every simulated printer takes the same faults; each carries them out in its own wire format.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

enum class FaultAction {
  DropBefore,      // lose the link before carrying the request out (TCP closes; a serial line goes quiet)
  DropAfter,       // carry it out, then lose the link without answering
  Busy,            // answer that the printer is busy, without carrying it out
  PaperOut,        // the paper runs out now
  MechanismFault,  // the printing mechanism fails now
  Refuse,          // answer with the printer error `code`, without carrying it out
  Transmission,    // answer with the transmission status `code`, without carrying it out
  Noise,           // stray bytes and damaged frames before the answer
  StaleReply,      // a well-formed answer to another request before the answer
  Silent,          // keep the link but neither carry it out nor answer
  Incomplete,      // carry it out, but leave the field `code` out of the answer
};

// "DropBefore", "DropAfter", ...: the action's name as tests print it.
std::string_view fault_action_name(FaultAction action);

struct Fault {
  // The requests it hits, named as the printer's wire format names them (a command, or an
  // element "name" or "name/action"); empty: every request.
  std::string request;
  unsigned occurrence = 1;  // the first request it hits among those it names, counted from 1
  unsigned count = 1;       // how many of them in a row; 0: every later one too
  FaultAction action = FaultAction::Silent;
  // Refuse: the printer's error; Transmission: the transmission status; Incomplete: the field
  // left out.
  std::string code = {};
  // Refuse: the error's detail text, where the wire format carries one.
  std::optional<std::string> detail = {};
};

// The faults that hit one request, in the order they were added.
class FaultHits {
 public:
  explicit FaultHits(std::vector<const Fault*> hits) : hits_(std::move(hits)) {}

  bool has(FaultAction action) const { return first(action) != nullptr; }
  const Fault* first(FaultAction action) const { return first_of({action}); }
  // The first fault with one of these actions: the one that decides what becomes of the request.
  const Fault* first_of(std::initializer_list<FaultAction> actions) const;

 private:
  std::vector<const Fault*> hits_;
};

// A printer's faults. Each fault counts the requests it names; the pointers a FaultHits holds
// stay valid until the script changes.
class FaultScript {
 public:
  void add(Fault fault);
  void clear();
  // The faults that hit a request known by any of `names`.
  FaultHits hits(const std::vector<std::string>& names);

 private:
  std::vector<Fault> faults_;
  std::vector<unsigned> seen_;  // requests each fault has named so far
};

}  // namespace sim
