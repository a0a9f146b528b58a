#!/usr/bin/python3
"""The multiple receipts finder's quality on generated photos, beside an OpenCV baseline.

Runs the example host (`lumivex PHOTO --receipts OUTDIR`) on every photo of a folder written by the
generator of training/generate (kind `receipts`, `--split test`, evaluation seeds 1000-1999), and
the baseline on the same photo: OpenCV's Otsu threshold of the gray photo, its external contours,
and the minAreaRect of every contour above 0.5 % of the page. Each true receipt is matched with
the found quadrangle of largest intersection over union (shapely polygons). Prints, for both
methods and per layout and table: the mean IoU, the share of receipts with IoU >= 0.9 and the share
of photos with the right count; writes an overlay picture (truth green, found red) of every photo
where the finder missed a receipt, found an extra one or matched one below 0.9 to OUTDIR/failures.

Not run by CI. Needs python3-opencv and python3-shapely (Debian).

    scripts/receipts-quality.py --host build/release/bin/lumivex --photos PHOTOS --out OUTDIR
    # PHOTOS made by, for example:
    /usr/bin/python3 training/generate/generate.py receipts --split test --seed 1000 --count 200 --out PHOTOS
"""
import argparse
import glob
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

import cv2
import numpy as np
from shapely.geometry import Polygon

RECEIPT_LINE = re.compile(r"^receipt \d+: \((-?\d+), (-?\d+)\) \((-?\d+), (-?\d+)\) \((-?\d+), (-?\d+)\) "
                          r"\((-?\d+), (-?\d+)\)", re.MULTILINE)
MATCH_IOU = 0.9
# A found quadrangle overlapping no truth by this much is an extra receipt; a truth no found one
# overlaps by this much is a missed one.
PRESENT_IOU = 0.5


def polygon(points):
    shape = Polygon([(float(x), float(y)) for x, y in points])
    return shape if shape.is_valid else shape.buffer(0)


def iou(a, b):
    union = a.union(b).area
    return a.intersection(b).area / union if union > 0 else 0.0


def run_finder(host, photo):
    with tempfile.TemporaryDirectory() as folder:
        start = time.perf_counter()
        run = subprocess.run([host, photo, "--receipts", folder], capture_output=True, text=True)
        elapsed = time.perf_counter() - start
    if run.returncode != 0:
        raise RuntimeError(f"{photo}: the host failed: {run.stderr.strip()}")
    quads = []
    for m in RECEIPT_LINE.finditer(run.stdout):
        v = [int(g) for g in m.groups()]
        quads.append([(v[0], v[1]), (v[2], v[3]), (v[4], v[5]), (v[6], v[7])])
    return quads, elapsed


def run_baseline(photo):
    image = cv2.imread(photo, cv2.IMREAD_COLOR)
    start = time.perf_counter()
    gray = cv2.cvtColor(image, cv2.COLOR_BGR2GRAY)
    _, binary = cv2.threshold(gray, 0, 255, cv2.THRESH_BINARY | cv2.THRESH_OTSU)
    contours, _ = cv2.findContours(binary, cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_SIMPLE)
    least = 0.005 * gray.shape[0] * gray.shape[1]
    quads = [cv2.boxPoints(cv2.minAreaRect(c)).tolist() for c in contours if cv2.contourArea(c) > least]
    return quads, time.perf_counter() - start


def score(truths, quads):
    """Per truth its best IoU; the number of found quadrangles matching no truth."""
    found = [polygon(q) for q in quads]
    best = [max((iou(t, f) for f in found), default=0.0) for t in truths]
    extra = sum(1 for f in found if max((iou(t, f) for t in truths), default=0.0) < PRESENT_IOU)
    return best, extra


def overlay(photo, truth_quads, quads, path):
    image = cv2.imread(photo, cv2.IMREAD_COLOR)
    for q in truth_quads:
        cv2.polylines(image, [np.int32(np.round(q))], True, (0, 200, 0), 3)
    for q in quads:
        cv2.polylines(image, [np.int32(q)], True, (0, 0, 255), 2)
    cv2.imwrite(path, image)


class Tally:
    def __init__(self):
        self.ious = []
        self.photos = 0
        self.right_count = 0
        self.seconds = []

    def add(self, best, found_count, true_count, seconds):
        self.ious.extend(best)
        self.photos += 1
        self.right_count += found_count == true_count
        self.seconds.append(seconds)

    def line(self):
        if not self.ious:
            return "no receipts"
        mean = statistics.fmean(self.ious)
        share = sum(v >= MATCH_IOU for v in self.ious) / len(self.ious)
        return (f"mean IoU {mean:.3f}, IoU >= 0.9 {100 * share:5.1f} %, right count {self.right_count}/{self.photos}"
                f" ({100 * self.right_count / self.photos:.1f} %), median {1000 * statistics.median(self.seconds):.0f} ms")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", required=True, help="the example host, lumivex")
    parser.add_argument("--photos", required=True, help="folder of NNNNN.jpg and NNNNN.json of the generator")
    parser.add_argument("--out", required=True, help="folder of the failure overlays (made when missing)")
    args = parser.parse_args(argv)
    failures = os.path.join(args.out, "failures")
    os.makedirs(failures, exist_ok=True)

    tallies = {}
    failed = []
    truths_seen = 0
    for path in sorted(glob.glob(os.path.join(args.photos, "*.json"))):
        with open(path) as file:
            truth = json.load(file)
        photo = os.path.join(args.photos, truth["image"])
        truth_quads = [d["corners"] for d in truth["documents"]]
        truths = [polygon(q) for q in truth_quads]
        truths_seen += len(truths)
        groups = ("all", f"layout {truth.get('layout')}", f"table {truth.get('background')}")
        results = {"finder": run_finder(args.host, photo), "baseline": run_baseline(photo)}
        for method, (quads, seconds) in results.items():
            best, extra = score(truths, quads)
            for group in groups:
                tallies.setdefault((method, group), Tally()).add(best, len(quads), len(truths), seconds)
            if method == "finder":
                missed = sum(v < PRESENT_IOU for v in best)
                low = sum(PRESENT_IOU <= v < MATCH_IOU for v in best)
                if missed or extra or low:
                    name = os.path.splitext(truth["image"])[0]
                    overlay(photo, truth_quads, quads, os.path.join(failures, name + ".jpg"))
                    failed.append(f"{name}: {truth.get('layout')} on {truth.get('background')}, "
                                  f"{len(truths)} true, {len(quads)} found, {missed} missed, {extra} extra, "
                                  f"{low} below 0.9 (IoU {', '.join(f'{v:.3f}' for v in best)})")

    photos = tallies[("finder", "all")].photos if tallies else 0
    print(f"{photos} photos, {truths_seen} true receipts")
    for group in sorted({g for _, g in tallies}, key=lambda g: (g != "all", g)):
        for method in ("finder", "baseline"):
            tally = tallies.get((method, group))
            if tally:
                print(f"{group:28s} {method:9s} {tally.line()}")
    print(f"\n{len(failed)} photos with a finder failure (overlays in {failures}):")
    for line in failed:
        print("  " + line)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
