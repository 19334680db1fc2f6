#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "app/embedded.hpp"
#include "platform/linux/shell_internal.hpp"

namespace {

namespace fs = std::filesystem;
using platform::shell_internal::decompress;

const fs::path kSourceDir = fs::path(__FILE__).parent_path().parent_path().parent_path();

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(EmbeddedPage, CarriesEveryPageFileUnderItsKey) {
  std::set<std::string> keys;
  for (const auto& file : app::page_files()) keys.emplace(file.key);
  std::set<std::string> expected;
  for (const auto& entry : fs::recursive_directory_iterator(kSourceDir / "dist")) {
    if (entry.is_regular_file())
      expected.insert("/" + fs::relative(entry.path(), kSourceDir / "dist").string());
  }
  EXPECT_EQ(keys, expected);
  EXPECT_TRUE(keys.contains("/index.html"));
}

TEST(EmbeddedPage, DecompressesToTheSourceBytes) {
  for (const auto& file : app::page_files()) {
    auto text = decompress(file);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, read_file(kSourceDir / "dist" / std::string(file.key.substr(1)))) << file.key;
  }
}

TEST(EmbeddedPage, IconsArePngImages) {
  ASSERT_EQ(app::icon_files().size(), 3u);
  for (const auto& icon : app::icon_files()) {
    auto png = decompress(icon);
    ASSERT_TRUE(png) << png.error();
    EXPECT_EQ(*png, read_file(kSourceDir / "icons" / std::string(icon.key.substr(1))));
    EXPECT_TRUE(png->starts_with("\x89PNG")) << icon.key;
  }
}

TEST(EmbeddedPage, DamagedDataIsRefused) {
  const auto& index = app::page_files()[0];
  std::vector<std::uint8_t> cut(index.stored.begin(), index.stored.end() - 1);
  EXPECT_FALSE(decompress({index.key, cut, index.size}));
  EXPECT_FALSE(decompress({index.key, index.stored, index.size + 1}));
  EXPECT_FALSE(decompress({index.key, index.stored, index.size - 1}));
}

}  // namespace
