#!/usr/bin/env bash
# Builds lumivex and runs every test twice: in a Release build and in a build with
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/packages.sh"
lumivex_require_packages "${LUMIVEX_BUILD_PACKAGES[@]}"

"$root/scripts/check-layers.sh"
# Formatting is part of the build: every tracked source must match .clang-format.
(cd "$root" && git ls-files -z '*.h' '*.cpp' | xargs -0 clang-format --dry-run -Werror)

# LUMIVEX_JOBS caps the parallelism on a shared machine.
jobs=${LUMIVEX_JOBS:-$(nproc)}
run_build() {
    local dir=$1; shift
    cmake -S "$root" -B "$dir" -G Ninja "$@"
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600
}

run_build "$root/build/release" -DCMAKE_BUILD_TYPE=Release
# intercept_tls_get_addr=0: GCC 12's leak checker misreads the dynamic TLS blocks glibc 2.36 hands
# out once modules with thread-local data (the property set, the TIFF module) outgrow the static
# TLS surplus, and its tracer then crashes at exit. With it off, a block held only from such data
# would show as a leak; none does.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_build "$root/build/asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMIVEX_SANITIZE=ON -DLUMIVEX_BENCHMARKS=OFF
echo "All tests passed in both builds."
