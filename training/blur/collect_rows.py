#!/usr/bin/python3
"""The blur tree's rows of the labelled pages, computed by the library through the training-feature
host (one code path for training and use).

    collect_rows.py FEATUREHOST WORK_FOLDER

Reads WORK_FOLDER/pages.csv and writes WORK_FOLDER/rows-<split>.txt: per block the page's line
in pages.csv, then the host's row text. The pages are shared among LUMIVEX_JOBS hosts (4 by
default); the rows come out in the order of pages.csv whatever the sharing.
"""
import csv
import os
import subprocess
import sys


def main():
    host, work = sys.argv[1], sys.argv[2]
    jobs = int(os.environ.get("LUMIVEX_JOBS", "4"))
    with open(f"{work}/pages.csv") as f:
        pages = list(csv.DictReader(f))
    for split in ("train", "validation"):
        lines = [i for i, page in enumerate(pages) if page["split"] == split]
        chunks = [lines[k::jobs] for k in range(jobs)]
        running = []
        for k, chunk in enumerate(chunks):
            with open(f"{work}/list-{split}-{k}.txt", "w") as out:
                out.writelines(pages[i]["path"] + "\n" for i in chunk)
            running.append(subprocess.Popen([host, "blur", f"{work}/rows-{split}-{k}.txt",
                                             f"{work}/list-{split}-{k}.txt"]))
        for process in running:
            if process.wait() != 0:
                sys.exit(f"the feature host failed on the {split} pages")
        rows = {}
        for k, chunk in enumerate(chunks):
            with open(f"{work}/rows-{split}-{k}.txt") as f:
                for line in f:
                    index, rest = line.split(" ", 1)
                    rows.setdefault(chunk[int(index)], []).append(rest)
            os.remove(f"{work}/rows-{split}-{k}.txt")
            os.remove(f"{work}/list-{split}-{k}.txt")
        with open(f"{work}/rows-{split}.txt", "w") as out:
            for i in lines:
                out.writelines(f"{i} {rest}" for rest in rows.get(i, []))


if __name__ == "__main__":
    main()
