#!/usr/bin/python3
"""The crop classifiers: xgboost's logistic trees over the crop engine's own rows, exported to
Nevrix's gradient-boost trees and checked against xgboost on validation rows.

    training/crop/train.py --host lumivex-featurehost --data DATA --kind generic|photo|scan --out FILE

DATA holds the generator's folders train-photo, train-scan, validation-photo and validation-scan.
A row is one combination of the engine's search (the first 1000 it visits, those its feature set
accepts) with its corners; its label is its quadrangle's IoU with the truth inside the frame,
mapped linearly from SOFT_LABEL_IOU (0) to 0.98 (1) and clipped: xgboost's logistic loss takes
such soft labels, and they rank a nearly exact quadrangle above a merely good one (a picture's
best row is what the engine returns). Every picture weighs the same. Training runs on one thread with
fixed seeds, so a rerun writes the same file.
"""

import json
import math
import os
import subprocess
import sys
import tempfile

import numpy as np
import xgboost

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import common  # noqa: E402

TAG = "LVXCROP1"
HEAD = 11
FEATURES = 89
POSITIVE_IOU = 0.9
SOFT_LABEL_IOU = 0.75
FOLDERS = {"photo": ["photo"], "scan": ["scan"], "generic": ["photo", "scan"]}
PARAMS = {
    "objective": "binary:logistic", "eval_metric": "logloss", "tree_method": "hist", "max_depth": 5, "eta": 0.1,
    "subsample": 0.8, "colsample_bytree": 0.8, "min_child_weight": 2.0, "nthread": 1, "seed": 20261228,
    "base_score": 0.5,
}
ROUNDS = 160


def corners_of(rows):
    return rows[:, 3:11].reshape(-1, 4, 2).astype(np.float64)


def labelled(host, data, split, kinds):
    """Features, IoU, picture ids (unique across folders), the pictures' truths, corners."""
    features, ious, ids, corners, truths = [], [], [], [], []
    offset = 0
    for kind in kinds:
        folder = os.path.join(data, f"{split}-{kind}")
        rows, found = common.host_rows(host, "crop", TAG, folder, os.path.join(data, "rows", f"{split}-{kind}"))
        quads = corners_of(rows)
        for row, quad in zip(rows, quads):
            truth = found[row[0]][1]
            ious.append(common.iou(quad, truth["documents"][0]["corners"], truth["width"], truth["height"]))
        features.append(common.as_float(rows[:, HEAD:HEAD + FEATURES]))
        ids.append(rows[:, 0] + offset)
        corners.append(quads)
        truths.extend(t for _, t in found)
        offset += len(found)
    return (np.concatenate(features), np.array(ious), np.concatenate(ids), truths, np.concatenate(corners))


def picture_weights(ids):
    counts = np.bincount(ids)
    weights = 1.0 / counts[ids]
    return weights * (len(ids) / weights.sum())


def tree_text(booster):
    """The ensemble as the feature host's tree text; refuses anything non-finite."""
    model = json.loads(booster.save_raw("json").decode())
    learner = model["learner"]
    base = float(learner["learner_model_param"]["base_score"])
    margin = math.log(base / (1.0 - base))
    lines = ["lumivex-trees 1", "base %.17g" % margin]
    trees = learner["gradient_booster"]["model"]["trees"]
    lines.append("trees %d" % len(trees))
    for tree in trees:
        left, right = tree["left_children"], tree["right_children"]
        feature, condition = tree["split_indices"], tree["split_conditions"]
        # Breadth first, so that every child follows its parent.
        order, place = [0], {0: 0}
        for node in order:
            if left[node] != -1:
                for child in (left[node], right[node]):
                    place[child] = len(order)
                    order.append(child)
        lines.append("nodes %d" % len(order))
        for node in order:
            value = float(np.float32(condition[node]))
            if not math.isfinite(value):
                raise ValueError("a non-finite threshold or leaf: the trees have no missing-value branch")
            if left[node] == -1:
                lines.append("-1 0 -1 -1 %.9g" % value)
            else:
                lines.append("%d %.9g %d %d 0" % (feature[node], value, place[left[node]], place[right[node]]))
    return "\n".join(lines) + "\n"


