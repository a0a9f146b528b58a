#!/usr/bin/python3
"""The fast crop's models, one per speed: chosen settings, the line classifier, the quadrangle
classifier, the ranges of the true quadrangles (widened) and the minimum score.

    training/fastcrop/train.py --host lumivex-featurehost --data DATA --speed fast|medium|slow --out FILE

Rows come from the fast crop's own stages (lumivex-featurehost fastcrop-lines, fastcrop-quads).
A line is positive when both ends of the true side lie within LINE_DISTANCE map pixels of it; a
quadrangle when its IoU with the truth inside the frame is at least QUADRANGLE_IOU. Both
classifiers are logistic regressions (scikit-learn, one thread). The minimum score is the one of
MINIMUM_SCORES that gives the best mean IoU on the validation pictures, the search's fallback
(the whole picture) counted for a picture without a quadrangle above it.
"""

import os
import subprocess
import sys
import tempfile

import numpy as np
from sklearn.linear_model import LogisticRegression

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import common  # noqa: E402

SPEEDS = {
    "fast": {"exponent": 7, "passes": 1, "per_side": 4, "candidates": 64},
    "medium": {"exponent": 8, "passes": 2, "per_side": 6, "candidates": 200},
    "slow": {"exponent": 9, "passes": 2, "per_side": 8, "candidates": 500},
}
KINDS = ("photo", "scan")
OFFSETS = [(dx, dy) for dy in (-1, 0, 1) for dx in (-1, 0, 1)]
LINE_DISTANCE = 1.5
QUADRANGLE_IOU = 0.9
WIDEN = 0.25
MINIMUM_SCORES = tuple(np.round(np.arange(0.0, 0.96, 0.05), 2))
FLOAT_MAX = 3.4028234663852886e38
# Geometry features of each range: area, side lengths, turning angles, aspect, side ratios,
# vanishing angles (fastcrop.quadranglefinder.h, fastcrop.model.h).
RANGE_FEATURES = ([8], [4, 5, 6, 7], [0, 1, 2, 3], [11], [9, 10], [12, 13])
# Truth sides by their corners (TL, TR, BR, BL): left, top, right, bottom.
SIDE_CORNERS = ((3, 0), (0, 1), (1, 2), (2, 3))


def classifier_text(model):
    if model is None:
        # The stages that write rows never ask it: p = 0.5 for every vector.
        return "logistic 0 1 0"
    weights = model.coef_[0].astype(np.float32)
    if not np.isfinite(weights).all() or not np.isfinite(model.intercept_[0]):
        raise ValueError("a non-finite weight")
    return "logistic %.17g %d %s" % (model.intercept_[0], len(weights), " ".join("%.9g" % w for w in weights))


def model_text(speed, line=None, ranges=None, minimum=0.0, quadrangle=None):
    s = SPEEDS[speed]
    ranges = ranges or [(-FLOAT_MAX, FLOAT_MAX)] * 6
    return "\n".join([
        "lumivex-fastcrop 1",
        "preprocessor 150 %d 1 %d 4 8 128" % (s["exponent"], s["passes"]),
        "lines 1 %d 2" % s["per_side"],
        "offsets %d %s" % (len(OFFSETS), " ".join("%d %d" % o for o in OFFSETS)),
        "line-classifier " + classifier_text(line),
        "candidates %d" % s["candidates"],
        "ranges " + " ".join("%.17g %.17g" % r for r in ranges),
        "minimum-score %.17g" % minimum,
        "quadrangle-classifier " + classifier_text(quadrangle),
    ]) + "\n"


def export(host, text, path):
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
        f.write(text)
    try:
        subprocess.run([host, "export-fastcrop", f.name, path], check=True)
    finally:
        os.unlink(f.name)


def rows(host, data, split, command, tag, model, stage):
    blocks, truths, offset = [], [], 0
    for kind in KINDS:
        block, found = common.host_rows(host, command, tag, os.path.join(data, f"{split}-{kind}"),
                                        os.path.join(data, "rows", f"{stage}-{split}-{kind}"), model)
        block = block.copy()
        block[:, 0] += offset
        blocks.append(block)
        truths.extend(t for _, t in found)
        offset += len(found)
    return np.concatenate(blocks), truths


def line_labels(block, truths):
    labels = np.zeros(len(block), bool)
    for i, row in enumerate(block):
        truth = truths[row[0]]
        side = row[5]
        a, b, c = float(row[2]), float(row[3]), float(row[4])
        scale = np.array([side / truth["width"], side / truth["height"]])
        corners = np.array(truth["documents"][0]["corners"]) * scale
        ends = corners[list(SIDE_CORNERS[row[1]])]
        distance = np.abs(a * ends[:, 0] + b * ends[:, 1] + c) / np.hypot(a, b)
        labels[i] = distance.max() <= LINE_DISTANCE
    return labels


