# The WebView2 SDK: the NuGet package Microsoft.Web.WebView2 at a pinned version, restored with
# the .NET SDK's `dotnet restore` into the build tree when the tree is configured (once: a tree
# that has it skips the restore). Nothing of it is kept in the repository. Sets
#   RIRIV_WEBVIEW2_INCLUDE  the folders that make WebView2.h compile with mingw-w64
#   RIRIV_WEBVIEW2_LOADER   the x64 WebView2Loader.dll that ships beside the program

set(RIRIV_WEBVIEW2_VERSION 1.0.2903.40)
set(sdk_dir ${CMAKE_BINARY_DIR}/webview2-sdk)
set(package_dir ${sdk_dir}/packages/microsoft.web.webview2/${RIRIV_WEBVIEW2_VERSION}/build/native)
set(header ${package_dir}/include/WebView2.h)
set(RIRIV_WEBVIEW2_LOADER ${package_dir}/x64/WebView2Loader.dll)

if(NOT EXISTS ${header} OR NOT EXISTS ${RIRIV_WEBVIEW2_LOADER})
  find_program(DOTNET_EXECUTABLE dotnet)
  if(NOT DOTNET_EXECUTABLE)
    message(FATAL_ERROR "The Windows build takes the WebView2 SDK from NuGet with the .NET SDK, and "
                        "`dotnet` was not found: install the .NET SDK (8 or later) and configure again.")
  endif()
  # The project file lives in the build tree, so that the restore's own files stay there too.
  configure_file(${CMAKE_CURRENT_LIST_DIR}/webview2/restore.csproj ${sdk_dir}/restore.csproj @ONLY)
  # The build machines reach the package registries and nothing else: the package's signature
  # is checked without asking the certificate authorities online, unless told otherwise.
  set(revocation_mode offline)
  if(DEFINED ENV{NUGET_CERT_REVOCATION_MODE})
    set(revocation_mode $ENV{NUGET_CERT_REVOCATION_MODE})
  endif()
  message(STATUS "Restoring Microsoft.Web.WebView2 ${RIRIV_WEBVIEW2_VERSION} with dotnet")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1
            DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 NUGET_CERT_REVOCATION_MODE=${revocation_mode}
            ${DOTNET_EXECUTABLE} restore ${sdk_dir}/restore.csproj --packages ${sdk_dir}/packages
    RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(failed OR NOT EXISTS ${header} OR NOT EXISTS ${RIRIV_WEBVIEW2_LOADER})
    message(FATAL_ERROR "dotnet restore of Microsoft.Web.WebView2 ${RIRIV_WEBVIEW2_VERSION} failed:\n${output}")
  endif()
endif()

# WebView2.h asks for "EventToken.h", which mingw-w64 spells in lower case; a link of that name
# points at the toolchain's own header.
set(shim_dir ${sdk_dir}/include-shim)
file(MAKE_DIRECTORY ${shim_dir})
find_file(RIRIV_EVENTTOKEN_H eventtoken.h REQUIRED)
file(CREATE_LINK ${RIRIV_EVENTTOKEN_H} ${shim_dir}/EventToken.h SYMBOLIC)
set(RIRIV_WEBVIEW2_INCLUDE ${package_dir}/include ${shim_dir})
