#!/usr/bin/python3
"""The variance-of-Laplacian baseline on the labelled pages: the threshold that calls the most
training pages right (blurred below it), then the validation pages, as markdown.

    laplacian_baseline.py WORK_FOLDER
"""
import csv
import sys

import cv2
import numpy as np


def main():
    work = sys.argv[1]
    cv2.setNumThreads(1)
    with open(f"{work}/pages.csv") as f:
        pages = list(csv.DictReader(f))
    for page in pages:
        light = cv2.imread(page["path"], cv2.IMREAD_GRAYSCALE)
        _, deviation = cv2.meanStdDev(cv2.Laplacian(light, cv2.CV_64F))
        page["variance"] = float(deviation[0][0]) ** 2
    train = [(p["variance"], p["label"] != "0") for p in pages if p["split"] == "train"]
    best, threshold = -1, 0.0
    for candidate, _ in sorted(train):
        right = sum((v < candidate) == blurred for v, blurred in train)
        if right > best:
            best, threshold = right, candidate
    print(f"\nVariance of the Laplacian: blurred below {threshold:.2f} ({best} of {len(train)} training pages right)\n")
    print("| label | blur | pages | called blurred |\n|---|---|---|---|")
    right = total = 0
    for label in ("0", "2", "3"):
        for kind in ("none", "gauss", "defocus", "motion"):
            mine = [p for p in pages if p["split"] == "validation" and p["label"] == label and p["blur"] == kind]
            if not mine:
                continue
            called = np.array([p["variance"] < threshold for p in mine])
            right += int(np.sum(called == (label != "0")))
            total += len(mine)
            print(f"| {label} | {kind} | {len(mine)} | {np.mean(called):.3f} |")
    print(f"\npages right (sharp or blurred): {right} / {total}")


if __name__ == "__main__":
    main()
