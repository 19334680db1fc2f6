#pragma once
// The failure of a file, port or socket operation: a kind that callers branch on, and the
// text that reaches the page. A system error keeps its code; its text is the system's
// message followed by " (os error N)".

#include <optional>
#include <string>
#include <utility>

namespace platform {

class IoError {
 public:
  enum class Kind {
    NotFound,
    PermissionDenied,
    ConnectionRefused,
    ConnectionReset,
    ConnectionAborted,
    NotConnected,
    AddrInUse,
    AddrNotAvailable,
    BrokenPipe,
    AlreadyExists,
    WouldBlock,
    InvalidInput,
    TimedOut,
    WriteZero,
    Interrupted,
    Unsupported,
    OutOfMemory,
    Other,
  };

  IoError() = default;
  IoError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  // The error of a system call, classified by its code.
  static IoError from_os(int code);
  // The calling thread's last system error (errno).
  static IoError last_os_error();

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  std::optional<int> os_code() const { return os_code_; }

 private:
  Kind kind_ = Kind::Other;
  std::string text_;
  std::optional<int> os_code_;
};

}  // namespace platform
