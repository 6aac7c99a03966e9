# bench/calculus/ode_textbook.py: run by hand; a fixed table of first-course
# exercises (separable, linear, Bernoulli, exact and integrating factors,
# homogeneous, Riccati with a known solution, Clairaut, constant coefficients
# with each forcing kind, Cauchy-Euler, reduction of order, variation of
# parameters, Laplace-type initial-value problems, autonomous second order,
# Liouville y'' + g(y)*y'^2 + f(x)*y' = 0,
# series), written the way the exercises are printed. Every answer is checked
# by substitution (a wrong one makes the exit status 1). With --sympy each row
# also goes to SymPy's dsolve (20 s each, three at a time) and the rows it
# solves and we do not are listed. --forms instead writes each first-order
# row we solve in ten other ways (expanded, over one denominator, solved for
# y', ...) and lists the forms we do not solve.
#
#   .venv/bin/python bench/calculus/ode_textbook.py [--sympy | --forms] [--class NAME]
import os
import re
import sys
from concurrent.futures import ThreadPoolExecutor

import zelk

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "python"))
from test_ode_corpus import solve, status_of  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ode_course_probe import with_limit  # noqa: E402

D = "Derivative(y(x), x)"
D2 = "Derivative(y(x), x, x)"
D3 = "Derivative(y(x), x, x, x)"
D4 = "Derivative(y(x), x, x, x, x)"
Y = "y(x)"


def rows(cls, *equations, initial=""):
    names = {"D": D, "D2": D2, "D3": D3, "D4": D4, "Y": Y}
    return [(cls, re.sub(r"\b(D[234]?|Y)\b", lambda m: names[m.group(1)], e), initial) for e in equations]


