#!/usr/bin/python3
"""The passport-pages networks: one small convolutional network per page of a spread (first page,
second page), output 0 for a true page crop and 1 for a wrong one, written as the passport-pages
model file (two "Image.CCnnPassportCropClassifier" forms back to back).

    training/passport/train.py --host lumivex-featurehost --data DATA --out FILE [--metrics JSON]
                               [--fixtures FOLDER]

DATA holds the generator's spread folders train-spread, validation-spread and test-spread (the
test one, seeds 1000+, only for the figures). The crops come from the host's `passport` command,
cut from the passport finder's working image as its neural check cuts them. Per page of a
spread: positives are the true page quadrangle and two slightly jittered copies; negatives are
the page shifted, scaled, with one or two corners pulled away, the union of both pages, the band
across the fold, and a region of the desk. Every crop gets a random quarter turn: the finder's
orientation comes from its own detector, and a right page in any turn is a right page.

The network (docs/nevrix.md): 80 x 80 x 3 (blue, green, red; byte b as b k + b k - 1) -> three
blocks of convolution 3 x 3 (padding 1), ReLU, max pooling 2 x 2 with 8, 16, 32 filters ->
fully connected 32 -> ReLU -> fully connected 1 -> sigmoid. Trained with torch on one thread with
fixed seeds (Adam, binary cross-entropy, positives weighed to balance the classes), each training
crop's contrast and level varied, the epoch of the lowest validation loss kept; exported, then
scored back through the library (the host's `score-passport`, the patterns manager's own loading)
against torch on every validation crop.
"""

import hashlib
import json
import os
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import cv2
import numpy as np
import torch

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.normpath(os.path.join(here, "..", ".."))
sys.path.insert(0, os.path.join(here, ".."))
# The tested reference writer of the classifier's archive form.
sys.path.insert(0, os.path.join(root, "tests", "lumivex", "src", "passports", "data"))

import common  # noqa: E402
import passportnetworkoracle as oracle  # noqa: E402

TAG = "LVXPASP1"
SIDE = 80
K = np.float32(0.003921569)
SEED = 20261228
EPOCHS = 24
BATCH = 64
THRESHOLD = 0.4
TURNS = (0, 90, 180, 270)
TOLERANCE = 1e-4


# --- Quadrangles -------------------------------------------------------------------------------


def page_frame(truth):
    """The spread's two pages, each as its own corners (TL, TR, BR, BL of the page) in picture
    coordinates: page 0 is the left page of the spread's own frame."""
    document = truth["documents"][0]
    shift = document["orientation"] // 90
    return [np.array([p[(j + shift) % 4] for j in range(4)], np.float64) for p in document["pages"]]


def spread_point(pages, u, v):
    """The point at (u, v) of the spread's own frame, u in 0 .. 2 across both pages (page 0 left),
    v in 0 .. 1 down, bilinear within each page (and beyond it by extension)."""
    page = pages[0] if u < 1 else pages[1]
    s = u if u < 1 else u - 1
    tl, tr, br, bl = page
    top = tl + (tr - tl) * s
    bottom = bl + (br - bl) * s
    return top + (bottom - top) * v


def quad(pages, uv):
    """Picture corners of the (u, v) quadrangle (TL, TR, BR, BL of its own)."""
    return np.array([spread_point(pages, u, v) for u, v in uv])


def box(u0, v0, u1, v1):
    return [(u0, v0), (u1, v0), (u1, v1), (u0, v1)]


def polygon_area(corners):
    x, y = corners[:, 0], corners[:, 1]
    return 0.5 * abs(np.dot(x, np.roll(y, -1)) - np.dot(y, np.roll(x, -1)))


def convex_overlap(a, b):
    """Area of the intersection of two convex quadrangles (Sutherland-Hodgman)."""
    def clip(subject, p, q):
        out = []
        for i in range(len(subject)):
            c, d = subject[i], subject[(i + 1) % len(subject)]
            cin = (q[0] - p[0]) * (c[1] - p[1]) - (q[1] - p[1]) * (c[0] - p[0]) >= 0
            din = (q[0] - p[0]) * (d[1] - p[1]) - (q[1] - p[1]) * (d[0] - p[0]) >= 0
            if cin:
                out.append(c)
            if cin != din:
                e = d - c
                f = q - p
                denominator = f[0] * e[1] - f[1] * e[0]
                if denominator != 0:
                    t = (f[0] * (c[1] - p[1]) - f[1] * (c[0] - p[0])) / -denominator
                    out.append(c + e * t)
        return out

    def ccw(poly):
        return poly if np.cross(poly[1] - poly[0], poly[2] - poly[1]) > 0 else poly[::-1]

    a, b = ccw(np.asarray(a)), ccw(np.asarray(b))
    result = list(a)
    for i in range(len(b)):
        if not result:
            return 0.0
        result = clip(result, b[i], b[(i + 1) % len(b)])
    return polygon_area(np.array(result)) if len(result) >= 3 else 0.0


