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

# The program without its window: a console program that shows what the window would.
function(ririv_windows_program)
  file(GLOB app_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/app/*.cpp)
  list(FILTER app_sources EXCLUDE REGEX "/run\\.cpp$")
  add_library(ririv_app STATIC ${app_sources})
  target_link_libraries(ririv_app PUBLIC ririv_core)
  add_executable(ririv-uvezuz ${CMAKE_SOURCE_DIR}/src/main.cpp)
  target_link_libraries(ririv-uvezuz PRIVATE ririv_app)
endfunction()
