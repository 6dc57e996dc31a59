#!/usr/bin/env bash
# Installs what this project needs from Debian's packages when it is missing.
#   scripts/ensure-deps.sh          the native build and its tests
#   scripts/ensure-deps.sh armhf    also the armhf cross compiler, qemu-user and qemu-system-arm
#                                   (the kernel witness's guest, scripts/kernel-witness.sh)
set -euo pipefail

packages=()
need_cmd() { command -v "$1" >/dev/null 2>&1 || packages+=("$2"); }
need_file() { [ -e "$1" ] || packages+=("$2"); }

need_cmd cmake cmake
need_cmd g++ g++
need_cmd clang++ clang
need_cmd make make
need_cmd openssl openssl
need_cmd cmp diffutils
need_cmd python3 python3
need_cmd xxd xxd
need_cmd valgrind valgrind
need_cmd clang-tidy clang-tidy
need_cmd cppcheck cppcheck
# libFuzzer's runtime, where the installed clang looks for it (by its version and architecture).
if command -v clang >/dev/null 2>&1; then
  fuzzer_runtime=missing
  for name in "libclang_rt.fuzzer-$(uname -m).a" libclang_rt.fuzzer.a; do
    found="$(clang -print-file-name="$name")"
    [ "$found" != "$name" ] && [ -e "$found" ] && fuzzer_runtime="$found"
  done
  [ "$fuzzer_runtime" != missing ] || packages+=("libclang-rt-$(clang -dumpversion | cut -d. -f1)-dev")
else
  packages+=(libclang-rt-dev)
fi
need_file /usr/include/gtest/gtest.h libgtest-dev
need_file /usr/src/googletest/CMakeLists.txt googletest
need_file /usr/include/benchmark/benchmark.h libbenchmark-dev
need_file /usr/include/png.h libpng-dev
need_file /usr/include/openssl/des.h libssl-dev
need_file /usr/include/sqlite3.h libsqlite3-dev
need_file /usr/include/postgresql/libpq-fe.h libpq-dev
# libudev wakes the station's watch on plugged readers (optional: without it, the sysfs walk alone).
need_file /usr/include/libudev.h libudev-dev
compgen -G "/usr/lib/postgresql/*/bin/initdb" >/dev/null || packages+=(postgresql)
[ -x /usr/sbin/mkfs.cramfs ] || [ -x /sbin/mkfs.cramfs ] || packages+=(util-linux)
[ -x /usr/sbin/fsck.cramfs ] || [ -x /sbin/fsck.cramfs ] || packages+=(util-linux)
if [ "${1:-}" = "armhf" ]; then
  need_cmd arm-linux-gnueabihf-g++ g++-arm-linux-gnueabihf
  need_cmd qemu-arm qemu-user
  # The Debian package: its dependencies (dpkg-shlibdeps, which cpack runs with file) and lintian.
  need_cmd dpkg-shlibdeps dpkg-dev
  need_cmd file file
  need_cmd lintian lintian
  need_cmd qemu-system-arm qemu-system-arm
fi
for extra in "${@:2}"; do need_cmd "${extra%%:*}" "${extra#*:}"; done

[ ${#packages[@]} -eq 0 ] && exit 0
mapfile -t packages < <(printf '%s\n' "${packages[@]}" | sort -u)
echo "Installing: ${packages[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    sudo_cmd=(sudo)
  else
    echo "Missing packages: ${packages[*]} (install them as root)" >&2
    exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq "${packages[@]}" >/dev/null
