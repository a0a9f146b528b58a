#!/bin/bash
# Renders the real pages of the binarization quality benchmark (bench/realpages_bench.cpp) and of
# the skew benchmark (bench/skew_bench.cpp, the first folder and skew/) from
# PDFs of Debian documentation packages: 300 dpi gray PNG crops into bench/pages (or the folder
# given), as listed in bench/pages/SOURCE.md. Not part of the build or of CI: the crops are kept in
# the repository; this script is how they were made. It installs what it needs with apt-get.
set -euo pipefail
out="${1:-$(cd "$(dirname "$0")/.." && pwd)/bench/pages}"
packages=(poppler-utils nettle-dev r-doc-pdf texlive-latex-recommended-doc octave-doc python-reportlab-doc
          asymptote-doc ghostscript-doc)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
# The pages under skew/ are the skew benchmark's own (bench/skew_bench.cpp reads both folders).
mkdir -p "$out" "$out/skew"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
gunzip -c /usr/share/doc/nettle-dev/nettle.pdf.gz > "$work/nettle.pdf"

tex=/usr/share/doc/texlive-doc/latex
# name | PDF | page | crop left, top, width, height in 300 dpi pixels
pages="
prose-nettle|$work/nettle.pdf|12|250|300|1600|1200
prose-r-intro|/usr/share/R/doc/manual/R-intro.pdf|12|250|350|1600|1200
prose-microtype|$tex/microtype/microtype.pdf|5|250|400|1600|1200
two-columns-microtype-index|$tex/microtype/microtype-code.pdf|262|200|300|1700|1200
two-columns-asy-refcard|/usr/share/doc/asymptote/asyRefCard.pdf|1|150|150|1700|1200
code-listings|$tex/listings/listings.pdf|12|250|400|1600|1200
code-octave|/usr/share/doc/octave/octave.pdf|80|250|400|1600|1200
code-reportlab|/usr/share/doc/python-reportlab-doc/reportlab-userguide.pdf|20|200|400|1700|1200
table-booktabs|$tex/booktabs/booktabs.pdf|5|250|400|1600|1200
table-ctable|$tex/ctable/ctable.pdf|6|250|400|1600|1200
table-octave-refcard|/usr/share/doc/octave/refcard-a4.pdf|1|150|150|1700|1200
form-radiobutton|$tex/pdfmanagement-testphase/l3pdffield-radiobutton.pdf|2|250|300|1600|1200
form-letter|$tex/ntgclass/brief-sample.pdf|1|150|150|1700|1200
figure-asymptote|/usr/share/doc/asymptote/asymptote.pdf|40|250|400|1700|1200
figure-asymptote-graphs|/usr/share/doc/asymptote/asymptote.pdf|100|250|400|1700|1200
figure-colour-management|/usr/share/doc/ghostscript/GS9_Color_Management.pdf|18|250|400|1700|1200
photo-lecture-1|$tex/beamer/beamerexample-lecture-print-version.pdf|2|250|300|1700|1200
photo-lecture-2|$tex/beamer/beamerexample-lecture-print-version.pdf|7|250|300|1700|1200
photo-colour-management|/usr/share/doc/ghostscript/GS9_Color_Management.pdf|21|250|400|1700|1200
photo-ctable|$tex/ctable/ctable.pdf|11|250|400|1600|1200
colour-xcolor|$tex/xcolor/xcolor.pdf|38|250|400|1600|1200
colour-beamer-themes|$tex/beamer/beameruserguide.pdf|160|250|400|1700|1200
image-asymptote|/usr/share/doc/asymptote/asymptote.pdf|138|250|400|1700|1200
skew/sparse-booktabs|$tex/booktabs/booktabs.pdf|1|250|300|1600|1200
skew/sparse-ctable|$tex/ctable/ctable.pdf|1|250|300|1600|1200
skew/prose-booktabs|$tex/booktabs/booktabs.pdf|7|250|400|1600|1200
skew/prose-r-intro-2|/usr/share/R/doc/manual/R-intro.pdf|30|250|350|1600|1200
skew/prose-microtype-2|$tex/microtype/microtype.pdf|12|250|400|1600|1200
skew/code-listings-2|$tex/listings/listings.pdf|30|250|400|1600|1200
skew/table-octave-refcard-2|/usr/share/doc/octave/refcard-a4.pdf|2|150|150|1700|1200
skew/two-columns-asy-refcard-2|/usr/share/doc/asymptote/asyRefCard.pdf|2|150|150|1700|1200
"
while IFS='|' read -r name pdf page x y w h; do
    [ -n "$name" ] || continue
    pdftoppm -gray -r 300 -f "$page" -l "$page" -x "$x" -y "$y" -W "$w" -H "$h" -singlefile "$pdf" "$work/page"
    # pdftoppm writes its PNGs in RGB whatever it is asked: the gray PGM goes into an 8-bit gray PNG
    # (with its 300 dpi), a third of the size.
    python3 - "$work/page.pgm" "$out/$name.png" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
fields, at = [], 0
while len(fields) < 4:  # magic, width, height, maximum, each followed by one whitespace byte
    while data[at:at + 1].isspace():
        at += 1
    end = at
    while not data[end:end + 1].isspace():
        end += 1
    fields.append(data[at:end])
    at = end
at += 1
assert fields[0] == b"P5" and fields[3] == b"255"
width, height = int(fields[1]), int(fields[2])
rows = b"".join(b"\0" + data[at + y * width:at + (y + 1) * width] for y in range(height))
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
with open(sys.argv[2], "wb") as png:
    png.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)) +
              chunk(b"pHYs", struct.pack(">IIB", 11811, 11811, 1)) + chunk(b"IDAT", zlib.compress(rows, 9)) +
              chunk(b"IEND", b""))
PY
    echo "$name.png"
done <<< "$pages"
