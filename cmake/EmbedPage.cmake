# The library ririv_page: the page under dist/ and the window icons, compressed with Brotli
# into the program at build time. A changed, added or removed file rebuilds it.

find_program(BROTLI_TOOL brotli REQUIRED)

# Writes ${CMAKE_CURRENT_BINARY_DIR}/embedded/<function>.cpp from `files` below `base` and
# appends its path to `out_var`.
function(ririv_embed function base files out_var)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded/${function}.cpp)
  string(REPLACE ";" "|" file_arg "${files}")
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/embedded
    COMMAND ${CMAKE_COMMAND} -DBROTLI=${BROTLI_TOOL} -DBASE=${base} -DFILES=${file_arg}
            -DFUNCTION=${function} -DOUTPUT=${output} -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/EmbedFiles.cmake
    DEPENDS ${files} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/EmbedFiles.cmake
    COMMENT "Compressing ${function} into the program"
    VERBATIM)
  set(${out_var} ${${out_var}} ${output} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE page_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/dist/*)
list(SORT page_files)
set(icon_files ${CMAKE_SOURCE_DIR}/icons/32x32.png ${CMAKE_SOURCE_DIR}/icons/128x128.png
               ${CMAKE_SOURCE_DIR}/icons/128x128@2x.png)

set(embedded_sources "")
ririv_embed(page_files ${CMAKE_SOURCE_DIR}/dist "${page_files}" embedded_sources)
ririv_embed(icon_files ${CMAKE_SOURCE_DIR}/icons "${icon_files}" embedded_sources)
add_library(ririv_page STATIC ${embedded_sources})
target_link_libraries(ririv_page PUBLIC ririv_core)
