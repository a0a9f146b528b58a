#!/usr/bin/env bash
# Grows the blur decision tree's six open slots again and writes lumivex/src/quality/blurdecisiontree.txt
# and the leaf fixture tests/lumivex/src/quality/blurtreeleaves.txt; prints the validation
# confusion and the table's SHA-256 (training/blur/NOTES.md records the committed one). CI never
# runs it.
#
#   training/blur/train.sh [WORK_FOLDER]      (default /tmp/lumivex-blurtree; the pages stay there)
#
# Installs the Debian packages it needs when missing (as root), builds the training-feature host in
# build/training, renders and blurs the pages (make_pages.py), computes their rows through the host
# (collect_rows.py), grows the slots (grow_tree.py), and measures the table before and after
# (confusion.py) and the variance-of-Laplacian baseline on the same pages (laplacian_baseline.py).
# LUMIVEX_JOBS (default 4) processes share the pages; the result does not depend on it.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="${1:-/tmp/lumivex-blurtree}"
python=/usr/bin/python3
# shellcheck source=../../scripts/packages.sh
source "$root/scripts/packages.sh"
# The interpreter's packages, the renderer, and the documentation packages whose PDFs are the
# pages (NOTES.md).
lumivex_require_packages "${LUMIVEX_HOST_PACKAGES[@]}" libgtest-dev python3-numpy python3-opencv poppler-utils \
    liblcms2-dev gnucobol3 valgrind shared-mime-info fontconfig libtasn1-doc bzip2

launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$root/build/training" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMIVEX_BENCHMARKS=OFF \
    "${launcher[@]}" >/dev/null
cmake --build "$root/build/training" -j "${LUMIVEX_JOBS:-4}" --target lumivex_featurehost

table="$root/lumivex/src/quality/blurdecisiontree.txt"
rm -rf "$work"
mkdir -p "$work"
"$python" "$root/training/blur/make_pages.py" "$work"
"$python" "$root/training/blur/collect_rows.py" "$root/build/training/bin/lumivex-featurehost" "$work"
"$python" "$root/training/blur/grow_tree.py" "$work" "$table" "$root/tests/lumivex/src/quality/blurtreeleaves.txt"
"$python" "$root/training/blur/confusion.py" "$work" validation before="$work/table-open.txt" after="$table"
sha256sum "$table"
"$python" "$root/training/blur/laplacian_baseline.py" "$work"
