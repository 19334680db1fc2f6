# Script mode: writes OUTPUT, a C++ file whose function FUNCTION() (a qualified name, declared
# in HEADER) lists FILES (separated by "|") as platform::EmbeddedFile under their keys, the
# path below BASE with a leading "/". ENCODING "brotli" compresses each file with the BROTLI
# tool; "identity" stores it as it is.
#   cmake -DBROTLI=... -DENCODING=... -DBASE=... -DFILES=... -DFUNCTION=... -DHEADER=... -DOUTPUT=...
#         -P EmbedFiles.cmake

string(REPLACE "|" ";" files "${FILES}")
get_filename_component(work "${OUTPUT}" DIRECTORY)
get_filename_component(stem "${OUTPUT}" NAME_WE)
set(arrays "")
set(entries "")
set(index 0)
foreach(file IN LISTS files)
  file(RELATIVE_PATH key "${BASE}" "${file}")
  set(stored "${file}")
  if(ENCODING STREQUAL "brotli")
    set(stored "${work}/${stem}_${index}.br")
    execute_process(COMMAND "${BROTLI}" --quality=11 --force --output=${stored} "${file}"
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "brotli failed on ${file}")
    endif()
  endif()
  file(SIZE "${file}" size)
  file(READ "${stored}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const std::uint8_t file_${index}[] = {${bytes}};\n")
  string(APPEND entries "    {\"/${key}\", file_${index}, ${size}, platform::EmbeddedFile::Encoding::${ENCODING}},\n")
  math(EXPR index "${index} + 1")
endforeach()

file(WRITE "${OUTPUT}.tmp" "// Generated from the files it lists; do not edit.
#include <cstdint>

#include \"${HEADER}\"

namespace {

${arrays}
const platform::EmbeddedFile files[] = {
${entries}};

}  // namespace

std::span<const platform::EmbeddedFile> ${FUNCTION}() { return files; }
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
