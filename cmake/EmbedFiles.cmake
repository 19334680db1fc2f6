# Script mode: compresses FILES (separated by "|") with Brotli and writes OUTPUT, a C++ file
# whose function app::FUNCTION() lists them as platform::EmbeddedFile under their keys, the
# path below BASE with a leading "/".
#   cmake -DBROTLI=... -DBASE=... -DFILES=... -DFUNCTION=... -DOUTPUT=... -P EmbedFiles.cmake

string(REPLACE "|" ";" files "${FILES}")
get_filename_component(work "${OUTPUT}" DIRECTORY)
set(arrays "")
set(entries "")
set(index 0)
foreach(file IN LISTS files)
  file(RELATIVE_PATH key "${BASE}" "${file}")
  set(compressed "${work}/${FUNCTION}_${index}.br")
  execute_process(COMMAND "${BROTLI}" --quality=11 --force --output=${compressed} "${file}"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "brotli failed on ${file}")
  endif()
  file(SIZE "${file}" size)
  file(READ "${compressed}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const std::uint8_t file_${index}[] = {${bytes}};\n")
  string(APPEND entries "    {\"/${key}\", file_${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()

file(WRITE "${OUTPUT}.tmp" "// Generated from the files it lists; do not edit.
#include <cstdint>

#include \"app/embedded.hpp\"

namespace app {
namespace {

${arrays}
const platform::EmbeddedFile files[] = {
${entries}};

}  // namespace

std::span<const platform::EmbeddedFile> ${FUNCTION}() { return files; }

}  // namespace app
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
