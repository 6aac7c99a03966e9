# bench/calculus/ode_course_probe.py: run by hand; the equations of a
# differential-equations course, in seeded families with numeric parameters
# (and the parameters k, a, b, n) and several written forms each. Every answer is checked by substitution
# (a wrong one is reported and makes the exit status 1); with --sympy each
# equation also goes to SymPy's dsolve (20 s each) so that what it solves
# and we decline shows.
#
#   .venv/bin/python bench/calculus/ode_course_probe.py [--sympy] [--seeds N] [--from S] [--family NAME]
#
# Seeds S, S+1, ..., S+N-1 (S = 0 by default).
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


def divided_exact(rng, potentials, factors, count):
    """`count` equations (F_x + F_y*y')/mu for F and mu drawn from the lists."""
    import sympy

    x, y = sympy.symbols("x y")
    out = []
    for _ in range(count):
        f, mu = rng.choice(potentials), rng.choice(factors)
        m = sympy.factor(sympy.cancel(sympy.diff(f, x) / mu))
        n = sympy.factor(sympy.cancel(sympy.diff(f, y) / mu))
        text = f"{m} + ({n})*Derivative(y(x), x)".replace("**", "^")
        out.append(text.replace("y", "y(x)").replace("Derivative(y(x)(x), x)", "Derivative(y(x), x)"))
    return out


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
    return out + divided_exact(rng, potentials, factors, 3)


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


def linear_trig(rng):
    a, b = nonzero(rng, 1, 3), nonzero(rng)
    return [
        f"Derivative(y(x), x) + {a}*tan(x)*y(x) - sin(x)",
        f"Derivative(y(x), x) - tan(x)*y(x) - {b}*sec(x)",
        f"Derivative(y(x), x) + cot(x)*y(x) - {b}*sin(x)",
        f"cos(x)*Derivative(y(x), x) + sin(x)*y(x) - cos(x)^{a + 1}",
        f"sin(x)*Derivative(y(x), x) + cos(x)*y(x) - {b}*sin(2*x)",
        f"Derivative(y(x), x) + cos(x)*y(x) - {b}*sin(2*x)",
        f"Derivative(y(x), x) + y(x)*sec(x)^2 - {b}*sec(x)^2",
        f"Derivative(y(x), x) - {a}*y(x) - sin({b}*x)",
        f"Derivative(y(x), x) + y(x) - cos(x)*exp(-x)",
        f"Derivative(y(x), x) - y(x)*tan(x) - sin(x)",
    ]


def bernoulli_integer(rng):
    a, b = nonzero(rng, 1, 3), nonzero(rng)
    n = rng.choice([2, 3, -1, -2, 4])
    return [
        f"Derivative(y(x), x) + {a}*y(x) - {b}*y(x)^{n}",
        f"x*Derivative(y(x), x) + y(x) - {b}*x^2*y(x)^{n}",
        f"Derivative(y(x), x) - y(x)/x + {b}*y(x)^{n}/x",
        f"Derivative(y(x), x) + y(x) - exp(x)*y(x)^{n}",
        f"Derivative(y(x), x) + x*y(x) - x*y(x)^{n}",
        f"2*x*y(x)*Derivative(y(x), x) - y(x)^2 + {b}*x^3",
        f"Derivative(y(x), x) + tan(x)*y(x) - y(x)^{n}*cos(x)",
    ]


def exact_one_variable_factor(rng):
    """(F_x + F_y*y')/mu for mu in x alone or y alone, and textbook forms."""
    import sympy

    x, y = sympy.symbols("x y")
    a = rng.randint(1, 3)
    potentials = [x**2 * y + x * y**3, x**3 * y**2 + y, x * y + x**2, sympy.exp(x) * y + x**2 * y**2,
                  x * sympy.sin(y) + y**2, y * sympy.log(x) + y**3]
    factors = [x**a, y**a, sympy.exp(x), sympy.exp(y), 1 + x**2, sympy.cos(x)]
    out = [
        "x^2 + y(x)^2 + x + x*y(x)*Derivative(y(x), x)",
        "3*x*y(x) + y(x)^2 + (x^2 + x*y(x))*Derivative(y(x), x)",
        "y(x) + (2*x - y(x)*exp(y(x)))*Derivative(y(x), x)",
        "2*x*y(x) + (y(x)^2 - 3*x^2)*Derivative(y(x), x)",
        "y(x)*log(y(x)) + (x - y(x))*Derivative(y(x), x)*0 + x*Derivative(y(x), x)",
        "(x + y(x))*Derivative(y(x), x) + y(x)*0 + y(x)",
        "2*y(x) - 6*x + (3*x - 4*x^2/y(x))*Derivative(y(x), x)",
    ]
    return out + divided_exact(rng, potentials, factors, 4)


