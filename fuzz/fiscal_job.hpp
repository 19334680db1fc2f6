#pragma once
// A fiscal job target: the input's first bytes choose the job and the journal it starts from,
// the rest is the printer's script (see reply_script.hpp), and the job routine runs over it
// with every wait instant. Whatever the printer says, the reply must be one the page knows, and
// the journal must keep what the reply claims: the number of a receipt reported printed, the
// mark of one reported uncertain.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/fiscal/driver.hpp"
#include "bridge/fiscal/engine.hpp"

namespace fuzz {

// How many bytes choose the job.
inline constexpr std::size_t kChoiceSize = 4;

// Byte 0 (its low bits); its high bit puts the printer on a network link.
enum class Action : std::uint8_t {
  Status,
  Drawer,
  Nonfiscal,
  DailyReport,
  Receipt,
  // The same order again, after a receipt whose fate the journal left open with this mark.
  ReceiptAfterCounterMark,
  ReceiptAfterClosingMark,
};
inline constexpr std::uint8_t kNetworkLink = 0x80;

// Byte 1: what the receipt carries.
enum ReceiptOption : std::uint8_t {
  kDiscount = 1,
  kChange = 2,
  kBuyerNip = 4,
  kCashier = 8,
  kCard = 16,
  kNoOrderId = 32,
  kChecked = 64,  // the page vouches that the order did not come out
  kTwoLines = 128,
};

// Byte 2: the receipt counter of the journal's mark; byte 3: its closing token.
struct JobChoice {
  fiscal::Job job;
  fiscal::FiscalJournal journal;
  bool network_link = false;
};

// `choice` holds kChoiceSize bytes.
JobChoice choose_job(std::string_view choice);

// The bytes that choose this job.
std::string choice_bytes(Action action, std::uint8_t options = 0, std::uint8_t mark_number = 0,
                         std::uint8_t mark_token = 0);

// Waits that never wait: busy printers are asked again at once, and a reply is taken as soon
// as it is there.
fiscal::Waits instant_waits();

// Builds the protocol's driver for the chosen job.
using BuilderFor = fiscal::DriverBuilder (*)(const JobChoice& choice);

// The job routine over links that `open` opens; `choice.journal` is left as the job left it.
reply::Outcome run_choice(JobChoice& choice, const fiscal::LinkOpener& open, BuilderFor builder);

// The whole of a job target's run over one input.
void fuzz_job(std::string_view input, BuilderFor builder);

}  // namespace fuzz
