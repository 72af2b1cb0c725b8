# Cross build for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix,
# mingw-w64-x86-64-dev). The posix thread model is the one whose C++ library has std::mutex and
# std::thread; the win32 model of GCC 12 lacks them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)

# Headers and libraries come from the mingw-w64 tree and from the dependencies built for Windows
# (scripts/windows-deps.sh prints their install folders for PLIXO_WINDOWS_DEPS); build tools
# from the host.
set(PLIXO_WINDOWS_DEPS "" CACHE STRING "Install folders of the dependencies built for Windows")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PLIXO_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE} ${PLIXO_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads only the .pc files of the dependencies built for Windows, never the host's.
set(_pkg_config_dirs)
foreach(_prefix IN LISTS PLIXO_WINDOWS_DEPS)
    list(APPEND _pkg_config_dirs "${_prefix}/lib/pkgconfig" "${_prefix}/share/pkgconfig")
endforeach()
string(REPLACE ";" ":" _pkg_config_dirs "${_pkg_config_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "${_pkg_config_dirs}")
set(ENV{PKG_CONFIG_PATH} "")
