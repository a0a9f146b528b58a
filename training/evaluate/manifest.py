#!/usr/bin/python3
"""The generator's pictures of a folder as the plain lines the C++ evaluations read:

    PATH WIDTH HEIGHT BACKGROUND SIZE X0 Y0 X1 Y1 X2 Y2 X3 Y3

(the first document's corners, top left, top right, bottom right, bottom left, in pixel-edge
coordinates; "-" for the corners of a picture without a document).

    training/evaluate/manifest.py FOLDER > MANIFEST
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import common  # noqa: E402


def main(argv):
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    for path, truth in common.pictures(argv[0]):
        documents = truth["documents"]
        corners = " ".join("%.3f %.3f" % (x, y) for x, y in documents[0]["corners"]) if documents else "-"
        print(os.path.abspath(path), truth["width"], truth["height"], truth["background"], truth["size"], corners)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
