#!/usr/bin/python3
"""The single receipt finder's outline quality on synthetic receipt photos, beside a baseline.

    scripts/receipt-quality.py [--build build/release] [--generator training/generate/generate.py]
                               [--seed 1000] [--count 200] [--work /tmp/lumivex-receipt-quality]

Not part of CI; needs python3-opencv, python3-shapely and python3-numpy, and a Release build with
the benchmarks (bin/receiptquality_eval). The photos come from the training photo generator's
receipts kind, one receipt a photo (--receipts single), with --split test and an evaluation seed
(1000-1999: never trained on); its text-line boxes, each made the axis-aligned rectangle around
it, are the finder's kind-0 text rectangles. The baseline is the usual first try at an outline:
OpenCV's Otsu threshold of the gray photo, findContours (outer contours) and approxPolyDP (2 % of
the length) of the largest contour.

Each polygon is scored by its intersection over union with the true outline (the JSON's corners);
an invalid polygon is mended by a zero buffer first. The report gives the mean IoU, the share at
0.9 or more and the mean time of both, and lists every failure (IoU below 0.9, or the image
rectangle: no outline found) of ours, with an overlay picture in WORK/failures (truth green, ours
red, baseline blue).
"""

import argparse
import json
import os
import subprocess
import sys

import cv2
import numpy as np
from shapely.geometry import Polygon

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def parse(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--generator", default=os.path.join(ROOT, "training", "generate", "generate.py"))
    parser.add_argument("--seed", type=int, default=1000, help="an evaluation seed, 1000-1999")
    parser.add_argument("--count", type=int, default=200)
    parser.add_argument("--work", default="/tmp/lumivex-receipt-quality")
    parser.add_argument("--jobs", type=int, default=2, help="generator processes, at most 4")
    parser.add_argument("--without-text", action="store_true", help="give the finder no text rectangles")
    args = parser.parse_args(argv)
    if not 1000 <= args.seed <= 1999:
        parser.error("--seed must be an evaluation seed, 1000-1999")
    return args


def generate(args, photos):
    if os.path.isdir(photos) and len([n for n in os.listdir(photos) if n.endswith(".json")]) >= args.count:
        return
    subprocess.run([sys.executable, args.generator, "receipts", "--split", "test", "--seed", str(args.seed),
                    "--count", str(args.count), "--receipts", "single", "--jobs", str(args.jobs), "--out", photos],
                   check=True)


def text_rects(truth):
    """The axis-aligned rectangles around the text-line quadrangles of every document, kind 0."""
    rects = []
    for document in truth["documents"]:
        for quad in document["text_lines"]:
            xs = [p[0] for p in quad]
            ys = [p[1] for p in quad]
            rects.append((int(np.floor(min(xs))), int(np.floor(min(ys))), int(np.ceil(max(xs))),
                          int(np.ceil(max(ys))), 0))
    return rects


def run_ours(args, items):
    """Our polygons and times, from bin/receiptquality_eval over the list."""
    program = os.path.join(args.build, "bin", "receiptquality_eval")
    lines = "".join(f"{item['image']}\t{item['text']}\n" for item in items)
    out = subprocess.run([program], input=lines, capture_output=True, text=True, check=True).stdout
    found = {}
    for line in out.splitlines():
        image, ms, points = line.split("\t")
        values = [int(v) for v in points.split()]
        try:
            time = float(ms)
        except ValueError:
            time = None
        found[image] = (list(zip(values[0::2], values[1::2])), time)
    return found


def baseline(path):
    bgr = cv2.imread(path, cv2.IMREAD_COLOR)
    start = cv2.getTickCount()
    gray = cv2.cvtColor(bgr, cv2.COLOR_BGR2GRAY)
    _, binary = cv2.threshold(gray, 0, 255, cv2.THRESH_BINARY | cv2.THRESH_OTSU)
    contours, _ = cv2.findContours(binary, cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_SIMPLE)
    polygon = []
    if contours:
        largest = max(contours, key=cv2.contourArea)
        approx = cv2.approxPolyDP(largest, 0.02 * cv2.arcLength(largest, True), True)
        polygon = [(int(p[0][0]), int(p[0][1])) for p in approx]
    ms = (cv2.getTickCount() - start) * 1000.0 / cv2.getTickFrequency()
    return polygon, ms


def iou(points, truth):
    if len(points) < 3:
        return 0.0
    a = Polygon(points)
    if not a.is_valid:
        a = a.buffer(0)
    b = Polygon(truth)
    union = a.union(b).area
    return a.intersection(b).area / union if union > 0 else 0.0


def tilt_class(corners):
    """The receipt's turn off the nearest axis, in classes of 5 degrees."""
    (x0, y0), (x1, y1) = corners[0], corners[1]
    angle = abs(np.degrees(np.arctan2(y1 - y0, x1 - x0))) % 90.0
    tilt = min(angle, 90.0 - angle)
    low = int(tilt // 5) * 5
    return f"tilt {low:2d}-{low + 5:2d}"


def is_image_rect(points, width, height):
    return points == [(0, 0), (width, 0), (width, height), (0, height)]


def overlay(path, truth, ours, theirs, out):
    picture = cv2.imread(path, cv2.IMREAD_COLOR)
    for points, colour in ((truth, (0, 200, 0)), (theirs, (255, 80, 0)), (ours, (0, 0, 255))):
        if len(points) >= 2:
            cv2.polylines(picture, [np.int32(np.round(points))], True, colour, 2, cv2.LINE_AA)
    cv2.imwrite(out, picture)


def main(argv):
    args = parse(argv)
    photos = os.path.join(args.work, "photos")
    failures = os.path.join(args.work, "failures")
    os.makedirs(failures, exist_ok=True)
    generate(args, photos)
    items = []
    for name in sorted(n for n in os.listdir(photos) if n.endswith(".json"))[:args.count]:
        with open(os.path.join(photos, name)) as f:
            truth = json.load(f)
        image = os.path.join(photos, truth["image"])
        text = os.path.join(args.work, name[:-5] + ".text")
        with open(text, "w") as f:
            rects = [] if args.without_text else text_rects(truth)
            f.writelines(" ".join(str(v) for v in rect) + "\n" for rect in rects)
        items.append({"image": image, "text": text, "truth": truth})
    found = run_ours(args, items)

    ours_iou, theirs_iou, ours_ms, theirs_ms, listed = [], [], [], [], []
    by_background = {}
    by_tilt = {}
    for item in items:
        truth = item["truth"]
        corners = [tuple(p) for p in truth["documents"][0]["corners"]]
        points, ms = found.get(item["image"], ([], None))
        theirs, their_ms = baseline(item["image"])
        a = iou(points, corners)
        b = iou(theirs, corners)
        ours_iou.append(a)
        theirs_iou.append(b)
        by_background.setdefault(truth["background"], []).append((a, b))
        by_tilt.setdefault(tilt_class(corners), []).append((a, b))
        if ms is not None:
            ours_ms.append(ms)
        theirs_ms.append(their_ms)
        whole = is_image_rect(points, truth["width"], truth["height"])
        if a < 0.9 or whole:
            stem = os.path.splitext(os.path.basename(item["image"]))[0]
            picture = os.path.join(failures, stem + ".png")
            overlay(item["image"], corners, points, theirs, picture)
            listed.append((stem, a, b, truth["background"], "image rectangle" if whole else "", picture))

    def share(values):
        return sum(v >= 0.9 for v in values) / len(values) if values else 0.0

    print(f"{len(items)} receipt photos (generator receipts, single, --split test --seed {args.seed})")
    print(f"{'':28} {'mean IoU':>9} {'IoU >= 0.9':>11} {'mean ms':>9}")
    print(f"{'ours (Image.ReceiptFinder)':28} {np.mean(ours_iou):9.4f} {share(ours_iou):11.3f} "
          f"{np.mean(ours_ms) if ours_ms else float('nan'):9.1f}")
    print(f"{'OpenCV Otsu + contour':28} {np.mean(theirs_iou):9.4f} {share(theirs_iou):11.3f} "
          f"{np.mean(theirs_ms):9.1f}")
    print(f"{'background':12} {'photos':>6} {'ours mean':>10} {'ours >= 0.9':>12} {'baseline mean':>14} "
          f"{'baseline >= 0.9':>16}")
    for background in sorted(by_background):
        pairs = by_background[background]
        ours = [a for a, _ in pairs]
        theirs = [b for _, b in pairs]
        print(f"{background:12} {len(pairs):6d} {np.mean(ours):10.4f} {share(ours):12.3f} {np.mean(theirs):14.4f} "
              f"{share(theirs):16.3f}")
    for name, groups in (("tilt", by_tilt),):
        for key in sorted(groups):
            pairs = groups[key]
            ours = [a for a, _ in pairs]
            theirs = [b for _, b in pairs]
            print(f"{key:12} {len(pairs):6d} {np.mean(ours):10.4f} {share(ours):12.3f} {np.mean(theirs):14.4f} "
                  f"{share(theirs):16.3f}")
    print(f"failures of ours ({len(listed)}):")
    for stem, a, b, background, note, picture in listed:
        print(f"  {stem}: IoU {a:.3f} (baseline {b:.3f}), {background} {note}  {picture}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
