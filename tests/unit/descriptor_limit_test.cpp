// The program takes every descriptor the system allows it: the soft limit goes up to the hard one.

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "platform/descriptor_limit.hpp"

namespace {

TEST(DescriptorLimit, SoftLimitIsRaisedToTheHardLimit) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max > 256) {
    rlimit lowered = limit;
    lowered.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  }
  const std::uint64_t in_force = platform::raise_descriptor_limit();
  rlimit now{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, limit.rlim_max);
  EXPECT_EQ(in_force, limit.rlim_max == RLIM_INFINITY ? 0 : limit.rlim_max);
}

}  // namespace
