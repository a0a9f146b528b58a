#!/usr/bin/env bash
# Fails when a lower layer includes a header of a higher one. Layers from the bottom:
# platform/ (framework and stand-ins), then image/ and tolvar/ and interfaces/
# (public interfaces and shared primitives), then lumivex/src (the library).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# Include prefixes that belong to each layer above the platform.
shared='Image|rle|math|toolset|algorithms|tolvar|implementations'
library=$(find lumivex/src -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | paste -sd'|')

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
check platform "$shared|$library"
check 'image tolvar interfaces' "$library"
exit $status
