#include "platform/files.hpp"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <utility>

#include "platform/random.hpp"
#include "platform/windows/wide.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

Failure<std::string> last_error_text() {
  return fail(IoError::last_os_error().text());
}

// Closes the file when dropped; close() reports what only closing tells.
class File {
 public:
  explicit File(HANDLE handle) : handle_(handle) {}
  ~File() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE; }
  bool close() { return ::CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) != 0; }

 private:
  HANDLE handle_;
};

// Removes the temporary file unless it was moved over the target.
class TemporaryFile {
 public:
  explicit TemporaryFile(fs::path path) : path_(std::move(path)) {}
  ~TemporaryFile() {
    if (!path_.empty()) ::DeleteFileW(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const fs::path& path() const { return path_; }
  void keep() { path_.clear(); }

 private:
  fs::path path_;
};

bool write_all(HANDLE file, std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), INT_MAX));
    if (!::WriteFile(file, data.data(), chunk, &written, nullptr)) return false;
    if (written == 0) {
      ::SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    data = data.subspan(written);
  }
  return true;
}

// Creates the folder and every missing one above it, with the system's own error codes.
bool create_folders(const fs::path& folder) {
  if (folder.empty() || ::CreateDirectoryW(folder.c_str(), nullptr)) return true;
  const DWORD error = ::GetLastError();
  if (error == ERROR_ALREADY_EXISTS) {
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return true;
    ::SetLastError(ERROR_ALREADY_EXISTS);
    return false;
  }
  if (error != ERROR_PATH_NOT_FOUND || folder.parent_path() == folder) return false;
  return create_folders(folder.parent_path()) && ::CreateDirectoryW(folder.c_str(), nullptr);
}

// A name no other save picks at the same time: the target's, hidden behind a dot, and a
// random tail.
fs::path temporary_name(const fs::path& path) {
  std::uint32_t tail[2];
  secure_random(tail);
  wchar_t digits[17];
  ::wsprintfW(digits, L"%08x%08x", tail[0], tail[1]);
  return path.parent_path() / (L"." + path.filename().wstring() + L"." + digits + L".tmp");
}

}  // namespace

Result<void> replace_file(const fs::path& path, std::string_view content) {
  if (!create_folders(path.parent_path())) return last_error_text();
  TemporaryFile temporary(temporary_name(path));
  File file(::CreateFileW(temporary.path().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return last_error_text();
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(content.data()),
                                            content.size());
  if (!write_all(file.get(), bytes) || !::FlushFileBuffers(file.get()) || !file.close()) {
    return last_error_text();
  }
  // A rename within one folder: readers see the old file or the new one, never a part.
  if (!::MoveFileExW(temporary.path().c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return last_error_text();
  }
  temporary.keep();
  return {};
}

// Write access without FILE_WRITE_DATA lets the system put every write at the end of the
// file; OPEN_ALWAYS creates a missing file and never truncates one. Printer ports and shares
// open the same way.
Result<void, IoError> append_to_file(const std::string& path, std::span<const std::uint8_t> data) {
  File file(::CreateFileW(windows::widen(path).c_str(), FILE_GENERIC_WRITE & ~FILE_WRITE_DATA,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS, 0,
                          nullptr));
  if (!file || !write_all(file.get(), data) || !file.close()) return fail(IoError::last_os_error());
  return {};
}

}  // namespace platform
