"""Every algorithm choice over Q answers the benchmark systems of
bench/groebner/groebner_q.py, with one and the same basis: each call in a process of
the benchmark program, at one thread, under a time limit (a generous one:
the slowest, F5 on the quadrics in six variables, takes 20-40 s)."""
import os
import subprocess
import sys

import pytest

pytestmark = pytest.mark.slow

SYSTEMS = ["katsura-5", "katsura-6", "cyclic-6", "eco-7", "noon-5", "quadrics-4v4d", "quadrics-5v1d",
           "quadrics-6v1d", "katsura-4+lin"]


@pytest.mark.parametrize("name", SYSTEMS)
def test_every_choice_answers_with_one_basis(name, bench_program):
    exe = bench_program("groebner_q")
    sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "bench", "groebner"))
    import groebner_q

    n, polys = next((n, p) for s, n, p in groebner_q.road_systems() if s == name)
    bases = {}
    for algorithm in ("auto", "f4", "f5", "buchberger"):
        out = subprocess.run([exe], input=groebner_q.encode(name, n, polys, f"{algorithm} 1 1"), check=True,
                             capture_output=True, text=True, timeout=120).stdout
        lines = iter(out.splitlines())
        next(lines)  # name, engine, threads, seconds
        bases[algorithm] = groebner_q.parse_ours(lines)
    assert all(b == bases["f4"] for b in bases.values()), [a for a, b in bases.items() if b != bases["f4"]]
