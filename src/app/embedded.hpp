#pragma once
// The files the program carries inside itself (generated at build time from dist/ and icons/).

#include <span>

#include "platform/shell.hpp"

namespace app {

std::span<const platform::EmbeddedFile> page_files();
std::span<const platform::EmbeddedFile> icon_files();

}  // namespace app
