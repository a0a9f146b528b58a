#!/usr/bin/python3
"""Labelled pages for the blur tree: sharp pages of Debian documentation PDFs rendered by
pdftoppm and pages of drawn word boxes, and copies of them, some photographed on a table, blurred
by a known Gaussian, defocus disk or motion streak, with noise and some JPEG, each labelled by the
class the tree is to give its text blocks.

    make_pages.py WORK_FOLDER

Writes WORK_FOLDER/pages/*.png|jpg and WORK_FOLDER/pages.csv (path, split, pdf, page, dpi, blur,
size, noise, jpeg, photo, label). Everything follows from the seeds below and the PDFs' bytes.

Legibility bands. Blur sizes are in pixels of a 300-dpi page (a page rendered at d dpi is blurred
by size x d / 300), so a band is a physical spread on paper, judged on body text of 9-11 pt, whose
strokes are about 3 pixels wide at 300 dpi and whose letters stand 3-5 pixels apart:
- 0 sharp: Gaussian sigma up to 1, a defocus disk of radius up to 2, motion up to 3 pixels: an
  edge spreads over less than a stroke width, as in a good scan;
- 2 blurred but legible: sigma 1.5-2.2, radius 3-4.4, motion 5-10: strokes turn gray and thick,
  but the gaps between letters and the counters of e, a and o stay open, so the text reads;
- 3 strongly blurred: sigma 3-5, radius 6-10, motion 14-24: the spread passes the gaps between
  letters and fills the counters, so body text of that size reads only by guessing (larger type
  may still read: the label is the page's, the body text's).
The bands are those of bench/defectquality_eval's blur labels, with defocus added.
The sizes between the bands are left out: neither label is sure there.
"""
import csv
import math
import os
import subprocess
import sys
from multiprocessing import Pool

import cv2
import numpy as np

# The PDFs, each wholly in one split. Validation PDFs and their seeds are never trained on.
PDFS = [
    ("train", "/usr/share/doc/liblcms2-dev/LittleCMS2.14 API.pdf.gz"),
    ("train", "/usr/share/doc/liblcms2-dev/LittleCMS2.14 Plugin API.pdf.gz"),
    ("train", "/usr/share/doc/liblcms2-dev/LittleCMS2.14 tutorial.pdf.gz"),
    ("train", "/usr/share/doc/gnucobol3/gnucobol.pdf.gz"),
    ("train", "/usr/share/doc/valgrind/valgrind_manual.pdf.gz"),
    ("train", "/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf"),
    ("validation", "/usr/share/doc/fontconfig/fontconfig-user.pdf.gz"),
    ("validation", "/usr/share/doc/libtasn1-doc/libtasn1.pdf"),
    ("validation", "/usr/share/doc/bzip2/manual.pdf.gz"),
]
PAGES_PER_PDF = {"train": 30, "validation": 10}
SEEDS = {"train": 1101, "validation": 2202}
DPIS = (200, 240, 300, 400)
# The share of the copies that are photographs of the page on a table.
PHOTO_SHARE = 0.4
# Pages of word boxes drawn beside the PDFs' pages, per split.
BOX_PAGES = {"train": 20, "validation": 6}
BOX_PDF_INDEX = 90

# Per band and kind, the range of sizes in 300-dpi pixels.
BANDS = {
    0: {"gauss": (0.3, 1.0), "defocus": (0.8, 2.0), "motion": (1.5, 3.0)},
    2: {"gauss": (1.5, 2.2), "defocus": (3.0, 4.4), "motion": (5.0, 10.0)},
    3: {"gauss": (3.0, 5.0), "defocus": (6.0, 10.0), "motion": (14.0, 24.0)},
}
# The copies of each page: (label, kind); "none" is the render itself.
VARIANTS = [(0, "none"), (0, "gauss"), (0, "defocus"), (0, "motion"),
            (2, "gauss"), (2, "defocus"), (2, "motion"),
            (3, "gauss"), (3, "defocus"), (3, "motion")]