def sane(corners, width, height):
    """A convex quadrangle of some size, not too far outside the frame."""
    if polygon_area(corners) < 400:
        return False
    signs = [np.cross(corners[(i + 1) % 4] - corners[i], corners[(i + 2) % 4] - corners[(i + 1) % 4]) for i in range(4)]
    if not (all(s > 0 for s in signs) or all(s < 0 for s in signs)):
        return False
    margin = 0.25 * max(width, height)
    return bool(np.all(corners[:, 0] > -margin) and np.all(corners[:, 0] < width + margin) and
                np.all(corners[:, 1] > -margin) and np.all(corners[:, 1] < height + margin))


def page_quadrangles(rng, truth, page):
    """(kind, positive, own corners) of one page's crops."""
    pages = page_frame(truth)
    width, height = truth["width"], truth["height"]
    u0 = float(page)
    found = [("true", True, pages[page].copy())]
    for _ in range(2):
        jitter = rng.uniform(-0.015, 0.015, (4, 2))
        found.append(("jittered", True, quad(pages, [(u0 + u + du, v + dv) for (u, v), (du, dv)
                                                     in zip(box(0, 0, 1, 1), jitter)])))
    size = rng.uniform(0.15, 0.4)
    angle = rng.uniform(0, 2 * np.pi)
    du, dv = size * np.cos(angle), size * np.sin(angle)
    found.append(("shifted", False, quad(pages, box(u0 + du, dv, u0 + 1 + du, 1 + dv))))
    sx, sy = (rng.uniform(0.55, 0.8) if rng.random() < 0.5 else rng.uniform(1.2, 1.5) for _ in range(2))
    found.append(("scaled", False, quad(pages, box(u0 + 0.5 - sx / 2, 0.5 - sy / 2, u0 + 0.5 + sx / 2, 0.5 + sy / 2))))
    pulled = [(u0 + u, v) for u, v in box(0, 0, 1, 1)]
    for corner in rng.choice(4, int(rng.integers(1, 3)), replace=False):
        size = rng.uniform(0.15, 0.35)
        angle = rng.uniform(0, 2 * np.pi)
        u, v = pulled[corner]
        pulled[corner] = (u + size * np.cos(angle), v + size * np.sin(angle))
    found.append(("corners", False, quad(pages, pulled)))
    if rng.random() < 0.5:
        found.append(("union", False, quad(pages, box(0, 0, 2, 1))))
    else:
        found.append(("fold", False, quad(pages, box(0.5, 0, 1.5, 1))))
    spread = quad(pages, box(0, 0, 2, 1))
    side = np.sqrt(polygon_area(pages[page]))
    for _ in range(40):
        w = side * rng.uniform(0.6, 1.2)
        h = w * rng.uniform(1.2, 1.6)
        cx, cy = rng.uniform(0, width), rng.uniform(0, height)
        turn = rng.uniform(0, np.pi)
        c, s = np.cos(turn), np.sin(turn)
        desk = np.array([[cx + c * x - s * y, cy + s * x + c * y] for x, y in
                         ((-w / 2, -h / 2), (w / 2, -h / 2), (w / 2, h / 2), (-w / 2, h / 2))])
        if sane(desk, width, height) and convex_overlap(desk, spread) < 0.1 * polygon_area(desk):
            found.append(("desk", False, desk))
            break
    return [(kind, positive, corners) for kind, positive, corners in found if sane(corners, width, height)]


def crop_list(folder, seed):
    """Every crop of a folder: (picture, page, kind, positive, turn, own corners)."""
    rng = np.random.default_rng(seed)
    crops = []
    for path, truth in common.pictures(folder):
        for page in (0, 1):
            for kind, positive, corners in page_quadrangles(rng, truth, page):
                crops.append((os.path.abspath(path), page, kind, positive, int(rng.choice(TURNS)), corners))
    return crops


