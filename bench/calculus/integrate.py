# bench/calculus/integrate.py: run by hand; integrates each integrand of the families
# below (a first-course table: textbook families and their neighbours) with
# zelk (rules on and off) and with SymPy (integrate and manualintegrate),
# each in its own child process with a 30 s timeout, and prints the best of
# three timings per call, whether the answer is complete (no Integral left,
# derivative equal to the integrand at 7 points on both sides of 0, complex
# where the answer is) and the ratios, then the count each closes and the
# median and slowest time per integral. --quick (what `make bench` runs) takes
# every tenth integrand, zelk with its rules and SymPy's integrate only, and
# gives SymPy 10 s (each mode of a row costs a child interpreter).
#
#   .venv/bin/python bench/calculus/integrate.py [--quick] [substring ...]
import json
import os
import statistics
import subprocess
import sys

sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from timing import record

TIMEOUT = 30.0

POLY_10K = " + ".join(f"{k}*x^{k}" for k in range(1, 10001))

INTEGRANDS = [
    # polynomials
    "x^3 + 2*x^2 - x + 5", "(2*x + 1)^5", "x^10 + x^7/3 - 4*x", "(x^2 + 2*x + 1)^3", "poly 10^4 terms",
    # rational functions with linear and quadratic factors
    "1/(x + 1)", "1/(x^2 + 1)", "1/(x^2 - 1)", "x/(x^2 + 1)", "1/((x + 1)*(x + 2))", "(x^2 + 1)/(x^3 + x)",
    "1/(x^3 + 1)", "1/(x^4 + 1)", "(3*x + 2)/(x^2 + 2*x + 5)", "1/(x + 1)^3", "1/(x^2 + 2*x + 1)",
    "1/((x + 1)*(x^2 + 1))",
    # rational functions whose logarithmic part does not split over Q
    "1/(x^4 - 1)", "x/(x^4 + 1)", "x^2/(x^4 + 1)", "1/(x^6 + 1)", "(x^2 + 1)/(x^4 + x^2 + 1)",
    "x^3/(x^4 + x^2 + 1)", "1/((x^4 + 1)*(x - 2)^2)",
    # exp/log towers
    "exp(2*x)", "x*exp(x)", "x^2*exp(3*x)", "log(x)", "x*log(x)", "log(x)^2", "exp(x)/(1 + exp(x))",
    "1/(x*log(x))", "exp(exp(x))*exp(x)", "log(x)/x", "x^3*log(x)",
    # by parts with dv = dx, constant bases
    "log(x + 1)", "log(3*x)", "log(x^2 + 1)", "2^x", "x*2^x", "3^(2*x + 1)",
    # substitution u = g(x)
    "2*x*cos(x^2 + 1)", "cos(x)*exp(sin(x))", "x*exp(x^2)", "exp(x)*sin(exp(x))", "x^3*cos(x^4 + 1)",
    "sin(sqrt(x))/sqrt(x)", "(2*x + 1)/(x^2 + x + 3)^3",
    # powers and roots of linear and quadratic forms
    "sqrt(2*x + 1)", "(3*x - 2)^(3/2)", "1/sqrt(x + 4)", "sqrt(x^2 + 1)", "1/sqrt(1 - x^2)",
    "x/sqrt(x^2 + 4)", "(5*x + 1)^(-7)", "1/(x*sqrt(x^2 - 1))", "sqrt(x^2 - 9)", "1/sqrt(x^2 - 4)",
    "1/(x^2*sqrt(x^2 + 1))",
    # inverse trigonometric forms
    "atan(x)", "asin(x)", "x*atan(x)", "1/(1 + 4*x^2)", "acos(2*x)",
    # trigonometric and hyperbolic
    "sin(3*x + 1)", "cos(x)^2", "sin(x)*cos(x)", "sin(x)^3", "tan(x)", "sec(x)^2", "x*sin(x)", "x^2*cos(x)",
    "sin(x)*csc(x)", "cos(x)*tan(x)", "sin(2*x)*cos(3*x)", "tanh(x)", "cosh(2*x)", "log(x^2)",
    # exponentials times sines and cosines
    "exp(x)*sin(x)", "exp(x)*cos(x)", "exp(2*x)*sin(3*x)", "x*exp(x)*sin(x)", "exp(x)*sin(x)^2",
    "sin(2*x)*exp(x)", "cos(3*x + 1)*exp(2*x)", "sin(x)*cos(2*x)*exp(x)", "exp(x)*cos(x)^3", "exp(x)*sin(x)^8",
    "exp(-x)*cos(x/2)", "x^2*exp(-x)*sin(2*x)", "exp(x)*sin(x + 1)*cos(x/2)",
    # products of sines and cosines with different frequencies, powers
    "sin(x)*cos(2*x)", "sin(2*x)*sin(5*x)", "cos(x/2)*cos(3*x/2)", "sin(x)*sin(2*x)*sin(3*x)",
    "sin(x)^2*cos(3*x)", "sin(x)^3*cos(x)^2", "sin(x)^4", "cos(2*x + 1)^3", "sin(x)^2",
    # sines and cosines times polynomials
    "x^2*cos(2*x)", "x*sin(x)^2", "(x + 1)*cos(3*x - 1)", "x^3*sin(x)", "x*sin(x)*cos(2*x)", "x*cos(x)^3",
    "x*sin(x)^30", "x^4*sin(x)^15",
    # rational functions of sine and cosine
    "1/(2 + cos(x))", "1/(3 + 2*sin(x))", "cos(x)/(2 + sin(x))", "1/(2 + cos(x))^2", "sec(x)", "tan(x)^3",
    "sin(x)/(1 + cos(x)^2)", "1/(1 + sin(x)^2)",
    # hyperbolic functions
    "sinh(x)", "cosh(x)^2", "x*sinh(x)", "sinh(x)*cosh(x)", "tanh(x)^2", "exp(x)*cosh(x)", "1/cosh(x)",
    "sinh(2*x)*cosh(3*x)",
]