def homogeneous_disguised(rng):
    a = nonzero(rng, 1, 3)
    return [
        f"(x^2 + 1)*(x*y(x)*Derivative(y(x), x) - x^2 - y(x)^2)",
        f"x^3*Derivative(y(x), x) - x^2*y(x) - y(x)^3",
        f"Derivative(y(x), x) - (x^2*y(x) + y(x)^3)/x^3",
        f"Derivative(y(x), x) - (y(x)^2 + {a}*x*y(x))/x^2",
        f"x*Derivative(y(x), x) - y(x) - sqrt(x^2 + y(x)^2)",
        f"x*Derivative(y(x), x) - y(x) - x*exp(-y(x)/x)",
        f"Derivative(y(x), x) - y(x)/x - (x/y(x))^{a}",
        f"(x - y(x))*Derivative(y(x), x) - x - y(x)",
        f"Derivative(y(x), x)*(x^2 + x*y(x)) - y(x)^2 - x*y(x)*{a}",
        f"y(x)^2 + x^2*Derivative(y(x), x) - x*y(x)*Derivative(y(x), x)",
    ]


def cauchy_euler_forcing(rng):
    r1, r2 = rng.sample([-2, -1, 1, 2, 3], 2)
    a, b = 1 - r1 - r2, r1 * r2
    w = nonzero(rng, 1, 3)
    k = rng.choice([r1, 3, -3])
    lhs = f"x^2*Derivative(y(x), x, x) + {a}*x*Derivative(y(x), x) + {b}*y(x)"
    return [
        f"{lhs} - x^{k}",
        f"{lhs} - log(x)",
        f"{lhs} - sin(log(x))",
        f"{lhs} - x^{r1}",
        f"{lhs} - x*log(x)",
        f"x^2*Derivative(y(x), x, x) + x*Derivative(y(x), x) + {w * w}*y(x) - x",
        f"x^2*Derivative(y(x), x, x) + x*Derivative(y(x), x) + {w * w}*y(x) - sin({w}*log(x))",
        f"x^2*Derivative(y(x), x, x) - x*Derivative(y(x), x) + y(x) - x",
        f"x^2*Derivative(y(x), x, x) - x*Derivative(y(x), x) + y(x) - log(x)",
        f"x^2*Derivative(y(x), x, x) + 3*x*Derivative(y(x), x) + y(x) - 1/x",
    ]


def resonant_forcing(rng):
    r1, r2 = rng.sample([-2, -1, 1, 2, 3], 2)
    p, q = -(r1 + r2), r1 * r2
    w = nonzero(rng, 1, 3)
    return [
        f"Derivative(y(x), x, x) + {p}*Derivative(y(x), x) + {q}*y(x) - exp({r1}*x)",
        f"Derivative(y(x), x, x) + {p}*Derivative(y(x), x) + {q}*y(x) - x*exp({r1}*x)",
        f"Derivative(y(x), x, x) - {2 * r1}*Derivative(y(x), x) + {r1 * r1}*y(x) - exp({r1}*x)",
        f"Derivative(y(x), x, x) - {2 * r1}*Derivative(y(x), x) + {r1 * r1}*y(x) - x*exp({r1}*x)",
        f"Derivative(y(x), x, x) + {w * w}*y(x) - sin({w}*x)",
        f"Derivative(y(x), x, x) + {w * w}*y(x) - x*cos({w}*x)",
        f"Derivative(y(x), x, x) + {w * w}*y(x) - sin({w}*x) - cos({w}*x)",
        f"Derivative(y(x), x, x) - 2*Derivative(y(x), x) + 2*y(x) - exp(x)*sin(x)",
        f"Derivative(y(x), x, x, x) - Derivative(y(x), x) - exp(x)",
        f"Derivative(y(x), x, x) + {p}*Derivative(y(x), x) - x^2" if q == 0 else
        f"Derivative(y(x), x, x) - {w}*Derivative(y(x), x) - x^2",
    ]


