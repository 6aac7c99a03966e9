# bench/calculus/ode_course_probe.py: run by hand; the equations of a
# differential-equations course, in seeded families with numeric parameters
# and several written forms each. Every answer is checked by substitution
# (a wrong one is reported and makes the exit status 1); with --sympy each
# equation also goes to SymPy's dsolve (20 s each) so that what it solves
# and we decline shows.
#
#   .venv/bin/python bench/calculus/ode_course_probe.py [--sympy] [--seeds N] [--family NAME]
import multiprocessing
import os
import random
import sys

import zelk

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "python"))
from test_ode_corpus import status_of  # noqa: E402


def nonzero(rng, lo=-4, hi=4):
    return rng.choice([k for k in range(lo, hi + 1) if k])


def bernoulli_fractional(rng):
    a, b = nonzero(rng), nonzero(rng)
    n = rng.choice(["1/2", "1/3", "3/2", "-1/2", "2/3"])
    return [
        f"Derivative(y(x), x) + {a}*y(x) - {b}*x*y(x)^({n})",
        f"Derivative(y(x), x) + y(x)/x - {b}*y(x)^({n})",
        f"x*Derivative(y(x), x) + {a}*y(x) - x^2*y(x)^({n})",
        f"Derivative(y(x), x) + {a}*y(x) - {b}*sqrt(y(x))",
        f"Derivative(y(x), x) - {a}*y(x) - x*sqrt(y(x))",
    ]


def riccati(rng):
    a = nonzero(rng, 1, 3)
    c = nonzero(rng)
    # y = x, y = a/x, y = c (a constant), y = exp-free polynomial solutions
    return [
        f"Derivative(y(x), x) - y(x)^2 + x*y(x) - 1",
        f"Derivative(y(x), x) + y(x)^2 - {a * (a - 1)}/x^2",
        f"Derivative(y(x), x) - 1 - x^2 + 2*x*y(x) - y(x)^2",
        f"Derivative(y(x), x) + y(x)^2 - x^2 - 1",
        f"Derivative(y(x), x) - y(x)^2 + {2 * c}*x*y(x) - {c * c}*x^2 - {c}",
        f"x^2*Derivative(y(x), x) - x^2*y(x)^2 - x*y(x) + {a * a}",
        f"Derivative(y(x), x) - {c}*y(x)^2 - y(x)/x + {c}/x^2",
        f"Derivative(y(x), x) + 2*y(x)/x + y(x)^2 - {c}/x^4 + {c * c}/x^4 - {c}/x^3",
    ]


def integrating_factor(rng):
    """M + N*y' = 0 built as (F_x + F_y*y')/mu for a potential F and a factor mu
    of x*y, of x + y, or x^a*y^b; plus textbook forms."""
    import sympy

    x, y = sympy.symbols("x y")
    a, b, k = rng.randint(1, 3), rng.randint(1, 3), rng.choice([1, 2, -1])
    potentials = [x**2 * y + x * y**3, x**3 * y**2 + y, x * y + x**2, sympy.exp(x) * y + x**2 * y**2]
    factors = [(x * y) ** k, (x + y) ** k, x**a * y**b, sympy.exp(x * y), sympy.exp(x + y)]
    out = [
        "y(x)*(1 + x*y(x)) + x*(1 - x*y(x))*Derivative(y(x), x)",
        "3*y(x) + 4*x*y(x)^2 + (2*x + 3*x^2*y(x))*Derivative(y(x), x)",
        "x*y(x)^2 - y(x) + (x^2*y(x) + x)*Derivative(y(x), x)",
        "y(x) + (x + x^3*y(x)^2)*Derivative(y(x), x)",
        "1 + (3 + x + y(x))*Derivative(y(x), x)",
    ]
    for _ in range(3):
        f, mu = rng.choice(potentials), rng.choice(factors)
        m = sympy.factor(sympy.cancel(sympy.diff(f, x) / mu))
        n = sympy.factor(sympy.cancel(sympy.diff(f, y) / mu))
        text = f"{m} + ({n})*Derivative(y(x), x)".replace("**", "^")
        out.append(text.replace("y", "y(x)").replace("Derivative(y(x)(x), x)", "Derivative(y(x), x)"))
    return out