MODES = ["zelk", "zelk rules=False", "sympy", "sympy manual"]

CHILD = r'''
import json, re, sys, time
import mpmath
sys.path.insert(0, sys.argv[2])
import sympy
from timing import per_call
mode, text = sys.argv[1], sys.stdin.read()
x = sympy.Symbol("x")

def top_terms(s):
    # The parser recurses once per term of a long sum: split at top-level " + ".
    out, depth, start = [], 0, 0
    for i, c in enumerate(s):
        depth += (c == "(") - (c == ")")
        if depth == 0 and s.startswith(" + ", i):
            out.append(s[start:i])
            start = i + 3
    out.append(s[start:])
    return out

def as_sympy(s):
    return sympy.Add(*[sympy.sympify(t.replace("^", "**"), locals={"x": x}) for t in top_terms(s)])

mpmath.mp.dps = 60
NAMES = {k: getattr(mpmath, k) for k in ("exp", "log", "sin", "cos", "tan", "atan", "asin", "acos", "sqrt",
                                         "sinh", "cosh", "tanh", "asinh", "acosh", "atanh", "sec", "csc",
                                         "cot", "coth")}

def evaluator(s):
    # Printed text evaluated term by term in 60 digits (numbers exact as mpf).
    terms = [compile(re.sub(r"(?<![\w.])(\d+)", r"mpf(\1)", t.replace("^", "**")), "<t>", "eval")
             for t in top_terms(s)]
    def value(at):
        env = dict(NAMES, mpf=mpmath.mpf, x=mpmath.mpf(at))
        return mpmath.fsum(eval(c, env) for c in terms)
    return value

def complete(antiderivative, integrand):
    # No Integral left, and the central difference of the antiderivative
    # equals the integrand at 5 points.
    try:
        h = mpmath.mpf(10) ** -20
        for at in ("-2.7", "-0.43", "0.31", "0.57", "0.83", "1.37", "2.11"):
            a = mpmath.mpf(at)
            d = (antiderivative(a + h) - antiderivative(a - h)) / (2 * h)
            want = integrand(a)
            if abs(d - want) > mpmath.mpf(10) ** -12 * max(1, abs(want)):
                return False
        return True
    except Exception:
        return False

integrand = evaluator(text)
if mode.startswith("zelk"):
    import zelk
    e = zelk.Expression(text)
    rules = mode == "zelk"
    box = []
    t = min(per_call(lambda: box.append(e.integrate("x", rules)), min_time=0.1, max_calls=100) for _ in range(3))
    out = str(box[-1])
    ok = "Integral" not in out and complete(evaluator(out), integrand)
else:
    from sympy.core.cache import clear_cache
    from sympy.integrals.manualintegrate import manualintegrate
    f = as_sympy(text)
    fn = (lambda: manualintegrate(f, x)) if mode == "sympy manual" else (lambda: sympy.integrate(f, x))
    best, spent, box = None, 0.0, []
    while len(box) < 3:
        clear_cache()
        t0 = time.perf_counter()
        box.append(fn())
        dt = time.perf_counter() - t0
        spent += dt
        best = dt if best is None else min(best, dt)
    t = best
    r = box[-1]
    ok = not r.has(sympy.Integral) and complete(sympy.lambdify(x, r, "mpmath"), integrand)
print(json.dumps({"time": t, "complete": ok}))
'''


