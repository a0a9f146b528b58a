#!/usr/bin/env bash
# Fails when a lower layer includes a header of a higher one. Layers from the bottom:
# the framework and its stand-ins (platform/ventrel, os, properties, nevrix), then image/,
# tolvar/ and interfaces/ (public interfaces and shared primitives), then lumivex/src
# (the library). The outside modules (platform/transformers, platform/extensions) are
# peers of the library: they speak its public interfaces and never include its sources.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# Include prefixes that belong to each layer above the platform.
shared='Image|rle|math|toolset|algorithms|tolvar|implementations'
# A library folder named like a shared library (lumivex/src/algorithms beside
# image/libraries/algorithms) is reached through the shared prefix too; it is not forbidden below.
library=$(find lumivex/src -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | { grep -vxE "$shared" || true; } | paste -sd'|')

status=0
check() {
    local where=$1 forbidden=$2
    local hits
    hits=$(git grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]+\"($forbidden)/" -- $where || true)
    if [[ -n $hits ]]; then
        echo "Layering: $where includes a higher layer:" >&2
        echo "$hits" >&2
        status=1
    fi
}
check 'platform/ventrel platform/os platform/properties platform/nevrix' "$shared|$library"
check 'platform/transformers platform/extensions' "$library"
check 'image tolvar interfaces' "$library"

# The headers of those same-named library folders, by their full include path.
colliding=$(find lumivex/src -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | { grep -xE "$shared" || true; })
headers=$(for dir in $colliding; do (cd lumivex/src && git ls-files "$dir/*.h"); done | sed 's/[.]/[.]/g' | paste -sd'|')
if [[ -n $headers ]]; then
    hits=$(git grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]+\"($headers)\"" -- platform image tolvar interfaces || true)
    if [[ -n $hits ]]; then
        echo "Layering: a lower layer includes a header of lumivex/src:" >&2
        echo "$hits" >&2
        status=1
    fi
fi
exit $status
