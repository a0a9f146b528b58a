"""What the training stages share: the feature host's row files, the generator's truth, polygon IoU."""

import argparse
import glob
import json
import os
import subprocess
from concurrent.futures import ThreadPoolExecutor

import numpy as np

# At most this many processes make rows at once.
JOBS = 4


def trainer_parser(doc):
    """The options every trainer takes (the feature host, the pictures' folder, the model file to
    write, a JSON file for the figures); a trainer adds its own."""
    parser = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--out", required=True, help="the model file to write")
    parser.add_argument("--metrics", help="a JSON file to write the figures to")
    return parser


def pictures(folder):
    """The generator's pictures of a folder with their truth, in index order."""
    found = []
    for truth_path in sorted(glob.glob(os.path.join(folder, "*.json"))):
        with open(truth_path) as f:
            truth = json.load(f)
        found.append((os.path.join(folder, truth["image"]), truth))
    if not found:
        raise FileNotFoundError(f"no pictures in {folder}")
    return found


def host_rows(host, command, tag, folder, cache, model=None):
    """Row files of `command` (given `model` first when there is one) for every picture of
    `folder`, made in JOBS parts (kept in `cache`).

    Returns (array of rows as float32 with the integer head reinterpreted, the pictures)."""
    found = pictures(folder)
    os.makedirs(cache, exist_ok=True)
    parts = []
    for part in range(JOBS):
        chunk = [path for i, (path, _) in enumerate(found) if i % JOBS == part]
        listing = os.path.join(cache, f"{command}-{part}.list")
        with open(listing, "w") as f:
            # The picture number is its line: blank lines keep the numbers of the whole folder.
            for i, (path, _) in enumerate(found):
                f.write((os.path.abspath(path) if i % JOBS == part else "") + "\n")
        parts.append((listing, os.path.join(cache, f"{command}-{part}.rows"), chunk))

    def make(part):
        listing, rows, _ = part
        if not os.path.exists(rows):
            subprocess.run([host, command] + ([model] if model else []) + [rows + ".part", listing], check=True)
            os.replace(rows + ".part", rows)
        return rows

    with ThreadPoolExecutor(JOBS) as pool:
        files = list(pool.map(make, parts))
    arrays = [read_rows(path, tag) for path in files]
    width = arrays[0].shape[1]
    rows = np.concatenate([a for a in arrays if a.size] or [np.zeros((0, width), np.int32)])
    # One order whatever the parts: by picture, then by the row's place in its picture.
    order = np.lexsort((np.arange(len(rows)), rows[:, 0]))
    return rows[order], found


def read_rows(path, tag):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != tag.encode():
        raise ValueError(f"{path} is not a {tag} file")
    width = int(np.frombuffer(data, np.int32, 1, 8)[0])
    body = np.frombuffer(data, np.int32, offset=12)
    if body.size % width:
        raise ValueError(f"{path} is cut short")
    return body.reshape(-1, width)


def as_float(columns):
    return np.ascontiguousarray(columns).view(np.float32)


def polygon_area(polygon):
    if len(polygon) < 3:
        return 0.0
    p = np.asarray(polygon, np.float64)
    x, y = p[:, 0], p[:, 1]
    return 0.5 * float(np.dot(x, np.roll(y, -1)) - np.dot(y, np.roll(x, -1)))


def clip_polygon(subject, clip):
    """Sutherland-Hodgman: `subject` (any simple polygon) inside the convex polygon `clip`."""
    clip = [tuple(map(float, p)) for p in clip]
    if polygon_area(clip) < 0:
        clip.reverse()
    output = [tuple(map(float, p)) for p in subject]
    for i in range(len(clip)):
        if not output:
            break
        (ax, ay), (bx, by) = clip[i], clip[(i + 1) % len(clip)]

        def side(p):
            return (bx - ax) * (p[1] - ay) - (by - ay) * (p[0] - ax)

        source, output = output, []
        for j in range(len(source)):
            current, previous = source[j], source[j - 1]
            sc, sp = side(current), side(previous)
            if sc >= 0:
                if sp < 0:
                    t = sp / (sp - sc)
                    output.append((previous[0] + t * (current[0] - previous[0]),
                                   previous[1] + t * (current[1] - previous[1])))
                output.append(current)
            elif sp >= 0:
                t = sp / (sp - sc)
                output.append((previous[0] + t * (current[0] - previous[0]),
                               previous[1] + t * (current[1] - previous[1])))
    return output


def iou(found, truth, width, height):
    """Exact IoU of two quadrangles inside the frame (0 when either is empty there). The truth is
    convex; the found quadrangle need only be simple."""
    frame = [(0, 0), (width, 0), (width, height), (0, height)]
    truth_in = clip_polygon(truth, frame)
    found_in = clip_polygon(found, frame)
    truth_area = abs(polygon_area(truth_in))
    found_area = abs(polygon_area(found_in))
    if truth_area <= 0 or found_area <= 0:
        return 0.0
    inter = abs(polygon_area(clip_polygon(found_in, truth_in)))
    union = found_area + truth_area - inter
    return float(min(1.0, inter / union)) if union > 0 else 0.0


def linear_probability(weights, bias, x):
    """p(1) of Nevrix's logistic model: float weights, the dot product in double."""
    margin = x.astype(np.float32).astype(np.float64) @ np.asarray(weights, np.float32).astype(np.float64) + bias
    return 1.0 / (1.0 + np.exp(-margin))


def report(metrics, path):
    """Prints a stage's figures and writes them to `path` (when given) as JSON."""
    print(json.dumps(metrics, indent=1))
    if path:
        with open(path, "w") as f:
            json.dump(metrics, f, indent=1)


def sha256(path):
    import hashlib
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()
