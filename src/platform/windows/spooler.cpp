#include "platform/spooler.hpp"

#include <windows.h>
#include <winspool.h>

#include <algorithm>

#include "platform/windows/spooler_calls.hpp"
#include "platform/windows/wide.hpp"

namespace platform {
namespace {

using windows::SpoolerCalls;

constexpr const char* kOffline = "printer_offline";
constexpr std::size_t kLargestChunk = 65536;

// One open queue, closed on every way out.
class Printer {
 public:
  Printer(const SpoolerCalls& calls, const std::string& queue) : calls_(calls) {
    std::wstring name = windows::widen(queue);
    if (!calls_.open_printer(name.data(), &handle_, nullptr)) handle_ = nullptr;
  }
  ~Printer() {
    if (handle_ != nullptr) calls_.close(handle_);
  }
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;

  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  const SpoolerCalls& calls_;
  HANDLE handle_ = nullptr;
};

// Pieces of at most 64 KiB; a piece taken only in part is followed by the rest. A failed
// write, or one that took nothing, stops the document.
bool write_document(const SpoolerCalls& calls, HANDLE printer, std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min(kLargestChunk, data.size()));
    if (!calls.write(printer, const_cast<std::uint8_t*>(data.data()), chunk, &written) || written == 0) {
      return false;
    }
    data = data.subspan(written);
  }
  return true;
}

}  // namespace

namespace windows {

SpoolerCalls& spooler_calls() {
  static SpoolerCalls calls;
  return calls;
}

}  // namespace windows

Result<void> print_raw(const std::string& queue, std::span<const std::uint8_t> data) {
  const SpoolerCalls& calls = windows::spooler_calls();
  Printer printer(calls, queue);
  if (!printer) return fail(kOffline);
  wchar_t document_name[] = L"Rorirevi";
  wchar_t datatype[] = L"RAW";
  DOC_INFO_1W document{document_name, nullptr, datatype};
  if (calls.start_doc(printer.get(), 1, reinterpret_cast<LPBYTE>(&document)) == 0) return fail(kOffline);
  const bool ok = calls.start_page(printer.get()) && write_document(calls, printer.get(), data);
  if (!ok) {
    // A document cut short would print a torn receipt: the spooler drops it instead.
    calls.abort(printer.get());
    return fail(kOffline);
  }
  // Every byte is with the spooler now, and the document may print whatever these two
  // answer: a failure here must not send the job again, or the receipt would print twice.
  calls.end_page(printer.get());
  calls.end_doc(printer.get());
  return {};
}

std::vector<std::string> list_print_queues() {
  constexpr DWORD kFlags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
  DWORD needed = 0;
  DWORD returned = 0;
  ::EnumPrintersW(kFlags, nullptr, 4, nullptr, 0, &needed, &returned);
  if (needed == 0) return {};
  // PRINTER_INFO_4W holds pointers: the buffer is aligned for them.
  std::vector<std::uint64_t> buffer((needed + 7) / 8, 0);
  if (!::EnumPrintersW(kFlags, nullptr, 4, reinterpret_cast<LPBYTE>(buffer.data()), needed, &needed,
                       &returned)) {
    return {};
  }
  const auto* records = reinterpret_cast<const PRINTER_INFO_4W*>(buffer.data());
  std::vector<std::string> names;
  for (DWORD i = 0; i < returned; ++i) {
    if (records[i].pPrinterName == nullptr) continue;
    std::string name = windows::narrow(records[i].pPrinterName);
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace platform
