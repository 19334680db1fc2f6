#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>

#include "app/app.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// What setup handed to the server.
struct Started {
  int calls = 0;
  Shared<config::BridgeConfig> config;
  Shared<server::JobLog> job_log;
  std::uint16_t port = 0;
};

// setup against a fresh configuration home.
class Setup : public testing::Test {
 protected:
  Result<app::AppState> run_setup() {
    return app::setup(
        [this](Shared<config::BridgeConfig> config, Shared<server::JobLog> log, std::uint16_t port) {
          ++started_.calls;
          started_.config = std::move(config);
          started_.job_log = std::move(log);
          started_.port = port;
        });
  }

  fs::path folder() const { return home_ / "com.rorirevi.ririvuvezuz"; }
  fs::path file() const { return folder() / "ririv-uvezuz.json"; }
  fs::path bad_file() const { return folder() / "ririv-uvezuz.json.bad"; }

  test_support::TempDir home_;
  ScopedEnv xdg_{"XDG_CONFIG_HOME", home_.path().string()};
  Started started_;
};

void expect_default(const config::BridgeConfig& config) {
  EXPECT_EQ(config.token.size(), 8u);
  EXPECT_EQ(config.port, 17811);
  EXPECT_TRUE(config.allowed_origins.empty());
  EXPECT_TRUE(config.printers.empty());
  EXPECT_FALSE(config.fiscal);
  EXPECT_FALSE(config.scale);
}

TEST_F(Setup, FirstStartCreatesTheFolderAndTheDefaultFile) {
  auto state = run_setup();
  ASSERT_TRUE(state) << state.error();
  auto config = state->config->copy();
  expect_default(config);
  EXPECT_EQ(state->config_path, file());

  const std::string text = read_file(file());
  EXPECT_EQ(text, config::write_config(config));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7) << text;  // eight lines
  EXPECT_NE(text.find("\"port\": 17811"), std::string::npos);
  EXPECT_FALSE(fs::exists(bad_file()));
}

TEST_F(Setup, HandsTheSameSharedStateAndThePortToTheServer) {
  write_file(file(), R"({"token":"ABCDEFGH","port":18000,"allowed_origins":[],"printers":[]})");
  auto state = run_setup();
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(started_.calls, 1);
  EXPECT_EQ(started_.config, state->config);
  EXPECT_EQ(started_.job_log, state->job_log);
  EXPECT_EQ(started_.port, 18000);
  EXPECT_TRUE(server::JobLog::snapshot(*state->job_log).empty());
}

TEST_F(Setup, UsableFileIsRewrittenInTheWritersFormKeepingItsCode) {
  const std::string original =
      R"({"unknown":1,"token":"KEEPME23","port":18001,"allowed_origins":["https://pos.example"],"printers":[]})";
  write_file(file(), original);
  auto state = run_setup();
  ASSERT_TRUE(state) << state.error();
  auto config = state->config->copy();
  EXPECT_EQ(config.token, "KEEPME23");
  EXPECT_EQ(config.port, 18001);
  EXPECT_EQ(config.allowed_origins, std::vector<std::string>{"https://pos.example"});
  EXPECT_EQ(read_file(file()), config::write_config(config));
  EXPECT_EQ(read_file(file()).find("unknown"), std::string::npos);
  EXPECT_FALSE(fs::exists(bad_file()));
}

struct UnusableCase {
  const char* name;
  std::string text;

  friend void PrintTo(const UnusableCase& c, std::ostream* os) { *os << c.name; }
};

class UnusableFile : public Setup, public testing::WithParamInterface<UnusableCase> {};

TEST_P(UnusableFile, IsSetAsideAndReplacedByTheDefault) {
  write_file(bad_file(), "an older unusable file");
  write_file(file(), GetParam().text);
  auto state = run_setup();
  ASSERT_TRUE(state) << state.error();
  auto config = state->config->copy();
  expect_default(config);
  EXPECT_EQ(started_.port, 17811);
  EXPECT_EQ(read_file(bad_file()), GetParam().text);
  EXPECT_EQ(read_file(file()), config::write_config(config));
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnusableFile,
    testing::Values(UnusableCase{"SyntaxError", R"({"token":"ABCDEFGH","port":17811,)"},
                    UnusableCase{"PortTooLarge", R"({"token":"ABCDEFGH","port":70000,"printers":[]})"},
                    UnusableCase{"MissingPrinters", R"({"token":"ABCDEFGH","port":17811})"},
                    UnusableCase{"NotUtf8", "{\"token\":\"ABCD\xFF\xFEGH\",\"port\":17811,\"printers\":[]}"},
                    UnusableCase{"Empty", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Setup, PathThatIsNotAFileIsSetAsideToo) {
  fs::create_directories(file() / "inside");
  auto state = run_setup();
  ASSERT_TRUE(state) << state.error();
  expect_default(state->config->copy());
  EXPECT_TRUE(fs::is_directory(bad_file() / "inside"));
  EXPECT_TRUE(fs::is_regular_file(file()));
}

TEST_F(Setup, UnusableFileThatCannotBeSetAsideIsKept) {
  // A folder in the way of the .bad name: the rename fails, so nothing may overwrite the file.
  fs::create_directories(bad_file() / "in-the-way");
  const std::string original = "{ not json";
  write_file(file(), original);
  auto state = run_setup();
  ASSERT_TRUE(state) << state.error();
  expect_default(state->config->copy());
  EXPECT_EQ(read_file(file()), original);
}

TEST_F(Setup, FolderThatCannotBeWrittenRunsOnAnUnsavedConfiguration) {
  // Tests run as root, so a regular file where the folder's parent should be is what blocks it.
  const fs::path blocker = home_ / "blocker";
  write_file(blocker, "");
  ScopedEnv xdg("XDG_CONFIG_HOME", blocker.string());
  auto state = run_setup();
  ASSERT_TRUE(state) << state.error();
  expect_default(state->config->copy());
  EXPECT_EQ(started_.calls, 1);
  EXPECT_EQ(started_.port, 17811);
  EXPECT_EQ(read_file(blocker), "");
}

TEST_F(Setup, WithoutAConfigurationFolderStartUpFails) {
  ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  auto state = run_setup();
  ASSERT_FALSE(state);
  EXPECT_NE(state.error().find("no configuration folder"), std::string::npos);
  EXPECT_EQ(started_.calls, 0);
}

TEST_F(Setup, HomeGivesTheFolderWhenConfigHomeIsUnset) {
  ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv home("HOME", home_.path().string());
  auto state = run_setup();
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(state->config_path, home_ / ".config" / "com.rorirevi.ririvuvezuz" / "ririv-uvezuz.json");
  EXPECT_TRUE(fs::is_regular_file(state->config_path));
}

}  // namespace