def disk_kernel(radius):
    """A defocus disk of `radius`, its rim weighted by the covered share (8 x 8 samples a pixel)."""
    r = int(math.ceil(radius))
    offsets = (np.arange(8) + 0.5) / 8 - 0.5
    kernel = np.zeros((2 * r + 1, 2 * r + 1), np.float64)
    for y in range(-r, r + 1):
        for x in range(-r, r + 1):
            sx = x + offsets[None, :]
            sy = y + offsets[:, None]
            kernel[y + r, x + r] = np.mean(sx * sx + sy * sy <= radius * radius)
    return (kernel / kernel.sum()).astype(np.float32)


def motion_kernel(length, angle):
    """A straight streak of `length` pixels at `angle`, sampled every 1/8 pixel, bilinear."""
    r = int(math.ceil(length / 2)) + 1
    kernel = np.zeros((2 * r + 1, 2 * r + 1), np.float64)
    steps = max(2, int(math.ceil(length * 8)) + 1)
    for t in np.linspace(-length / 2, length / 2, steps):
        x = r + t * math.cos(angle)
        y = r + t * math.sin(angle)
        x0, y0 = int(math.floor(x)), int(math.floor(y))
        fx, fy = x - x0, y - y0
        kernel[y0, x0] += (1 - fx) * (1 - fy)
        kernel[y0, x0 + 1] += fx * (1 - fy)
        kernel[y0 + 1, x0] += (1 - fx) * fy
        kernel[y0 + 1, x0 + 1] += fx * fy
    return (kernel / kernel.sum()).astype(np.float32)


def photograph(light, rng):
    """The page photographed: turned by up to 4 degrees and scaled to 70-90 % on a darker table with
    a grain, lit unevenly (a slope of up to 25 % and a vignette); returns the plane and the scale."""
    height, width = light.shape
    angle = rng.uniform(-4.0, 4.0)
    scale = rng.uniform(0.7, 0.9)
    table = rng.uniform(50.0, 120.0)
    slope = rng.uniform(0.0, 0.25)
    slope_angle = rng.uniform(0.0, 2 * math.pi)
    matrix = cv2.getRotationMatrix2D((width / 2.0, height / 2.0), angle, scale)
    page = cv2.warpAffine(light.astype(np.float32), matrix, (width, height), flags=cv2.INTER_LINEAR,
                          borderMode=cv2.BORDER_CONSTANT, borderValue=0.0)
    cover = cv2.warpAffine(np.ones_like(light, np.float32), matrix, (width, height), flags=cv2.INTER_LINEAR,
                           borderMode=cv2.BORDER_CONSTANT, borderValue=0.0)
    grain = table + rng.normal(0.0, 6.0, light.shape).astype(np.float32)
    plane = page + (1.0 - cover) * grain
    y, x = np.mgrid[0:height, 0:width].astype(np.float32)
    u = ((x - width / 2) * math.cos(slope_angle) + (y - height / 2) * math.sin(slope_angle)) / width
    r2 = ((x - width / 2) ** 2 + (y - height / 2) ** 2) / ((width / 2) ** 2 + (height / 2) ** 2)
    plane *= (1.0 - slope * (u + 0.5)) * (1.0 - 0.15 * r2)
    return plane, scale


def box_page(dpi, rng):
    """A letter page of solid word boxes in lines, hard edges only: the look of redacted text, bars
    and filled form cells, which no PDF page has much of."""
    unit = dpi / 300.0
    width, height = int(8.5 * dpi), int(11 * dpi)
    paper = rng.uniform(205.0, 245.0)
    ink = rng.uniform(15.0, 90.0)
    light = np.full((height, width), paper, np.float32)
    box = rng.uniform(12.0, 24.0) * unit
    pitch = box * rng.uniform(1.6, 2.4)
    top = 80 * unit
    while top + box < height - 80 * unit:
        x = 80 * unit
        while x < width - 120 * unit:
            word = rng.uniform(30.0, 120.0) * unit
            light[int(top):int(top + box), int(x):int(min(x + word, width - 80 * unit))] = ink
            x += word + rng.uniform(12.0, 24.0) * unit
        top += pitch
    return np.clip(np.rint(light), 0, 255).astype(np.uint8)


