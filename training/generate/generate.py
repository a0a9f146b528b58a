#!/usr/bin/python3
"""Labelled pictures of real pages for training and evaluating lumivex's models.

    training/generate/generate.py KIND --split SPLIT --seed SEED --count N --out FOLDER

writes FOLDER/NNNNN.jpg (or .png) and FOLDER/NNNNN.json for N = 0 .. count-1. Kinds:

  photo     a page photographed on a table (wood, cloth, stone, dark, coloured, white on white),
            random pose, the page at 40-95 % of the frame, some corners outside; shadows, colour
            casts, blur, noise, JPEG
  scan      a page on a scanner bed, nearly straight, PNG
  receipts  till receipts of our own making on a table, single or touching (--receipts)
  spread    an open booklet of two synthetic passport-like pages (never a real identity
            document), photographed or scanned; most of them sewn along the fold
  defects   a page with strong blur, noise and glare, PNG
  empty     nothing to crop: a bare table, or a page so close that it fills the frame

Pages come from freely licensed PDFs of Debian documentation packages (pages.py), split into
train, validation and test by PDF. An image is a pure function of (kind, split, seed, index).

Seeds: 0-999 are for training data (training/train.sh uses them); 1000-1999 are RESERVED for
evaluation (benchmarks and quality scripts, with --split test); nothing is ever trained on them.

The JSON truth holds the frame, the background, the source page and per document its corners
(TL, TR, BR, BL in picture order, x right and y down, pixel-edge coordinates: the frame spans
0..width), its own corners (the page's TL first), orientation (0, 90, 180, 270: the page's
clockwise turn), text-line boxes (quadrangles), the fold (spreads), the stitching along it (spreads:
null or its colour, rgb, kind "dashes" or "thread" and width) and the defects.
"""

import argparse
import json
import math
import multiprocessing
import os
import sys

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import pages  # noqa: E402
import synth  # noqa: E402

KINDS = ("photo", "scan", "receipts", "spread", "defects", "empty")
SIZES = {"small": (640, 480), "medium": (1280, 960), "large": (2048, 1536)}
# Page renders whose longer side is about the frame's: the page is reduced, never enlarged much.
SIZE_DPI = {"small": 75, "medium": 120, "large": 190}
EVALUATION_SEEDS = range(1000, 2000)


def rounded(points):
    return [[round(float(x), 2), round(float(y), 2)] for x, y in points]


