# What the Windows build takes from this machine and how it links. Included by the top
# CMakeLists.txt when the target is Windows (cmake/mingw-w64.cmake).

# Header-only libraries come from their own folders: the host's /usr/include as a whole would
# bring the host's C library headers in front of mingw-w64's.
set(RIRIV_HOST_HEADERS /usr/include CACHE PATH "where the host's Boost and nlohmann-json headers are")
set(header_dir ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${header_dir})
foreach(library boost nlohmann)
  if(NOT EXISTS ${RIRIV_HOST_HEADERS}/${library})
    message(FATAL_ERROR "${library} headers not found in ${RIRIV_HOST_HEADERS}")
  endif()
  file(CREATE_LINK ${RIRIV_HOST_HEADERS}/${library} ${header_dir}/${library} SYMBOLIC)
endforeach()

add_library(Boost::headers INTERFACE IMPORTED)
target_include_directories(Boost::headers SYSTEM INTERFACE ${header_dir})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${header_dir})

# Windows 10 and later; no min/max macros; the lean windows.h that leaves Winsock 1 out.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN)
# Beast's translation units hold more sections than the default object format allows.
add_compile_options(-Wa,-mbig-obj)
# One .exe that needs only the system's own DLLs: libstdc++, libgcc and winpthread inside.
add_link_options(-static -static-libgcc -static-libstdc++)

enable_language(RC)
include(${CMAKE_CURRENT_LIST_DIR}/WebView2Sdk.cmake)

# The program: a GUI program (no console) whose window hosts the page in WebView2.
# WebView2Loader.dll ships beside it and is loaded at run time.
function(ririv_windows_program)
  include(${CMAKE_SOURCE_DIR}/cmake/EmbedPage.cmake)
  set(windows_dir ${CMAKE_SOURCE_DIR}/src/platform/windows)

  file(GLOB shell_sources CONFIGURE_DEPENDS ${windows_dir}/shell*.cpp)
  set(bridge_sources "")
  ririv_embed(platform::windows::invoke_bridge_files platform/windows/invoke_bridge_script.hpp ${windows_dir}
              ${windows_dir}/invoke_bridge.js bridge_sources)
  add_library(ririv_window STATIC ${shell_sources} ${bridge_sources})
  target_include_directories(ririv_window SYSTEM PUBLIC ${RIRIV_WEBVIEW2_INCLUDE})
  # The system's wide (UTF-16) names throughout, IDC_ARROW and the like included.
  target_compile_definitions(ririv_window PRIVATE UNICODE _UNICODE)
  target_link_libraries(ririv_window PUBLIC ririv_core user32 gdi32 shlwapi ole32)

  file(GLOB app_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/app/*.cpp)
  add_library(ririv_app STATIC ${app_sources})
  target_link_libraries(ririv_app PUBLIC ririv_core ririv_page ririv_window)

  set(resources ${windows_dir}/program.rc)
  set_source_files_properties(${resources} PROPERTIES
    INCLUDE_DIRECTORIES "${CMAKE_SOURCE_DIR}/icons;${windows_dir}"
    OBJECT_DEPENDS "${CMAKE_SOURCE_DIR}/icons/icon.ico;${windows_dir}/program.manifest")
  add_executable(ririv-uvezuz WIN32 ${CMAKE_SOURCE_DIR}/src/main.cpp ${resources})
  target_link_libraries(ririv-uvezuz PRIVATE ririv_app)
  configure_file(${RIRIV_WEBVIEW2_LOADER} ${CMAKE_BINARY_DIR}/WebView2Loader.dll COPYONLY)
endfunction()