def best_ious(scores, ious, ids, truths, corners):
    """Per picture: the IoU of its best-scoring row (the frame when no row scores), and the best
    IoU any row reaches."""
    chosen, reachable = [], []
    for picture, truth in enumerate(truths):
        mask = ids == picture
        frame = [[0, 0], [truth["width"], 0], [truth["width"], truth["height"]], [0, truth["height"]]]
        fallback = common.iou(np.float64(frame), truth["documents"][0]["corners"], truth["width"], truth["height"])
        if not mask.any():
            chosen.append(fallback)
            reachable.append(fallback)
            continue
        picture_scores = scores[mask]
        chosen.append(float(ious[mask][int(np.argmax(picture_scores))]))
        reachable.append(max(float(ious[mask].max()), fallback))
    return np.array(chosen), np.array(reachable)


def main(argv):
    parser = common.trainer_parser(__doc__)
    parser.add_argument("--kind", choices=sorted(FOLDERS), required=True)
    args = parser.parse_args(argv)

    kinds = FOLDERS[args.kind]
    x, iou, ids, _, _ = labelled(args.host, args.data, "train", kinds)
    vx, viou, vids, vtruths, vcorners = labelled(args.host, args.data, "validation", kinds)
    for name, features in (("train", x), ("validation", vx)):
        if not np.isfinite(features).all():
            raise ValueError(f"non-finite features in the {name} rows: the trees could not take them")
    y = np.clip((iou - SOFT_LABEL_IOU) / (0.98 - SOFT_LABEL_IOU), 0.0, 1.0).astype(np.float32)
    train = xgboost.DMatrix(x, label=y, weight=picture_weights(ids), nthread=1)
    booster = xgboost.train(PARAMS, train, num_boost_round=ROUNDS)

    with tempfile.TemporaryDirectory() as work:
        text = os.path.join(work, "trees.txt")
        with open(text, "w") as f:
            f.write(tree_text(booster))
        subprocess.run([args.host, "export-trees", text, args.out], check=True)
        # The exported file scores the validation rows as xgboost does.
        rows_file = os.path.join(work, "validation.rows")
        with open(rows_file, "wb") as f:
            f.write(TAG.encode())
            f.write(np.int32(HEAD + FEATURES).tobytes())
            block = np.zeros((len(vx), HEAD + FEATURES), np.int32)
            block[:, HEAD:] = vx.view(np.int32)
            f.write(block.tobytes())
        scores_file = os.path.join(work, "scores.txt")
        subprocess.run([args.host, "score-trees", args.out, rows_file, scores_file], check=True)
        ours = np.loadtxt(scores_file, dtype=np.float64, ndmin=1)
    theirs = booster.predict(xgboost.DMatrix(vx, nthread=1)).astype(np.float64)
    difference = float(np.abs(ours - theirs).max()) if len(ours) else 0.0
    if len(ours) != len(theirs) or difference > 1e-5:
        raise SystemExit(f"the exported trees differ from xgboost by {difference}")

    chosen, reachable = best_ious(ours, viou, vids, vtruths, vcorners)
    vy = viou >= POSITIVE_IOU
    metrics = {
        "kind": args.kind, "train_pictures": int(ids.max() + 1), "train_rows": int(len(x)),
        "train_rows_iou_at_least_0.9": int((iou >= POSITIVE_IOU).sum()), "validation_pictures": len(vtruths), "validation_rows": int(len(vx)),
        "rounds": ROUNDS, "params": PARAMS, "soft_label_iou": SOFT_LABEL_IOU,
        "max_difference_from_xgboost": difference,
        "validation_accuracy_at_half": float(((ours >= 0.5) == vy).mean()) if len(vy) else 0.0,
        "validation_mean_iou_of_best": float(chosen.mean()),
        "validation_mean_iou_reachable": float(reachable.mean()),
        "validation_share_iou_at_least_0.9": float((chosen >= 0.9).mean()),
        "xgboost": xgboost.__version__, "sha256": common.sha256(args.out), "bytes": os.path.getsize(args.out),
    }
    common.report(metrics, args.metrics)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
