// A stand-in that carries the window module's file name: put in the folder the program is
// started from, it must never be loaded. Loaded, it leaves a mark in the file that
// RIRIV_STRAY_MARKER names.

#include <cstdio>
#include <cstdlib>

namespace {

__attribute__((constructor)) void leave_mark() {
  const char* path = std::getenv("RIRIV_STRAY_MARKER");
  if (path == nullptr) return;
  if (std::FILE* file = std::fopen(path, "w")) std::fclose(file);
}

}  // namespace
