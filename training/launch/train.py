#!/usr/bin/python3
"""The crop launch model: logistic regression on the launch test's own HOG descriptor, positive
for a picture that holds a page to crop, with the threshold that keeps 99 % of the validation
pages.

    training/launch/train.py --host lumivex-featurehost --data DATA --out FILE

DATA holds the generator's folders {train,validation}-{photo,scan} (positives) and
{train,validation}-empty (negatives: bare tables and pages that fill the frame).
"""

import os
import subprocess
import sys
import tempfile

import numpy as np
import sklearn
from sklearn.linear_model import LogisticRegression

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import common  # noqa: E402

TAG = "LVXLNCH1"
POSITIVE = ("photo", "scan")
NEGATIVE = ("empty",)
REGULARISATIONS = (0.003, 0.01, 0.03, 0.1, 0.3, 1.0)
RECALL = 0.99


def rows(host, data, split):
    features, labels = [], []
    for kind in POSITIVE + NEGATIVE:
        folder = os.path.join(data, f"{split}-{kind}")
        block, found = common.host_rows(host, "launch", TAG, folder, os.path.join(data, "rows", f"{split}-{kind}"))
        if len(block) != len(found):
            raise ValueError(f"{folder}: {len(block)} rows for {len(found)} pictures")
        features.append(common.as_float(block[:, 1:]))
        labels.append(np.full(len(block), kind in POSITIVE, bool))
    return np.concatenate(features).astype(np.float64), np.concatenate(labels)


def confusion(p, y, threshold):
    launch = p >= threshold
    return {"pages_launched": int((launch & y).sum()), "pages_refused": int((~launch & y).sum()),
            "empty_launched": int((launch & ~y).sum()), "empty_refused": int((~launch & ~y).sum())}


def main(argv):
    parser = common.trainer_parser(__doc__)
    args = parser.parse_args(argv)

    x, y = rows(args.host, args.data, "train")
    vx, vy = rows(args.host, args.data, "validation")
    best = None
    for c in REGULARISATIONS:
        model = LogisticRegression(C=c, solver="lbfgs", max_iter=5000, class_weight="balanced")
        model.fit(x, y)
        p = np.clip(model.predict_proba(vx)[:, 1], 1e-12, 1 - 1e-12)
        loss = float(-np.mean(np.where(vy, np.log(p), np.log(1 - p))))
        if best is None or loss < best[0]:
            best = (loss, c, model)
    loss, c, model = best
    weights = model.coef_[0].astype(np.float32)
    bias = float(model.intercept_[0])
    p = common.linear_probability(weights, bias, vx)
    positives = np.sort(p[vy])
    # The largest threshold that keeps RECALL of the validation pages (equality launches).
    threshold = float(positives[int(np.floor((1.0 - RECALL) * len(positives)))])
    if not np.isfinite(weights).all() or not np.isfinite([bias, threshold]).all():
        raise ValueError("a non-finite weight, bias or threshold")
    with tempfile.TemporaryDirectory() as work:
        text = os.path.join(work, "launch.txt")
        with open(text, "w") as f:
            f.write("lumivex-logistic 1\nbias %.17g\nthreshold %.17g\nweights %d\n" % (bias, threshold, len(weights)))
            f.write("\n".join("%.9g" % w for w in weights) + "\n")
        subprocess.run([args.host, "export-launch", text, args.out], check=True)
    metrics = {
        "train_pictures": int(len(y)), "train_pages": int(y.sum()), "validation_pictures": int(len(vy)),
        "validation_pages": int(vy.sum()), "C": c, "validation_log_loss": loss, "threshold": threshold,
        "recall_goal": RECALL, "validation_confusion": confusion(p, vy, threshold),
        "train_confusion": confusion(common.linear_probability(weights, bias, x), y, threshold),
        "sklearn": sklearn.__version__, "sha256": common.sha256(args.out), "bytes": os.path.getsize(args.out),
    }
    common.report(metrics, args.metrics)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
