# bench/calculus/ode_corpus.py: run by hand; dsolve over the development corpus of
# tests/python/data/ode_corpus.tsv against SymPy's dsolve in the same run.
# Every row we solve is timed; the peer's time counts where it returns a
# closed answer too (no unevaluated Integral). Prints each ratio, then the
# median and the slowest. tests/python/test_ode_corpus.py checks the answers.
# --quick (what `make bench` runs) takes every third row, SymPy cut at 10 s.
#
#   make bench-deps && .venv/bin/python bench/calculus/ode_corpus.py [--quick]
import os
import signal
import statistics
import sys

import sympy
from sympy.core.cache import clear_cache

import zelk
sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from timing import per_call, record  # noqa: E402

x = sympy.Symbol("x")
f = sympy.Function("y")
DATA = os.path.join(os.path.dirname(__file__), "..", "..", "tests", "python", "data", "ode_corpus.tsv")


def rows():
    with open(DATA) as table:
        for line in table:
            if line.startswith("#") or not line.strip():
                continue
            kind, cls, equation, _, status = line.rstrip("\n").split("\t")
            if kind == "ode" and status == "solved":
                yield cls, equation


# SymPy's dsolve takes minutes on some rows (it solves the cubic of an
# implicit answer): past this it counts as not solving.
PEER_LIMIT = 20


class TooLong(Exception):
    pass


def peer_once(ode):
    clear_cache()
    return sympy.dsolve(ode, f(x))


def peer_first(ode, limit):
    """The first call, stopped after `limit` seconds."""
    def stop(*_):
        raise TooLong()
    old = signal.signal(signal.SIGALRM, stop)
    signal.alarm(limit)
    try:
        return peer_once(ode)
    finally:
        signal.alarm(0)
        signal.signal(signal.SIGALRM, old)


if __name__ == "__main__":
    quick = "--quick" in sys.argv
    limit = 10 if quick else PEER_LIMIT
    ratios = []
    print(f"{'class':13} {'equation':66} {'zelk':>10} {'sympy':>10} {'ratio':>9}")
    for cls, text in list(rows())[::3] if quick else rows():
        e = zelk.Expression(text)
        ode = sympy.sympify(text.replace("^", "**"), locals={"y": f})
        tz = per_call(lambda: zelk.dsolve(e, "y", "x"))
        try:
            answer = peer_first(ode, limit)
        except TooLong:
            print(f"{cls:13} {text:66} {tz*1e3:7.3f} ms   SymPy takes over {limit} s")
            continue
        except Exception as error:  # the peer fails: no ratio
            print(f"{cls:13} {text:66} {tz*1e3:7.3f} ms   SymPy fails ({type(error).__name__})")
            continue
        answers = answer if isinstance(answer, list) else [answer]
        if any(a.has(sympy.Integral) for a in answers):
            print(f"{cls:13} {text:66} {tz*1e3:7.3f} ms   SymPy leaves an integral")
            continue
        tp = per_call(lambda: peer_once(ode), max_calls=1)
        ratios.append(tp / tz)
        record(f"dsolve {text}", cls, tz, "sympy", tp)
        print(f"{cls:13} {text:66} {tz*1e3:7.3f} ms {tp*1e3:7.1f} ms x{tp/tz:8.0f}")
        sys.stdout.flush()
    print(f"dsolve on the corpus where both solve ({len(ratios)} equations), SymPy time / ours: "
          f"median x{statistics.median(ratios):.0f}, slowest x{min(ratios):.0f}")
