#!/usr/bin/env bash
# Builds the Debian package of an armhf build tree and checks it: Debian's file name
# (reader-toolset_VERSION_armhf.deb), the Depends that dpkg-shlibdeps and the tools' own
# commands give, and no lintian error (the warnings left are listed in the README).
#   scripts/check-package.sh BUILD_DIR
set -euo pipefail
build="${1:?usage: check-package.sh BUILD_DIR}"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
deb="$build/reader-toolset_${version}_armhf.deb"
rm -f "$deb"
(cd "$build" && cpack -G DEB >/dev/null)
[ -f "$deb" ] || { echo "no $deb" >&2; exit 1; }
depends="$(dpkg-deb -f "$deb" Depends)"
for need in 'libc6 (>= ' libstdc++6 openssl mount coreutils diffutils util-linux; do
  case "$depends" in
    *"$need"*) ;;
    *) echo "Depends lacks $need: $depends" >&2; exit 1 ;;
  esac
done
case "$depends" in
  *cross* | *:armhf*) echo "Depends names the cross toolchain's packages: $depends" >&2; exit 1 ;;
esac
ls -l "$deb"
echo "Depends: $depends"
# lintian exits non-zero on an error only; it notes that it runs as root.
status=0
report="$(lintian --fail-on error --tag-display-limit 0 "$deb" 2>&1)" || status=$?
echo "$report" | grep -v 'running with root privileges' || true
exit "$status"
