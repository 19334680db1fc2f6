#include "platform/spooler.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <memory>

#include <cups/cups.h>

namespace platform {

namespace {

constexpr const char* kOffline = "printer_offline";
constexpr const char* kDocumentName = "Rorirevi";
constexpr std::size_t kLargestChunk = 65536;
constexpr int kConnectTimeoutMs = 30000;

struct HttpClose {
  void operator()(http_t* http) const { httpClose(http); }
};
using Connection = std::unique_ptr<http_t, HttpClose>;

// A connection of our own per call, to the server the client configuration names now
// (CUPS_SERVER, client.conf): libcups caches both per thread, and a thread may call again after
// either changed: a printer's worker runs every call queued for it, and the window's main
// thread lists the queues for as long as the program runs.
Connection connect_to_spooler() {
  cupsSetServer(nullptr);
  const char* server = cupsServer();
  const int port = ippPort();
  return Connection(
      httpConnect2(server, port, nullptr, AF_UNSPEC, cupsEncryption(), 1, kConnectTimeoutMs, nullptr));
}

// A job that was created but never received its whole document would sit in the queue
// waiting for it, or print a torn receipt; it is cancelled unless the document was finished.
class JobGuard {
 public:
  JobGuard(http_t* http, const std::string& queue, int id) : http_(http), queue_(queue), id_(id) {}
  ~JobGuard() {
    if (!finished_) cupsCancelJob2(http_, queue_.c_str(), id_, 0);
  }
  JobGuard(const JobGuard&) = delete;
  JobGuard& operator=(const JobGuard&) = delete;

  void finished() { finished_ = true; }

 private:
  http_t* http_;
  const std::string& queue_;
  int id_;
  bool finished_ = false;
};

bool write_document(http_t* http, std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    const auto chunk = std::min(kLargestChunk, data.size());
    if (cupsWriteRequestData(http, reinterpret_cast<const char*>(data.data()), chunk) != HTTP_STATUS_CONTINUE)
      return false;
    data = data.subspan(chunk);
  }
  return true;
}

struct Dests {
  cups_dest_t* list = nullptr;
  int count = 0;
  ~Dests() { cupsFreeDests(count, list); }
};

}  // namespace

Result<void> print_raw(const std::string& queue, std::span<const std::uint8_t> data) {
  Connection http = connect_to_spooler();
  if (!http) return fail(kOffline);
  const int job = cupsCreateJob(http.get(), queue.c_str(), kDocumentName, 0, nullptr);
  if (job <= 0) return fail(kOffline);
  JobGuard guard(http.get(), queue, job);
  // The spooler refuses an empty document, and an empty job has nothing to print: once the
  // queue has taken the job, withdrawing it is the whole of printing it.
  if (data.empty()) return {};
  if (cupsStartDocument(http.get(), queue.c_str(), job, kDocumentName, CUPS_FORMAT_RAW, 1) !=
      HTTP_STATUS_CONTINUE)
    return fail(kOffline);
  const bool written = write_document(http.get(), data);
  // The request has to be completed either way before the connection can carry the cancel.
  const bool finished = cupsFinishDocument(http.get(), queue.c_str()) == IPP_STATUS_OK;
  if (!written || !finished) return fail(kOffline);
  guard.finished();
  return {};
}

std::vector<std::string> list_print_queues() {
  Connection http = connect_to_spooler();
  if (!http) return {};
  Dests dests;
  dests.count = cupsGetDests2(http.get(), &dests.list);
  std::vector<std::string> names;
  for (int i = 0; i < dests.count; ++i) {
    const cups_dest_t& dest = dests.list[i];
    // Instances are saved option sets of a queue, not queues of their own.
    if (dest.instance == nullptr && dest.name != nullptr && *dest.name != '\0') names.emplace_back(dest.name);
  }
  return names;
}

}  // namespace platform
