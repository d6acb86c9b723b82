#!/usr/bin/env bash
# The test command: installs what the tests need, checks the formatting, then builds and runs
# every test in each variant: plain (warnings as errors), AddressSanitizer with
# UndefinedBehaviorSanitizer, ThreadSanitizer, the fuzz targets for a bounded time, the
# Windows build under Wine, and the program alone with g++, both in the Release configuration
# a packager builds, where the optimiser's extra warnings show, and the release packages
# (lintian, the unpacked program, the systemd units).
# Stages can be picked for a quick local run:
#   scripts/test.sh format plain asan tsan fuzz windows release package
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)
# Every test is meant to run here: a Python test file with a skipped case fails (the test
# runner's list of expected skips aside). HOSTVIGIL_REQUIRE_ALL_TESTS=0 lets skips show as
# skipped instead, for a quick run on a machine that lacks something.
export HOSTVIGIL_REQUIRE_ALL_TESTS=${HOSTVIGIL_REQUIRE_ALL_TESTS:-1}

stages=("$@")
[ ${#stages[@]} -eq 0 ] && stages=(deps format plain asan tsan fuzz windows release package)

# Each stage's heading says how far into the run it starts, to see where the time goes.
step() { printf '\n=== %s (at %d s)\n' "$*" "$SECONDS"; }

# The black-box tests spend most of their time waiting for rounds, retries and time limits, not
# computing: ctest runs twice as many at once as there are processors.
test_jobs=${HV_TEST_JOBS:-$((jobs * 2))}

configure_and_test() {
    local dir=$1; shift
    cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHOSTVIGIL_TESTS=ON -DHOSTVIGIL_WERROR=ON "$@" >/dev/null
    cmake --build "$dir" -j"$jobs"
    (cd "$dir" && ctest --output-on-failure -j"$test_jobs" --timeout 900)
}

# The sanitizer builds take -O1 (enough for reasonable speed under the sanitizers) and line
# tables only: their reports keep file and line, and the builds take half the time of -O2 -g.
sanitizer_flags=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")

for stage in "${stages[@]}"; do
    case "$stage" in
    deps)
        step "dependencies"
        scripts/deps.sh test
        ;;
    format)
        step "clang-format"
        files=$(git ls-files '*.cpp' '*.h')
        clang-format --dry-run --Werror $files
        echo "formatting clean"
        ;;
    plain)
        step "build and test"
        configure_and_test build
        ;;
    asan)
        step "AddressSanitizer + UndefinedBehaviorSanitizer"
        ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
            configure_and_test build-asan -DHOSTVIGIL_SANITIZE=address,undefined "${sanitizer_flags[@]}"
        ;;
    tsan)
        step "ThreadSanitizer"
        TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
            configure_and_test build-tsan -DHOSTVIGIL_SANITIZE=thread "${sanitizer_flags[@]}"
        ;;
    fuzz)
        step "fuzz targets"
        if [ -d fuzz ]; then
            cmake -S "$root" -B build-fuzz -DHOSTVIGIL_FUZZ=ON -DHOSTVIGIL_TESTS=OFF -DHOSTVIGIL_WERROR=ON \
                -DCMAKE_CXX_COMPILER=clang++ >/dev/null
            cmake --build build-fuzz -j"$jobs" --target fuzz_all
            for target in build-fuzz/fuzz/fuzz_*; do
                [ -x "$target" ] || continue
                corpus=$(mktemp -d)
                "$target" -max_total_time="${HOSTVIGIL_FUZZ_SECONDS:-30}" -max_len=20000 "$corpus" \
                    fuzz/corpus/"$(basename "$target")" 2>&1 | tail -n 3
                rm -rf "$corpus"
            done
        else
            echo "no fuzz targets yet"
        fi
        ;;
    windows)
        # In the Release configuration a packager builds: the optimiser's extra warnings
        # show on the mingw build too.
        step "Windows build (Release, warnings as errors) and its tests under Wine"
        HV_WINDOWS_BUILD_TYPE=Release scripts/windows.sh
        ;;
    release)
        step "Release build of the program (g++, warnings as errors)"
        cmake -S "$root" -B build-release -DCMAKE_BUILD_TYPE=Release -DHOSTVIGIL_WERROR=ON >/dev/null
        cmake --build build-release -j"$jobs" --target hostvigil
        ;;
    package)
        # Packs the program the release stage built, when it ran before.
        step "packages"
        HV_PACKAGE_BUILD_DIR=build-release HV_PACKAGE_BUILD_TYPE=Release scripts/package_check.sh
        ;;
    *)
        echo "unknown stage: $stage" >&2
        exit 2
        ;;
    esac
done
step "all stages passed: ${stages[*]}"
