#!/usr/bin/env bash
# Builds the libraries the Windows program links, from Debian's source packages of the same
# archive the Linux build installs from, with mingw-w64 (cmake/mingw-w64-x86_64.cmake), as static
# libraries, at the version the Linux build has installed (or, where the archive does not serve
# that version's sources, the newest one it serves). Each one is built once into a folder of the
# cache named after the source package and its version, and reused from then on without asking
# the archive; a new version builds beside the old one. Header-only libraries (nlohmann-json,
# concurrentqueue, stb, xxHash, the Vulkan headers, volk, SPIRV-Headers, DirectX-Headers) come
# from the installed Debian packages.
#
#     scripts/windows-deps.sh [--print-prefixes]
#
# The cache is $PLIXO_WINDOWS_DEPS_CACHE, else ${XDG_CACHE_HOME:-~/.cache}/plixo-windows-deps.
# With --print-prefixes it prints the install folders, separated by ';' (a CMake list), and
# nothing else on standard output. Builds run under nice with at most $PLIXO_WINDOWS_DEPS_JOBS
# (default 2) jobs: the machine is shared.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
toolchain=$root/cmake/mingw-w64-x86_64.cmake
cache=${PLIXO_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/plixo-windows-deps}
jobs=${PLIXO_WINDOWS_DEPS_JOBS:-2}
triple=x86_64-w64-mingw32

print_prefixes=0
for argument in "$@"; do
    case $argument in
    --print-prefixes) print_prefixes=1 ;;
    *)
        echo "windows-deps.sh: unknown option $argument" >&2
        exit 2
        ;;
    esac
done
# Progress goes to standard error, so that --print-prefixes can be captured.
exec 3>&1 1>&2

"$root/scripts/install-deps.sh" --windows

# The source packages, in build order (libzip links zlib), each with the binary package of the
# Linux build that comes from it.
sources=(zlib:zlib1g-dev googletest:libgtest-dev fmtlib:libfmt-dev libzstd:libzstd-dev libzip:libzip-dev
    freetype:libfreetype-dev libsquish:libsquish-dev imgui:libimgui-dev libsdl2:libsdl2-dev)

# The versions to build a source package at, best first: the one the installed binary package
# came from, then (only with --all) the others the archive lists, newest first. The archive may
# not serve the sources of every version it has binaries of (a security update's, say).
candidate_versions() {
    local name=$1 binary=$2 all=${3:-} installed listed
    installed=$(dpkg-query -W -f='${source:Version}' "$binary" 2>/dev/null) || true
    [ -n "$installed" ] || { echo "windows-deps.sh: $binary is not installed (scripts/install-deps.sh)" >&2; exit 1; }
    echo "$installed"
    [ "$all" = --all ] || return 0
    listed=$(apt-cache showsrc --only-source "$name" 2>/dev/null | sed -n 's/^Version: //p' | sort -u)
    if [ -z "$listed" ]; then
        # The deb-src lists were never fetched (or are gone): fetch them once.
        apt-get update -qq
        listed=$(apt-cache showsrc --only-source "$name" | sed -n 's/^Version: //p' | sort -u)
    fi
    for v in $listed; do echo "$v"; done | sort -r -V | grep -vxF "$installed" || true
}