def degrade(light, kind, size, angle, noise, rng, photo=False):
    plane = light.astype(np.float32)
    if photo:
        plane, scale = photograph(light, rng)
        # The page's text shrank with it: the same spread on paper is fewer pixels.
        size *= scale
    if kind == "gauss":
        plane = cv2.GaussianBlur(plane, (0, 0), size, borderType=cv2.BORDER_REPLICATE)
    elif kind == "defocus":
        plane = cv2.filter2D(plane, -1, disk_kernel(size), borderType=cv2.BORDER_REPLICATE)
    elif kind == "motion":
        plane = cv2.filter2D(plane, -1, motion_kernel(size, angle), borderType=cv2.BORDER_REPLICATE)
    if noise > 0:
        plane = plane + rng.normal(0.0, noise, plane.shape).astype(np.float32)
    return np.clip(np.rint(plane), 0, 255).astype(np.uint8)


def render(job):
    """Renders one PDF page and writes its copies; returns their manifest rows."""
    work, split, pdf_index, pdf_path, page, page_index = job
    seed = SEEDS[split] * 100000 + pdf_index * 1000 + page_index * 16
    rng = np.random.default_rng(seed)
    dpi = DPIS[int(rng.integers(len(DPIS)))]
    stem = f"{work}/pages/{split}-{pdf_index:02d}-p{page:03d}"
    if pdf_path is None:
        light = box_page(dpi, rng)
        source = "word boxes"
    else:
        subprocess.run(["pdftoppm", "-gray", "-r", str(dpi), "-f", str(page), "-l", str(page), "-singlefile",
                        "-png", pdf_path, stem + "-render"], check=True)
        light = cv2.imread(stem + "-render.png", cv2.IMREAD_GRAYSCALE)
        os.remove(stem + "-render.png")
        source = os.path.basename(pdf_path)
    rows = []
    for v, (label, kind) in enumerate(VARIANTS):
        vrng = np.random.default_rng(seed + 1 + v)
        size = 0.0
        if kind != "none":
            low, high = BANDS[label][kind]
            size = float(vrng.uniform(low, high))
        angle = float(vrng.uniform(0.0, math.pi))
        noise = float(vrng.choice([0.0, 1.0, 2.0, 3.0, 5.0]))
        jpeg = int(vrng.choice([0, 0, 60, 75, 90]))
        photo = bool(vrng.random() < PHOTO_SHARE)
        image = degrade(light, kind, size * dpi / 300.0, angle, noise, vrng, photo)
        path = f"{stem}-v{v}." + ("jpg" if jpeg else "png")
        if jpeg:
            cv2.imwrite(path, image, [cv2.IMWRITE_JPEG_QUALITY, jpeg])
        else:
            cv2.imwrite(path, image)
        rows.append([path, split, source, page, dpi, kind, f"{size:.4f}", noise, jpeg, int(photo), label])
    return rows


def main():
    work = sys.argv[1]
    os.makedirs(f"{work}/pages", exist_ok=True)
    os.makedirs(f"{work}/pdf", exist_ok=True)
    jobs = []
    for pdf_index, (split, source) in enumerate(PDFS):
        pdf_path = f"{work}/pdf/{os.path.basename(source).removesuffix('.gz')}"
        if source.endswith(".gz"):
            with open(pdf_path, "wb") as out:
                subprocess.run(["gzip", "-dc", source], stdout=out, check=True)
        else:
            subprocess.run(["cp", source, pdf_path], check=True)
        info = subprocess.run(["pdfinfo", pdf_path], capture_output=True, text=True, check=True).stdout
        pages = int(next(line.split()[1] for line in info.splitlines() if line.startswith("Pages:")))
        # Evenly spread pages, the first (a title page) left out.
        count = min(PAGES_PER_PDF[split], pages - 1)
        chosen = sorted({int(round(p)) for p in np.linspace(2, pages, count)})
        for page_index, page in enumerate(chosen):
            jobs.append((work, split, pdf_index, pdf_path, page, page_index))
    for split, count in BOX_PAGES.items():
        for page_index in range(count):
            jobs.append((work, split, BOX_PDF_INDEX, None, page_index + 1, page_index))
    cv2.setNumThreads(1)
    with Pool(int(os.environ.get("LUMIVEX_JOBS", "4"))) as pool:
        results = pool.map(render, jobs)
    with open(f"{work}/pages.csv", "w", newline="") as f:
        out = csv.writer(f)
        out.writerow(["path", "split", "pdf", "page", "dpi", "blur", "size", "noise", "jpeg", "photo", "label"])
        for rows in results:
            out.writerows(rows)


if __name__ == "__main__":
    main()