def host_crops(host, crops, cache):
    """The host's 80 x 80 crops (N x 80 x 80 x 3 bytes, blue, green, red) in the order of `crops`."""
    os.makedirs(cache, exist_ok=True)
    pictures = sorted({c[0] for c in crops})
    part_of = {p: i % common.JOBS for i, p in enumerate(pictures)}
    parts = []
    for part in range(common.JOBS):
        listing = os.path.join(cache, f"passport-{part}.list")
        with open(listing, "w") as f:
            for path, _, _, _, turn, corners in crops:
                if part_of[path] != part:
                    f.write("\n")
                    continue
                # The finder's page order: top left, top right, bottom left, bottom right.
                ordered = corners[[0, 1, 3, 2]]
                f.write(f"{path} {turn} " + " ".join(f"{v:.3f}" for v in ordered.reshape(-1)) + "\n")
        parts.append((listing, os.path.join(cache, f"passport-{part}.rows")))

    def make(part):
        listing, rows = part
        if not os.path.exists(rows):
            subprocess.run([host, "passport", rows + ".part", listing], check=True)
            os.replace(rows + ".part", rows)
        return common.read_rows(rows, TAG)

    with ThreadPoolExecutor(common.JOBS) as pool:
        blocks = list(pool.map(make, parts))
    rows = np.concatenate(blocks)
    rows = rows[np.argsort(rows[:, 0], kind="stable")]
    if len(rows) != len(crops) or not np.array_equal(rows[:, 0], np.arange(len(crops))):
        raise ValueError(f"{cache}: {len(rows)} crops for {len(crops)} quadrangles")
    return np.ascontiguousarray(rows[:, 1:]).view(np.uint8).reshape(-1, SIDE, SIDE, 3)


# --- The network -------------------------------------------------------------------------------


