#include "platform/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace platform {
namespace {

std::string os_error_text(int code) {
  return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

Failure<std::string> last_os_error() {
  return fail(os_error_text(errno));
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  // Closing reports the write-back errors that some file systems give only here.
  bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};

// Removes the temporary file unless it was renamed over the target.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const std::string& path() const { return path_; }
  void keep() { path_.clear(); }

 private:
  std::string path_;
};

bool write_all(int fd, std::span<const std::uint8_t> content) {
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0 && errno == EINTR) continue;
    if (written == 0) errno = EIO;
    if (written <= 0) return false;
    content = content.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

// The rename would replace even a file the user cannot write; such a file is refused with the
// error that writing it in place would give. Non-blocking, so that a FIFO cannot hang the caller.
Result<void> check_writable(const std::filesystem::path& path) {
  Descriptor existing(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (existing.get() < 0 && errno != ENOENT) return last_os_error();
  return {};
}

// The rename only lasts a power cut once the folder's entry is on disk too; a folder that
// cannot be synced still holds a complete file, so this is best effort.
void sync_folder(const std::filesystem::path& folder) {
  Descriptor dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

}  // namespace

Result<void> replace_file(const std::filesystem::path& path, std::string_view content) {
  const std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return fail(os_error_text(error.value()));
  }

  if (auto writable = check_writable(path); !writable) return writable;

  std::string pattern = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  Descriptor file(::mkostemp(pattern.data(), O_CLOEXEC));
  if (file.get() < 0) return last_os_error();
  TemporaryFile temporary(std::move(pattern));

  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
  if (!write_all(file.get(), bytes) || ::fsync(file.get()) != 0 || !file.close()) return last_os_error();
  if (::rename(temporary.path().c_str(), path.c_str()) != 0) return last_os_error();
  temporary.keep();
  sync_folder(folder);
  return {};
}

Result<void, IoError> append_to_file(const std::string& path, std::span<const std::uint8_t> data) {
  Descriptor file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666));
  if (file.get() < 0 || !write_all(file.get(), data) || !file.close()) return fail(IoError::last_os_error());
  return {};
}

}  // namespace platform
