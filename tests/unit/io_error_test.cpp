#include <cerrno>

#include <gtest/gtest.h>

#include "platform/io_error.hpp"

namespace {

using platform::IoError;

TEST(IoError, SystemErrorsKeepTheirCodeAndMessage) {
  const auto error = IoError::from_os(ENOENT);
  EXPECT_EQ(error.kind(), IoError::Kind::NotFound);
  EXPECT_EQ(error.text(), "No such file or directory (os error 2)");
  EXPECT_EQ(error.os_code(), ENOENT);
}

TEST(IoError, ClassifiesTheCodesCallersBranchOn) {
  const std::pair<int, IoError::Kind> cases[] = {
      {EAGAIN, IoError::Kind::WouldBlock},
      {ETIMEDOUT, IoError::Kind::TimedOut},
      {EINTR, IoError::Kind::Interrupted},
      {ECONNABORTED, IoError::Kind::ConnectionAborted},
      {EOPNOTSUPP, IoError::Kind::Unsupported},
      {ENOSYS, IoError::Kind::Unsupported},
      {ECONNREFUSED, IoError::Kind::ConnectionRefused},
      {EACCES, IoError::Kind::PermissionDenied},
      {EIO, IoError::Kind::Other},
      {EBUSY, IoError::Kind::Other},
  };
  for (const auto& [code, kind] : cases) EXPECT_EQ(IoError::from_os(code).kind(), kind) << code;
}

TEST(IoError, UnknownCodeStillNamesItsNumber) {
  const auto error = IoError::from_os(9999);
  EXPECT_EQ(error.kind(), IoError::Kind::Other);
  EXPECT_EQ(error.text(), "Unknown error 9999 (os error 9999)");
}

TEST(IoError, OwnErrorsHaveNoCode) {
  const IoError error(IoError::Kind::TimedOut, "no reply");
  EXPECT_EQ(error.text(), "no reply");
  EXPECT_FALSE(error.os_code());
}

}  // namespace