TABLE = (
    rows("separable",
         "D - x^2/Y",
         "D - (1 + Y^2)*exp(x)",
         "x*D - 4*Y",
         "D - exp(3*x + 2*Y)",
         "Y*log(x) - ((Y + 1)/x)^2*D",
         "D - x*sqrt(1 - Y^2)",
         "exp(x)*Y*D - exp(-Y) - exp(-2*x - Y)",
         "D - (x*Y + 3*x - Y - 3)/(x*Y - 2*x + 4*Y - 8)",
         "D - 2*x*cos(Y)^2",
         "x^2*D - Y + x*Y",
         "D - (3*x^2 + 4*x + 2)/(2*Y - 2)",
         "D - x*Y^3*sqrt(1 + x^2)",
         "D - Y*cos(x)/(1 + 2*Y^2)",
         "D - (1 - 2*x)*Y^2",
         "(1 + x^2)*D - x*Y - x",
         "D - Y*(Y - 1)",
         "D*sin(x) - Y*cos(x)",
         "(x + 1)*D - Y^2 - 1")
    + rows("linear",
           "D + 3*Y - x - exp(-2*x)",
           "D - 2*Y - x^2*exp(2*x)",
           "x*D + 2*Y - 4*x^2",
           "2*D + Y - 3*x",
           "D - Y - 2*x*exp(2*x)",
           "D + 2*Y - x*exp(-2*x)",
           "x^2*D + x*(x + 2)*Y - exp(x)",
           "(x + 1)*D + (x + 2)*Y - 2*x*exp(-x)",
           "D + 2*x*Y - x^3",
           "(1 + exp(x))*D + exp(x)*Y",
           "cos(x)^2*sin(x)*D + cos(x)^3*Y - 1",
           "D - 3*x^2*Y - x^2",
           "x*D - Y - x^2*sin(x)",
           "x*log(x)*D + Y - log(x)",
           "(x^2 - 1)*D + 2*Y - (x + 1)^2",
           "D - Y/(x + 1) - (x + 1)^3",
           "x*D + (3*x + 1)*Y - exp(-3*x)",
           "D + Y/x - 3*x")
    + rows("bernoulli",
           "x*D + Y - 1/Y^2",
           "D - Y - exp(x)*Y^2",
           "3*(1 + x^2)*D - 2*x*Y*(Y^3 - 1)",
           "x*D - (1 + x)*Y - x*Y^2",
           "D - 2*Y/x + x^2*Y^2",
           "D + Y - x*Y^3",
           "x*D + Y - x^3*Y^4",
           "D - Y*(x*Y^3 - 1)",
           "x^2*D - 2*x*Y - 3*Y^4",
           "D + Y/x - Y^(-2)")
    + rows("exact",
           "2*x - 1 + (3*Y + 7)*D",
           "5*x + 4*Y + (4*x - 8*Y^3)*D",
           "2*x*Y^2 - 3 + (2*x^2*Y + 4)*D",
           "sin(Y) - Y*sin(x) + (cos(x) + x*cos(Y) - Y)*D",
           "x^3 + Y^3 + 3*x*Y^2*D",
           "Y*exp(x*Y) + 2*x + (x*exp(x*Y) - 2*Y)*D",
           "exp(x) + Y + (x - 2*sin(Y))*D",
           "2*x*Y + (x^2 - 1)*D",
           "Y/x + 6*x + (log(x) - 2)*D",
           "1 + log(x) + Y/x - (1 - log(x))*D",
           "Y*cos(x) + 2*x*exp(Y) + (sin(x) + x^2*exp(Y) - 1)*D",
           "3*x^2*Y + exp(Y) + (x^3 + x*exp(Y) - 2*Y)*D")
    + rows("exact-IF",
           "6*x*Y + (4*Y + 9*x^2)*D",
           "cos(x) + (1 + 2/Y)*sin(x)*D",
           "10 - 6*Y + exp(-3*x) - 2*D",
           "x*Y + (2*x^2 + 3*Y^2 - 20)*D",
           "Y + (2*x*Y - exp(-2*Y))*D",
           "3*x^2*Y + 2*x*Y + Y^3 + (x^2 + Y^2)*D",
           "exp(x) + (exp(x)*cot(Y) + 2*Y*csc(Y))*D",
           "4*x*Y + 3*Y^2 - x + x*(x + 2*Y)*D",
           "Y*(x + Y + 1) + x*(x + 3*Y + 2)*D",
           "2*x*Y*log(Y) + (x^2 + Y^2*sqrt(Y^2 + 1))*D")
    + rows("homogeneous",
           "Y^2 + x*Y - x^2*D",
           "D - (Y - x)/(Y + x)",
           "D - (x + 3*Y)/(x - Y)",
           "x^2 + 3*x*Y + Y^2 - x^2*D",
           "D - (4*Y - 3*x)/(2*x - Y)",
           "D + (4*x + 3*Y)/(2*x + Y)",
           "D - (x^2 - 3*Y^2)/(2*x*Y)",
           "D - (3*Y^2 - x^2)/(2*x*Y)",
           "x + Y*exp(Y/x) - x*exp(Y/x)*D",
           "x*D - Y - x*sin(Y/x)^2",
           "(x^2 + Y^2)*D - x*Y",
           "x*D - Y - sqrt(x^2 - Y^2)")
    + rows("substitution",
           "D - (x + Y + 1)^2",
           "D - 2 - sqrt(Y - 2*x + 3)",
           "D - 1 - exp(Y - x + 5)",
           "D - (x + Y - 3)/(x - Y - 1)",
           "D - sin(x + Y)",
           "D - tan(x + Y)^2",
           "D - Y/x - x*exp(Y/x)",
           "x*D - Y - x*sqrt(x^2 + Y^2)")
    + rows("riccati",
           "D + 4/x^2 + Y/x - Y^2",
           "D - 2*x^2 - Y/x + 2*Y^2",
           "D - exp(2*x) - (1 + 2*exp(x))*Y - Y^2",
           "D - sec(x)^2 + tan(x)*Y - Y^2",
           "D - 1 - x - x^2 + (2*x + 1)*Y - Y^2",
           "x^2*D + x*Y + x^2*Y^2 - 4",
           "D - Y^2 - 2*x*Y - x^2 + 1",
           "D - exp(-x)*Y^2 - Y - exp(x)")
    + rows("clairaut",
           "Y - x*D - D^2",
           "Y - x*D - 1 + log(D)",
           "Y - x*D - 1/D",
           "Y - x*D + D^3",
           "Y - x*D - sqrt(1 + D^2)")
    + rows("const-coeff",
           "4*D2 + 4*D + Y",
           "D2 + 6*D + 13*Y",
           "3*D2 + 2*D + Y",
           "D3 - 4*D2 - 5*D",
           "D3 + 3*D2 + 3*D + Y",
           "D4 - Y",
           "D4 + 2*D2 + Y",
           "D3 - Y",
           "2*D2 - 3*D + 4*Y",
           "D2 - 2*D - Y",
           "D3 + D2 + 4*D + 4*Y",
           "D4 - 2*D3 + D2",
           "D2 - 5*Y",
           "12*D2 - 5*D - 2*Y")
    + rows("undetermined",
           "D2 + 3*D + 2*Y - 4*x^2",
           "D2 - 10*D + 25*Y - 30*x - 3",
           "D2 - D + Y/4 - 3 - exp(x/2)",
           "D2 - 16*Y - 2*exp(4*x)",
           "D2 + 2*D - 24*Y - 16 + (x + 2)*exp(4*x)",
           "D2 - 2*D + 5*Y - exp(x)*cos(2*x)",
           "D2 + 2*D + Y - sin(x) - 3*cos(2*x)",
           "D2 - 2*D - 3*Y - 3*exp(2*x)",
           "D2 + 2*D + 5*Y - 4*exp(-x)*cos(2*x)",
           "D2 + 9*Y - x^2*exp(3*x) - 6",
           "D2 + D - 6*Y - 12*exp(3*x) - 12*exp(-2*x)",
           "D3 - 6*D2 - 3 + cos(x)",
           "D2 - 4*Y - sinh(2*x)",
           "D2 + 25*Y - 20*sin(5*x)",
           "D2 - 3*D - 8*exp(3*x) - 4*sin(x)",
           "D4 + 2*D2 + Y - (x - 1)^2",
           "D2 + 4*D + 4*Y - (3 + x)*exp(-2*x)",
           "D2 - Y - cosh(x)",
           "D2 + D - x*exp(x)*sin(x)",
           "D3 - D2 - 4*D + 4*Y - 5 + exp(x) - exp(2*x)")
    + rows("var-params",
           "D2 + Y - sec(x)*tan(x)",
           "D2 + Y - sec(x)^2",
           "D2 + Y - csc(x)",
           "D2 - 4*Y - exp(2*x)/x",
           "D2 + 3*D + 2*Y - 1/(1 + exp(x))",
           "D2 - 2*D + Y - exp(x)/(1 + x^2)",
           "D2 + 2*D + Y - exp(-x)*log(x)",
           "D2 + 4*Y - csc(2*x)",
           "4*D2 + 36*Y - csc(3*x)",
           "D2 - 9*Y - 9*x/exp(3*x)",
           "D2 - 2*D + Y - exp(x)*atan(x)",
           "D2 + Y - cos(x)^2",
           "D2 + 2*D + Y - exp(-x)/x^2",
           "D2 + Y - sec(x)^3",
           "D2 - 3*D + 2*Y - exp(3*x)/(1 + exp(x))")
    + rows("euler",
           "x^2*D2 - 2*Y",
           "4*x^2*D2 + Y",
           "x^2*D2 + 5*x*D + 4*Y",
           "x^2*D2 + 3*x*D + 5*Y",
           "3*x^2*D2 + 6*x*D + Y",
           "x^3*D3 - 6*Y",
           "x^2*D2 - 3*x*D - 2*Y",
           "x^3*D3 + x*D - Y",
           "x^2*D2 - x*D + 2*Y - x*log(x)",
           "x^2*D2 + 4*x*D + 2*Y - 2*log(x)",
           "x^2*D2 - 4*x*D + 6*Y - log(x^2)",
           "x^2*D2 - 2*x*D + 2*Y - x^4*exp(x)",
           "x*D2 - 4*D - x^4",
           "x^2*D2 - 3*x*D + 13*Y - 4 - 3*x",
           "x^2*D2 + x*D + Y - sec(log(x))",
           "2*x^2*D2 + 5*x*D + Y - x^2 + x",
           "x^2*D2 + 9*x*D + 16*Y - 1/x^4",
           "(x + 1)^2*D2 + (x + 1)*D - Y")
    + rows("reduction",
           "x^2*D2 - 7*x*D + 16*Y",
           "(1 - 2*x - x^2)*D2 + 2*(1 + x)*D - 2*Y",
           "(1 - x^2)*D2 + 2*x*D",
           "x*D2 + D",
           "D2 - 4*x*D + (4*x^2 - 2)*Y",
           "D2 + tan(x)*D - 6*cot(x)^2*Y",
           "x*D2 - D + 4*x^3*Y",
           "x^2*D2 + x*D + (x^2 - 1/4)*Y",
           "D2 - x*D + Y",
           "x*D2 + (x - 1)*D - Y",
           "x*D2 - (x + 2)*D + 2*Y",
           "sin(x)^2*D2 - 2*Y")
    + rows("autonomous",
           "Y*D2 + D^2",
           "D2 - 1 - D^2",
           "Y^2*D2 - D",
           "D2 + 2*Y*D^3",
           "2*Y*D2 - D^2 - 1",
           "D2 - exp(2*Y)",
           "D2 + D^2 - 1",
           "Y*D2 - 3*D^2",
           "Y*D2 - D^2 - Y^2*log(Y)",
           "D2 + exp(2*Y)")
    + rows("liouville",
           "D2 + D^2 + D/x",
           "Y*D2 + D^2 + Y*D/x",
           "D2 - tan(Y)*D^2")
    + rows("missing-y",
           "x^2*D2 - D^2",
           "D2 - 2*x*D^2",
           "(1 + x^2)*D2 + 2*x*D - 3*x^2",
           "D2 - D/x - 3*x",
           "x*D3 - D2",
           "D2 - D - x*exp(x)")
    + rows("series",
           "D2 + x*D + Y",
           "D2 - x*D - Y",
           "D2 + x^2*Y",
           "(x^2 + 1)*D2 + x*D - Y",
           "D2 - 2*x*D + 8*Y",
           "(x - 1)*D2 + Y",
           "D2 + x*D + 2*Y",
           "D2 - (1 + x)*Y")
    + rows("frobenius",
           "2*x*D2 - D + 2*Y",
           "3*x*D2 + (2 - x)*D - Y",
           "x*D2 + D + x*Y",
           "4*x*D2 + 2*D + Y",
           "2*x^2*D2 - x*D + (x^2 + 1)*Y",
           "x*D2 + 2*D - x*Y",
           "x^2*D2 + x*D + (x^2 - 1/9)*Y",
           "x*D2 + (1 - x)*D + 2*Y")
    + rows("ivp", "D - Y - 1", initial="0")
    + rows("ivp", "D + 6*Y - exp(4*x)", initial="2")
    + rows("ivp", "D2 + 5*D + 4*Y", initial="1,0")
    + rows("ivp", "D2 - 4*D - 6*exp(3*x) + 3*exp(-x)", initial="1,-1")
    + rows("ivp", "D2 - 6*D + 9*Y - x", initial="0,1")
    + rows("ivp", "D2 - 4*D + 4*Y - x^3*exp(2*x)", initial="0,0")
    + rows("ivp", "D2 - 6*D + 13*Y", initial="0,-3")
    + rows("ivp", "D2 + 16*Y - cos(4*x)", initial="0,1")
    + rows("ivp", "D2 + 2*D + 2*Y - exp(-x)*cos(x)", initial="0,0")
    + rows("ivp", "D + 4*Y - exp(-4*x)", initial="2")
    + rows("ivp", "D2 + 9*Y - exp(x)", initial="0,0")
    + rows("ivp", "D2 - 2*D + 5*Y - 1 - x", initial="0,4")
    + rows("ivp", "D2 + 4*Y - sin(x)", initial="1,0")
    + rows("ivp", "D2 - 3*D + 2*Y - exp(-4*x)", initial="1,5")
    + rows("ivp", "4*D2 + 4*D + 17*Y", initial="-1,2")
    + rows("ivp", "D - 3*Y - 2*sin(x)", initial="1")
    + rows("ivp", "D2 + Y - sqrt(2)*sin(sqrt(2)*x)", initial="10,0")
    + rows("ivp", "D2 - Y - x*exp(x)", initial="0,0")
    + rows("ivp", "D2 + D - 2*Y - 4*x", initial="0,1")
    + rows("ivp", "D - 2*x*Y", initial="3")
)


