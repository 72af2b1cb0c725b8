# Sourced by the build scripts: `launcher` holds the CMake options that compile through ccache
# when it is installed (scripts/install-deps.sh installs it).
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# Test programs use precompiled headers; ccache caches such compiles only with this sloppiness.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
