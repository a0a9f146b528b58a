#!/usr/bin/env bash
# Fails when a lower layer includes a header of a higher one. Layers from the bottom:
# the framework and its stand-ins (platform/ventrel, os, properties, nevrix), then image/,
# tolvar/ and interfaces/ (public interfaces and shared primitives), then lumivex/src
# (the library). The outside modules (platform/transformers, platform/extensions) are
# peers of the library: they speak its public interfaces and never include its sources.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# Include prefixes that belong to each layer above the platform, each with the text that ends
# it: a folder's '/', or a single header's closing quote.
shared_dirs='Image|rle|math|toolset|algorithms|tolvar|implementations'
shared=$(echo "$shared_dirs" | sed 's#|#/|#g; s#$#/#')
# Each library folder is its own include prefix; one named like a shared prefix would make an
# include ambiguous between the layers, so it is refused outright.
library=$(find lumivex/src -mindepth 1 -maxdepth 1 -type d -printf '%f/\n' | paste -sd'|')
clash=$(find lumivex/src -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | grep -ixE "$shared_dirs" || true)
if [[ -n $clash ]]; then
    echo "Layering: lumivex/src/$clash shares its include prefix with a shared library" >&2
    exit 1
fi

status=0
check() {
    local where=$1 forbidden=$2
    local hits
    hits=$(git grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]+\"($forbidden)" -- $where || true)
    if [[ -n $hits ]]; then
        echo "Layering: $where includes a higher layer:" >&2
        echo "$hits" >&2
        status=1
    fi
}
check 'platform/ventrel platform/os platform/properties platform/nevrix' "$shared|$library"
check 'platform/transformers platform/extensions' "$library"
check 'image tolvar interfaces' "$library"
exit $status