def picture_order(page_corners, orientation):
    """The corners in picture order from the page's own (TL, TR, BR, BL) and its clockwise turn."""
    shift = (orientation // 90) % 4
    return [page_corners[(i - shift) % 4] for i in range(4)]


def frame_size(rng, size, portrait_share):
    width, height = SIZES[size]
    if rng.random() < portrait_share:
        width, height = height, width
    return width, height


def choose_size(rng, size):
    return str(rng.choice(list(SIZES))) if size == "mixed" else size


def pose(rng, tilt_max, turn_share):
    orientation = int(rng.choice([90, 180, 270])) if rng.random() < turn_share else 0
    return orientation, orientation + rng.uniform(-tilt_max, tilt_max)


def lay(rng, canvas, layer, fraction, tilt, perspective, allow_outside):
    """Places the layer on the canvas; returns its own corners and the homography."""
    frame_h, frame_w = canvas.shape[:2]
    corners = synth.place_quad(rng, layer.shape[1], layer.shape[0], frame_w, frame_h, fraction, tilt,
                               perspective, allow_outside)
    # Reduce the layer near its size in the picture first, so the warp does not alias its text.
    side = max(np.linalg.norm(corners[1] - corners[0]), np.linalg.norm(corners[2] - corners[3]))
    scale = min(1.0, 1.25 * side / layer.shape[1])
    if scale < 1.0:
        small = cv2.resize(layer, (max(2, round(layer.shape[1] * scale)), max(2, round(layer.shape[0] * scale))),
                           interpolation=cv2.INTER_AREA)
    else:
        small = layer
    homography = synth.composite(canvas, small, corners)
    to_layer = np.diag([small.shape[1] / layer.shape[1], small.shape[0] / layer.shape[0], 1.0])
    return corners, homography @ to_layer


def outside(corners, width, height):
    return bool(any(x < 0 or y < 0 or x > width or y > height for x, y in corners))


def document(corners, orientation, homography, boxes, **extra):
    record = {
        "corners": rounded(picture_order(list(corners), orientation)),
        "page_corners": rounded(corners),
        "orientation": orientation,
        "text_lines": synth.transform_boxes(homography, boxes),
        "fold": None,
    }
    record.update(extra)
    return record


def camera(rng, canvas, defects, blur_range=(0.0, 1.6), noise_range=(0.0, 6.0), glare_share=0.1):
    """Light and camera: gradient, shadow, cast, glare, blur, noise (in that order)."""
    synth.lighting(rng, canvas)
    if rng.random() < 0.35:
        defects["shadow"] = synth.shadow(rng, canvas)
    if rng.random() < 0.5:
        defects["colour_cast"] = synth.colour_cast(rng, canvas)
    if rng.random() < glare_share:
        defects["glare"] = synth.glare(rng, canvas)
    record = synth.blur(rng, canvas, blur_range, 0.1)
    if record:
        defects["blur"] = record
    defects["noise_sigma"] = synth.noise(rng, canvas, noise_range)


def photographed(rng, canvas, qualities, **camera_args):
    """The camera's defects, then the JPEG quality the picture is stored at."""
    defects = {}
    camera(rng, canvas, defects, **camera_args)
    quality = synth.jpeg_roundtrip_quality(rng, *qualities)
    defects["jpeg_quality"] = quality
    return defects, quality


def make_photo(rng, source, args):
    size = choose_size(rng, args.size)
    width, height = frame_size(rng, size, 0.4)
    page_rgb, origin = source.pick(rng, SIZE_DPI[size])
    page_layer, paper_level = synth.paper(rng, page_rgb)
    kind = str(rng.choice(synth.BACKGROUNDS))
    canvas = synth.background(rng, kind, height, width, paper_level)
    orientation, tilt = pose(rng, 20.0, 0.25)
    allow_outside = bool(rng.random() < 0.15)
    fraction = rng.uniform(0.40, 0.95)
    corners, homography = lay(rng, canvas, page_layer, fraction, tilt, rng.uniform(0.0, 0.08), allow_outside)
    defects, quality = photographed(rng, canvas, (55, 95))
    truth = {
        "size": size, "background": kind, "source": origin, "fraction": round(float(fraction), 4),
        "documents": [document(corners, orientation, homography, pages.text_line_boxes(page_rgb))],
        "corners_outside": outside(corners, width, height), "defects": defects,
    }
    return synth.to_uint8(canvas), truth, quality


def make_scan(rng, source, args):
    dpi = int(rng.choice([100, 150]))
    page_rgb, origin = source.pick(rng, dpi)
    page_layer, paper_level = synth.paper(rng, page_rgb)
    ph, pw = page_rgb.shape[:2]
    margin = rng.uniform(0.03, 0.2)
    width, height = int(pw * (1 + margin)), int(ph * (1 + margin * rng.uniform(0.3, 1.0)))
    lid = str(rng.choice(["white", "dark", "gray"]))
    level = {"white": rng.uniform(225, 255), "dark": rng.uniform(10, 60), "gray": rng.uniform(100, 180)}[lid]
    canvas = np.full((height, width, 3), level, np.float32)
    canvas += rng.normal(0, 1.5, canvas.shape).astype(np.float32)
    orientation, tilt = pose(rng, 4.0, 0.1)
    fraction = rng.uniform(0.8, 0.98)
    corners, homography = lay(rng, canvas, page_layer, fraction, tilt, rng.uniform(0.0, 0.005), False)
    defects = {}
    record = synth.blur(rng, canvas, (0.0, 0.8), 0.0)
    if record:
        defects["blur"] = record
    defects["noise_sigma"] = synth.noise(rng, canvas, (0.0, 3.0))
    picture = synth.to_uint8(canvas)
    gray = bool(rng.random() < 0.5)
    if gray:
        picture = cv2.cvtColor(picture, cv2.COLOR_RGB2GRAY)
    truth = {
        "size": "scan", "background": "scanner-" + lid, "source": origin, "gray": gray,
        "fraction": round(float(fraction), 4),
        "documents": [document(corners, orientation, homography, pages.text_line_boxes(page_rgb))],
        "corners_outside": False, "defects": defects,
    }
    return picture, truth, None


def make_receipts(rng, source, args):
    size = choose_size(rng, args.size)
    width, height = frame_size(rng, size, 0.5)
    layout = args.receipts if args.receipts != "mixed" else str(rng.choice(["single", "touching"]))
    count = 1 if layout == "single" else int(rng.integers(2, 4))
    layers, placed, group_w, group_h = [], [], 0.0, 0.0
    for i in range(count):
        image, boxes = synth.receipt(rng, int(rng.integers(340, 440)))
        # Touching receipts share an edge: at most two pixels apart or overlapping.
        x = group_w + (rng.uniform(-2.0, 2.0) if i else 0.0)
        y = rng.uniform(0, 0.25) * image.shape[0]
        layers.append((image, boxes))
        placed.append((x, y))
        group_w = x + image.shape[1]
        group_h = max(group_h, y + image.shape[0])
    kind = str(rng.choice(synth.BACKGROUNDS))
    canvas = synth.background(rng, kind, height, width, 245.0)
    orientation, tilt = pose(rng, 25.0, 0.25)
    fraction = rng.uniform(0.5, 0.95)
    group = synth.place_quad(rng, group_w, group_h, width, height, fraction, tilt, rng.uniform(0, 0.04), False)
    to_group = cv2.getPerspectiveTransform(np.float32([[0, 0], [group_w, 0], [group_w, group_h], [0, group_h]]),
                                           np.float32(group))
    documents = []
    for (image, boxes), (x, y) in zip(layers, placed):
        h, w = image.shape[:2]
        local = [[x, y], [x + w, y], [x + w, y + h], [x, y + h]]
        corners = synth.transform_points(to_group, local)
        homography = synth.composite(canvas, image.astype(np.float32), corners)
        documents.append(document(corners, orientation, homography, boxes))
    defects, quality = photographed(rng, canvas, (60, 95))
    truth = {"size": size, "background": kind, "source": None, "layout": layout, "documents": documents,
             "corners_outside": False, "defects": defects}
    return synth.to_uint8(canvas), truth, quality


def make_spread(rng, source, args):
    size = choose_size(rng, args.size)
    width, height = frame_size(rng, size, 0.3)
    page_w = int(rng.integers(480, 620))
    page_h = int(page_w * 125 / 88)
    left, left_boxes = synth.booklet_page(rng, page_w, page_h, data_page=False)
    right, right_boxes = synth.booklet_page(rng, page_w, page_h, data_page=True)
    if rng.random() < 0.5:
        left, right = right, left
        left_boxes, right_boxes = right_boxes, left_boxes
    spread = np.concatenate([left, right], axis=1).astype(np.float32)
    fold_x = page_w
    shade = 1.0 - 0.25 * np.exp(-((np.arange(2 * page_w) - fold_x) / (0.03 * page_w)) ** 2)
    spread *= shade[None, :, None].astype(np.float32)
    # Most booklets are sewn, and the thread along the fold is what tells a spread from two pages.
    stitches = synth.stitching(rng, spread, fold_x) if rng.random() < 0.8 else None
    boxes = left_boxes + [(x0 + page_w, y0, x1 + page_w, y1) for x0, y0, x1, y1 in right_boxes]
    scanned = bool(rng.random() < 0.3)
    kind = "scanner-white" if scanned else str(rng.choice(synth.BACKGROUNDS))
    canvas = (np.full((height, width, 3), rng.uniform(225, 255), np.float32) if scanned
              else synth.background(rng, kind, height, width, 240.0))
    orientation, tilt = pose(rng, 4.0 if scanned else 20.0, 0.2)
    fraction = rng.uniform(0.75, 0.95) if scanned else rng.uniform(0.45, 0.95)
    corners, homography = lay(rng, canvas, spread, fraction, tilt, 0.0 if scanned else rng.uniform(0, 0.06), False)
    fold = synth.transform_points(homography, [[fold_x, 0], [fold_x, page_h]])
    pages_corners = [synth.transform_points(homography, [[x0, 0], [x0 + page_w, 0], [x0 + page_w, page_h],
                                                         [x0, page_h]]) for x0 in (0, page_w)]
    defects, quality = photographed(rng, canvas, (60, 95), blur_range=(0.0, 1.2), noise_range=(0.0, 4.0))
    record = document(corners, orientation, homography, boxes, fold=rounded(fold),
                      pages=[rounded(picture_order(list(p), orientation)) for p in pages_corners])
    record["stitching"] = stitches
    truth = {"size": size, "background": kind, "source": None, "scanned": scanned, "documents": [record],
             "corners_outside": False, "defects": defects}
    return synth.to_uint8(canvas), truth, quality


def make_defects(rng, source, args):
    page_rgb, origin = source.pick(rng, 150)
    page_layer, paper_level = synth.paper(rng, page_rgb)
    ph, pw = page_rgb.shape[:2]
    width, height = int(pw * 1.06), int(ph * 1.06)
    canvas = np.full((height, width, 3), rng.uniform(200, 250), np.float32)
    orientation, tilt = pose(rng, 3.0, 0.0)
    corners, homography = lay(rng, canvas, page_layer, rng.uniform(0.88, 0.97), tilt, 0.0, False)
    defects = {}
    if rng.random() < 0.5:
        defects["glare"] = synth.glare(rng, canvas)
    record = synth.blur(rng, canvas, (0.0, 4.0), 0.15)
    defects["blur"] = record
    defects["noise_sigma"] = synth.noise(rng, canvas, (0.0, 25.0))
    sigma = record["sigma"] if record and record["type"] == "gaussian" else (record["length"] / 3 if record else 0)
    defects["blurred"] = bool(sigma >= 1.5)
    defects["noisy"] = bool(defects["noise_sigma"] >= 10.0)
    truth = {"size": "scan", "background": "plain", "source": origin,
             "documents": [document(corners, orientation, homography, pages.text_line_boxes(page_rgb))],
             "corners_outside": False, "defects": defects}
    return synth.to_uint8(canvas), truth, None


def make_empty(rng, source, args):
    size = choose_size(rng, args.size)
    width, height = frame_size(rng, size, 0.4)
    kind = str(rng.choice(synth.BACKGROUNDS))
    page_rgb, origin = source.pick(rng, SIZE_DPI[size])
    page_layer, paper_level = synth.paper(rng, page_rgb)
    canvas = synth.background(rng, kind, height, width, paper_level)
    documents = []
    close = bool(rng.random() < 0.5)
    if close:
        # The page runs past every side of the frame: there is no edge to find.
        orientation, tilt = pose(rng, 6.0, 0.25)
        local = synth.place_quad(rng, page_layer.shape[1], page_layer.shape[0], width, height, 1.0, tilt, 0.0, False)
        centre = local.mean(axis=0)
        grow = max(width / max(1.0, np.ptp(local[:, 0])), height / max(1.0, np.ptp(local[:, 1]))) * rng.uniform(1.3, 1.8)
        corners = (local - centre) * grow + centre
        homography = synth.composite(canvas, page_layer, corners)
        documents.append(document(corners, orientation, homography, pages.text_line_boxes(page_rgb)))
    else:
        origin = None
    defects, quality = photographed(rng, canvas, (55, 95))
    truth = {"size": size, "background": kind, "source": origin, "close": close, "documents": documents,
             "corners_outside": close, "defects": defects}
    return synth.to_uint8(canvas), truth, quality


MAKERS = {"photo": make_photo, "scan": make_scan, "receipts": make_receipts, "spread": make_spread,
          "defects": make_defects, "empty": make_empty}

_worker = {}


def _init_worker(args):
    _worker["args"] = args
    _worker["source"] = (pages.PageSource(args.split, args.cache)
                         if args.kind not in ("receipts", "spread") else None)


def make_one(index):
    args = _worker["args"]
    rng = np.random.default_rng([args.seed, KINDS.index(args.kind), pages.SPLITS.index(args.split), index])
    picture, truth, quality = MAKERS[args.kind](rng, _worker["source"], args)
    stem = os.path.join(args.out, f"{index:05d}")
    if quality is None:
        name = stem + ".png"
        ok = cv2.imwrite(name, picture if picture.ndim == 2 else cv2.cvtColor(picture, cv2.COLOR_RGB2BGR))
    else:
        name = stem + ".jpg"
        ok = cv2.imwrite(name, cv2.cvtColor(picture, cv2.COLOR_RGB2BGR), [cv2.IMWRITE_JPEG_QUALITY, quality])
    if not ok:
        raise RuntimeError(f"cannot write {name}")
    header = {"kind": args.kind, "split": args.split, "seed": args.seed, "index": index,
              "image": os.path.basename(name), "width": int(picture.shape[1]), "height": int(picture.shape[0])}
    header.update(truth)
    with open(stem + ".json", "w") as out:
        json.dump(header, out, separators=(",", ":"))
    return index


def parse(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("kind", choices=KINDS)
    parser.add_argument("--split", choices=pages.SPLITS, required=True)
    parser.add_argument("--seed", type=int, required=True, help="0-999 training, 1000-1999 evaluation")
    parser.add_argument("--count", type=int, required=True)
    parser.add_argument("--first", type=int, default=0, help="index of the first picture (default 0)")
    parser.add_argument("--out", required=True, help="output folder (made when missing)")
    parser.add_argument("--size", choices=list(SIZES) + ["mixed"], default="mixed",
                        help="frame of photo, receipts and spread pictures (default mixed)")
    parser.add_argument("--receipts", choices=["single", "touching", "mixed"], default="mixed")
    parser.add_argument("--jobs", type=int, default=1, help="processes, at most 4")
    parser.add_argument("--cache", default=os.path.join(os.environ.get("XDG_CACHE_HOME",
                                                                       os.path.expanduser("~/.cache")),
                                                        "lumivex-pages"),
                        help="folder of the decompressed PDFs and page renders")
    args = parser.parse_args(argv)
    if args.count < 0 or args.first < 0:
        parser.error("--count and --first must not be negative")
    if not 1 <= args.jobs <= 4:
        parser.error("--jobs must be 1 to 4")
    if args.seed < 0:
        parser.error("--seed must not be negative")
    if args.seed in EVALUATION_SEEDS and args.split != "test":
        parser.error("seeds 1000-1999 are reserved for evaluation with --split test")
    return args


def main(argv):
    args = parse(argv)
    os.makedirs(args.out, exist_ok=True)
    indices = range(args.first, args.first + args.count)
    if args.jobs == 1:
        _init_worker(args)
        for index in indices:
            make_one(index)
    else:
        with multiprocessing.Pool(args.jobs, initializer=_init_worker, initargs=(args,)) as pool:
            for _ in pool.imap_unordered(make_one, indices):
                pass
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
