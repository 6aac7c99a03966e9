# bench/calculus/integrate_risch.py: run by hand; integrands over towers of
# logarithms and exponentials with zelk's Expression.integrate against
# SymPy's risch_integrate and integrate. Prints the time per call and the
# ratios (SymPy / zelk); "-" where SymPy's Risch integrator gives up.
#
#   .venv/bin/python bench/calculus/integrate_risch.py
import contextlib
import os
import sys

sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
import sympy  # noqa: E402
from sympy.integrals.risch import NonElementaryIntegral, risch_integrate  # noqa: E402
from timing import per_call, record  # noqa: E402

import zelk  # noqa: E402

E = zelk.Expression
x = sympy.Symbol("x")


def rows():
    out = [(f"x^{k}*exp(2x)", f"x^{k}*exp(2*x)") for k in (1, 5, 10, 20)]
    out += [(f"log(x)^{k}", f"log(x)^{k}") for k in (2, 6, 12)]
    out += [(f"x^{m}*log(x)^{k}", f"x^{m}*log(x)^{k}") for m, k in ((1, 2), (3, 4), (5, 8))]
    out += [
        ("exp(x)*exp(2x)*x^3", "exp(x)*exp(2*x)*x^3"),
        ("exp(x)*(x*log(x)+1)/x", "exp(x)*(x*log(x) + 1)/x"),
        ("(x*log(x)+1)/x", "(x*log(x) + 1)/x"),
    ]
    return out


@contextlib.contextmanager
def quiet_stderr():
    """The Risch stage's diagnostic line goes to fd 2: kept out of the table."""
    sys.stderr.flush()
    saved = os.dup(2)
    null = os.open(os.devnull, os.O_WRONLY)
    os.dup2(null, 2)
    try:
        yield
    finally:
        os.dup2(saved, 2)
        os.close(null)
        os.close(saved)


def sympy_risch(f):
    try:
        r = risch_integrate(f, x)
    except NotImplementedError:
        return None
    return None if isinstance(r, NonElementaryIntegral) or r.has(sympy.Integral) else r


def main():
    print(f"{'row':26} {'zelk':>10} {'risch_int':>10} {'integrate':>10} {'x risch':>9} {'x integ':>9}")
    worst = None
    for label, text in rows():
        e = E(text)
        f = sympy.sympify(text.replace("^", "**"), locals={"x": x})
        with quiet_stderr():
            done = "Integral" not in str(e.integrate("x"))
            tz = per_call(lambda: e.integrate("x"))
        solved = sympy_risch(f) is not None
        tr = per_call(lambda: sympy_risch(f), min_time=0.5, max_calls=3)
        ti = per_call(lambda: sympy.integrate(f, x), min_time=0.5, max_calls=3)
        rr = f"{tr / tz:8.0f}x" if solved else f"{'-':>9}"
        if solved:
            worst = tr / tz if worst is None else min(worst, tr / tz)
            record(label, "", tz, "sympy risch_integrate", tr)
        record(label, "", tz, "sympy integrate", ti)
        print(f"{label:26} {tz * 1e3:9.3f}ms {tr * 1e3:9.1f}ms {ti * 1e3:9.1f}ms {rr} {ti / tz:8.0f}x"
              + ("" if done else "  (incomplete: an Integral remains)"))
    if worst is not None:
        print(f"smallest ratio against risch_integrate on the rows it solves: {worst:.0f}x (goal 20x)")


if __name__ == "__main__":
    main()
