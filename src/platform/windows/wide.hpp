#pragma once
// The program's texts are UTF-8; the system's wide functions take UTF-16. Every path and name
// crosses here, so that no letter is lost to a code page.

#include <string>
#include <string_view>

namespace platform::windows {

// Invalid UTF-8 becomes U+FFFD.
std::wstring widen(std::string_view utf8);

// Unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);

}  // namespace platform::windows
