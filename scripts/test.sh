#!/usr/bin/env bash
# Installs what the project needs, builds everything and runs every test, then fuzzes every
# fuzz target. Stops at the first step that fails.
#
# AMBREL_FUZZ_SECONDS is the wall time of the whole fuzzing step (default 240). The targets
# run as many at a time as there are cores and share it evenly, each for at least 5 seconds,
# so adding a target does not add minutes. A target that fails has the end of its log shown.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

bash scripts/install-deps.sh
jobs=$(nproc)

# The benchmarks are only built, to see that they still build: unoptimised, as the tests are.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAMBREL_UNITY_BUILD=ON \
    -DAMBREL_BENCHMARKS_UNOPTIMISED=ON >/dev/null
cmake --build build -j "$jobs"

# The fuzz targets build with clang's libFuzzer and AddressSanitizer in a tree of their own;
# then the benchmarks build (they are not run), so that one that no longer builds is noticed;
# then each unit that the batches hold is compiled alone for its syntax, so that a unit that
# builds only on what its batch-mates include is noticed before a tree without batches fails.
# All run while the tests do, at the lowest priority: the tests spend much of their time
# waiting on child processes and timers, and get the processors whenever they want them.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DAMBREL_UNITY_BUILD=ON -DAMBREL_FUZZING=ON >/dev/null
# Both run in one process group of their own, stopped whole if the tests fail or the run ends.
setsid nice -n 19 bash -c 'cmake --build build-fuzz -j "$1" --target fuzz-targets ACPTests ClientProjectSyncGatesTests UIBridgeTests \
    && cmake --build build -j "$1" --target benchmarks && /usr/bin/python3 scripts/check-units.py build "$1"' \
    backgroundBuilds "$jobs" >build-fuzz/build.log 2>&1 &
fuzzBuild=$!
trap 'kill -- "-$fuzzBuild" 2>/dev/null || true' EXIT
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300
# The local account and relay service's own tests, with Node's test runner.
node --test tools/local-service/test/*.test.js
if ! wait "$fuzzBuild"; then
    echo "== the fuzz tree's or the benchmarks' build, or a unit alone, failed; the end of build-fuzz/build.log:"
    tail -n 60 build-fuzz/build.log
    exit 1
fi
trap - EXIT
echo "the fuzz tree and the benchmarks are built (build-fuzz/build.log):" \
    "$(find build/bench -maxdepth 1 -name '*Bench' -type f -executable | wc -l) benchmarks"
# The agent stack's tests, the project folder gates' and the windows' mailbox's, those on
# several threads among them, run again under AddressSanitizer over the same instrumented
# libraries.
build-fuzz/ACPTests --gtest_brief=1
build-fuzz/ClientProjectSyncGatesTests --gtest_brief=1
build-fuzz/UIBridgeTests --gtest_brief=1

# Runs one target on a fresh corpus beside its seeds; its output goes to build-fuzz/<target>.log.
fuzzTarget() {
    local target=$1 corpus status=0
    corpus=$(mktemp -d)
    local args=("$corpus")
    [ -d "fuzz/corpus/$target" ] && args+=("fuzz/corpus/$target")
    echo "fuzzing $target for ${fuzzSeconds}s"
    "build-fuzz/fuzz/$target" -max_total_time="$fuzzSeconds" -rss_limit_mb=2048 \
        -print_final_stats=0 "${args[@]}" 2>"build-fuzz/$target.log" || status=$?
    rm -rf "$corpus"
    [ "$status" -eq 0 ] || echo "$target" >>build-fuzz/failed-fuzz-targets.txt
    return "$status"
}

mapfile -t targets < <(tr ';' '\n' <build-fuzz/fuzz-targets.txt)
rounds=$(( (${#targets[@]} + jobs - 1) / jobs ))
fuzzSeconds=$(( ${AMBREL_FUZZ_SECONDS:-240} / rounds ))
[ "$fuzzSeconds" -ge 5 ] || fuzzSeconds=5
export fuzzSeconds
export -f fuzzTarget
rm -f build-fuzz/failed-fuzz-targets.txt
if ! printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -n 1 bash -c 'fuzzTarget "$1"' fuzzTarget; then
    while read -r target; do
        echo "== $target failed; the end of build-fuzz/$target.log:"
        tail -n 60 "build-fuzz/$target.log"
    done <build-fuzz/failed-fuzz-targets.txt
    exit 1
fi
echo "all tests passed"
