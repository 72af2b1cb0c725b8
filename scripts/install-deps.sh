#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the program need (the program starts
# zenity for its file dialogs and xdg-open to show the mods folder). Quiet and idempotent:
# when everything is present it does nothing (no apt-get update, no network).
# With --list it only prints the package names, one a line (scripts/check-deps.py reads them).
# With --windows it also installs what the Windows build needs (scripts/windows-cross-build.sh):
# Wine to run its test programs, and a deb-src entry for the archive, from whose source packages
# scripts/windows-deps.sh builds the dependencies for Windows.
set -euo pipefail

list=0
windows=0
for argument in "$@"; do
    case $argument in
    --list) list=1 ;;
    --windows) windows=1 ;;
    *)
        echo "install-deps.sh: unknown option $argument" >&2
        exit 2
        ;;
    esac
done

packages=(
    build-essential cmake ninja-build ccache pkg-config python3
    libgtest-dev libgmock-dev libbenchmark-dev
    libsdl2-dev libx11-dev libx11-xcb-dev libfreetype-dev nlohmann-json3-dev libfmt-dev libconcurrentqueue-dev
    libzstd-dev libxxhash-dev libstb-dev libzip-dev zlib1g-dev libimgui-dev libsquish-dev
    libvulkan-dev libvulkan-volk-dev mesa-vulkan-drivers vulkan-validationlayers glslang-tools spirv-tools spirv-headers
    xvfb xauth x11-utils fonts-dejavu-core fonts-lato fonts-comic-neue fonts-tomsontalks fonts-symbola python3-fonttools
    gcc-mips-linux-gnu binutils-mips-linux-gnu libc6-dev-mips-cross qemu-user csmith libcsmith-dev
    g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev directx-headers-dev
    zenity xdg-utils
)
# The Windows build: Wine runs its test programs (/usr/lib/wine/wine64); dpkg-dev unpacks the
# source packages.
windows_packages=(wine64 wine dpkg-dev)
if [ "$windows" -eq 1 ]; then packages+=("${windows_packages[@]}"); fi

if [ "$list" -eq 1 ]; then
    printf '%s\n' "${packages[@]}"
    exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
updated=0

# Source packages come from the same archive, suites and key as the binary ones: one deb-src
# entry beside each deb entry, in a file of its own so that the system's file stays untouched.
deb_sources=/etc/apt/sources.list.d/debian.sources
src_sources=/etc/apt/sources.list.d/debian-src.sources
if [ "$windows" -eq 1 ] && [ ! -e "$src_sources" ]; then
    if [ ! -r "$deb_sources" ]; then
        echo "install-deps.sh: $deb_sources is missing; add a deb-src entry for the archive by hand" >&2
        exit 1
    fi
    echo "Adding $src_sources"
    sed -e 's/^Types:.*$/Types: deb-src/' "$deb_sources" | "${sudo_cmd[@]}" tee "$src_sources.new" >/dev/null
    "${sudo_cmd[@]}" mv "$src_sources.new" "$src_sources"
    "${sudo_cmd[@]}" apt-get update -qq
    updated=1
fi

# One query for every package: a query each took seconds on a busy machine.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null | sed -n 's/ install ok installed$//p') || true
missing=()
for p in "${packages[@]}"; do
    if ! grep -qxF "$p" <<<"$installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$updated" -eq 0 ]; then "${sudo_cmd[@]}" apt-get update -qq; fi
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
