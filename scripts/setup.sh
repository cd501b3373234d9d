#!/usr/bin/env bash
# Installs the Debian packages the build needs; quiet and quick when all are present.
# usage: scripts/setup.sh run|test|fuzz  (fuzz: the test packages and clang-19 with its libFuzzer runtime,
# for the coverage-guided fuzz build; the everyday build never needs it)
set -euo pipefail
mode=${1:-run}

run_pkgs=(g++ cmake ninja-build pkg-config ccache
  libfmt-dev nlohmann-json3-dev libssl-dev zlib1g-dev libpng-dev libtbb-dev
  libgtk-3-dev libepoxy-dev libasound2-dev libsdl2-dev libvulkan-dev glslc
  xdg-utils)  # xdg-open: the program opens its notices and the game folder with the desktop's opener
test_pkgs=(libgtest-dev libgmock-dev libbenchmark-dev binutils-arm-none-eabi libunicorn-dev sox qemu-user
  xvfb xauth libgl1-mesa-dri xdotool spirv-tools mesa-vulkan-drivers vulkan-validationlayers)

fuzz_pkgs=(clang-19 libclang-rt-19-dev)

want=("${run_pkgs[@]}")
[ "$mode" = test ] && want+=("${test_pkgs[@]}")
[ "$mode" = fuzz ] && want+=("${test_pkgs[@]}" "${fuzz_pkgs[@]}")

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}" >&2
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
