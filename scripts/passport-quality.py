#!/usr/bin/python3
"""Quality of the passport finder on the training generator's spread photos.

    scripts/passport-quality.py --host build/release/bin/lumivex [--count 200] [--seed 1000]
                                [--work /tmp/passport-quality] [--ci]

Makes COUNT photos with `training/generate/generate.py spread --split test --seed SEED` (seeds
1000-1999 are the evaluation seeds, never trained on), runs the example host's `--passport` step on
each with the neural page check on (the host's own Image.Patterns; it says when the model is
missing) and off (an empty shared-files folder), and scores the top spread's two page quadrangles
against the drawn pages by IoU (shapely), the pages matched either way round. Orientation: the
upright top-left corner of page 1 (the host's first corner) is the drawn corner k turns from the
page's own top-left; one k is right for the finder's page model, so the share of the most common k
is the orientation agreement. Beside it the baseline: OpenCV gray, area reduction to about 500²
pixels, Canny, contours, approxPolyDP, the two largest non-overlapping convex quadrilaterals.

Every failure (IoU < 0.9 or nothing found) is drawn as WORK/failures/NNNNN-{on,off,baseline}.jpg
(truth green, found red). With --red-fold each photo first gets a thin reddish line along its
drawn fold: the finder looks for its fold on the red-dominance image (a passport's stitching); the
generator sews most booklets with a thread of a varied colour, and leaves the rest with a gray gutter
shadow only, so the option shows what a red thread on every fold would give. With --ci the three small committed photos of tests/examples/passport/
are scored instead and the script fails unless each reaches IoU 0.9 (the host test checks the same
photos without Python).
"""

import argparse
import collections
import glob
import json
import os
import re
import subprocess
import sys
import tempfile

import cv2
import numpy as np
from shapely.geometry import Polygon

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SPREAD_LINE = re.compile(r"^spread (\d+): fold (\w+), orientation (-?\d+), score (\S+), page 1 (.*), page 2 (.*)$")
POINT = re.compile(r"\((-?\d+), (-?\d+)\)")


def host_spreads(host, photo, shared):
    """The host's spreads of `photo`: (fold, code, [page 1 corners TL TR BL BR], [page 2 ...])."""
    env = dict(os.environ)
    if shared is not None:
        env["VENTREL_SHARED_FILES"] = shared
    with tempfile.TemporaryDirectory() as out:
        run = subprocess.run([host, photo, "--passport", out], capture_output=True, text=True, env=env)
    if run.returncode != 0:
        raise RuntimeError(f"{photo}: host exit {run.returncode}: {run.stderr}")
    neural = "neural check off" not in run.stdout
    spreads = []
    for line in run.stdout.splitlines():
        m = SPREAD_LINE.match(line)
        if m:
            pages = [[(int(x), int(y)) for x, y in POINT.findall(m.group(k))] for k in (5, 6)]
            spreads.append((m.group(2), int(m.group(3)), pages[0], pages[1]))
    return spreads, neural


def quad_polygon(tl_tr_bl_br):
    tl, tr, bl, br = tl_tr_bl_br
    return Polygon([tl, tr, br, bl])


def iou(a, b):
    if not a.is_valid or not b.is_valid or a.area <= 0 or b.area <= 0:
        return 0.0
    union = a.union(b).area
    return a.intersection(b).area / union if union > 0 else 0.0


def spread_iou(found, truth):
    """Mean page IoU of two found polygons against the two drawn ones, the better pairing."""
    straight = (iou(found[0], truth[0]) + iou(found[1], truth[1])) / 2
    crossed = (iou(found[0], truth[1]) + iou(found[1], truth[0])) / 2
    return max(straight, crossed)


def truth_pages(record):
    # Picture order TL, TR, BR, BL.
    return [Polygon(p) for p in record["pages"]]


def orientation_turn(first_corner, record):
    """How many corners from the drawn page's own top-left our page 1's top-left lies (0..3)."""
    best = None
    for page in record["pages"]:
        # Picture-order corners turned back to the page's own order by the document's orientation.
        turns = {0: 0, 90: 1, 180: 2, 270: 3}[record["orientation"]]
        own_order = page[-turns:] + page[:-turns] if turns else page
        for k, c in enumerate(own_order):
            d = np.hypot(c[0] - first_corner[0], c[1] - first_corner[1])
            if best is None or d < best[0]:
                best = (d, k)
    return best[1]


def baseline(photo_path):
    image = cv2.imread(photo_path, cv2.IMREAD_COLOR)
    gray = cv2.cvtColor(image, cv2.COLOR_BGR2GRAY)
    scale = min(1.0, 500.0 / np.sqrt(gray.shape[0] * gray.shape[1]))
    small = cv2.resize(gray, None, fx=scale, fy=scale, interpolation=cv2.INTER_AREA)
    edges = cv2.Canny(small, 50, 150)
    contours, _ = cv2.findContours(edges, cv2.RETR_LIST, cv2.CHAIN_APPROX_SIMPLE)
    quads = []
    for contour in contours:
        poly = cv2.approxPolyDP(contour, 0.02 * cv2.arcLength(contour, True), True)
        if len(poly) == 4 and cv2.isContourConvex(poly):
            polygon = Polygon((poly.reshape(4, 2) / scale).tolist())
            if polygon.is_valid:
                quads.append(polygon)
    quads.sort(key=lambda p: -p.area)
    chosen = []
    for q in quads:
        if all(q.intersection(c).area <= 0.05 * min(q.area, c.area) for c in chosen):
            chosen.append(q)
            if len(chosen) == 2:
                break
    return chosen