class PageNetwork(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.conv = torch.nn.ModuleList([torch.nn.Conv2d(i, o, 3, padding=1) for i, o in ((3, 8), (8, 16), (16, 32))])
        self.hidden = torch.nn.Linear(32 * 10 * 10, 32)
        self.out = torch.nn.Linear(32, 1)

    def logits(self, x):
        for conv in self.conv:
            x = torch.nn.functional.max_pool2d(torch.relu(conv(x)), 2, 2)
        return self.out(torch.relu(self.hidden(torch.flatten(x, 1)))).squeeze(1)

    def forward(self, x):
        return torch.sigmoid(self.logits(x))


def network_input(crops):
    """The image filler's mapping, in single precision, as N x 3 x 80 x 80 (channels blue, green,
    red as in memory)."""
    b = crops.astype(np.float32)
    x = b * K + b * K - np.float32(1)
    return torch.from_numpy(np.ascontiguousarray(x.transpose(0, 3, 1, 2)))


def vary(x, generator):
    """Each crop's contrast scaled and its level moved: the page's print and the desk's texture
    differ from design to design, so the network should judge the page's outline, not its ink."""
    n = len(x)
    gain = torch.exp(torch.empty(n, 1, 1, 1).uniform_(np.log(0.5), np.log(3.0), generator=generator))
    shift = torch.empty(n, 3, 1, 1).uniform_(-0.1, 0.1, generator=generator)
    return torch.clamp(x * gain + shift, -1.0, 1.0)


def outputs(net, x):
    net.eval()
    with torch.no_grad():
        return torch.cat([net(x[i:i + 512]) for i in range(0, len(x), 512)]).numpy().astype(np.float64)


def weighted_loss(net, x, target, weight):
    net.eval()
    with torch.no_grad():
        total = 0.0
        for i in range(0, len(x), 512):
            z = net.logits(x[i:i + 512])
            total += float(torch.nn.functional.binary_cross_entropy_with_logits(
                z, target[i:i + 512], weight[i:i + 512], reduction="sum"))
    return total / float(weight.sum())


def train_network(seed, x, positive, vx, vpositive):
    torch.manual_seed(seed)
    generator = torch.Generator().manual_seed(seed)
    rng = np.random.default_rng(seed)
    net = PageNetwork()
    optimiser = torch.optim.Adam(net.parameters(), lr=1e-3)
    schedule = torch.optim.lr_scheduler.StepLR(optimiser, step_size=8, gamma=0.3)

    def targets(pos):
        # Output 0 for a true page crop; both classes weigh the same in all.
        weight = np.where(pos, 0.5 / max(1, pos.sum()), 0.5 / max(1, (~pos).sum())) * len(pos)
        return torch.from_numpy((~pos).astype(np.float32)), torch.from_numpy(weight.astype(np.float32))

    target, weight = targets(positive)
    vtarget, vweight = targets(vpositive)
    best, best_state, history = None, None, []
    for epoch in range(EPOCHS):
        net.train()
        order = torch.from_numpy(rng.permutation(len(x)))
        for i in range(0, len(x), BATCH):
            index = order[i:i + BATCH]
            optimiser.zero_grad()
            loss = torch.nn.functional.binary_cross_entropy_with_logits(net.logits(vary(x[index], generator)),
                                                                        target[index], weight[index])
            loss.backward()
            optimiser.step()
        schedule.step()
        validation = weighted_loss(net, vx, vtarget, vweight)
        history.append(round(validation, 6))
        print(f"  epoch {epoch + 1}: validation loss {validation:.4f}", flush=True)
        if best is None or validation < best[0]:
            best = (validation, epoch + 1)
            best_state = {k: v.clone() for k, v in net.state_dict().items()}
    net.load_state_dict(best_state)
    return net, {"epoch": best[1], "validation_loss": round(best[0], 6), "history": history}


# --- Export ------------------------------------------------------------------------------------


def classifier_form(net):
    """The classifier's archive form (docs/nevrix.md) of a trained network."""
    def array(t):
        return t.detach().numpy().astype(np.float32)

    layers = [oracle.layer(oracle.SOURCE, "image", [], oracle.source_params(SIDE, SIDE, 3, "ImageSourceBlobFiller"))]
    for i, conv in enumerate(net.conv):
        last = len(layers) - 1
        # PyTorch's [f][c][ky][kx] to the layer's [f][ky][kx][c].
        weights = array(conv.weight).transpose(0, 2, 3, 1)
        layers.append(oracle.layer(oracle.CONVOLUTION, f"conv{i + 1}", [last],
                                   oracle.convolution_params(weights, array(conv.bias), 1, 1)))
        layers.append(oracle.layer(oracle.RELU, f"relu{i + 1}", [last + 1]))
        layers.append(oracle.layer(oracle.MAX_POOLING, f"pool{i + 1}", [last + 2], oracle.pooling_params(2, 2)))
    # PyTorch flattens (channel, y, x); the layer reads (y, x, channel).
    hidden = array(net.hidden.weight).reshape(32, 32, 10, 10).transpose(0, 2, 3, 1).reshape(32, -1)
    last = len(layers) - 1
    layers.append(oracle.layer(oracle.FULLY_CONNECTED, "hidden", [last], oracle.dense_params(hidden, array(net.hidden.bias))))
    layers.append(oracle.layer(oracle.RELU, "relu4", [last + 1]))
    layers.append(oracle.layer(oracle.FULLY_CONNECTED, "out", [last + 2],
                               oracle.dense_params(array(net.out.weight), array(net.out.bias))))
    layers.append(oracle.layer(oracle.SIGMOID, "sigmoid", [last + 3]))
    layers.append(oracle.layer(oracle.SINK, "score", [last + 4]))
    # Classifier version, wrapper version, network version, the layers, the class index (unread).
    return (oracle.small(0) + oracle.small(0) + oracle.small(0) + oracle.int32(len(layers)) + b"".join(layers) +
            oracle.int32(-1))


def library_outputs(host, model, crops_rows, cache):
    """Both networks' outputs through the library for the crops of row file `crops_rows`."""
    shared = os.path.join(cache, "shared")
    os.makedirs(os.path.join(shared, "Image.Patterns"), exist_ok=True)
    shutil.copyfile(model, os.path.join(shared, "Image.Patterns", "PassportPages.cnnmodel"))
    scored = os.path.join(cache, "scored.txt")
    subprocess.run([host, "score-passport", shared, crops_rows, scored], check=True)
    values = np.loadtxt(scored, ndmin=2)
    return values[:, 1:]


def write_rows(path, crops):
    """Crops as a row file of the passport command (the line numbers in order)."""
    with open(path, "wb") as f:
        f.write(TAG.encode() + np.int32(1 + SIDE * SIDE * 3 // 4).tobytes())
        for i, crop in enumerate(crops):
            f.write(np.int32(i).tobytes() + np.ascontiguousarray(crop).tobytes())


def write_fixtures(folder, crops, images):
    """The first held-out crop of a few kinds for each page, as PNG (blue, green, red as stored)."""
    os.makedirs(folder, exist_ok=True)
    for page in (0, 1):
        for kind in ("true", "jittered", "shifted", "union", "desk"):
            index = next(i for i, c in enumerate(crops) if c[1] == page and c[2] == kind)
            if not cv2.imwrite(os.path.join(folder, f"page{page + 1}-{kind}.png"), images[index]):
                raise RuntimeError(f"cannot write into {folder}")


# --- Figures -----------------------------------------------------------------------------------


def confusion(output, positive):
    """At the checker's threshold: a crop is kept when its score 1 - output is at least 0.4."""
    kept = (1.0 - output.astype(np.float32)) >= np.float32(THRESHOLD)
    return {"pages_kept": int((kept & positive).sum()), "pages_refused": int((~kept & positive).sum()),
            "wrong_kept": int((kept & ~positive).sum()), "wrong_refused": int((~kept & ~positive).sum())}


def main(argv):
    parser = common.trainer_parser(__doc__)
    parser.add_argument("--fixtures", help="folder for a few held-out crops as PNG (the committed models' test)")
    args = parser.parse_args(argv)
    torch.set_num_threads(1)
    torch.use_deterministic_algorithms(True)

    sets = {}
    for split, seed in (("train", SEED), ("validation", SEED + 1), ("test", SEED + 2)):
        crops = crop_list(os.path.join(args.data, f"{split}-spread"), seed)
        images = host_crops(args.host, crops, os.path.join(args.data, "rows", f"{split}-spread-passport"))
        sets[split] = (crops, images)
        print(f"{split}: {len(crops)} crops of {len({c[0] for c in crops})} spreads", flush=True)

    if args.fixtures:
        write_fixtures(args.fixtures, *sets["test"])
    metrics = {"torch": torch.__version__, "numpy": np.__version__, "seed": SEED, "epochs": EPOCHS, "pages": []}
    forms = []
    for page in (0, 1):
        select = {}
        for split, (crops, images) in sets.items():
            mask = np.array([c[1] == page for c in crops])
            positive = np.array([c[3] for c in crops])[mask]
            select[split] = (images[mask], positive, [c for c, m in zip(crops, mask) if m])
        x, positive, _ = select["train"]
        vx, vpositive, _ = select["validation"]
        print(f"page {page + 1}: {len(x)} train crops ({positive.sum()} true pages)", flush=True)
        net, record = train_network(SEED + 10 * page, network_input(x), positive, network_input(vx), vpositive)
        record.update({"page": page + 1, "train_crops": len(x), "train_pages": int(positive.sum()),
                       "validation_crops": len(vx), "validation_pages": int(vpositive.sum())})
        for split in ("train", "validation", "test"):
            images, pos, chosen = select[split]
            out = outputs(net, network_input(images))
            record[split] = confusion(out, pos)
            kinds = sorted({c[2] for c in chosen})
            record[split + "_by_kind"] = {k: confusion(out[[c[2] == k for c in chosen]], pos[[c[2] == k for c in chosen]])
                                          for k in kinds}
            if split == "validation":
                record["validation_torch"] = out
        forms.append(classifier_form(net))
        metrics["pages"].append(record)

    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    with open(args.out, "wb") as f:
        f.write(b"".join(forms))

    # The exported file through the library against torch on every validation crop, both pages.
    cache = os.path.join(args.data, "rows", "passport-check")
    os.makedirs(cache, exist_ok=True)
    vimages = sets["validation"][1]
    vpage = np.array([c[1] for c in sets["validation"][0]])
    rows = os.path.join(cache, "validation.rows")
    write_rows(rows, vimages)
    library = library_outputs(args.host, args.out, rows, cache)
    difference = 0.0
    for page, record in enumerate(metrics["pages"]):
        torch_out = record.pop("validation_torch")
        difference = max(difference, float(np.abs(library[vpage == page, page] - torch_out).max()))
    metrics["max_difference_from_torch"] = difference
    with open(args.out, "rb") as f:
        data = f.read()
    metrics["bytes"] = len(data)
    metrics["sha256"] = hashlib.sha256(data).hexdigest()
    print(json.dumps(metrics, indent=1))
    if args.metrics:
        with open(args.metrics, "w") as f:
            json.dump(metrics, f, indent=1)
    if not difference <= TOLERANCE:
        print(f"train.py: the library's outputs differ from torch's by {difference}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