# Downloads and unpacks a source package version into $2; false when the archive does not serve it.
fetch_source() {
    local name=$1 version=$2 upstream=${2#*:} downloads
    downloads=$cache/sources/$name-${upstream}
    if [ ! -e "$downloads/.complete" ]; then
        rm -rf "$downloads"
        mkdir -p "$downloads"
        if ! (cd "$downloads" && apt-get source -qq --download-only "$name=$version" >/dev/null 2>&1); then
            rm -rf "$downloads"
            return 1
        fi
        touch "$downloads/.complete"
    fi
    # The package's own patches (security fixes among them) are applied by dpkg-source.
    dpkg-source --no-check -x "$(ls "$downloads"/*.dsc)" "$3" >/dev/null
}

declare -A prefix_of
# The revision of a package's build below, when it changed after builds of the old one were made:
# part of the build's folder name, so that the changed build is made beside the old one, which is
# not used any more.
declare -A recipe_of=([freetype]=+r2)

# Configures, builds and installs a CMake project for Windows.
cmake_build() {
    local source=$1 work=$2 prefix=$3
    shift 3
    cmake -S "$source" -B "$work" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=OFF "$@" \
        >"$work.configure.log" || { cat "$work.configure.log"; return 1; }
    nice -n 10 cmake --build "$work" -j "$jobs" >"$work.build.log" || { tail -50 "$work.build.log"; return 1; }
    cmake --install "$work" >/dev/null
}

build_zlib() {
    local source=$1 work=$2 prefix=$3
    # Only the static library, installed under the plain name libz.a that FindZLIB looks for.
    cmake -S "$source" -B "$work" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        >"$work.configure.log" || { cat "$work.configure.log"; return 1; }
    nice -n 10 cmake --build "$work" -j "$jobs" --target zlibstatic >"$work.build.log" ||
        { tail -50 "$work.build.log"; return 1; }
    install -D -m 644 "$work/libzlibstatic.a" "$prefix/lib/libz.a"
    install -D -m 644 -t "$prefix/include" "$source/zlib.h" "$work/zconf.h"
}

build_googletest() {
    cmake_build "$@" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_force_shared_crt=OFF
}

build_fmtlib() {
    cmake_build "$@" -DFMT_DOC=OFF -DFMT_TEST=OFF -DFMT_INSTALL=ON
}

build_libzstd() {
    local source=$1
    shift
    cmake_build "$source/build/cmake" "$@" -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_PROGRAMS=OFF \
        -DZSTD_BUILD_TESTS=OFF -DZSTD_MULTITHREAD_SUPPORT=ON
}

build_libzip() {
    local zlib=${prefix_of[zlib]}
    # Windows' own crypto (bcrypt) serves the encrypted archives; no other compression library.
    cmake_build "$@" -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
        -DENABLE_WINDOWS_CRYPTO=ON -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF \
        -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF -DZLIB_INCLUDE_DIR="$zlib/include" -DZLIB_LIBRARY="$zlib/lib/libz.a"
}

build_freetype() {
    # Fonts are TrueType and OpenType files: none of the optional decoders is used. Without a zlib
    # of the system FreeType still reads gzip-compressed fonts, with its own copy of zlib, whose
    # functions it exports: a program that links zlib as well (the archives') then has them twice.
    sed -i 's|^#define FT_CONFIG_OPTION_USE_ZLIB$|/* & */|' "$1/include/freetype/config/ftoption.h"
    cmake_build "$@" -DFT_DISABLE_ZLIB=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON -DFT_DISABLE_HARFBUZZ=ON \
        -DFT_DISABLE_BROTLI=ON
}

build_libsquish() {
    cmake_build "$@" -DBUILD_SQUISH_WITH_OPENMP=OFF -DBUILD_SQUISH_WITH_SSE2=ON -DBUILD_SQUISH_EXTRA=OFF
}

build_imgui() {
    local source=$1 work=$2 prefix=$3 file objects=()
    # The core library, as Debian's libimgui.a has it; the program brings its own back ends.
    for file in imgui imgui_demo imgui_draw imgui_tables imgui_widgets misc/cpp/imgui_stdlib; do
        nice -n 10 $triple-g++-posix -std=c++20 -O2 -I"$source" -c "$source/$file.cpp" -o "$work/${file##*/}.o"
        objects+=("$work/${file##*/}.o")
    done
    mkdir -p "$prefix/lib/pkgconfig" "$prefix/include/imgui"
    $triple-ar rcs "$prefix/lib/libimgui.a" "${objects[@]}"
    cp "$source"/im*.h "$source/misc/cpp/imgui_stdlib.h" "$prefix/include/imgui/"
    cat >"$prefix/lib/pkgconfig/imgui.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include/imgui

Name: imgui
Description: Dear ImGui, built for Windows
Version: $4
Libs: -L\${libdir} -limgui
Cflags: -I\${includedir}
EOF
}

build_libsdl2() {
    cmake_build "$@" -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF -DSDL_TESTS=OFF -DSDL_STATIC_PIC=OFF
}

mkdir -p "$cache/sources"
prefixes=()
for entry in "${sources[@]}"; do
    name=${entry%%:*}
    # A version built before is used as it is, without asking the archive: the installed one,
    # else any other built before.
    installed=$(candidate_versions "$name" "${entry#*:}")
    recipe=${recipe_of[$name]:-}
    prefix=""
    for built in "$cache/$name-${installed#*:}$recipe" "$cache/$name"-*"$recipe"; do
        if [ -e "$built/.complete" ]; then
            prefix=$built
            break
        fi
    done
    if [ -z "$prefix" ]; then
        mapfile -t versions < <(candidate_versions "$name" "${entry#*:}" --all)
        started=$(date +%s)
        work=""
        for version in "${versions[@]}"; do
            work=$cache/work/$name-${version#*:}
            rm -rf "$work"
            mkdir -p "$work"
            if fetch_source "$name" "$version" "$work/source"; then break; fi
            rm -rf "$work"
            work=""
        done
        if [ -z "$work" ]; then
            echo "windows-deps.sh: the archive serves no source of $name (${versions[*]})" >&2
            exit 1
        fi
        upstream=${version#*:} # the epoch is no part of a file name
        prefix=$cache/$name-$upstream$recipe
        echo "windows-deps: building $name $version"
        rm -rf "$prefix"
        mkdir -p "$work/build"
        "build_$name" "$work/source" "$work/build" "$prefix" "${upstream%%[-+]*}"
        touch "$prefix/.complete"
        rm -rf "$work"
        echo "windows-deps: $name built in $(($(date +%s) - started)) s"
    fi
    prefix_of[$name]=$prefix
    prefixes+=("$prefix")
done
rmdir "$cache/work" 2>/dev/null || true

# The header-only libraries, from the installed Debian packages: a folder of links to exactly
# their headers (the whole of /usr/include would hide mingw-w64's C library behind glibc's),
# with the CMake packages of nlohmann-json and SPIRV-Headers and a pkg-config file for xxHash,
# which the Windows build compiles inline (Debian ships no Windows library of it). Made anew at
# each run, so that it follows the installed packages, beside the one in use, which it replaces
# only when they differ: a build that reads the folder meanwhile (another checkout's) never finds
# it half made.
headers=$cache/headers
fresh=$(mktemp -d "$cache/headers.XXXXXX")
mkdir -p "$fresh/include" "$fresh/share/cmake" "$fresh/lib/pkgconfig"
for header in nlohmann concurrentqueue stb vulkan vk_video volk.h volk.c xxhash.h xxh3.h spirv; do
    if [ -e "/usr/include/$header" ]; then ln -s "/usr/include/$header" "$fresh/include/$header"; fi
done
# The packages' files are copied, not linked: they find the headers relative to their own folder.
cp -r /usr/share/cmake/nlohmann_json /usr/share/cmake/SPIRV-Headers "$fresh/share/cmake/"
cat >"$fresh/lib/pkgconfig/libxxhash.pc" <<EOF
prefix=$headers
includedir=\${prefix}/include

Name: libxxhash
Description: xxHash, header-only for Windows
Version: $(dpkg-query -W -f='${Version}' libxxhash-dev | sed 's/-[^-]*$//')
Cflags: -I\${includedir} -DXXH_INLINE_ALL
EOF
chmod 755 "$fresh"
if diff -r --no-dereference "$fresh" "$headers" >/dev/null 2>&1; then
    rm -rf "$fresh"
else
    rm -rf "$headers"
    mv "$fresh" "$headers"
fi
prefixes+=("$headers")

# stb's image reader and writer, from the installed headers: Debian's libstb has their code
# compiled once in a library (-lstb), which its pkg-config file names; the Windows one is built
# the same way, once a version of the headers.
stb_version=$(dpkg-query -W -f='${Version}' libstb-dev)
stb=$cache/stb-${stb_version#*:}
if [ ! -e "$stb/.complete" ]; then
    rm -rf "$stb"
    mkdir -p "$stb/lib/pkgconfig" "$stb/work"
    printf '#define STB_IMAGE_IMPLEMENTATION\n#include <stb_image.h>\n' >"$stb/work/stb_image.c"
    printf '#define STB_IMAGE_WRITE_IMPLEMENTATION\n#include <stb_image_write.h>\n' >"$stb/work/stb_image_write.c"
    for file in stb_image stb_image_write; do
        nice -n 10 $triple-gcc-posix -O2 -I"$headers/include/stb" -c "$stb/work/$file.c" -o "$stb/work/$file.o"
    done
    $triple-ar rcs "$stb/lib/libstb.a" "$stb/work/stb_image.o" "$stb/work/stb_image_write.o"
    rm -rf "$stb/work"
    touch "$stb/.complete"
fi
# Written at each run (its headers are the links made above), under another name first and then
# renamed over the one in use.
cat >"$stb/lib/pkgconfig/stb.pc.$$" <<EOF
prefix=$stb
libdir=\${prefix}/lib
includedir=$headers/include/stb

Name: stb
Description: stb's image reader and writer, built for Windows
Version: ${stb_version%%[-+~]*}
Libs: -L\${libdir} -lstb
Cflags: -I\${includedir}
EOF
mv -f "$stb/lib/pkgconfig/stb.pc.$$" "$stb/lib/pkgconfig/stb.pc"
prefixes+=("$stb")

if [ "$print_prefixes" -eq 1 ]; then
    (
        IFS=';'
        echo "${prefixes[*]}"
    ) >&3
fi