def quadrangle_ious(block, truths):
    corners = block[:, 1:9].reshape(-1, 4, 2).astype(np.float64)
    return np.array([common.iou(q, truths[r[0]]["documents"][0]["corners"], truths[r[0]]["width"],
                                truths[r[0]]["height"]) for r, q in zip(block, corners)])


def fallback_iou(truth):
    w, h = truth["width"], truth["height"]
    return common.iou(np.float64([[0, 0], [w - 1, 0], [w - 1, h - 1], [0, h - 1]]), truth["documents"][0]["corners"],
                      w, h)


def in_ranges(geometry, ranges):
    keep = np.ones(len(geometry), bool)
    for (low, high), features in zip(ranges, RANGE_FEATURES):
        for f in features:
            keep &= (geometry[:, f] >= low) & (geometry[:, f] <= high)
    return keep


def chosen_ious(scores, ious, pictures, truths, minimum):
    result = np.array([fallback_iou(t) for t in truths])
    best = np.full(len(truths), minimum)
    for score, iou, picture in zip(scores, ious, pictures):
        if score > best[picture]:
            best[picture] = score
            result[picture] = iou
    return result


def fit(x, y):
    model = LogisticRegression(C=1.0, solver="lbfgs", max_iter=5000, class_weight="balanced")
    model.fit(x, y)
    return model


def main(argv):
    parser = common.trainer_parser(__doc__)
    parser.add_argument("--speed", choices=sorted(SPEEDS), required=True)
    args = parser.parse_args(argv)
    work = os.path.join(args.data, "fastcrop", args.speed)
    os.makedirs(work, exist_ok=True)

    settings = os.path.join(work, "settings.model")
    export(args.host, model_text(args.speed), settings)
    lines, truths = rows(args.host, args.data, "train", "fastcrop-lines", "LVXFCLN1", settings,
                         f"fastcrop-{args.speed}-lines")
    line_y = line_labels(lines, truths)
    line_model = fit(common.as_float(lines[:, 6:]), line_y)

    scored = os.path.join(work, "lines.model")
    export(args.host, model_text(args.speed, line=line_model), scored)
    stage = f"fastcrop-{args.speed}-quads"
    quads, truths = rows(args.host, args.data, "train", "fastcrop-quads", "LVXFCQD1", scored, stage)
    vquads, vtruths = rows(args.host, args.data, "validation", "fastcrop-quads", "LVXFCQD1", scored, stage)
    iou, viou = quadrangle_ious(quads, truths), quadrangle_ious(vquads, vtruths)
    geometry, vgeometry = common.as_float(quads[:, 9:23]), common.as_float(vquads[:, 9:23])
    x, vx = common.as_float(quads[:, 23:]), common.as_float(vquads[:, 23:])
    y = iou >= QUADRANGLE_IOU
    quadrangle_model = fit(x, y)

    ranges = []
    for features in RANGE_FEATURES:
        values = geometry[y][:, features].astype(np.float64)
        low, high = float(values.min()), float(values.max())
        ranges.append((low - WIDEN * (high - low), high + WIDEN * (high - low)))
    keep = in_ranges(vgeometry, ranges)
    vscores = common.linear_probability(quadrangle_model.coef_[0], quadrangle_model.intercept_[0], vx)
    results = {}
    for minimum in MINIMUM_SCORES:
        chosen = chosen_ious(vscores[keep], viou[keep], vquads[keep, 0], vtruths, float(minimum))
        results[float(minimum)] = float(chosen.mean())
    minimum = max(results, key=lambda m: (results[m], -m))
    export(args.host, model_text(args.speed, line_model, ranges, minimum, quadrangle_model), args.out)

    metrics = {
        "speed": args.speed, "settings": SPEEDS[args.speed], "line_rows": int(len(lines)),
        "line_positive_rows": int(line_y.sum()), "quadrangle_rows": int(len(quads)),
        "quadrangle_positive_rows": int(y.sum()), "validation_pictures": len(vtruths),
        "validation_reachable_mean_iou": float(np.mean([max([fallback_iou(t)] + list(viou[vquads[:, 0] == p]))
                                                        for p, t in enumerate(vtruths)])),
        "ranges": ranges, "minimum_score": minimum, "validation_mean_iou": results[minimum],
        "sha256": common.sha256(args.out), "bytes": os.path.getsize(args.out),
    }
    common.report(metrics, args.metrics)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
