#pragma once
// The console of the program where it has no window: what it shows and how it is stopped.

#include <string_view>

namespace platform {

// Writes `text` (UTF-8) and a line break to the standard output; a console shows every
// letter, whatever its code page.
void print_line(std::string_view text);

// Blocks until the user stops the program: Ctrl+C, Ctrl+Break or closing the console.
void wait_for_stop();

}  // namespace platform
