"""Picture synthesis for the generator: tables, poses, light and camera defects.

Every function draws its randomness from the numpy Generator it is given, so an image is a pure
function of its seed.
"""

import math

import cv2
import numpy as np

BACKGROUNDS = ("wood", "cloth", "stone", "dark", "coloured", "white")


def smooth_noise(rng, height, width, cell):
    """Value noise: random values on a coarse grid, bicubically enlarged (float32, about 0..1)."""
    gh = max(2, height // cell + 2)
    gw = max(2, width // cell + 2)
    grid = rng.random((gh, gw), dtype=np.float32)
    big = cv2.resize(grid, (gw * cell, gh * cell), interpolation=cv2.INTER_CUBIC)
    return big[:height, :width]


def fractal_noise(rng, height, width, base_cell, octaves=4):
    total = np.zeros((height, width), np.float32)
    amplitude, weight = 1.0, 0.0
    cell = base_cell
    for _ in range(octaves):
        total += amplitude * smooth_noise(rng, height, width, max(2, cell))
        weight += amplitude
        amplitude *= 0.5
        cell //= 2
    return total / weight


def background(rng, kind, height, width, paper_level):
    """An RGB table surface (float32 0..255) of the given kind."""
    y, x = np.mgrid[0:height, 0:width].astype(np.float32)
    if kind == "wood":
        base = np.array([rng.uniform(110, 190), rng.uniform(70, 125), rng.uniform(35, 80)], np.float32)
        angle = rng.uniform(0, math.pi)
        along = x * math.cos(angle) + y * math.sin(angle)
        across = -x * math.sin(angle) + y * math.cos(angle)
        warp = fractal_noise(rng, height, width, max(8, width // 6)) * rng.uniform(20, 60)
        grain = np.sin((across + warp) * rng.uniform(0.05, 0.25)) * 0.5 + 0.5
        streak = fractal_noise(rng, height, width, 16, 3)
        shade = 0.75 + 0.2 * grain + 0.15 * streak + 0.0 * along
        surface = shade[..., None] * base
    elif kind == "cloth":
        base = rng.uniform(40, 220, 3).astype(np.float32)
        period = rng.uniform(3, 9)
        weave = (np.sin(x * 2 * math.pi / period) * np.sin(y * 2 * math.pi / period)) * 0.5 + 0.5
        folds = fractal_noise(rng, height, width, max(16, width // 4), 3)
        shade = 0.7 + 0.15 * weave + 0.3 * folds
        surface = shade[..., None] * base
    elif kind == "stone":
        level = rng.uniform(90, 200)
        tint = rng.uniform(0.9, 1.1, 3).astype(np.float32)
        speckle = fractal_noise(rng, height, width, max(8, width // 8), 5)
        fine = rng.random((height, width), dtype=np.float32)
        shade = 0.6 + 0.5 * speckle + 0.15 * fine
        surface = (shade * level)[..., None] * tint
    elif kind == "dark":
        level = rng.uniform(10, 60)
        tint = rng.uniform(0.8, 1.2, 3).astype(np.float32)
        shade = 0.8 + 0.4 * fractal_noise(rng, height, width, max(8, width // 5), 3)
        surface = (shade * level)[..., None] * tint
    elif kind == "coloured":
        hue = rng.uniform(0, 180)
        hsv = np.uint8([[[hue, rng.uniform(120, 255), rng.uniform(90, 230)]]])
        base = cv2.cvtColor(hsv, cv2.COLOR_HSV2RGB)[0, 0].astype(np.float32)
        shade = 0.85 + 0.3 * fractal_noise(rng, height, width, max(8, width // 4), 3)
        surface = shade[..., None] * base
    elif kind == "white":
        # White on white: the table within 15 levels of the paper.
        level = paper_level + rng.uniform(-15, 15)
        tint = rng.uniform(0.98, 1.02, 3).astype(np.float32)
        shade = 1.0 + 0.03 * (fractal_noise(rng, height, width, max(8, width // 4), 3) - 0.5)
        surface = (shade * level)[..., None] * tint
    else:
        raise ValueError(kind)
    return np.clip(surface, 0, 255).astype(np.float32)


def paper(rng, rgb):
    """The page's paper: a slight tint and level; returns (float32 rgb, paper level)."""
    level = rng.uniform(225, 252)
    tint = rng.uniform(0.97, 1.02, 3).astype(np.float32)
    page = rgb.astype(np.float32) * (level / 255.0) * tint
    return np.clip(page, 0, 255), level


def place_quad(rng, page_w, page_h, frame_w, frame_h, fraction, tilt_deg, perspective, allow_outside):
    """Corners (TL, TR, BR, BL of the page itself) of a page of the given size placed in the frame.

    `fraction` is the page's longer side over the frame's matching extent; the pose turns it by
    `tilt_deg` and moves each corner by up to `perspective` of the page's size.
    """
    aspect = page_w / page_h
    for _ in range(100):
        # Fit the turned page's bounding box into the frame, then scale by the fraction.
        angle = math.radians(tilt_deg)
        c, s = abs(math.cos(angle)), abs(math.sin(angle))
        unit_w, unit_h = aspect * c + s, aspect * s + c
        scale = fraction * min(frame_w / unit_w, frame_h / unit_h)
        w, h = aspect * scale, scale
        local = np.array([[-w / 2, -h / 2], [w / 2, -h / 2], [w / 2, h / 2], [-w / 2, h / 2]], np.float64)
        local += rng.uniform(-perspective, perspective, (4, 2)) * np.array([w, h])
        rot = np.array([[math.cos(angle), -math.sin(angle)], [math.sin(angle), math.cos(angle)]])
        turned = local @ rot.T
        lo, hi = turned.min(axis=0), turned.max(axis=0)
        if allow_outside:
            margin = 0.25 * np.array([hi[0] - lo[0], hi[1] - lo[1]])
            cx = rng.uniform(-lo[0] - margin[0], frame_w - hi[0] + margin[0])
            cy = rng.uniform(-lo[1] - margin[1], frame_h - hi[1] + margin[1])
        else:
            if hi[0] - lo[0] > frame_w - 2 or hi[1] - lo[1] > frame_h - 2:
                fraction *= 0.97
                continue
            cx = rng.uniform(-lo[0] + 1, frame_w - hi[0] - 1)
            cy = rng.uniform(-lo[1] + 1, frame_h - hi[1] - 1)
        return turned + np.array([cx, cy])
    raise RuntimeError("cannot place the page")


def composite(canvas, layer_rgb, corners, alpha_scale=1.0):
    """Warps `layer_rgb` (float32) onto `canvas` (float32, in place) with its corners at `corners`.

    Returns the homography from layer pixels to canvas pixels."""
    h, w = layer_rgb.shape[:2]
    source = np.float32([[0, 0], [w, 0], [w, h], [0, h]])
    homography = cv2.getPerspectiveTransform(source, np.float32(corners))
    size = (canvas.shape[1], canvas.shape[0])
    warped = cv2.warpPerspective(layer_rgb, homography, size, flags=cv2.INTER_LINEAR,
                                 borderMode=cv2.BORDER_CONSTANT, borderValue=0)
    # The mask is drawn at 4× and reduced so that the page's edge is antialiased.
    mask = np.zeros((canvas.shape[0] * 4, canvas.shape[1] * 4), np.uint8)
    cv2.fillPoly(mask, [np.int32(np.round(np.float64(corners) * 4 - 1.5))], 255, lineType=cv2.LINE_8)
    mask = cv2.resize(mask, size, interpolation=cv2.INTER_AREA).astype(np.float32)[..., None] / 255.0
    mask *= alpha_scale
    canvas *= 1.0 - mask
    canvas += warped * mask
    return homography


def transform_points(homography, points):
    pts = np.float64(points).reshape(-1, 1, 2)
    return cv2.perspectiveTransform(pts, np.float64(homography)).reshape(-1, 2)


def transform_boxes(homography, boxes):
    """Page boxes as quadrangles in the picture (TL, TR, BR, BL)."""
    quads = []
    for x0, y0, x1, y1 in boxes:
        quad = transform_points(homography, [[x0, y0], [x1, y0], [x1, y1], [x0, y1]])
        quads.append([[round(float(px), 2), round(float(py), 2)] for px, py in quad])
    return quads


def shadow(rng, canvas):
    """A soft shadow (a hand or a phone) over part of the picture; returns its strength."""
    h, w = canvas.shape[:2]
    strength = rng.uniform(0.45, 0.85)
    angle = rng.uniform(0, 2 * math.pi)
    offset = rng.uniform(-0.3, 0.5) * math.hypot(w, h) / 2
    y, x = np.mgrid[0:h, 0:w].astype(np.float32)
    distance = (x - w / 2) * math.cos(angle) + (y - h / 2) * math.sin(angle) - offset
    softness = rng.uniform(0.01, 0.08) * max(w, h)
    inside = 1.0 / (1.0 + np.exp(np.clip(-distance / softness, -50, 50)))
    canvas *= (1.0 - (1.0 - strength) * inside)[..., None]
    return round(float(strength), 4)


def lighting(rng, canvas):
    h, w = canvas.shape[:2]
    y, x = np.mgrid[0:h, 0:w].astype(np.float32)
    gx, gy = rng.uniform(-0.25, 0.25, 2)
    gain = 1.0 + gx * (x / w - 0.5) + gy * (y / h - 0.5)
    canvas *= gain[..., None]


def colour_cast(rng, canvas):
    cast = rng.uniform(0.9, 1.1, 3).astype(np.float32)
    canvas *= cast
    return [round(float(v), 4) for v in cast]


def glare(rng, canvas):
    """A bright elliptic reflection; returns its ellipse (centre, axes, angle in degrees)."""
    h, w = canvas.shape[:2]
    cx, cy = rng.uniform(0.2, 0.8) * w, rng.uniform(0.2, 0.8) * h
    ax, ay = rng.uniform(0.04, 0.18) * w, rng.uniform(0.03, 0.12) * h
    angle = rng.uniform(0, 180)
    layer = np.zeros((h, w), np.float32)
    cv2.ellipse(layer, (int(cx), int(cy)), (int(ax), int(ay)), angle, 0, 360, 1.0, -1)
    layer = cv2.GaussianBlur(layer, (0, 0), max(ax, ay) * 0.25)
    canvas += layer[..., None] * rng.uniform(120, 255)
    return {"centre": [round(cx, 1), round(cy, 1)], "axes": [round(ax, 1), round(ay, 1)], "angle": round(angle, 1)}


def blur(rng, canvas, sigma_range, motion_share):
    """Gaussian or motion blur; returns a record of it (or None when nothing was done)."""
    if rng.random() < motion_share:
        length = int(rng.uniform(3, 2 * sigma_range[1] + 4))
        angle = rng.uniform(0, 180)
        kernel = np.zeros((length, length), np.float32)
        kernel[length // 2, :] = 1.0
        turn = cv2.getRotationMatrix2D(((length - 1) / 2, (length - 1) / 2), angle, 1.0)
        kernel = cv2.warpAffine(kernel, turn, (length, length))
        kernel /= max(kernel.sum(), 1e-6)
        canvas[...] = cv2.filter2D(canvas, -1, kernel)
        return {"type": "motion", "length": length, "angle": round(angle, 1)}
    sigma = rng.uniform(*sigma_range)
    if sigma < 0.3:
        return None
    canvas[...] = cv2.GaussianBlur(canvas, (0, 0), sigma)
    return {"type": "gaussian", "sigma": round(float(sigma), 3)}


def noise(rng, canvas, sigma_range):
    sigma = rng.uniform(*sigma_range)
    canvas += rng.normal(0.0, sigma, canvas.shape).astype(np.float32)
    return round(float(sigma), 3)


def to_uint8(canvas):
    return np.clip(np.round(canvas), 0, 255).astype(np.uint8)


def jpeg_roundtrip_quality(rng, low, high):
    return int(rng.integers(low, high + 1))


# --- synthetic content of our own: receipts and passport-like booklet pages ---

_WORDS = ("BREAD", "MILK", "APPLES", "COFFEE", "TEA", "RICE", "PASTA", "SOAP", "PAPER", "PENS", "TAPE",
          "CHEESE", "WATER", "JUICE", "ONIONS", "BEANS", "SUGAR", "SALT", "OIL", "BATTERY", "LAMP", "GLUE")
_FONTS = (cv2.FONT_HERSHEY_SIMPLEX, cv2.FONT_HERSHEY_PLAIN, cv2.FONT_HERSHEY_DUPLEX, cv2.FONT_HERSHEY_COMPLEX)


def receipt(rng, width):
    """A till receipt of our own making: RGB uint8 and its text-line boxes."""
    lines = int(rng.integers(12, 45))
    scale = width / 380.0
    line_h = int(round(rng.uniform(20, 28) * scale))
    height = int(line_h * (lines + 6))
    level = rng.uniform(235, 252)
    image = np.full((height, width, 3), level, np.float32)
    image *= rng.uniform(0.97, 1.02, 3).astype(np.float32)
    image = np.clip(image, 0, 255).astype(np.uint8)
    ink = tuple(int(v) for v in rng.uniform(10, 90, 3))
    font = _FONTS[int(rng.integers(len(_FONTS)))]
    font_scale = 0.5 * scale * line_h / (22 * scale)
    boxes = []
    y = line_h * 2
    total = 0.0

    def put(text, x, yy):
        (tw, th), base = cv2.getTextSize(text, font, font_scale, 1)
        cv2.putText(image, text, (int(x), int(yy)), font, font_scale, ink, 1, cv2.LINE_AA)
        boxes.append((int(x), int(yy - th), int(x + tw), int(yy + base)))
        return tw

    header = "SHOP %03d" % int(rng.integers(1000))
    (tw, _), _ = cv2.getTextSize(header, font, font_scale * 1.3, 2)
    cv2.putText(image, header, (int((width - tw) / 2), int(y)), font, font_scale * 1.3, ink, 2, cv2.LINE_AA)
    boxes.append((int((width - tw) / 2), int(y - line_h * 0.8), int((width + tw) / 2), int(y + 3)))
    y += line_h * 1.5
    for _ in range(lines - 4):
        name = _WORDS[int(rng.integers(len(_WORDS)))]
        price = float(rng.integers(10, 5000)) / 100.0
        total += price
        put(name, width * 0.08, y)
        text = "%.2f" % price
        (tw, _), _ = cv2.getTextSize(text, font, font_scale, 1)
        put(text, width * 0.92 - tw, y)
        y += line_h
    cv2.line(image, (int(width * 0.06), int(y - line_h * 0.5)), (int(width * 0.94), int(y - line_h * 0.5)), ink, 1)
    y += line_h * 0.5
    put("TOTAL", width * 0.08, y)
    text = "%.2f" % total
    (tw, _), _ = cv2.getTextSize(text, font, font_scale, 1)
    put(text, width * 0.92 - tw, y)
    return image, boxes


_MRZ_LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"


def booklet_page(rng, width, height, data_page):
    """A page of a passport-like booklet of our own design (guilloche, fields, a 'SPECIMEN' mark;
    the data page carries a photo box and two machine-readable-zone-like lines of random
    letters). Nothing in it copies a real identity document."""
    y, x = np.mgrid[0:height, 0:width].astype(np.float32)
    base = cv2.cvtColor(np.uint8([[[rng.uniform(0, 180), rng.uniform(20, 70), rng.uniform(220, 250)]]]),
                        cv2.COLOR_HSV2RGB)[0, 0].astype(np.float32)
    pattern = np.zeros((height, width), np.float32)
    for _ in range(3):
        f1, f2 = rng.uniform(0.01, 0.05, 2)
        pattern += np.sin(x * f1 + 3 * np.sin(y * f2)) * np.cos(y * f1 * 0.7)
    image = base * (1.0 - 0.04 * (pattern[..., None] / 3 + 1))
    image = np.clip(image, 0, 255).astype(np.uint8)
    ink = tuple(int(v) for v in rng.uniform(20, 80, 3))
    boxes = []
    font = cv2.FONT_HERSHEY_SIMPLEX
    s = width / 600.0

    def put(text, px, py, fs, thick=1):
        (tw, th), base_line = cv2.getTextSize(text, font, fs, thick)
        cv2.putText(image, text, (int(px), int(py)), font, fs, ink, thick, cv2.LINE_AA)
        boxes.append((int(px), int(py - th), int(px + tw), int(py + base_line)))

    put("SPECIMEN BOOKLET", width * 0.08, height * 0.09, 0.8 * s, 2)
    if data_page:
        photo = (int(width * 0.06), int(height * 0.16), int(width * 0.34), int(height * 0.62))
        shade = np.linspace(140, 200, photo[3] - photo[1], dtype=np.float32)[:, None, None]
        image[photo[1]:photo[3], photo[0]:photo[2]] = np.clip(shade * np.ones((1, photo[2] - photo[0], 3)), 0,
                                                              255).astype(np.uint8)
        cv2.rectangle(image, photo[:2], photo[2:], ink, 1)
        fields = ("TYPE", "CODE", "NAME", "GIVEN", "BORN", "PLACE", "ISSUED", "EXPIRES")
        fy = height * 0.2
        for label in fields:
            put(label, width * 0.4, fy, 0.4 * s)
            value = "".join(_MRZ_LETTERS[int(i)] for i in rng.integers(0, 26, int(rng.integers(4, 12))))
            put(value, width * 0.4, fy + 22 * s, 0.55 * s)
            fy += height * 0.055 * 1.0 + 10 * s
        for row in range(2):
            text = "".join(_MRZ_LETTERS[int(i)] if rng.random() < 0.7 else "<" for i in
                           rng.integers(0, 36, 30))
            put(text, width * 0.05, height * (0.86 + 0.07 * row), 0.75 * s, 2)
    else:
        for row in range(int(rng.integers(3, 9))):
            py = height * (0.2 + 0.08 * row)
            put("VISA %02d  %s" % (row, "".join(_MRZ_LETTERS[int(i)] for i in rng.integers(0, 26, 8))),
                width * 0.1, py, 0.5 * s)
        cx, cy = int(width * rng.uniform(0.3, 0.7)), int(height * rng.uniform(0.5, 0.8))
        cv2.circle(image, (cx, cy), int(width * 0.12), ink, 2, cv2.LINE_AA)
        put("ENTRY", cx - 30 * s, cy + 5 * s, 0.5 * s)
    return image, boxes


# Binding threads of sewn booklets: reds and pinks most often, then white, blue, gray and black.
THREADS = (("red", (196, 32, 44), 0.30), ("dark red", (140, 22, 34), 0.10), ("pink", (232, 112, 150), 0.20),
           ("white", (246, 245, 240), 0.10), ("blue", (42, 64, 160), 0.10), ("gray", (128, 128, 132), 0.10),
           ("black", (28, 28, 32), 0.10))


def stitching(rng, spread, fold_x):
    """Draws the thread that sews a booklet along its fold (float32 RGB layer, in place).

    Short dashes (the stitches seen from inside) or a continuous thread, slightly wavy, of a
    varied width and contrast. Returns the truth's record: colour and kind."""
    height, width = spread.shape[:2]
    names = [t[0] for t in THREADS]
    weights = np.array([t[2] for t in THREADS], np.float64)
    choice = int(rng.choice(len(THREADS), p=weights / weights.sum()))
    colour = np.clip(np.array(THREADS[choice][1], np.float32) + rng.uniform(-14, 14, 3).astype(np.float32), 0, 255)
    kind = "dashes" if rng.random() < 0.6 else "thread"
    thread_w = rng.uniform(1.2, 4.0)
    opacity = rng.uniform(0.55, 1.0)
    y = np.arange(height, dtype=np.float32)
    wave = (rng.uniform(0.2, 1.5) * np.sin(2 * math.pi * y / rng.uniform(0.2, 0.8) / height + rng.uniform(0, 2 * math.pi))
            + rng.uniform(-0.6, 0.6) * (y / height - 0.5))
    centre = fold_x + rng.uniform(-1.5, 1.5) + wave
    margin = rng.uniform(0.02, 0.1) * height if kind == "dashes" else rng.uniform(0.0, 0.04) * height
    along = np.clip(np.minimum(y + 0.5 - margin, height - margin - y - 0.5) + 0.5, 0, 1)
    if kind == "dashes":
        period = rng.uniform(0.05, 0.11) * height
        dash = period * rng.uniform(0.55, 0.8)
        phase = (y - margin) % period
        along *= np.clip(np.minimum(phase + 0.5, dash - phase + 0.5), 0, 1)
    x0 = max(0, int(fold_x - thread_w - 6))
    x1 = min(width, int(fold_x + thread_w + 7))
    x = np.arange(x0, x1, dtype=np.float32)
    across = np.clip(thread_w / 2 + 0.5 - np.abs(x[None, :] + 0.5 - centre[:, None]), 0, 1)
    alpha = (opacity * across * along[:, None])[:, :, None]
    band = spread[:, x0:x1]
    band *= 1 - alpha
    band += alpha * colour
    return {"colour": names[choice], "rgb": [round(float(c)) for c in colour], "kind": kind,
            "width": round(float(thread_w), 2)}
