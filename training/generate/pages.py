"""Real pages for the generator: freely licensed PDFs of Debian documentation packages, rendered by
pdftoppm and cached, split into train, validation and test by PDF.

The PDFs of the benchmark pages (bench/pages/SOURCE.md) are evaluation material and appear in no
split here; the test split's PDFs are never trained on.
"""

import gzip
import os
import shutil
import subprocess

import cv2
import numpy as np

# (package, path, licence as the package's copyright file states it). Each PDF belongs to one split.
PDFS = {
    "train": [
        ("gnucobol3", "/usr/share/doc/gnucobol3/gnucobol.pdf.gz", "GPL-3+"),
        ("valgrind", "/usr/share/doc/valgrind/valgrind_manual.pdf.gz", "GPL-2.0+"),
        ("liblcms2-dev", "/usr/share/doc/liblcms2-dev/LittleCMS2.14 API.pdf.gz", "MIT"),
    ],
    "validation": [
        ("libtasn1-doc", "/usr/share/doc/libtasn1-doc/libtasn1.pdf",
         "GFDL-1.3+ (\"Permission is granted to copy, distribute and/or modify this document\")"),
        ("shared-mime-info", "/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf", "GPL-2+"),
        ("liblcms2-dev", "/usr/share/doc/liblcms2-dev/LittleCMS2.14 tutorial.pdf.gz", "MIT"),
    ],
    "test": [
        ("fontconfig", "/usr/share/doc/fontconfig/fontconfig-user.pdf.gz",
         "MIT-like (\"Permission to use, copy, modify, distribute, and sell this software\")"),
        ("bzip2-doc", "/usr/share/doc/bzip2/manual.pdf.gz", "BSD-variant"),
        ("zlib1g-dev", "/usr/share/doc/zlib1g-dev/crc-doc.1.0.pdf.gz", "Zlib"),
    ],
}

SPLITS = tuple(PDFS)

# Pages with less ink than this are title backs and blank pages: nothing to learn edges or lines from.
MIN_INK_SHARE = 0.004


def packages():
    return sorted({package for split in PDFS.values() for package, _, _ in split})


class PageSource:
    """Renders pages of one split's PDFs on demand, caching PNGs under `cache`."""

    def __init__(self, split, cache):
        if split not in PDFS:
            raise ValueError(f"unknown split {split!r}")
        self.cache = cache
        os.makedirs(cache, exist_ok=True)
        self.pdfs = []
        for package, path, _ in PDFS[split]:
            if not os.path.exists(path):
                raise FileNotFoundError(f"{path} is missing: install {package} (training/train.sh does)")
            self.pdfs.append((package, self._plain_pdf(path)))
        self.page_counts = [self._page_count(pdf) for _, pdf in self.pdfs]

    def _plain_pdf(self, path):
        name = os.path.basename(path)
        if not name.endswith(".gz"):
            return path
        plain = os.path.join(self.cache, name[:-3].replace(" ", "_"))
        if not os.path.exists(plain):
            partial = plain + f".{os.getpid()}.part"
            with gzip.open(path, "rb") as source, open(partial, "wb") as target:
                shutil.copyfileobj(source, target)
            os.replace(partial, plain)
        return plain

    @staticmethod
    def _page_count(pdf):
        info = subprocess.run(["pdfinfo", pdf], check=True, capture_output=True, text=True).stdout
        for line in info.splitlines():
            if line.startswith("Pages:"):
                return int(line.split()[1])
        raise RuntimeError(f"pdfinfo gives no page count for {pdf}")

    def render(self, pdf_index, page, dpi):
        """The page as an RGB array (uint8, height × width × 3)."""
        _, pdf = self.pdfs[pdf_index]
        stem = os.path.splitext(os.path.basename(pdf))[0].replace(" ", "_")
        png = os.path.join(self.cache, f"{stem}-{page:04d}-{dpi}.png")
        if not os.path.exists(png):
            prefix = os.path.join(self.cache, f"{stem}-{page:04d}-{dpi}.{os.getpid()}")
            subprocess.run(["pdftoppm", "-r", str(dpi), "-f", str(page), "-l", str(page), "-png", "-singlefile",
                            pdf, prefix], check=True, capture_output=True)
            os.replace(prefix + ".png", png)
        image = cv2.imread(png, cv2.IMREAD_COLOR)
        if image is None:
            raise RuntimeError(f"cannot read the render {png}")
        return cv2.cvtColor(image, cv2.COLOR_BGR2RGB)

    def pick(self, rng, dpi):
        """A random inked page: (rgb, {package, pdf, page})."""
        for _ in range(50):
            pdf_index = int(rng.integers(len(self.pdfs)))
            page = int(rng.integers(1, self.page_counts[pdf_index] + 1))
            rgb = self.render(pdf_index, page, dpi)
            if ink_share(rgb) >= MIN_INK_SHARE:
                package, pdf = self.pdfs[pdf_index]
                return rgb, {"package": package, "pdf": os.path.basename(pdf), "page": page, "dpi": dpi}
        raise RuntimeError("no inked page found in 50 draws")


def ink_share(rgb):
    gray = cv2.cvtColor(rgb, cv2.COLOR_RGB2GRAY)
    return float(np.count_nonzero(gray < 128)) / gray.size


def text_line_boxes(rgb):
    """Boxes (x0, y0, x1, y1) of the page's text lines: dark pixels joined along the line."""
    gray = cv2.cvtColor(rgb, cv2.COLOR_RGB2GRAY)
    ink = (gray < 140).astype(np.uint8)
    scale = max(1, round(gray.shape[1] / 850))
    joined = cv2.morphologyEx(ink, cv2.MORPH_CLOSE, np.ones((1, 12 * scale), np.uint8))
    count, _, stats, _ = cv2.connectedComponentsWithStats(joined, connectivity=8)
    boxes = []
    for i in range(1, count):
        x, y, w, h, area = stats[i]
        if 4 * scale <= h <= 40 * scale and w >= 2 * h and area >= 10:
            boxes.append((int(x), int(y), int(x + w), int(y + h)))
    return boxes
