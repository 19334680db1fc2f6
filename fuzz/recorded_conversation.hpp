#pragma once
// The seeds of a fiscal job target: the job routine run against a simulated printer, its
// replies recorded in the script form the target reads (reply_script.hpp). So the fuzzing
// starts from whole, valid conversations (and from the faults the simulator can play),
// answered byte for byte as the simulated printers answer the tests.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fiscal_job.hpp"
#include "sim/fiscal_printer.hpp"
#include "support/scripted_link.hpp"

namespace fuzz {

// A simulated printer answering each written request at once, and keeping its replies.
template <class Wire>
struct RecordingPrinter {
  typename Wire::State state;
  sim::FaultScript faults;
  std::vector<typename Wire::Request> received;
  std::vector<std::string> replies;

  // Everything the printer answers to the frames of one request; a lost link is silence.
  std::vector<std::string> answer(std::string_view request) {
    std::string pending(request), output;
    sim::Turn<typename Wire::State, typename Wire::Request> turn{state, received, faults};
    while (const auto span = Wire::cut(pending)) {
      const sim::FrameAnswer answer = Wire::answer(pending.substr(span->start, span->size), turn);
      pending.erase(0, span->start + span->size);
      if (answer.drop) break;
      output += answer.output;
    }
    replies.push_back(output);
    return {output};
  }
};

// The choice's bytes, then the script of the printer's replies to the chosen job.
template <class Wire>
std::string recorded_seed(const std::string& choice_bytes, BuilderFor builder, typename Wire::State state = {},
                          std::vector<sim::Fault> faults = {}) {
  auto printer = std::make_shared<RecordingPrinter<Wire>>();
  printer->state = std::move(state);
  for (auto& fault : faults) printer->faults.add(std::move(fault));
  const fiscal::LinkOpener open = [printer]() -> Result<device::DeviceLinkPtr, device::IoError> {
    return device::DeviceLinkPtr(std::make_unique<test_support::ScriptedLink>(
        [printer](std::string_view request) { return printer->answer(request); }));
  };
  JobChoice choice = choose_job(choice_bytes);
  (void)run_choice(choice, open, builder);
  std::string seed = choice_bytes;
  for (std::size_t i = 0; i < printer->replies.size(); ++i) {
    if (i > 0) seed += '\0';
    seed += printer->replies[i];
  }
  return seed;
}

}  // namespace fuzz
