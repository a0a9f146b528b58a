#!/usr/bin/env bash
# Builds the example host with the library and the modules it loads, and runs it on the bundled
# page: it prints what the page holds and writes it as a TIFF to build/example/, with its
# black-and-white page beside it (<page>-bw.tif, G4), then makes an image document of it in
# build/example/<page>-document/ and prints what the reopened document holds. Last it finds the
# document's edges in the desk photo (examples/pages/desk-photo.jpg) by the committed crop
# classifiers (data/Image.Patterns, copied beside the library) and writes the page straightened.
#
# Only the packages and targets of the host are built, in a build folder of its own (build/host),
# without the tests and benchmarks. LUMIVEX_JOBS caps the parallelism, as for the test command.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/packages.sh"
lumivex_require_packages "${LUMIVEX_HOST_PACKAGES[@]}"

jobs=${LUMIVEX_JOBS:-$(nproc)}
build="$root/build/host"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMIVEX_TESTS=OFF -DLUMIVEX_BENCHMARKS=OFF
cmake --build "$build" -j "$jobs" --target lumivex_host

page=nettle-compatibility
mkdir -p "$root/build/example"
output="$root/build/example/$page.tif"
rm -f "$output" "$root/build/example/$page-bw.tif" "$root/build/example/$page-deskewed-bw.tif"
"$build/bin/lumivex" "$root/examples/pages/$page.png" "$output"
"$build/bin/lumivex" "$root/examples/pages/$page.png" --document "$root/build/example/$page-document" --quality
straight="$root/build/example/desk-photo-straight.png"
rm -f "$straight"
"$build/bin/lumivex" "$root/examples/pages/desk-photo.jpg" --edges "$straight"
echo "Wrote $output, $root/build/example/$page-bw.tif, $root/build/example/$page-deskewed-bw.tif, the document $root/build/example/$page-document/ and $straight"
