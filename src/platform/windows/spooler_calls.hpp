#pragma once
// The spooler functions a raw document goes through, in one table. They are the system's
// own; a test puts a failing one in a call's place to see what becomes of the document.

#include <windows.h>
#include <winspool.h>

namespace platform::windows {

struct SpoolerCalls {
  decltype(&::OpenPrinterW) open_printer = &::OpenPrinterW;
  decltype(&::StartDocPrinterW) start_doc = &::StartDocPrinterW;
  decltype(&::StartPagePrinter) start_page = &::StartPagePrinter;
  decltype(&::WritePrinter) write = &::WritePrinter;
  decltype(&::EndPagePrinter) end_page = &::EndPagePrinter;
  decltype(&::EndDocPrinter) end_doc = &::EndDocPrinter;
  decltype(&::AbortPrinter) abort = &::AbortPrinter;
  decltype(&::ClosePrinter) close = &::ClosePrinter;
};

// The table every document uses. Change it only while no document is being printed.
SpoolerCalls& spooler_calls();

}  // namespace platform::windows
