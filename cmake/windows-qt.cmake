# The companion itself for Windows: mingw-w64 (cmake/mingw-w64-x86_64.cmake)
# with the Qt, pugixml, nlohmann-json and QCoro that scripts/windows-toolchain
# prepares. Pass that folder's qt/ as KN_WINDOWS_PREFIX (cache variable or
# environment):
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/windows-qt.cmake -DKN_WINDOWS_PREFIX=$(scripts/windows-toolchain)/qt
#         -DKN_HOST_RENDER_ICONS=build/packaging/kn-render-icons ...
if(NOT KN_WINDOWS_PREFIX)
    set(KN_WINDOWS_PREFIX "$ENV{KN_WINDOWS_PREFIX}")
endif()
if(NOT EXISTS "${KN_WINDOWS_PREFIX}/lib/cmake/Qt6/qt.toolchain.cmake")
    message(FATAL_ERROR "KN_WINDOWS_PREFIX must name the qt/ folder of scripts/windows-toolchain "
                        "(got '${KN_WINDOWS_PREFIX}')")
endif()
# try_compile projects read this file again, with the environment only.
set(ENV{KN_WINDOWS_PREFIX} "${KN_WINDOWS_PREFIX}")
include("${KN_WINDOWS_PREFIX}/lib/cmake/Qt6/qt.toolchain.cmake")
# ctest runs the Windows test programs through Wine.
find_program(KN_WINE wine)
if(KN_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${KN_WINE})
endif()
