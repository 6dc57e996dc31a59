#!/usr/bin/env bash
# usbfactory's end-to-end runs under valgrind memcheck: fails on any invalid access or
# definitely lost block. Builds the programs and tests in a configured build tree (build/dev by
# default; configured with the dev preset, TEST-ONLY deployment values, when it is not yet), then
#   1. a fixed factory session through factoryhost (every command, refusals included) against
#      usbfactory started under valgrind on a fresh emulated reader;
#   2. the usbfactory end-to-end tests (tests/factory but the emulator's own tests, and the
#      usbfactory rows of the fault table in tests/robustness) with READER_TOOLS_DIR pointing at a
#      directory whose usbfactory execs valgrind on the real program (the emulator's preload
#      library still reaches it), side by side with the session.
# Every valgrind run writes BUILD_DIR/valgrind-logs/usbfactory.PID.log; the summary lists the
# runs, their errors and the bytes definitely lost.
#
#   scripts/valgrind-usbfactory.sh [BUILD_DIR]    VALGRIND_JOBS: build jobs and test shards run at
#                                                 once (default: one per processor)
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "${1:-$repo/build/dev}")"
jobs="${VALGRIND_JOBS:-$(nproc)}"
cd "$repo"

if ! command -v valgrind > /dev/null; then
    echo "valgrind-usbfactory.sh: valgrind is needed" >&2
    exit 2
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
    mkdir -p "$build"
    cmake --preset dev -B "$build" > "$build/valgrind-configure.log" 2>&1 || {
        cat "$build/valgrind-configure.log" >&2
        exit 2
    }
fi
targets=(usbfactory factoryhost reader-emu reader-emu-preload inkprobe inkreg inkpaint cardsign
    clocktool robustness_fault_test factory_e2e_test)
cmake --build "$build" -j "$jobs" --target "${targets[@]}" > "$build/valgrind-build.log" 2>&1 || {
    cat "$build/valgrind-build.log" >&2
    exit 2
}

emu="$build/emulator/reader-emu"
host="$build/bin/factoryhost"
# The emulator refuses a root under a path of the reader (such as /tmp), and inside the sealed
# reader the host's /tmp is the reader's: the root, the valgrind wrapper with the programs it
# runs, and valgrind's logs live elsewhere (the logs are copied to BUILD_DIR/valgrind-logs).
# The emulator's registry of reader paths says which roots it takes.
scratch="$(realpath "${TMPDIR:-/var/tmp}")"
if ! "$emu" check-root "$scratch/reader-emu-valgrind" 2> /dev/null; then
    scratch=/var/tmp
