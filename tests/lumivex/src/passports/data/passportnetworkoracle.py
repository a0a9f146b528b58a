#!/usr/bin/python3
"""Writes the oracle fixture of the passport page classifier's tests.

A small network with random weights (two convolutions, ReLU, max pooling, a dense layer and a
sigmoid) is written in the classifier's archive form, exactly as docs/nevrix.md describes it, to
passportnetworkoracle.cnnclassifier; five random colour crops and the network's outputs on them,
computed here with numpy in double precision, go to passportnetworkoracle.txt. The C++ test reads
the archive through the classifier and must agree within 1e-5.

Run from anywhere with the Debian python: /usr/bin/python3 passportnetworkoracle.py (writes beside itself). Needs python3-numpy.
"""
import os
import struct

import numpy as np

HEIGHT, WIDTH = 12, 10
CROPS = 5
CLASS_INDEX = 7
# The input mapping of the image filler: byte b becomes b * K + b * K - 1 in single precision.
K = np.float32(0.003921569)

# --- The archive form --------------------------------------------------------------------------


def small(value):
    """A small value: LEB128 of the 32-bit pattern."""
    bits = value & 0xFFFFFFFF
    out = bytearray()
    while bits >= 0x80:
        out.append((bits & 0x7F) | 0x80)
        bits >>= 7
    out.append(bits)
    return bytes(out)


def string(text):
    """A string: its UTF-16 unit count as a small value, then the units, little-endian."""
    units = text.encode("utf-16-le")
    return small(len(units) // 2) + units


def int32(value):
    return struct.pack("<i", value)


def floats(array):
    return np.asarray(array, dtype="<f4").tobytes()


def layer(kind, name, inputs, params=b""):
    out = small(kind) + string(name) + small(len(inputs))
    for index in inputs:
        out += small(index)
    return out + params


SOURCE, SINK, CONVOLUTION, RELU, MAX_POOLING, FULLY_CONNECTED, SIGMOID = 1, 2, 3, 4, 5, 6, 7


def source_params(height, width, channels, filler):
    dims = [1, 1, 1, height, width, 1, channels]
    # The filler as a polymorphic object: 1, its registered name, its (empty) form.
    return b"".join(int32(d) for d in dims) + small(1) + string(filler)


def convolution_params(weights, bias, stride, padding):
    filters, fh, fw, channels = weights.shape
    head = [filters, fh, fw, stride, stride, padding, padding, channels]
    return b"".join(int32(v) for v in head) + floats(weights.reshape(-1)) + floats(bias)


def pooling_params(size, stride):
    return b"".join(int32(v) for v in (size, size, stride, stride))


def dense_params(weights, bias):
    outputs, inputs = weights.shape
    return int32(outputs) + int32(inputs) + floats(weights.reshape(-1)) + floats(bias)


# --- The network in numpy ----------------------------------------------------------------------


def convolve(x, weights, bias, stride, padding):
    """x: height x width x channels; weights: filters x fh x fw x channels."""
    filters, fh, fw, _ = weights.shape
    padded = np.pad(x, ((padding, padding), (padding, padding), (0, 0)))
    out_h = (padded.shape[0] - fh) // stride + 1
    out_w = (padded.shape[1] - fw) // stride + 1
    out = np.empty((out_h, out_w, filters))
    w = weights.astype(np.float64)
    for oy in range(out_h):
        for ox in range(out_w):
            window = padded[oy * stride : oy * stride + fh, ox * stride : ox * stride + fw, :]
            out[oy, ox, :] = np.tensordot(w, window, axes=([1, 2, 3], [0, 1, 2])) + bias
    return out


def max_pool(x, size, stride):
    out_h = (x.shape[0] - size) // stride + 1
    out_w = (x.shape[1] - size) // stride + 1
    out = np.empty((out_h, out_w, x.shape[2]))
    for oy in range(out_h):
        for ox in range(out_w):
            out[oy, ox, :] = x[oy * stride : oy * stride + size, ox * stride : ox * stride + size, :].max(axis=(0, 1))
    return out


def main():
    rng = np.random.default_rng(20261228)
    conv1_w = rng.uniform(-0.5, 0.5, (4, 3, 3, 3)).astype(np.float32)
    conv1_b = rng.uniform(-0.1, 0.1, 4).astype(np.float32)
    conv2_w = rng.uniform(-0.4, 0.4, (6, 3, 3, 4)).astype(np.float32)
    conv2_b = rng.uniform(-0.1, 0.1, 6).astype(np.float32)
    # 12 x 10 -> conv 1 (padding 1) 12 x 10 x 4 -> pool 6 x 5 x 4 -> conv 2 (stride 2, padding 1)
    # 3 x 3 x 6 -> dense over the 54 values in blob order (rows, pixels, channels).
    dense_w = rng.uniform(-0.3, 0.3, (1, 54)).astype(np.float32)
    dense_b = rng.uniform(-0.1, 0.1, 1).astype(np.float32)

    layers = [
        layer(SOURCE, "image", [], source_params(HEIGHT, WIDTH, 3, "ImageSourceBlobFiller")),
        layer(CONVOLUTION, "conv1", [0], convolution_params(conv1_w, conv1_b, 1, 1)),
        layer(RELU, "relu1", [1]),
        layer(MAX_POOLING, "pool1", [2], pooling_params(2, 2)),
        layer(CONVOLUTION, "conv2", [3], convolution_params(conv2_w, conv2_b, 2, 1)),
        layer(RELU, "relu2", [4]),
        layer(FULLY_CONNECTED, "dense", [5], dense_params(dense_w, dense_b)),
        layer(SIGMOID, "sigmoid", [6]),
        layer(SINK, "score", [7]),
    ]
    # Classifier version, wrapper version, network version, the layers, the class index.
    archive = small(0) + small(0) + small(0) + int32(len(layers)) + b"".join(layers) + int32(CLASS_INDEX)

    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "passportnetworkoracle.cnnclassifier"), "wb") as out:
        out.write(archive)

    lines = [
        "# Written by passportnetworkoracle.py: one crop a line, height, width, its bytes in hex",
        "# (rows from the top, blue, green, red per pixel) and the network's output in double.",
    ]
    for _ in range(CROPS):
        crop = rng.integers(0, 256, (HEIGHT, WIDTH, 3), dtype=np.uint8)
        b = crop.astype(np.float32)
        x = (b * K + b * K - np.float32(1)).astype(np.float64)
        h = np.maximum(convolve(x, conv1_w, conv1_b, 1, 1), 0.0)
        h = max_pool(h, 2, 2)
        h = np.maximum(convolve(h, conv2_w, conv2_b, 2, 1), 0.0)
        z = float(dense_w.astype(np.float64)[0] @ h.reshape(-1) + dense_b[0])
        output = 1.0 / (1.0 + np.exp(-z))
        lines.append(f"{HEIGHT} {WIDTH} {crop.tobytes().hex()} {output:.12f}")
    with open(os.path.join(here, "passportnetworkoracle.txt"), "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
