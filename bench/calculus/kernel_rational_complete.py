# bench/calculus/kernel_rational_complete.py: run by hand; the complete rational
# integrator of the kernel-substitution stage against SymPy's integrate on the
# same rational functions of t, and one 8-point numeric derivative check
# against the same five-point check done with SymPy's evalf. Prints the time
# per call and the ratio (SymPy / zelk). Needs the C++ program of the same
# name (configure with -DZELK_BENCH=ON).
#
#   .venv/bin/python bench/calculus/kernel_rational_complete.py [program]
# (the program defaults to the one `make build` builds; see bench/built.py)
import os
import random
import subprocess
import sys

sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
import sympy  # noqa: E402
from built import program  # noqa: E402
from timing import per_call, record  # noqa: E402

t = sympy.Symbol("t")
SEED = 20261213
POINTS = [0.3, 0.7, 1.15, 1.9, -0.4, -1.3, 2.6, 0.05]


def mixed_rows(rng):
    """Five degree-8 denominators of linear and irreducible quadratic factors."""
    rows = []
    for k, nlin in enumerate((2, 4, 6, 2, 4)):
        roots = rng.sample(range(-6, 7), nlin - 1)
        roots.append(roots[0])  # one repeated linear factor
        factors = [f"(t - ({r}))" for r in roots]
        quads = set()
        while len(quads) < (8 - nlin) // 2:
            a = rng.randint(-3, 3)
            quads.add((a, a * a // 4 + rng.randint(1, 5)))
        factors += [f"(t^2 + ({a})*t + ({b}))" for a, b in sorted(quads)]
        num = " + ".join(f"({rng.randint(-5, 5)})*t^{i}" for i in range(8))
        rows.append((f"degree 8 mixed #{k + 1}", f"({num})/({'*'.join(factors)})"))
    return rows


def rows():
    out = [
        ("1/(t^4+1)", "1/(t^4 + 1)"),
        ("t^3/(t^2+1)", "t^3/(t^2 + 1)"),
        ("1/(t^4-5t^2+4)", "1/(t^4 - 5*t^2 + 4)"),
        ("1/(t^2+1)^2", "1/(t^2 + 1)^2"),
    ]
    return out + mixed_rows(random.Random(SEED))


def sympy_expr(text):
    return sympy.sympify(text.replace("^", "**"), locals={"t": t})


def run(exe, *args):
    out = subprocess.run([exe, *args], capture_output=True, text=True, check=True).stdout.splitlines()
    seconds, verdict = out[0].split()
    return float(seconds), verdict, out[1]


def checked(f, text):
    """Our antiderivative, read by SymPy, differentiates to f at a point."""
    F = sympy_expr(text)
    err = (sympy.diff(F, t) - f).subs(t, sympy.Rational(37, 100)).evalf()
    return abs(complex(err)) < 1e-8


def sympy_verify(f, F):
    h = 1e-4
    for x0 in POINTS:
        v = f.evalf(subs={t: x0})
        ys = [F.evalf(subs={t: x0 + d * h}) for d in (-2, -1, 1, 2)]
        d = (ys[0] - 8 * ys[1] + 8 * ys[2] - ys[3]) / (12 * h)
        if abs(d - v) > 1e-4 * max(abs(v), 1):
            return False
    return True


def main():
    exe = sys.argv[1] if len(sys.argv) > 1 else program("kernel_rational_complete")
    print(f"{'row':24} {'zelk':>11} {'sympy':>11} {'ratio':>8}")
    quartic = None
    for label, text in rows():
        f = sympy_expr(text)
        tz, verdict, result = run(exe, "rational", text)
        assert verdict == "ok" and checked(f, result), (label, result)  # a fast wrong answer is no result
        if quartic is None:
            quartic = (text, result)
        ts = per_call(lambda: sympy.integrate(f, t), min_time=0.5, max_calls=3)
        record(label, "", tz, "sympy", ts)
        print(f"{label:24} {tz * 1e3:9.4f}ms {ts * 1e3:9.1f}ms {ts / tz:7.0f}x")

    f_text, F_text = quartic
    tz, verdict, _ = run(exe, "verify", f_text, F_text)
    f, F = sympy_expr(f_text), sympy_expr(F_text)
    assert verdict == "ok" and sympy_verify(f, F)
    ts = per_call(lambda: sympy_verify(f, F), min_time=0.5, max_calls=3)
    record("verify, 8 points", "", tz, "sympy", ts)
    print(f"{'verify, 8 points':24} {tz * 1e3:9.4f}ms {ts * 1e3:9.1f}ms {ts / tz:7.0f}x")


if __name__ == "__main__":
    main()
