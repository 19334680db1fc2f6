#include "platform/folders.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "support/scoped_env.hpp"

namespace {

using test_support::ScopedEnv;

struct FolderCase {
  const char* name;
  std::optional<std::string> xdg_config_home;
  std::optional<std::string> home;
  std::optional<std::string> folder;  // none: no folder

  friend void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }
};

class ConfigFolder : public testing::TestWithParam<FolderCase> {};

TEST_P(ConfigFolder, FollowsTheBaseDirectoryRules) {
  const auto& c = GetParam();
  ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg_config_home);
  ScopedEnv home("HOME", c.home);
  auto folder = platform::config_folder("com.example.app");
  if (c.folder) {
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(folder->string(), *c.folder);
  } else {
    EXPECT_FALSE(folder);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Environments, ConfigFolder,
    testing::Values(FolderCase{"ConfigHome", "/cfg", "/home/u", "/cfg/com.example.app"},
                    FolderCase{"HomeOnly", std::nullopt, "/home/u", "/home/u/.config/com.example.app"},
                    FolderCase{"EmptyConfigHome", "", "/home/u", "/home/u/.config/com.example.app"},
                    FolderCase{"RelativeConfigHome", "cfg", "/home/u", "/home/u/.config/com.example.app"},
                    FolderCase{"ConfigHomeWithoutHome", "/cfg", std::nullopt, "/cfg/com.example.app"},
                    FolderCase{"Neither", std::nullopt, std::nullopt, std::nullopt},
                    FolderCase{"BothEmpty", "", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
