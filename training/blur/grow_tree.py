#!/usr/bin/python3
"""Grows the blur tree's six open slots from the labelled rows and writes the table.

    grow_tree.py WORK_FOLDER TABLE [LEAF_FIXTURE]

The rows (collect_rows.py) of the training pages that the fixed top of TABLE sends into slot s
(both branches of nodes 3, 4 and 5, nodes 13 to 18) grow slot s's subtree; the validation pages
only measure. TABLE keeps its fixed nodes (0 to 12 and 19 to 26, with their comments) line for
line; the slots become the roots of their subtrees, whose nodes follow from 27 on. LEAF_FIXTURE
gets, for every grown leaf, the first validation row (else training row) that reaches it, with the
leaf and class the table gives it. WORK_FOLDER/table-open.txt gets the table with the slots as
they were before training, sharp leaves.

Every test is one value against a constant, the library's forms: F(g, c) >= t, N >= t,
F(g, c) >= t * p or F(g, c) >= t * p^2 (the columns F / p and F / p^2). A value that is not a
number takes the less-than branch (the library's comparison is false), so it is the lowest double
when the splits are sought. A split's constant is the shortest decimal between the two values it
separates. Splits minimise the class-weighted Gini impurity; a leaf takes the class of least cost
(COST below): calling a sharp block blurred is what turns a sharp page into a blurred one, so it
costs most. The growth is deterministic: ties go to the first column, then the lowest constant.
"""
import csv
import re
import sys

import numpy as np

FEATURES = 133
LOWEST = np.finfo(np.float64).min
CLASSES = (0, 2, 3)
# COST[true][said], classes in the order of CLASSES.
COST = np.array([[0.0, 30.0, 30.0],
                 [1.0, 0.0, 0.3],
                 [1.5, 0.5, 0.0]])
MAX_DEPTH = 6
MIN_LEAF_ROWS = 40
MIN_GAIN = 1e-4
SLOT_NODES = (13, 14, 15, 16, 17, 18)
FIRST_GROWN = 27
HEADER = """\
# The blur decision tree: a 256 x 256 block's class from its 137 blur values (the form of a line is
# in blurdecisiontree.h). Classes: 0 sharp, 1 too few measurements, 2 blurred but legible,
# 3 strongly blurred; no leaf is 4.
#
# The top of the tree and the whole subtree under node 6 are fixed (nodes 0 to 12 and 19 to 26).
# Nodes 13 to 18, both branches of nodes 3, 4 and 5, root the subtrees that training/blur/train.sh
# grew from blurred copies of Debian documentation pages (training/blur/NOTES.md); their nodes
# follow from 27 on. "Less than" tests are written as >= with their branches exchanged (nodes 7
# and 8), so a value that is not a number takes the less-than branch.
"""


def read_rows(path, pages):
    """Features F (n x 133), counts N (n x 4), p, minimal count, label index, page line."""
    data = np.loadtxt(path, dtype=np.float64)
    page = data[:, 0].astype(int)
    labels = np.array([CLASSES.index(int(pages[i]["label"])) for i in page])
    return {"F": data[:, 8:8 + FEATURES], "N": data[:, 8 + FEATURES:], "p": data[:, 3],
            "minimal": data[:, 4].astype(int), "label": labels, "page": page, "text": None, "path": path}


# The table: nodes as dicts, {"leaf": class} or {"left", "op", "right", "yes", "no"}; a term is
# (factor, kind, g, c) with kind F, N1..N4, min, max, p, p^2 or 1.
TERM = re.compile(r"\s*(?:([-+0-9.eE]+)\s*(\*)?)?\s*(F\((\d+),(\d+)\)|N[1-4]|min\(N3,N4\)|max\(N3,N4\)|p\^2|p)?\s*$")


