#!/usr/bin/env bash
# Builds the Release tree and runs the example host on the bundled page: it prints what the page
# holds and writes it as a TIFF to build/example/, with its black-and-white page beside it
# (<page>-bw.tif, G4), then makes an image document of it in build/example/<page>-document/ and
# prints what the reopened document holds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/packages.sh"
lumivex_require_packages "${LUMIVEX_BUILD_PACKAGES[@]}"

build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$(nproc)" --target lumivex_host

page=nettle-compatibility
mkdir -p "$root/build/example"
output="$root/build/example/$page.tif"
rm -f "$output" "$root/build/example/$page-bw.tif"
"$build/bin/lumivex" "$root/examples/pages/$page.png" "$output"
"$build/bin/lumivex" "$root/examples/pages/$page.png" --document "$root/build/example/$page-document"
echo "Wrote $output, $root/build/example/$page-bw.tif and the document $root/build/example/$page-document/"
