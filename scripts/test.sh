#!/usr/bin/env bash
# Installs what the project needs, builds everything and runs every test, then runs each
# fuzz target for a few seconds. Fails on the first failure.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

bash scripts/install-deps.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300

# The fuzz targets build with clang's libFuzzer and AddressSanitizer in a tree of their own.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DAMBREL_FUZZING=ON >/dev/null
cmake --build build-fuzz -j "$jobs" --target fuzz-targets ACPTests
# The agent stack's tests, those on several threads among them, run again under
# AddressSanitizer over the same instrumented libraries.
build-fuzz/ACPTests --gtest_brief=1
fuzzSeconds=${AMBREL_FUZZ_SECONDS:-15}
for target in $(tr ';' ' ' <build-fuzz/fuzz-targets.txt); do
    corpus=$(mktemp -d)
    seeds="fuzz/corpus/$target"
    echo "fuzzing $target for ${fuzzSeconds}s"
    args=("$corpus")
    [ -d "$seeds" ] && args+=("$seeds")
    "build-fuzz/fuzz/$target" -max_total_time="$fuzzSeconds" -rss_limit_mb=2048 \
        -print_final_stats=0 "${args[@]}" 2>"build-fuzz/$target.log" \
        || { tail -n 60 "build-fuzz/$target.log"; exit 1; }
    rm -rf "$corpus"
done
echo "all tests passed"