def run(mode, text, timeout=TIMEOUT):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))  # bench/, for timing
    try:
        proc = subprocess.run([sys.executable, "-c", CHILD, mode, here], input=text, capture_output=True, text=True,
                              env=env, timeout=timeout)
    except subprocess.TimeoutExpired:
        return {"time": None, "complete": False, "note": "timeout"}
    if proc.returncode != 0:
        return {"time": None, "complete": False, "note": "error: " + proc.stderr.strip().splitlines()[-1][:60]}
    return json.loads(proc.stdout.strip().splitlines()[-1])


def fmt(r):
    if r["time"] is None:
        return f"{r.get('note', '-'):>16}"
    return f"{r['time'] * 1e3:10.3f} ms {'ok' if r['complete'] else '--'}"


def main():
    wanted = [a for a in sys.argv[1:] if a != "--quick"]
    names = [n for n in INTEGRANDS if not wanted or any(w in n for w in wanted)]
    quick = "--quick" in sys.argv
    modes, timeout = (["zelk", "sympy"], 10.0) if quick else (MODES, TIMEOUT)
    if quick:
        names = names[::10]
    print(f"{'integrand':32} " + " ".join(f"{m:>16}" for m in modes) + "   sympy/zelk")
    ratios, solved, times = [], {m: 0 for m in modes}, {m: [] for m in modes}
    for name in names:
        text = POLY_10K if name == "poly 10^4 terms" else name
        res = {m: run(m, text, timeout) for m in modes}
        for m in modes:
            solved[m] += res[m]["complete"]
            times[m].append(res[m]["time"])
        z, s = res["zelk"], res["sympy"]
        ratio = ""
        if z["complete"] and s["complete"]:
            r = s["time"] / z["time"]
            ratios.append((name, r))
            ratio = f"{r:10.1f}x"
        elif z["complete"] and s.get("note") == "timeout":
            ratio = f"  >{timeout / z['time']:.0f}x (sympy timed out)"
        for m, peer in (("sympy", "sympy integrate"), ("sympy manual", "sympy manualintegrate")):
            if m in res and z["complete"] and res[m]["complete"]:
                record(name, "", z["time"], peer, res[m]["time"])
        print(f"{name[:32]:32} " + " ".join(fmt(res[m]) for m in modes) + "  " + ratio, flush=True)
    print()
    print("complete answers: " + ", ".join(f"{m} {solved[m]}/{len(names)}" for m in modes))
    for m in ("zelk", "sympy"):
        ts = sorted(t for t in times[m] if t is not None)
        if ts:
            print(f"{m}: median time per integral {statistics.median(ts) * 1e3:.3f} ms over {len(ts)} answered,"
                  f" slowest {ts[-1] * 1e3:.1f} ms")
    both = [name for name, _ in ratios]
    if both:
        zt = statistics.median(t for n, t in zip(names, times["zelk"]) if n in both)
        st = statistics.median(t for n, t in zip(names, times["sympy"]) if n in both)
        print(f"median time per integral both solve: zelk {zt * 1e3:.3f} ms, sympy {st * 1e3:.3f} ms,"
              f" ratio {st / zt:.1f}x")
    if ratios:
        print(f"median sympy/zelk over {len(ratios)} integrands both solve: "
              f"{statistics.median(r for _, r in ratios):.1f}x")
    for name, r in ratios:
        if name == "poly 10^4 terms":
            print(f"10^4-term polynomial: {r:.1f}x")


if __name__ == "__main__":
    main()