def parse_term(text):
    m = TERM.match(text)
    if not m or (m.group(1) is None and m.group(3) is None):
        raise ValueError(f"bad term {text!r}")
    factor = float(m.group(1)) if m.group(1) else 1.0
    value = m.group(3) or "1"
    if value.startswith("F("):
        return (factor, "F", int(m.group(4)), int(m.group(5)))
    return (factor, value, 0, 0)


def parse_table(text):
    nodes = []
    for line in text.splitlines():
        body = line.split("#", 1)[0].strip()
        if not body:
            continue
        index, rest = body.split(":", 1)
        assert int(index) == len(nodes)
        rest = rest.strip()
        if rest.startswith("leaf ") or rest.startswith("open "):
            nodes.append({"leaf": int(rest.split()[1])})
            continue
        test, branches = rest.split("?")
        yes, no = (int(b) for b in branches.split(":"))
        op = ">=" if ">=" in test else ">"
        left, right = test.split(op)
        nodes.append({"left": parse_term(left), "op": op, "right": parse_term(right), "yes": yes, "no": no})
    return nodes


def term_values(term, rows, index):
    factor, kind, g, c = term
    if kind == "F":
        value = rows["F"][index, 7 * g + c]
    elif kind in ("N1", "N2", "N3", "N4"):
        value = rows["N"][index, int(kind[1]) - 1]
    elif kind == "min(N3,N4)":
        value = np.minimum(rows["N"][index, 2], rows["N"][index, 3])
    elif kind == "max(N3,N4)":
        value = np.maximum(rows["N"][index, 2], rows["N"][index, 3])
    elif kind == "p":
        value = rows["p"][index]
    elif kind == "p^2":
        value = rows["p"][index] * rows["p"][index]
    else:
        value = np.ones(len(index))
    return factor * value


def test_holds(node, rows, index):
    """The library's test: false whenever a side is not a number."""
    left = term_values(node["left"], rows, index)
    right = term_values(node["right"], rows, index)
    with np.errstate(invalid="ignore"):
        return left >= right if node["op"] == ">=" else left > right


def walk(nodes, rows, stop=()):
    """The node every row ends at: a leaf, or a node of `stop`; -1 for class 1 by the minimal count."""
    n = len(rows["p"])
    end = np.full(n, -1)
    judged = (rows["N"][:, 0] > rows["minimal"]) | (rows["N"][:, 1] > rows["minimal"])
    pending = [(0, np.flatnonzero(judged))]
    while pending:
        node, index = pending.pop()
        if len(index) == 0:
            continue
        if "leaf" in nodes[node] or node in stop:
            end[index] = node
            continue
        holds = test_holds(nodes[node], rows, index)
        pending.append((nodes[node]["yes"], index[holds]))
        pending.append((nodes[node]["no"], index[~holds]))
    return end


def classes_of(nodes, end):
    return np.array([1 if e < 0 else nodes[e]["leaf"] for e in end])


def shortest_between(low, high):
    """The shortest decimal t with low < t <= high."""
    if not np.isfinite(high):
        return float(np.nextafter(low, np.inf))
    middle = high if low == LOWEST else low + (high - low) / 2
    for digits in range(1, 18):
        for candidate in (middle, high):
            t = float(f"{candidate:.{digits}g}")
            if low < t <= high:
                return t
    return high