def written_forms(text):
    """A first-order row as printed elsewhere: expanded, negated, over one
    denominator, factored, solved for y' (as it comes, cancelled, expanded,
    factored) and cross-multiplied."""
    import sympy

    x, y, p = sympy.Symbol("x"), sympy.Function("y"), sympy.Symbol("p")
    e = sympy.sympify(text.replace("^", "**"), locals={"y": y, "x": x})
    d = y(x).diff(x)
    out = {"expand": sympy.expand(e), "neg": -e, "together": sympy.numer(sympy.together(e)), "factor": sympy.factor(e)}
    slopes = sympy.solve(e.subs(d, p), p)
    if len(slopes) == 1:
        f = slopes[0]
        n, q = sympy.fraction(sympy.together(f))
        out.update({"explicit": d - f, "explicit_cancel": d - sympy.cancel(f), "explicit_expand": d - sympy.expand(f),
                    "explicit_factor": d - sympy.factor(f), "cross": sympy.expand(q * d - n), "cross_factored": q * d - n})
    return {k: sympy.sstr(v).replace("**", "^") for k, v in out.items()}


def forms_main(table):
    """Each first-order row we solve, in its other written forms: the forms
    we do not solve, and wrong answers."""
    wrong = missed = total = 0
    for cls, text, initial in table:
        if initial or "x, x" in text or ours((cls, text, initial))[0] != "solved":
            continue
        for name, form in written_forms(text).items():
            total += 1
            got, answer = ours((cls, form, ""))
            wrong += got == "WRONG"
            missed += got != "solved"
            if got != "solved":
                print(f"{cls:13} {name:16} {got:9} {form}\n{'':24}-> {answer}", flush=True)
    print({"forms": total, "not solved": missed, "wrong": wrong})
    return 1 if wrong else 0