def draw_failure(photo_path, truth, found, name):
    image = cv2.imread(photo_path, cv2.IMREAD_COLOR)
    for poly, colour in [(p, (0, 200, 0)) for p in truth] + [(p, (0, 0, 255)) for p in found]:
        points = np.array(poly.exterior.coords, np.int32).reshape(-1, 1, 2)
        cv2.polylines(image, [points], True, colour, 3)
    cv2.imwrite(name, image, [cv2.IMWRITE_JPEG_QUALITY, 80])


def with_red_fold(photo, record, work):
    """A copy of `photo` with a thin reddish line drawn along the drawn fold, as a passport's stitching."""
    image = cv2.imread(photo, cv2.IMREAD_COLOR)
    (x0, y0), (x1, y1) = record["fold"]
    width = max(2, int(0.004 * max(image.shape[:2])))
    cv2.line(image, (int(x0), int(y0)), (int(x1), int(y1)), (60, 60, 200), width)
    name = os.path.join(work, "red-" + os.path.splitext(os.path.basename(photo))[0] + ".png")
    cv2.imwrite(name, image)
    return name


def score(photos, host, work, empty_shared, red_fold=False):
    os.makedirs(os.path.join(work, "failures"), exist_ok=True)
    rows = []
    for original in photos:
        stem = os.path.splitext(os.path.basename(original))[0]
        with open(os.path.splitext(original)[0] + ".json") as f:
            record = json.load(f)["documents"][0]
        photo = with_red_fold(original, record, work) if red_fold else original
        truth = truth_pages(record)
        row = {"photo": stem, "orientation": record["orientation"]}
        for mode, shared in (("on", None), ("off", empty_shared)):
            spreads, neural = host_spreads(host, photo, shared)
            row[mode + "_neural"] = neural
            if spreads:
                found = [quad_polygon(spreads[0][2]), quad_polygon(spreads[0][3])]
                row[mode] = spread_iou(found, truth)
                row[mode + "_turn"] = (record["orientation"], orientation_turn(spreads[0][2][0], record))
            else:
                found = []
                row[mode] = 0.0
                row[mode + "_turn"] = None
            if row[mode] < 0.9:
                draw_failure(photo, truth, found, os.path.join(work, "failures", f"{stem}-{mode}.jpg"))
        chosen = baseline(photo)
        row["baseline"] = spread_iou(chosen, truth) if len(chosen) == 2 else 0.0
        if row["baseline"] < 0.9:
            draw_failure(photo, truth, chosen, os.path.join(work, "failures", f"{stem}-baseline.jpg"))
        rows.append(row)
        if red_fold:
            os.remove(photo)
    return rows


def summary(rows, mode):
    values = np.array([r[mode] for r in rows])
    return values.mean(), (values >= 0.9).mean()


def orientation_agreement(rows, mode):
    """Per drawn orientation, the share of photos whose turn is that orientation's usual one."""
    by = collections.defaultdict(collections.Counter)
    for r in rows:
        if r.get(mode + "_turn"):
            orientation, turn = r[mode + "_turn"]
            by[orientation][turn] += 1
    agree = sum(c.most_common(1)[0][1] for c in by.values())
    total = sum(sum(c.values()) for c in by.values())
    return (agree / total if total else 0.0), {o: dict(c) for o, c in sorted(by.items())}


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", required=True)
    parser.add_argument("--count", type=int, default=200)
    parser.add_argument("--seed", type=int, default=1000)
    parser.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "passport-quality"))
    parser.add_argument("--ci", action="store_true")
    parser.add_argument("--red-fold", action="store_true",
                        help="draw a thin reddish line along each drawn fold first (the finder's fold cue)")
    args = parser.parse_args(argv)
    empty_shared = tempfile.mkdtemp(prefix="passport-quality-shared-")
    if args.ci:
        photos = sorted(glob.glob(os.path.join(ROOT, "tests", "examples", "lumivex", "passport", "*.jpg")))
    else:
        data = os.path.join(args.work, "photos")
        if len(glob.glob(os.path.join(data, "*.json"))) < args.count:
            subprocess.run([sys.executable, os.path.join(ROOT, "training", "generate", "generate.py"), "spread",
                            "--split", "test", "--seed", str(args.seed), "--count", str(args.count), "--out", data,
                            "--jobs", "2"], check=True)
        photos = sorted(glob.glob(os.path.join(data, "*.jpg")) + glob.glob(os.path.join(data, "*.png")))[:args.count]
    rows = score(photos, args.host, args.work, empty_shared, args.red_fold)
    os.rmdir(empty_shared)
    print(f"photos: {len(rows)}; neural check available: {all(r['on_neural'] for r in rows)}")
    for mode in ("on", "off", "baseline"):
        mean, share = summary(rows, mode)
        line = f"{mode:9s} mean IoU {mean:.4f}, share >= 0.9 {share:.3f}"
        if mode != "baseline":
            agreement, table = orientation_agreement(rows, mode)
            line += f", orientation agreement {agreement:.3f} {table}"
        print(line)
    failures = [r["photo"] for r in rows if r["on"] < 0.9]
    print(f"failures (neural check on): {len(failures)}: {' '.join(failures)}")
    with open(os.path.join(args.work, "rows.json"), "w") as f:
        json.dump(rows, f, indent=1)
    if args.ci:
        for r in rows:
            print(f"{r['photo']}: IoU {r['on']:.4f}, orientation {r['orientation']}, turn {r['on_turn']}")
        return 0 if all(r["on"] >= 0.9 and r["on_turn"] is not None for r in rows) else 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
