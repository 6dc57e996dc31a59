#!/usr/bin/env bash
# Renders the demo's page in headless Chromium: checks the page as the browser built it
# (scripts/check-demo-page.py on the rendered DOM) and keeps a screenshot of a 1280 px wide
# window in DEMO_DIR/page.png, to be looked at. Installs chromium when it is missing.
#   scripts/screenshot-demo.sh [DEMO_DIR]     (default build/dev/demo, as ./run-demo.sh leaves it)
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
demo="$(cd "${1:-$repo/build/dev/demo}" && pwd)"
[ -f "$demo/index.html" ] || { echo "$demo/index.html: no demo page (run ./run-demo.sh first)" >&2; exit 2; }
"$repo/scripts/ensure-deps.sh" native chromium:chromium
# Chromium refuses to run as root with its sandbox.
flags=(--headless --disable-gpu --hide-scrollbars --window-size=1280,2400)
[ "$(id -u)" -ne 0 ] || flags+=(--no-sandbox)
chromium "${flags[@]}" --dump-dom "file://$demo/index.html" 2>/dev/null >"$demo/rendered.html"
"$repo/scripts/check-demo-page.py" "$demo" "$demo/rendered.html"
chromium "${flags[@]}" --screenshot="$demo/page.png" "file://$demo/index.html" 2>/dev/null >/dev/null
echo "screenshot: $demo/page.png"
