#!/usr/bin/env bash
# Installs a build into a staging root and checks that it holds what goes on the reader and
# nothing else: the six programs, the command-layer library and its two C headers (the front and
# the host services).
#   scripts/check-install.sh BUILD_DIR
set -euo pipefail
build="${1:?usage: check-install.sh BUILD_DIR}"
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null
actual="$(cd "$stage" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort)"
expected="$(printf '%s\n' \
  usr/bin/cardsign usr/bin/clocktool usr/bin/inkpaint usr/bin/inkprobe usr/bin/inkreg \
  usr/include/LUMUSBDLL.h usr/include/LUMUSBDLL_callback.h usr/lib/liblumusb.so usr/sbin/usbfactory | sort)"
# The shared library may come with its versioned names.
actual_plain="$(echo "$actual" | sed -E 's|(liblumusb\.so)\.[0-9.]+$|\1|' | sort -u)"
if [ "$actual_plain" != "$expected" ]; then
  echo "installed files differ from the reader's layout:" >&2
  diff <(echo "$expected") <(echo "$actual_plain") >&2 || true
  exit 1
fi
echo "$actual"
