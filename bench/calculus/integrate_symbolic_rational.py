# bench/calculus/integrate_symbolic_rational.py: run by hand; rational functions of x
# with symbolic parameters through zelk's Expression.integrate against
# SymPy's integrate and ratint with the parameters as symbols. Prints the
# time per call and the ratios (SymPy / zelk); a row zelk leaves unevaluated
# is marked "declined" and has no ratio. --quick (what `make bench` runs) takes
# three of the eight random rows, SymPy cut at 5 s.
#
#   .venv/bin/python bench/calculus/integrate_symbolic_rational.py [--quick]
import os
import random
import sys

sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from sympy_integrate import sympy_time  # noqa: E402
from timing import per_call, record  # noqa: E402

import zelk  # noqa: E402

E = zelk.Expression

FIXED = [
    ("1/(x^2 - a^2)", "1/(x^2 - a^2)"),
    ("(b x + 1)/(x + a)^3", "(b*x + 1)/(x + a)^3"),
    ("1/(x^3 - a^2 x)", "1/(x^3 - a^2*x)"),
    ("1/((x + a)(x + b)(x + c))", "1/((x + a)*(x + b)*(x + c))"),
    ("1/(x^2 + a x + b)", "1/(x^2 + a*x + b)"),
]


def random_rows(rng, count=8):
    """Denominators: products of linear and quadratic factors in x with
    parameter or small integer coefficients, degree 2 to 6; numerators of
    lower degree with parameter coefficients."""
    rows = []
    for i in range(count):
        params = ["a", "b"] if i % 2 == 0 else ["a", "b", "c"]
        factors, degree = [], 0
        target = rng.randint(2, 6)
        while degree < target:
            p = rng.choice(params)
            k = rng.choice([-3, -2, -1, 1, 2, 3])
            if target - degree >= 2 and rng.random() < 0.3:
                factors.append(f"(x^2 + {p})")
                degree += 2
            else:
                factors.append(f"(x + ({k})*{p})" if rng.random() < 0.7 else f"(x + ({k}))")
                degree += 1
        num = " + ".join(f"({rng.randint(-5, 5)})*{rng.choice(params)}*x^{j}" for j in range(rng.randint(0, degree - 1) + 1))
        rows.append((f"random deg {degree}, {len(params)} params", f"({num})/({'*'.join(factors)})"))
    return rows


# A SymPy call still running after this many seconds is stopped; its time
# counts as this bound, so the ratio printed is a lower bound (marked ">").
SYMPY_LIMIT = 20


def peer_time(mode, text, limit):
    """Seconds per SymPy call, or (limit, True) when it runs too long."""
    t, _ = sympy_time(mode, text, limit)
    return (float(limit), True) if t is None else (t, False)


def main():
    quick = "--quick" in sys.argv
    limit = 5 if quick else SYMPY_LIMIT
    rows = FIXED + random_rows(random.Random(20261213))[: 3 if quick else None]
    print(f"{'row':34} {'zelk':>10} {'integrate':>11} {'ratint':>11} {'x integ':>9} {'x ratint':>9}")
    ratios = []
    for label, text in rows:
        e = E(text)
        done = "Integral" not in str(e.integrate("x"))
        tz = per_call(lambda: e.integrate("x"))
        ti, ti_cut = peer_time("integrate", text, limit)
        tr, tr_cut = peer_time("ratint", text, limit)
        if done:
            ratios.append(min(ti, tr) / tz)
            for peer, t, cut in (("sympy integrate", ti, ti_cut), ("sympy ratint", tr, tr_cut)):
                if not cut:
                    record(label, "", tz, peer, t)
            tail = f"{'>' if ti_cut else ' '}{ti / tz:7.0f}x {'>' if tr_cut else ' '}{tr / tz:7.0f}x"
        else:
            tail = "   declined"
        print(f"{label:34} {tz * 1e3:9.3f}ms {ti * 1e3:10.1f}ms {tr * 1e3:10.1f}ms {tail}", flush=True)
    if ratios:
        print(f"solved {len(ratios)} of {len(rows)}; smallest ratio against the faster SymPy call: {min(ratios):.0f}x")


if __name__ == "__main__":
    main()