class Grower:
    def __init__(self, rows, weights):
        self.rows = rows
        self.weights = weights
        p = rows["p"][:, None]
        with np.errstate(divide="ignore", invalid="ignore"):
            columns = [rows["F"], rows["N"], rows["F"] / p, rows["F"] / (p * p)]
        self.columns = np.nan_to_num(np.hstack(columns), nan=LOWEST, posinf=np.inf, neginf=-np.inf)
        self.kinds = ([("F", j) for j in range(FEATURES)] + [("N", j) for j in range(4)] +
                      [("F/p", j) for j in range(FEATURES)] + [("F/p^2", j) for j in range(FEATURES)])

    def leaf_class(self, index):
        counts = np.bincount(self.rows["label"][index], weights=self.weights[index], minlength=3)
        return CLASSES[int(np.argmin(counts @ COST))]

    def gini(self, counts):
        total = counts.sum(axis=-1)
        with np.errstate(invalid="ignore", divide="ignore"):
            share = counts / total[..., None]
        return total * (1.0 - np.nansum(share * share, axis=-1))

    def best_split(self, index):
        values = self.columns[index]
        order = np.argsort(values, axis=0, kind="stable")
        sorted_values = np.take_along_axis(values, order, axis=0)
        onehot = np.zeros((len(index), 3))
        onehot[np.arange(len(index)), self.rows["label"][index]] = self.weights[index]
        below = np.cumsum(onehot[order], axis=0)[:-1]  # rows 0..k in the less-than side
        total = onehot.sum(axis=0)
        impurity = self.gini(below) + self.gini(total - below)
        k = np.arange(1, len(index))[:, None]
        allowed = (sorted_values[1:] > sorted_values[:-1]) & (k >= MIN_LEAF_ROWS) & (len(index) - k >= MIN_LEAF_ROWS)
        impurity = np.where(allowed, impurity, np.inf)
        flat = int(np.argmin(impurity.T))  # column-major: the first column wins a tie
        column, position = divmod(flat, impurity.shape[0])
        gain = self.gini(total) - impurity[position, column]
        if not np.isfinite(impurity[position, column]) or gain <= MIN_GAIN * total.sum():
            return None
        low = sorted_values[position, column]
        high = sorted_values[position + 1, column]
        return column, shortest_between(low, high)

    def node_for(self, column, threshold):
        kind, j = self.kinds[column]
        if kind == "N":
            left = (1.0, f"N{j + 1}", 0, 0)
        else:
            left = (1.0, "F", j // 7, j % 7)
        right = (threshold, {"F": "1", "N": "1", "F/p": "p", "F/p^2": "p^2"}[kind], 0, 0)
        return {"left": left, "op": ">=", "right": right}

    def grow(self, index, depth):
        """A subtree as nested dicts."""
        leaf = {"leaf": self.leaf_class(index), "rows": len(index)}
        if depth >= MAX_DEPTH or len(index) < 2 * MIN_LEAF_ROWS or len(set(self.rows["label"][index])) < 2:
            return leaf
        split = self.best_split(index)
        if split is None:
            return leaf
        node = self.node_for(*split)
        holds = test_holds(node, self.rows, index)
        if holds.all() or not holds.any():
            return leaf
        node["yes"] = self.grow(index[holds], depth + 1)
        node["no"] = self.grow(index[~holds], depth + 1)
        # Two leaves of one class are one leaf.
        if "leaf" in node["yes"] and "leaf" in node["no"] and node["yes"]["leaf"] == node["no"]["leaf"]:
            return leaf | {"leaf": node["yes"]["leaf"]}
        return node


def format_number(value):
    text = repr(float(value))
    return text[:-2] if text.endswith(".0") else text


def format_term(term):
    factor, kind, g, c = term
    value = f"F({g},{c})" if kind == "F" else kind
    if kind == "1":
        return format_number(factor)
    return value if factor == 1.0 else f"{format_number(factor)} * {value}"


def format_node(index, node):
    if "leaf" in node:
        return f"{index}: leaf {node['leaf']}"
    return f"{index}: {format_term(node['left'])} {node['op']} {format_term(node['right'])} ? {node['yes']} : {node['no']}"


def number_subtrees(subtrees):
    """Flat nodes: each slot's root in its slot's place, the rest from 27 on, in preorder."""
    grown = []

    def place(tree, index):
        lines = {}
        if "leaf" in tree:
            lines[index] = {"leaf": tree["leaf"]}
            return lines
        yes_index = FIRST_GROWN + len(grown)
        grown.append(None)
        no_index = FIRST_GROWN + len(grown)
        grown.append(None)
        lines[index] = {k: tree[k] for k in ("left", "op", "right")} | {"yes": yes_index, "no": no_index}
        lines.update(place(tree["yes"], yes_index))
        lines.update(place(tree["no"], no_index))
        return lines

    nodes = {}
    for slot_node, tree in zip(SLOT_NODES, subtrees):
        nodes.update(place(tree, slot_node))
    return nodes


def write_table(path, fixed_text, grown):
    """The committed table's fixed lines with their comments, the slots grown, new nodes after."""
    out = [HEADER]
    comments = []
    started = False
    for line in fixed_text.splitlines():
        body = line.split("#", 1)[0].strip()
        if not body:
            if started and line.strip().startswith("#"):
                comments.append(line)
            continue
        started = True
        index = int(body.split(":", 1)[0])
        if index >= FIRST_GROWN:
            break
        if index in SLOT_NODES:
            out.append(format_node(index, grown[index]) + "\n")
        else:
            out.extend(c + "\n" for c in comments)
            out.append(line + "\n")
        comments = []
    if not out[1].startswith("\n"):
        out.insert(1, "\n")
    for index in sorted(k for k in grown if k >= FIRST_GROWN):
        out.append(format_node(index, grown[index]) + "\n")
    with open(path, "w") as f:
        f.writelines(out)


def class_weights(rows):
    """Each class weighs the same in total."""
    counts = np.bincount(rows["label"], minlength=3).astype(float)
    return (counts.sum() / (3 * np.maximum(counts, 1)))[rows["label"]]


def main():
    work, table_path = sys.argv[1], sys.argv[2]
    fixture_path = sys.argv[3] if len(sys.argv) > 3 else None
    with open(f"{work}/pages.csv") as f:
        pages = list(csv.DictReader(f))
    train = read_rows(f"{work}/rows-train.txt", pages)
    validation = read_rows(f"{work}/rows-validation.txt", pages)
    with open(table_path) as f:
        committed = f.read()
    fixed = parse_table(committed)[:FIRST_GROWN]
    slots = walk(fixed, train, stop=SLOT_NODES)
    grower = Grower(train, class_weights(train))
    subtrees = []
    for slot_node in SLOT_NODES:
        index = np.flatnonzero(slots == slot_node)
        subtrees.append(grower.grow(index, 0) if len(index) else {"leaf": 0})
        print(f"slot node {slot_node}: {len(index)} training rows", file=sys.stderr)
    grown = number_subtrees(subtrees)
    # The tree as it was before training, for comparison: the slots as sharp leaves.
    write_table(f"{work}/table-open.txt", committed, {node: {"leaf": 0} for node in SLOT_NODES})
    write_table(table_path, committed, grown)
    with open(table_path) as f:
        nodes = parse_table(f.read())
    if fixture_path:
        write_leaf_fixture(fixture_path, nodes, validation, train)


def row_text(path, wanted):
    """The host's row text of the lines `wanted` of the rows file, without the page's line."""
    texts = {}
    with open(path) as f:
        for number, line in enumerate(f):
            if number in wanted:
                texts[number] = line.split(" ", 1)[1].rstrip("\n")
    return texts


def write_leaf_fixture(path, nodes, *row_sets):
    """A row per grown leaf: column, row, p, minimal, leaf, class, slot, values, as the library
    writes rows, with the leaf and class of the grown table (no slot is open any more)."""
    chosen = {}
    for rows in row_sets:
        end = walk(nodes, rows)
        for number, leaf in enumerate(end):
            if leaf >= FIRST_GROWN or leaf in SLOT_NODES:
                chosen.setdefault(int(leaf), (rows, number))
    lines = []
    for leaf in sorted(chosen):
        rows, number = chosen[leaf]
        fields = row_text(rows["path"], {number})[number].split(" ")
        fields[4:7] = [str(leaf), str(nodes[leaf]["leaf"]), "-1"]
        lines.append(" ".join(fields) + "\n")
    with open(path, "w") as f:
        f.writelines(lines)


if __name__ == "__main__":
    main()
