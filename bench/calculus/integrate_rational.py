# bench/calculus/integrate_rational.py: run by hand; rational functions over Q with
# zelk's Expression.integrate against SymPy's ratint and integrate, and the
# conversion to a rational function and back against SymPy's cancel.
# Prints the time per call and the ratios (SymPy / zelk). --quick (what
# `make bench` runs) stops the linear-factor rows at 6 factors: SymPy takes
# tens of seconds a call at 8 and minutes from 10.
#
#   .venv/bin/python bench/calculus/integrate_rational.py [--quick]
import os
import random
import subprocess
import sys

sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
import sympy  # noqa: E402
from sympy.integrals.rationaltools import ratint  # noqa: E402
from built import program  # noqa: E402
from timing import per_call, record  # noqa: E402

import zelk  # noqa: E402

E = zelk.Expression
x = sympy.Symbol("x")


def linear_factor_rows(rng):
    rows = []
    for k in (4, 6) if "--quick" in sys.argv else (4, 6, 8, 10, 12):
        roots = rng.sample(range(-9, 10), k)
        den = "*".join(f"(x - ({r}))" for r in roots)
        num = " + ".join(f"({rng.randint(-9, 9)})*x^{i}" for i in range(k))
        rows.append((f"{k} linear factors", f"({num})/({den})"))
    return rows


def rows():
    rng = random.Random(20261212)
    out = linear_factor_rows(rng)
    out += [(f"1/(x^2+1)^{k}", f"1/(x^2 + 1)^{k}") for k in (2, 5, 10)]
    out += [
        ("quadratic, large coefficients", "(123456789*x + 987654321)/(1000003*x^2 + 7777777*x + 99999989)"),
        ("quadratic, irrational log", "(31415926*x + 27182818)/(4*x^2 - 12345678901)"),
        ("(x^7+3x+1)/(x^3-x)^4", "(x^7 + 3*x + 1)/(x^3 - x)^4"),
        ("cubic, three real roots", "1/(x^3 - 3*x + 1)"),
        ("quartic over Q(sqrt(5)): 1/(x^5+1)", "1/(x^5 + 1)"),
        ("biquadratic over Q(sqrt(8))", "(x^3 + 1)/(x^4 - 2*x^2 - 1)"),
    ]
    return out


def main():
    print(f"{'row':34} {'zelk':>10} {'ratint':>10} {'integrate':>10} {'x ratint':>9} {'x integ':>9}")
    for label, text in rows():
        e = E(text)
        f = sympy.sympify(text.replace("^", "**"), locals={"x": x})
        done = "Integral" not in str(e.integrate("x"))
        tz = per_call(lambda: e.integrate("x"))
        tr = per_call(lambda: ratint(f, x), min_time=0.5, max_calls=3)
        ti = per_call(lambda: sympy.integrate(f, x), min_time=0.5, max_calls=3)
        record(label, "", tz, "sympy ratint", tr)
        record(label, "", tz, "sympy integrate", ti)
        print(f"{label:34} {tz * 1e3:9.3f}ms {tr * 1e3:9.1f}ms {ti * 1e3:9.1f}ms {tr / tz:8.0f}x {ti / tz:8.0f}x"
              + ("" if done else "  (incomplete: an Integral remains)"))

    # Conversion row: the C++ program bench/calculus/integrate_rational.cpp
    # (bench/built.py finds it) times the round trip atom -> rational function -> atom.
    text = "(x + 1)^500*(x - 1)^-300"
    try:
        exe = program("integrate_rational")
    except SystemExit as missing:
        print(f"conversion row skipped: {missing}")
        return
    tz, how = subprocess.run([exe, text], capture_output=True, text=True, check=True).stdout.split()
    tz = float(tz)
    f = sympy.sympify(text.replace("^", "**"), locals={"x": x})
    tc = per_call(lambda: sympy.cancel(f), min_time=0.5, max_calls=3)
    record("conversion", "", tz, "sympy cancel", tc)
    print(f"conversion row: {text} to a rational function and back ({how}) vs SymPy cancel")
    print(f"{'conversion':34} {tz * 1e3:9.3f}ms {tc * 1e3:9.1f}ms {'cancel':>10} {tc / tz:8.0f}x")

if __name__ == "__main__":
    main()
