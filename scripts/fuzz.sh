#!/usr/bin/env bash
# Builds the libFuzzer targets (Clang, AddressSanitizer + UndefinedBehaviorSanitizer) in
# build/fuzz and runs each for a bounded time, after its regression inputs. Exits non-zero on any
# finding. Per target it prints the executions, the seconds run and the findings. Each fuzzer is
# one process on one core, and every target gets SECONDS of a core: with no more targets than
# processors each runs SECONDS beside the others; with more, all run at once for SECONDS x targets
# / processors and share them, so no processor idles in a last round.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]     SECONDS per target, default 60; default all targets
#
# Environment: FUZZ_CC, FUZZ_CXX (default clang, clang++), FUZZ_JOBS (build jobs and the processors
# the fuzzers share; default one per processor).
# The corpus to start from is fuzz/corpus/<target> (read only): the seeds of fuzz/make-seeds.sh
# and the inputs of earlier runs that added coverage; the growing corpus, the logs and any finding
# (crash-*, leak-*, timeout-*, oom-*) go to build/fuzz/{corpus,logs,findings}/<target>. A run's new
# inputs join the kept corpus with: build/fuzz/fuzz/T -merge=1 fuzz/corpus/T build/fuzz/corpus/T
set -uo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
build="$repo/build/fuzz"
seconds="${1:-60}"
shift $(($# > 0 ? 1 : 0))
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    targets=(fuzz_usb_requests fuzz_bitmap fuzz_clock_args fuzz_inkreg_operands fuzz_proc_mtd)
fi
case "$seconds" in
    '' | *[!0-9]*) echo "fuzz.sh: seconds must be a whole number, got '$seconds'" >&2; exit 2 ;;
esac

cc="${FUZZ_CC:-clang}"
cxx="${FUZZ_CXX:-clang++}"
if ! command -v "$cxx" > /dev/null || ! command -v "$cc" > /dev/null; then
    echo "fuzz.sh: $cc and $cxx are needed (libFuzzer comes with Clang)" >&2
    exit 2
fi

cd "$repo"
echo "== configure and build in build/fuzz"
mkdir -p "$build"
if ! cmake --preset dev -B "$build" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DREADER_FUZZ=ON -DREADER_BUILD_TESTS=OFF \
    -DREADER_BUILD_EMULATOR=OFF > "$build/configure.log" 2>&1; then
    cat "$build/configure.log" >&2
    exit 2
fi
jobs="${FUZZ_JOBS:-$(nproc)}"
if ! cmake --build "$build" --target "${targets[@]}" -j "$jobs"; then
    echo "fuzz.sh: build failed" >&2
    exit 2
fi

wall="$seconds"
if [ "${#targets[@]}" -gt "$jobs" ]; then
    wall=$(((seconds * ${#targets[@]} + jobs - 1) / jobs))
fi

# Longest input per target: the USB target takes several requests with their payloads.
max_len() {
    case "$1" in
        fuzz_usb_requests) echo 16384 ;;
        fuzz_bitmap) echo 8192 ;;
        *) echo 4096 ;;
    esac
}

count_findings() {
    find "$1" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
        -o -name 'oom-*' \) | wc -l
}

# Runs one target: its regression inputs, then the fuzzing. Its summary row goes to
# $build/logs/<target>.summary.
run_target() {
    local target="$1"
    local binary="$build/fuzz/$target"
    local work="$build/corpus/$target"
    local findings="$build/findings/$target"
    local log="$build/logs/$target.log"
    mkdir -p "$work" "$findings" "$build/logs"
    rm -f "$findings"/*
    local common=(-timeout=10 -rss_limit_mb=2048 -close_fd_mask=3 -artifact_prefix="$findings/")

    local regressions=0
    local regression_status=0
    if [ -d "fuzz/regressions/$target" ]; then
        local inputs
        mapfile -t inputs < <(find "fuzz/regressions/$target" -type f | sort)
        regressions=${#inputs[@]}
        if [ "$regressions" -gt 0 ]; then
            echo "== $target: $regressions regression inputs"
            "$binary" "${common[@]}" "${inputs[@]}" > "$log.regressions" 2>&1
            regression_status=$?
        fi
    fi

    echo "== $target: fuzzing for $wall s"
    local seeds=()
    [ -d "fuzz/corpus/$target" ] && seeds=("fuzz/corpus/$target")
    local start
    start=$(date +%s)
    "$binary" "${common[@]}" -max_total_time="$wall" -max_len="$(max_len "$target")" \
        -print_final_stats=1 "$work" "${seeds[@]}" > "$log" 2>&1
    local status=$?
    local elapsed=$(($(date +%s) - start))
    local executions
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    local found
    found=$(count_findings "$findings")
    if [ "$status" -ne 0 ] && [ "$found" -eq 0 ]; then
        found=1  # ended abnormally without leaving an input behind
    fi
    if [ "$regression_status" -ne 0 ]; then
        found=$((found + 1))
        echo "   regression inputs failed; log: $log.regressions"
        tail -n 30 "$log.regressions"
    fi
    if [ "$found" -ne 0 ]; then
        echo "   FINDINGS in $findings; log: $log"
        grep -E '^(fuzz_|==[0-9]+==ERROR|SUMMARY|.*runtime error)' "$log" | head -n 20
        echo "   reproduce: $binary <input from $findings>"
    fi
    printf '%-22s %12s %8s %9s %12s\n' "$target" "${executions:-?}" "$elapsed" "$found" \
        "$regressions" > "$build/logs/$target.summary"
}

mkdir -p "$build/logs"
for target in "${targets[@]}"; do
    rm -f "$build/logs/$target.summary"
    run_target "$target" > "$build/logs/$target.report" 2>&1 &
done
wait

# The summary rows decide: a target without one ended before it could write it.
failed=0
rows=()
for target in "${targets[@]}"; do
    cat "$build/logs/$target.report"
    row="$(cat "$build/logs/$target.summary" 2> /dev/null || true)"
    if [ -z "$row" ]; then
        row="$(printf '%-22s %12s %8s %9s %12s' "$target" '?' '?' 'no report' '?')"
        failed=1
    fi
    [ "$(awk '{print $4}' <<< "$row")" = 0 ] || failed=1
    rows+=("$row")
done

echo
printf '%-22s %12s %8s %9s %12s\n' target executions seconds findings regressions
printf '%s\n' "${rows[@]}"
exit "$failed"
