#!/usr/bin/env bash
# Builds lumivex and runs every test twice: in a Release build and in a build with
# AddressSanitizer and UndefinedBehaviorSanitizer. In each build CTest runs every test on its own,
# and every test program then runs once more as one whole process, so that a test depending on
# what an earlier test of its program did fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/packages.sh"
# ccache makes the second and later runs of the builds incremental (the build uses it when present).
lumivex_require_packages "${LUMIVEX_BUILD_PACKAGES[@]}" ccache

"$root/scripts/check-layers.sh"
# Formatting is part of the build: every tracked source must match .clang-format.
(cd "$root" && git ls-files -z '*.h' '*.cpp' | xargs -0 clang-format --dry-run -Werror)

# LUMIVEX_JOBS caps the parallelism on a shared machine.
jobs=${LUMIVEX_JOBS:-$(nproc)}

# Runs the test program of one "<folder><tab><program>" line as one whole process in that folder;
# its output is kept in <program>.whole.log beside it and shown when it fails.
run_whole_program() {
    local dir program
    IFS=$'\t' read -r dir program <<<"$1"
    local log="$program.whole.log"
    if (cd "$dir" && VENTREL_TEST=1 timeout 1200 "$program" >"$log" 2>&1); then
        echo "whole process passed: $(basename "$program")"
    else
        echo "whole process FAILED: $program (log: $log)"
        tail -n 60 "$log"
        return 1
    fi
}
export -f run_whole_program

run_build() {
    local dir=$1; shift
    cmake -S "$root" -B "$dir" -G Ninja "$@"
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600
    # Several programs at a time, each one process: together as parallel as CTest's runs.
    tr '\n' '\0' <"$dir/test-programs.txt" | xargs -0 -r -P "$jobs" -I{} bash -c 'run_whole_program "$1"' _ {}
}

run_build "$root/build/release" -DCMAKE_BUILD_TYPE=Release
# intercept_tls_get_addr=0: GCC 12's leak checker misreads the dynamic TLS blocks glibc 2.36 hands
# out once modules with thread-local data (the property set, the TIFF module) outgrow the static
# TLS surplus, and its tracer then crashes at exit. With it off, a block held only from such data
# would show as a leak; none does.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_build "$root/build/asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMIVEX_SANITIZE=ON -DLUMIVEX_BENCHMARKS=OFF
echo "All tests passed in both builds, one by one and program by program."
