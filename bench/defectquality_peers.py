#!/usr/bin/env python3
"""Peers of bench/defectquality_eval.cpp on the images it wrote: scikit-image's estimate_sigma, and
an OpenCV glare baseline (threshold, connectedComponentsWithStats, fitEllipse of the largest
compact blob) whose threshold, least area and compactness are tuned on the "tune" images.
Also the variance of OpenCV's Laplacian of every blur image, the baseline's blur measure.
Writes peers.csv: name, sigma, glare, cx, cy, semi-major, semi-minor (input pixels), Laplacian
variance."""
import csv
import itertools
import math
import sys

import cv2
import numpy as np
from skimage.restoration import estimate_sigma


def read_pgm(path):
    return cv2.imread(path, cv2.IMREAD_GRAYSCALE)


def glare(light, threshold, min_share, compactness):
    small = cv2.GaussianBlur(light, (0, 0), 2.0)
    _, mask = cv2.threshold(small, threshold, 255, cv2.THRESH_BINARY)
    count, labels, stats, _ = cv2.connectedComponentsWithStats(mask, connectivity=8)
    best = None
    for i in range(1, count):
        x, y, w, h, area = stats[i]
        if area >= min_share * light.size and area > compactness * w * h:
            if best is None or area > stats[best][4]:
                best = i
    if best is None:
        return (0, 0.0, 0.0, 0.0, 0.0)
    points = cv2.findNonZero((labels == best).astype(np.uint8))
    if points is None or len(points) < 5:
        return (0, 0.0, 0.0, 0.0, 0.0)
    (cx, cy), (d1, d2), _ = cv2.fitEllipse(points)
    return (1, cx, cy, max(d1, d2) / 2, min(d1, d2) / 2)


def main():
    work = sys.argv[1]
    cv2.setNumThreads(1)
    with open(f"{work}/manifest.csv") as f:
        manifest = list(csv.DictReader(f))
    with open(f"{work}/glare_truth.csv") as f:
        truth = {row["name"]: row for row in csv.DictReader(f)}
    images = {}

    def image(name):
        if name not in images:
            images[name] = read_pgm(f"{work}/{name}.pgm")
        return images[name]

    tune = [row["name"] for row in manifest if row["tune"] == "1" and row["glare_task"] == "1"]
    best, best_score = None, -1
    for params in itertools.product((215, 230, 240, 248), (0.002, 0.005, 0.01), (0.4, 0.6)):
        score = sum(glare(image(n), *params)[0] == int(truth[n]["present"]) for n in tune)
        if score > best_score:
            best, best_score = params, score
    print(f"OpenCV baseline: threshold {best[0]}, least area {best[1]}, compactness {best[2]}: "
          f"{best_score}/{len(tune)} right on the tuning images", file=sys.stderr)
    with open(f"{work}/peers.csv", "w") as out:
        out.write("name,sigma,glare,cx,cy,major,minor,laplacian_var\n")
        for row in manifest:
            name = row["name"]
            light = image(name)
            blur_task = row["blur_task"] == "1"
            noise_task = row["glare_task"] == "0" and not blur_task
            sigma = float(estimate_sigma(light.astype(np.float64))) if noise_task else 0.0
            g = glare(light, *best) if row["glare_task"] == "1" else (0, 0, 0, 0, 0)
            variance = 0.0
            if blur_task:
                _, deviation = cv2.meanStdDev(cv2.Laplacian(light, cv2.CV_64F))
                variance = float(deviation[0][0]) ** 2
            out.write(f"{name},{sigma:.4f},{g[0]},{g[1]:.2f},{g[2]:.2f},{g[3]:.2f},{g[4]:.2f},{variance:.4f}\n")
            images.pop(name, None)


if __name__ == "__main__":
    main()