def homogeneous(rng):
    a, b = nonzero(rng, 1, 4), nonzero(rng)
    return [
        f"Derivative(y(x), x) - (x^2 + y(x)^2)/(x*y(x))",
        f"Derivative(y(x), x) - y(x)/x - {a}*(y(x)/x)^2",
        f"x^2*Derivative(y(x), x) - x*y(x) - y(x)^2",
        f"(x + y(x))*Derivative(y(x), x) - x + y(x)",
        f"Derivative(y(x), x) - (y(x) + {a}*x)/(x - {a}*y(x))",
        f"x*y(x)*Derivative(y(x), x) - (x + y(x))^2",
        f"Derivative(y(x), x) - ({a}*x + {b}*y(x))/({b}*x - {a}*y(x))",
        f"Derivative(y(x), x) - y(x)/x - x/y(x)*{a}",
        f"(x^2 - y(x)^2)*Derivative(y(x), x) - 2*x*y(x)",
        f"Derivative(y(x), x) - (x^3 + y(x)^3)/(x*y(x)^2)",
        f"Derivative(y(x), x) - (1 + y(x)/x)/(1 - y(x)/x)",
        f"x*Derivative(y(x), x) - y(x) - x*cos(y(x)/x)^2",
        f"Derivative(y(x), x) - y(x)/x - exp({a}*y(x)/x)",
        f"Derivative(y(x), x) - 2*x*y(x)/((x - y(x))*(x + y(x)))",
        f"(x^2 + 1)*(x*Derivative(y(x), x) - y(x) - {a}*x)",
        f"Derivative(y(x), x) - (x^2 - x*y(x) + y(x)^2)/x^2",
        f"x*Derivative(y(x), x) - y(x) - x*tan(y(x)/x)",
        f"Derivative(y(x), x) - y(x)/x + x*sin(y(x)/x)/x",
        f"(x*y(x) - x^2)*Derivative(y(x), x) - y(x)^2",
        f"x^{a}*Derivative(y(x), x) - x^{a - 1}*y(x) - x^{a - 1}*y(x)^2/x",
        f"Derivative(y(x), x) - (y(x)/x)*log(y(x)/x)",
        f"2*x*y(x)*Derivative(y(x), x) - x^2 - y(x)^2*{a}",
    ]


def polynomial_solution(rng):
    a = nonzero(rng, 1, 3)
    return [
        "(1 - x^2)*Derivative(y(x), x, x) - 2*x*Derivative(y(x), x) + 2*y(x)",
        "x*Derivative(y(x), x, x) - (x + 1)*Derivative(y(x), x) + y(x)",
        "(x^2 + 1)*Derivative(y(x), x, x) - 2*x*Derivative(y(x), x) + 2*y(x)",
        "x^2*Derivative(y(x), x, x) - x*(x + 2)*Derivative(y(x), x) + (x + 2)*y(x)",
        f"x*Derivative(y(x), x, x) - ({a}*x + 1)*Derivative(y(x), x) + {a}*y(x)",
        "(2*x + 1)*Derivative(y(x), x, x) - 4*(x + 1)*Derivative(y(x), x) + 4*y(x)",
        "(1 - x^2)*Derivative(y(x), x, x) - 2*x*Derivative(y(x), x) + 6*y(x)",
        "(x - 1)*Derivative(y(x), x, x) - x*Derivative(y(x), x) + y(x)",
        "x^2*Derivative(y(x), x, x) - 2*x*Derivative(y(x), x) + 2*y(x) + x^3*Derivative(y(x), x, x)*0",
        "(1 - x^2)*Derivative(y(x), x, x) - x*Derivative(y(x), x) + 4*y(x)",
    ]


def special(rng):
    n = rng.randint(0, 2)
    return [
        "Derivative(y(x), x, x) - x*y(x)",
        f"x^2*Derivative(y(x), x, x) + x*Derivative(y(x), x) + (x^2 - {n * n})*y(x)",
    ]


def first_order_forms(rng):
    a, b = nonzero(rng, 1, 4), nonzero(rng)
    return [
        f"Derivative(y(x), x) - x*y(x)^2 - {a}*x",
        f"Derivative(y(x), x) - exp(x + {a}*y(x))",
        f"(1 + x^2)*Derivative(y(x), x) - (1 + y(x)^2)",
        f"Derivative(y(x), x) - sin(x)*cos(y(x))",
        f"Derivative(y(x), x) + y(x)*tan(x) - cos(x)^2",
        f"x*Derivative(y(x), x) + {a}*y(x) - sin(x)",
        f"(1 + x^2)*Derivative(y(x), x) + 2*x*y(x) - {b}",
        f"Derivative(y(x), x) + 2*x*y(x) - x",
        f"Derivative(y(x), x) - y(x)/x - x^2*exp(x)",
        f"Derivative(y(x), x) + y(x)/x - cos(x)",
        f"Derivative(y(x), x) - (x*y(x) + y(x))/(x + x*y(x))",
        f"x*y(x)*Derivative(y(x), x) - (1 + y(x)^2)",
        f"Derivative(y(x), x) + y(x)*cot(x) - {b}*cos(x)",
        f"cos(x)*Derivative(y(x), x) + sin(x)*y(x) - 1",
    ]


