#!/usr/bin/env bash
# Installs a build, stripped (cmake --install --strip), into a staging root and checks that it
# holds what goes on the reader and nothing else: the six programs, the command-layer library and
# its two C headers (the front and the host services), the programs' manual pages and, for the
# armhf build, the Debian copyright and changelog. Every program and the library must be stripped.
#   scripts/check-install.sh BUILD_DIR
set -euo pipefail
build="${1:?usage: check-install.sh BUILD_DIR}"
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$build" --prefix /usr --strip >/dev/null
actual="$(cd "$stage" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort)"
expected=(
  usr/bin/cardsign usr/bin/clocktool usr/bin/inkpaint usr/bin/inkprobe usr/bin/inkreg
  usr/include/LUMUSBDLL.h usr/include/LUMUSBDLL_callback.h usr/lib/liblumusb.so usr/sbin/usbfactory
  usr/share/man/man1/cardsign.1.gz usr/share/man/man1/clocktool.1.gz
  usr/share/man/man1/inkpaint.1.gz usr/share/man/man1/inkprobe.1.gz
  usr/share/man/man1/inkreg.1.gz usr/share/man/man8/usbfactory.8.gz
)
if grep -q '^CMAKE_TOOLCHAIN_FILE:.*toolchain-armhf' "$build/CMakeCache.txt"; then
  expected+=(usr/share/doc/reader-toolset/changelog.gz usr/share/doc/reader-toolset/copyright)
fi
expected="$(printf '%s\n' "${expected[@]}" | sort)"
# The shared library may come with its versioned names.
actual_plain="$(echo "$actual" | sed -E 's|(liblumusb\.so)\.[0-9.]+$|\1|' | sort -u)"
if [ "$actual_plain" != "$expected" ]; then
  echo "installed files differ from the reader's layout:" >&2
  diff <(echo "$expected") <(echo "$actual_plain") >&2 || true
  exit 1
fi
unstripped="$(cd "$stage" && find usr/bin usr/sbin usr/lib -type f -exec file {} + |
  grep -v ', stripped$' || true)"
if [ -n "$unstripped" ]; then
  echo "installed programs that are not stripped:" >&2
  echo "$unstripped" >&2
  exit 1
fi
echo "$actual"
