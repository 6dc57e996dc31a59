# Sourced by the bench scripts: the optimised build they measure and the README tables they
# keep. Sets top (the checkout) and build (BENCH_BUILD_DIR, default build/bench) and enters top.
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BENCH_BUILD_DIR:-$top/build/bench}"
cd "$top"

# bench_configure: the optimised tree, configured once.
bench_configure() {
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake --preset dev -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
}

# bench_build TARGET...: builds the targets in the optimised tree.
bench_build() {
  bench_configure
  cmake --build "$build" --target "$@" -j"$(nproc)" >/dev/null
}

# bench_readme TAG TABLE: puts TABLE into README.md between "<!-- TAG begin -->" and
# "<!-- TAG end -->" (added at the end when absent); nothing with BENCH_NO_README set.
bench_readme() {
  [ -n "${BENCH_NO_README:-}" ] && return 0
  TAG="$1" TABLE="$2" python3 - "$top/README.md" <<'PY'
import os, sys
path = sys.argv[1]
text = open(path).read() if os.path.exists(path) else ""
begin, end = f"<!-- {os.environ['TAG']} begin -->", f"<!-- {os.environ['TAG']} end -->"
block = begin + "\n" + os.environ["TABLE"] + "\n" + end
if begin in text and end in text and text.index(begin) < text.index(end):
    text = text[: text.index(begin)] + block + text[text.index(end) + len(end):]
else:
    text = text.rstrip("\n") + "\n\n" + block + "\n"
open(path, "w").write(text)
PY
  echo "table written to README.md"
}