def peer_solves(cls, text, initial, out):
    import sympy

    y, x = sympy.Function("y"), sympy.Symbol("x")
    try:
        ode = sympy.sympify(text.replace("^", "**"), locals={"y": y, "x": x})
        ics = None
        if initial:
            values = [sympy.sympify(v) for v in initial.split(",")]
            ics = {y(0): values[0]}
            if len(values) > 1:
                ics[y(x).diff(x).subs(x, 0)] = values[1]
        s = sympy.dsolve(ode, y(x), ics=ics)
        terms = list(sympy.preorder_traversal(s))
        if any(isinstance(t, sympy.Integral) for t in terms):
            out.put("integral")
        elif any(isinstance(t, sympy.Order) for t in terms):
            out.put("series")
        else:
            out.put("yes")
    except Exception:
        out.put("no")


def peer(row):
    return with_limit(peer_solves, row)


def ours(row):
    cls, text, initial = row
    answer = solve("ivp" if initial else "ode", text, initial)
    try:
        got = status_of("ivp" if initial else "ode", text, initial, answer)
    except AssertionError as error:
        # log(x) in the equation: real, and checked, on x > 0 alone
        got = "solved" if "not checked on both sides" in str(error) and "log(x)" in text else "WRONG"
    return got, answer


def main(full=TABLE):
    args = sys.argv[1:]
    only = args[args.index("--class") + 1] if "--class" in args else None
    table = [r for r in full if not only or r[0] == only]
    if "--forms" in args:
        return forms_main(table)
    peers = {}
    if "--sympy" in args:
        with ThreadPoolExecutor(3) as pool:
            peers = dict(zip(range(len(table)), pool.map(peer, table)))
    # a series answer counts as solved where the row asks for one
    good = {"solved"}
    totals = {"rows": len(table), "ours": 0, "peer": 0, "peer_not_ours": 0, "wrong": 0}
    for i, row in enumerate(table):
        cls, text, initial = row
        got, answer = ours(row)
        solved = got in good or (got == "series" and cls in ("series", "frobenius"))
        totals["ours"] += solved
        totals["wrong"] += got == "WRONG"
        line = f"{cls:13} {got:9} {text}" + (f"  [{initial}]" if initial else "")
        if i in peers:
            theirs = peers[i] == "yes" or (peers[i] == "series" and cls in ("series", "frobenius"))
            totals["peer"] += theirs
            totals["peer_not_ours"] += theirs and not solved
            line += f"   [sympy: {peers[i]}]"
        if not solved:
            line += f"\n{'':24}-> {answer}"
        print(line, flush=True)
    print(totals)
    return 1 if totals["wrong"] else 0


if __name__ == "__main__":
    sys.exit(main())
