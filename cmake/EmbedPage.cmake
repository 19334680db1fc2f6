# The library ririv_page: the page under dist/ and the window icons, carried inside the program
# (compressed with Brotli at build time where the program can decompress them). A changed,
# added or removed file rebuilds it.

if(WIN32)
  # No Brotli decoder for mingw-w64 here: the Windows program carries its files as they are.
  set(RIRIV_EMBED_ENCODING identity)
else()
  set(RIRIV_EMBED_ENCODING brotli)
  find_program(BROTLI_TOOL brotli REQUIRED)
endif()

# Writes ${CMAKE_CURRENT_BINARY_DIR}/embedded/<name>.cpp, defining `function` (declared in
# `header`) from `files` below `base`, and appends its path to `out_var`.
function(ririv_embed function header base files out_var)
  string(REGEX REPLACE ".*::" "" name "${function}")
  set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded/${name}.cpp)
  string(REPLACE ";" "|" file_arg "${files}")
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/embedded
    COMMAND ${CMAKE_COMMAND} -DBROTLI=${BROTLI_TOOL} -DENCODING=${RIRIV_EMBED_ENCODING} -DBASE=${base}
            -DFILES=${file_arg} -DFUNCTION=${function} -DHEADER=${header} -DOUTPUT=${output}
            -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/EmbedFiles.cmake
    DEPENDS ${files} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/EmbedFiles.cmake
    COMMENT "Embedding ${name} into the program"
    VERBATIM)
  set(${out_var} ${${out_var}} ${output} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE page_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/dist/*)
list(SORT page_files)
set(icon_files ${CMAKE_SOURCE_DIR}/icons/32x32.png ${CMAKE_SOURCE_DIR}/icons/128x128.png
               ${CMAKE_SOURCE_DIR}/icons/128x128@2x.png)

set(embedded_sources "")
ririv_embed(app::page_files app/embedded.hpp ${CMAKE_SOURCE_DIR}/dist "${page_files}" embedded_sources)
ririv_embed(app::icon_files app/embedded.hpp ${CMAKE_SOURCE_DIR}/icons "${icon_files}" embedded_sources)
add_library(ririv_page STATIC ${embedded_sources})
target_link_libraries(ririv_page PUBLIC ririv_core)
