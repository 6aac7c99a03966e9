# bench/expr/tensor.py: run by hand; prints times of tensor canonicalisation and
# Young projection with ratios against SymPy (whose canon_bp runs
# tensor_can.canonicalize) measured in the same run; asserts answers, never times.
#
#   .venv/bin/python bench/expr/tensor.py
import os
import random
import sys

from sympy.tensor.tensor import TensorHead, TensorIndexType, TensorSymmetry, tensor_indices

import zelk
sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
import timing

L = TensorIndexType("L", dummy_name="L")


def row(name, tz, ts=None):
    peer = f"sympy {ts*1e3:10.3f} ms x{ts/tz:8.1f}" if ts is not None else ""
    if ts is not None:
        timing.record(name, "", tz, "sympy", ts)
    print(f"{name:36} zelk {tz*1e3:9.3f} ms  {peer}", flush=True)


def sympy_term(factors, sym):
    """factors: list of (name, [index ids]); an id seen twice is contracted
    (upper at its first occurrence, lower at its second)."""
    ids = sorted({i for _, idx in factors for i in idx})
    syms = dict(zip(ids, tensor_indices(" ".join(f"i{i}" for i in ids) + (" " if len(ids) == 1 else ""), L)))
    heads, seen, out = {}, set(), None
    for name, idx in factors:
        if name not in heads:
            s = TensorSymmetry.fully_symmetric(len(idx)) if sym else TensorSymmetry.no_symmetry(len(idx))
            heads[name] = TensorHead(name, [L] * len(idx), s)
        args = []
        for i in idx:
            args.append(-syms[i] if i in seen else syms[i])
            seen.add(i)
        t = heads[name](*args)
        out = t if out is None else out * t
    return out


def zelk_text(factors):
    return "*".join(f"{n}({', '.join(f'i{i}' for i in idx)})" for n, idx in factors)


def compare(name, factors, sym, peer=True):
    specs = {n: "symmetric" if sym else "none" for n, _ in factors}
    text = zelk_text(factors)
    zelk.canonicalize_tensors(text, specs)
    tz = timing.per_call(lambda: zelk.canonicalize_tensors(text, specs))
    ts = None
    if peer:
        e = sympy_term(factors, sym)
        ts = timing.per_call(lambda: e.canon_bp(), max_calls=20)
    row(name, tz, ts)
    return tz


def ring(n):
    return [("S", [i, (i + 1) % n]) for i in range(n)]


def network(n, rng):
    slots = list(range(3 * n))
    rng.shuffle(slots)
    label = [0] * (3 * n)
    k = 0
    for j in range(0, 3 * n - 1, 2):
        label[slots[j]] = label[slots[j + 1]] = k
        k += 1
    if (3 * n) % 2:
        label[slots[-1]] = k
    return [("ABC"[f % 3], label[3 * f:3 * f + 3]) for f in range(n)]


for n in range(2, 13):
    compare(f"ring S symmetric n={n}", ring(n), True)
rng = random.Random(2026)
for n in range(4, 11):
    compare(f"rank-3 network n={n}", network(n, rng), False)
compare("ten S(b, b)", [("S", [i, i]) for i in range(10)], True)

for tab in ([4], [3, 2], [2, 2, 2], [7]):
    k = sum(tab)
    text = "T(" + ", ".join(f"a{i}" for i in range(k)) + ")"
    row(f"young_project {tab}", timing.per_call(lambda: zelk.young_project(text, tab), max_calls=50))

# Ours alone, to show how the time grows.
for n in (12, 24, 36, 48):
    compare(f"ring alone n={n}", ring(n), True, peer=False)
    compare(f"network alone n={n}", network(n, rng), False, peer=False)