def reduction_of_order(rng):
    a = nonzero(rng, 1, 3)
    return [
        "x*Derivative(y(x), x, x) - (2*x + 1)*Derivative(y(x), x) + (x + 1)*y(x)",
        "Derivative(y(x), x, x) + x*Derivative(y(x), x) - y(x)",
        "(x^2 - 1)*Derivative(y(x), x, x) - 2*x*Derivative(y(x), x) + 2*y(x)",
        "x^2*Derivative(y(x), x, x) + x*Derivative(y(x), x) - 4*y(x)",
        f"x*Derivative(y(x), x, x) + ({a}*x - 1)*Derivative(y(x), x) - {a}*y(x)",
        "(1 + x)*Derivative(y(x), x, x) + x*Derivative(y(x), x) - y(x)",
        "x*Derivative(y(x), x, x) + 2*Derivative(y(x), x) + x*y(x)",
        "Derivative(y(x), x, x) - 2*tan(x)*Derivative(y(x), x) - y(x)",
        "(2*x - 1)*Derivative(y(x), x, x) - (2*x + 1)*Derivative(y(x), x) + 2*y(x)",
    ]


def with_parameters(rng):
    m = rng.randint(1, 3)
    return [
        "Derivative(y(x), x, x) + k^2*y(x)",
        "Derivative(y(x), x, x) - k^2*y(x)",
        "Derivative(y(x), x, x) + 2*k*Derivative(y(x), x) + k^2*y(x)",
        "Derivative(y(x), x) + k*y(x) - sin(x)",
        "Derivative(y(x), x) - k*y(x)*(1 - y(x))",
        "x^2*Derivative(y(x), x, x) + x*Derivative(y(x), x) - k^2*y(x)",
        "Derivative(y(x), x) + a*y(x) - exp(b*x)",
        "x*Derivative(y(x), x) - n*y(x) - x^(n + 1)",
        "Derivative(y(x), x) - a*x^n*y(x)",
        f"Derivative(y(x), x, x) + k^2*y(x) - x^{m}",
        "Derivative(y(x), x, x) + a*Derivative(y(x), x)",
        "Derivative(y(x), x) - y(x)^2 - a^2",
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
    "linear_trig": linear_trig,
    "bernoulli_integer": bernoulli_integer,
    "exact_one_variable_factor": exact_one_variable_factor,
    "homogeneous_disguised": homogeneous_disguised,
    "cauchy_euler_forcing": cauchy_euler_forcing,
    "resonant_forcing": resonant_forcing,
    "reduction_of_order": reduction_of_order,
    "with_parameters": with_parameters,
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
    return with_limit(peer_solves, (text,))


def with_limit(target, args, seconds=20):
    """target(*args, queue) in a process of its own, stopped after `seconds`."""
    q = multiprocessing.Queue()
    p = multiprocessing.Process(target=target, args=(*args, q))
    p.start()
    p.join(seconds)
    if p.is_alive():
        p.terminate()
        p.join()
        return "timeout"
    return q.get() if not q.empty() else "no"


def main():
    args = sys.argv[1:]
    seeds = int(args[args.index("--seeds") + 1]) if "--seeds" in args else 2
    first = int(args[args.index("--from") + 1]) if "--from" in args else 0
    only = args[args.index("--family") + 1] if "--family" in args else None
    with_peer = "--sympy" in args
    wrong = 0
    for name, family in FAMILIES.items():
        if only and name != only:
            continue
        seen, counts = set(), {}
        for seed in range(first, first + seeds):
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
