#!/usr/bin/python3
"""Block and page confusion of blur tables on the labelled rows, as markdown.

    confusion.py WORK_FOLDER SPLIT NAME=TABLE...

Blocks: the page's label against the class the table gives each block (class 1: too few
measurements). Pages: the defect analyser's blur flags, 0x1 when any block is class 2 and 0x2 when
any is class 3; a page counts as called blurred when either is set.
"""
import csv
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from grow_tree import CLASSES, classes_of, parse_table, read_rows, walk  # noqa: E402


def main():
    work, split = sys.argv[1], sys.argv[2]
    with open(f"{work}/pages.csv") as f:
        pages = list(csv.DictReader(f))
    rows = read_rows(f"{work}/rows-{split}.txt", pages)
    labels = np.array(CLASSES)[rows["label"]]
    for argument in sys.argv[3:]:
        name, path = argument.split("=", 1)
        with open(path) as f:
            nodes = parse_table(f.read())
        said = classes_of(nodes, walk(nodes, rows))
        print(f"\n{name}, {split} blocks: label against class (shares of the label's blocks)\n")
        print("| label | blocks | class 0 | class 2 | class 3 | class 1 |\n|---|---|---|---|---|---|")
        for label in CLASSES:
            mine = said[labels == label]
            shares = [np.mean(mine == k) for k in (0, 2, 3, 1)]
            print(f"| {label} | {len(mine)} | " + " | ".join(f"{s:.3f}" for s in shares) + " |")
        judged = said != 1
        right = np.mean(said[judged] == labels[judged])
        blurred_right = np.mean((said[judged] != 0) == (labels[judged] != 0))
        print(f"\njudged blocks: class right {right:.3f}, sharp or blurred right {blurred_right:.3f}")
        print(f"\n{name}, {split} pages: label against the blur flags\n")
        print("| label | blur | pages | 0x1 | 0x2 | called blurred |\n|---|---|---|---|---|---|")
        page_bits = {}
        for page, block_class in zip(rows["page"], said):
            bits = page_bits.setdefault(int(page), 0)
            page_bits[page] = bits | (1 if block_class == 2 else 0) | (2 if block_class == 3 else 0)
        totals = [0, 0]
        for label in CLASSES:
            for kind in ("none", "gauss", "defocus", "motion"):
                mine = [i for i, p in enumerate(pages) if p["split"] == split and int(p["label"]) == label and
                        p["blur"] == kind]
                if not mine:
                    continue
                bits = np.array([page_bits.get(i, 0) for i in mine])
                called = np.mean(bits != 0)
                totals[0] += int(np.sum((bits != 0) == (label != 0)))
                totals[1] += len(mine)
                print(f"| {label} | {kind} | {len(mine)} | {np.mean(bits & 1 != 0):.3f} | {np.mean(bits & 2 != 0):.3f} "
                      f"| {called:.3f} |")
        print(f"\npages right (sharp or blurred): {totals[0]} / {totals[1]}")


if __name__ == "__main__":
    main()