def second_order_forms(rng):
    a = nonzero(rng, 1, 4)
    return [
        f"Derivative(y(x), x, x) + y(x) - sec(x)",
        f"Derivative(y(x), x, x) + {a * a}*y(x) - tan({a}*x)",
        f"Derivative(y(x), x, x) - 2*Derivative(y(x), x) + y(x) - exp(x)/x",
        f"Derivative(y(x), x, x) + 4*y(x) - sin(x)^2",
        f"Derivative(y(x), x, x) - {a * a}*y(x) - x*exp({a}*x)",
        f"x^2*Derivative(y(x), x, x) - 3*x*Derivative(y(x), x) + 4*y(x) - x^2*log(x)",
        f"x^2*Derivative(y(x), x, x) + x*Derivative(y(x), x) - y(x) - x^{a + 1}",
        f"x^2*Derivative(y(x), x, x) - 2*y(x) - x^3",
        f"Derivative(y(x), x, x) + Derivative(y(x), x) - x*exp(-x)",
        f"Derivative(y(x), x, x) + y(x) - x*sin(x)",
        f"Derivative(y(x), x, x, x) - Derivative(y(x), x) - exp({a}*x)",
        f"Derivative(y(x), x, x) + Derivative(y(x), x)^2",
        f"x*Derivative(y(x), x, x) - Derivative(y(x), x) - x^2",
        f"Derivative(y(x), x, x) - Derivative(y(x), x)/x - x*Derivative(y(x), x)^2",
        f"y(x)*Derivative(y(x), x, x) - Derivative(y(x), x)^2",
        f"Derivative(y(x), x, x) - 2*y(x)*Derivative(y(x), x)",
    ]


FAMILIES = {
    "first_order_forms": first_order_forms,
    "second_order_forms": second_order_forms,
    "bernoulli_fractional": bernoulli_fractional,
    "riccati": riccati,
    "integrating_factor": integrating_factor,
    "homogeneous": homogeneous,
    "polynomial_solution": polynomial_solution,
    "special": special,
}


def peer_solves(text, out):
    import sympy

    y = sympy.Function("y")
    x = sympy.Symbol("x")
    try:
        ode = sympy.sympify(text.replace("^", "**"), locals={"y": y, "x": x})
        s = sympy.dsolve(ode, y(x))
        out.put("yes" if not any(isinstance(t, sympy.Integral) for t in sympy.preorder_traversal(s)) else "integral")
    except Exception:
        out.put("no")


def peer(text):
    q = multiprocessing.Queue()
    p = multiprocessing.Process(target=peer_solves, args=(text, q))
    p.start()
    p.join(20)
    if p.is_alive():
        p.terminate()
        p.join()
        return "timeout"
    return q.get() if not q.empty() else "no"


def main():
    args = sys.argv[1:]
    seeds = int(args[args.index("--seeds") + 1]) if "--seeds" in args else 2
    only = args[args.index("--family") + 1] if "--family" in args else None
    with_peer = "--sympy" in args
    wrong = 0
    for name, family in FAMILIES.items():
        if only and name != only:
            continue
        seen, counts = set(), {}
        for seed in range(seeds):
            for text in family(random.Random(seed)):
                if text in seen:
                    continue
                seen.add(text)
                answer = zelk.dsolve(zelk.Expression(text), "y", "x")
                try:
                    got = status_of("ode", text, "", answer)
                except AssertionError:
                    got = "WRONG"
                    wrong += 1
                counts[got] = counts.get(got, 0) + 1
                line = f"{name:22} {got:9} {text}"
                if with_peer and (got != "solved" or "--sympy-all" in args):
                    line += f"   [sympy: {peer(text)}]"
                if got != "solved":
                    line += f"\n{'':32}-> {answer}"
                print(line, flush=True)
        print(f"== {name}: {counts}\n")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
