#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Quiet and idempotent:
# when everything is present it does nothing (no apt-get update, no network).
# With --list it only prints the package names, one a line (scripts/check-deps.py reads them).
set -euo pipefail

packages=(
    build-essential cmake ninja-build ccache pkg-config python3
    libgtest-dev libgmock-dev libbenchmark-dev
    libsdl2-dev libx11-dev libfreetype-dev nlohmann-json3-dev libfmt-dev libconcurrentqueue-dev
    libzstd-dev libxxhash-dev libstb-dev libzip-dev libimgui-dev libsquish-dev
    libvulkan-dev libvulkan-volk-dev mesa-vulkan-drivers vulkan-validationlayers glslang-tools spirv-tools spirv-headers
    xvfb xauth fonts-dejavu-core fonts-lato fonts-comic-neue fonts-tomsontalks fonts-symbola python3-fonttools
    gcc-mips-linux-gnu binutils-mips-linux-gnu libc6-dev-mips-cross qemu-user csmith libcsmith-dev
    g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev directx-headers-dev
)

if [ "${1:-}" = --list ]; then
    printf '%s\n' "${packages[@]}"
    exit 0
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