fi
work="$(mktemp -d "$scratch/reader-emu-valgrind-XXXXXX")"
root="$work/reader"
tools="$work/tools"
logs="$work/logs"
trap 'rm -rf "$build/valgrind-logs"; cp -r "$logs" "$build/valgrind-logs" 2> /dev/null; rm -rf "$work"' EXIT
mkdir -p "$root" "$tools" "$logs"
# valgrind runs inside the sealed reader, where the host's tree is read-only: its logs stay
# writable.
export READER_EMU_WRITABLE="$logs"
cp "$build"/bin/* "$tools/"
mv "$tools/usbfactory" "$tools/usbfactory.real"
cat > "$tools/usbfactory" << EOF
#!/bin/sh
exec valgrind --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite \\
    --child-silent-after-fork=yes --log-file="$logs/usbfactory.%p.log" "$tools/usbfactory.real" "\$@"
EOF
chmod +x "$tools/usbfactory"

failures=0
fail() {
    echo "valgrind-usbfactory.sh: $*" >&2
    failures=$((failures + 1))
}

# 1. The fixed session.
passcode="$(sed -n 's/^#define READER_UNLOCK_PASSCODE "\(.*\)"$/\1/p' "$build/generated/deployment_settings.h")"
# The session keeps one processor busy: it runs beside the test shards, in a job slot of its own.
fixed_session() {
    "$emu" init "$root" --serial=VALGRIND-SERIAL-0123456789ABCDEF --writeid=0102030405060708 > /dev/null
    (cd "$root" && PATH="$repo/emulator/scripts:$PATH" exec "$emu" run "$root" -- "$tools/usbfactory") \
        > "$logs/session.out" 2>&1 &
    service=$!
    # The service is up once its port listens; a service that cannot start ends the session at once
    # rather than leaving every step to wait out its time-out.
    up=0
    for _ in $(seq 1200); do
        if [ -S "$root/.emu/usbpd.sock" ]; then
            up=1
            break
        fi
        kill -0 "$service" 2> /dev/null || break
        sleep 0.1
    done
    [ "$up" -eq 1 ] || fail "session: usbfactory did not start: $(cat "$logs/session.out")"
    session() {
        local want="$1"
        shift
        local got=0
        if [ "$up" -ne 1 ]; then
            return
        fi
        if ! kill -0 "$service" 2> /dev/null; then
            up=0
            fail "session: usbfactory ended before factoryhost $*; the later steps are skipped: $(cat "$logs/session.out")"
            return
        fi
        "$host" --root "$root" --timeout 120000 "$@" > "$logs/session-step.out" 2>&1 || got=$?
        if [ "$got" -ne "$want" ]; then
            fail "session: factoryhost $* exited with $got, expected $want: $(cat "$logs/session-step.out")"
        fi
    }
    record="$root/.emu/record.bin"
    head -c 1048 /dev/urandom > "$record"
    session 0 version 1
    session 1 version 9
    session 0 connect 1
    session 0 connect 3
    session 0 unlock "$passcode"
    session 1 unlock WRONG
    session 0 get-serial
    session 0 set-serial NEW-SERIAL-FROM-THE-VALGRIND-RUN
    session 0 get-serial --text
    session 0 set-writeid --file "$record"
    session 0 get-writeid --file "$root/.emu/record-back.bin"
    if [ "$up" -eq 1 ] && ! cmp -s "$record" "$root/.emu/record-back.bin"; then
        fail "session: the write-ID record did not read back"
    fi
    session 0 set-writeid 1122334455667788
    session 0 get-writeid
    session 0 sim
    if [ "$up" -eq 1 ]; then
        kill -TERM "$service" 2> /dev/null || fail "session: the service was gone before the end"
        echo "session: 15 factoryhost operations done"
    fi
    kill -TERM "$service" 2> /dev/null || true
    wait "$service" || true
}
(
    fixed_session
    echo "$failures" > "$logs/session.failures"
) &

# 2. The end-to-end tests, with their programs from the wrapper directory. Each binary runs in
# shards (GoogleTest's own partition, every test in exactly one shard), the shards side by side,
# as many at once as there are jobs: most of a test's time is one valgrind process on one core.
shard_out() {
    echo "$logs/$(basename "$1").shard-$2.out"
}
run_shard() {
    local binary="$1" index="$2"
    shift 2
    local status=0
    GTEST_TOTAL_SHARDS="$jobs" GTEST_SHARD_INDEX="$index" READER_TOOLS_DIR="$tools" \
        "$binary" "$@" > "$(shard_out "$binary" "$index")" 2>&1 || status=$?
    echo "$status" > "$(shard_out "$binary" "$index").status"
}
shards=()
run_tests() {
    local binary="$1" index
    shift
    echo "tests: $(basename "$binary") $* ($jobs shards)"
    for ((index = 0; index < jobs; index++)); do
        while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
            wait -n || true
        done
        run_shard "$binary" "$index" "$@" &
        shards+=("$binary $index")
    done
}
# The emulator's own mount, init and partition tests start no usbfactory; a power cut kills the
# service (and valgrind with it) before any summary.
run_tests "$build/tests/factory/factory_e2e_test" --gtest_filter='-Emulated*:Sweep/PowerCut.*:FlashKinds.*:*CutAgain*'
run_tests "$build/tests/robustness/robustness_fault_test" --gtest_filter='*usbfactory*'
wait
session_failures="$(cat "$logs/session.failures" 2> /dev/null || true)"
case "$session_failures" in
    0) ;;
    '' | *[!0-9]*) fail "session: ended without its result" ;;
    *) failures=$((failures + session_failures)) ;;
esac
for shard in "${shards[@]}"; do
    read -r binary index <<< "$shard"
    out="$(shard_out "$binary" "$index")"
    [ "$(cat "$out.status" 2> /dev/null)" = 0 ] ||
        fail "$(basename "$binary") shard $index failed under valgrind (log: $out)"
    grep -E '^\[  (PASSED|FAILED) ' "$out" | sed "s|^|$(basename "$binary") shard $index: |" || true
done

# The valgrind summaries: every run must have ended with its leak check and no errors. (The
# shell commands the service starts are not run under valgrind.)
runs=0
lost=0
for log in "$logs"/usbfactory.*.log; do
    [ -e "$log" ] || continue
    runs=$((runs + 1))
    summary="$(grep -E 'ERROR SUMMARY:' "$log" | tail -n 1 || true)"
    if [ -z "$summary" ]; then
        fail "$log: no summary (the run was killed before valgrind finished)"
        continue
    fi
    if ! grep -q 'ERROR SUMMARY: 0 errors' <<< "$summary"; then
        fail "$log: $summary"
        grep -E 'Invalid|uninitialised|definitely lost' "$log" | head -n 5 >&2 || true
    fi
    bytes="$(sed -n 's/.*definitely lost: \([0-9,]*\) bytes.*/\1/p' "$log" | tr -d , | tail -n 1)"
    lost=$((lost + ${bytes:-0}))
done
[ "$runs" -gt 0 ] || fail "no valgrind run of usbfactory took place"
echo "valgrind: $runs runs of usbfactory, $failures failures, $lost bytes definitely lost"
[ "$failures" -eq 0 ]
