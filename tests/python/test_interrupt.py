import os
import subprocess
import sys

import pytest

import zelk

from ctrl_c import assert_stops_on_ctrl_c


def test_sigint_stops_a_long_factorisation():
    # Two 40-digit primes: far beyond what the factoriser can split in seconds;
    # the call polls for signals every few milliseconds.
    assert_stops_on_ctrl_c("zelk.factorint(1000000000000000000000000000000000000003 * "
                           "3000000000000000000000000000000000000037)",
                           after=0.5, limit=5, may_finish=False)


def test_sigint_stops_the_sieve_on_the_pool():
    # 72 digits: the curves give up within seconds, then the quadratic sieve
    # keeps a window of As in flight on the pool for tens of seconds; the
    # calling thread polls inside its own lanes and while a lane waits.
    p, q = 100000000000000000000000000000000069, 3000000000000000000000000000000000001
    assert_stops_on_ctrl_c(f"zelk.factorint({p} * {q})", after=6.0, limit=5, may_finish=True)


@pytest.mark.parametrize("p", [101, 2**61 - 1])
def test_sigint_stops_a_long_factorisation_over_gf_p(p):
    # Degree 20000: minutes of products modulo a large polynomial, whose
    # kernels poll by the work they are about to do.
    assert_stops_on_ctrl_c(f"zelk.Polynomial([__import__('random').Random(1).randrange({p}) for _ in range(20000)]"
                           f" + [1], zelk.FiniteField({p})).factor()", after=1.0, limit=3, may_finish=False)


@pytest.mark.parametrize("op,p,n", [("inverse", 65537, 1500), ("inverse", 2**61 - 1, 1500),
                                    ("determinant", 2**61 - 1, 2000), ("rank", 2**61 - 1, 2000)])
def test_sigint_stops_elimination_over_gf_p(op, p, n):
    # Seconds of elimination (and back substitution for the inverse): each
    # pivot step polls by the size of the rows it updates.
    setup = (f"import random\nrng = random.Random(1)\n"
             f"m = zelk.Matrix([[rng.randrange({p}) for _ in range({n})] for _ in range({n})], zelk.FiniteField({p}))")
    assert_stops_on_ctrl_c(f"m.{op}()", after=0.3, limit=1.5, may_finish=False, setup=setup)


def test_sigint_stops_integrating_an_iterated_square():
    # x -> x*x + x substituted 14 times: a polynomial of degree 16384 whose
    # antiderivative has numbers past any atom; the expansions and divisions
    # of the stages that try it poll by the work they do.
    setup = "x = zelk.Expression('x')\ne = x\nfor _ in range(14):\n    e = e.substitute('x', x*x + x)"
    assert_stops_on_ctrl_c("e.integrate('x')", after=1.0, limit=2, may_finish=True, setup=setup)


def test_signal_handlers_that_reenter_end_in_recursion_error():
    # A handler that calls zelk runs inside the Ctrl-C poll of the call it
    # interrupts; its own call polls too, so every tick nests one level deeper.
    # The nesting must end in RecursionError, never in a C stack overflow.
    script = """
import signal, sys, zelk
sys.setrecursionlimit(10**6)  # the interpreter's own limit must not be what stops it
n = 1000000000000000000000000000000000000003 * 3000000000000000000000000000000000000037
stop = False
def handler(sig, frame):
    # Once the nesting has ended, late ticks (a loaded machine queues several)
    # must not start a new chain while the outcome is printed.
    global stop
    if stop:
        return
    try:
        zelk.factorint(n)
    except RecursionError:
        stop = True
        raise
signal.signal(signal.SIGALRM, handler)
signal.setitimer(signal.ITIMER_REAL, 0.002, 0.002)
try:
    zelk.factorint(n)
    print("finished")
except RecursionError:
    print("recursion")
finally:
    signal.setitimer(signal.ITIMER_REAL, 0)
"""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    proc = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60, env=env)
    assert proc.returncode == 0, proc.stderr[-2000:]
    assert proc.stdout.strip() == "recursion"


def planes_squared_decomposition():
    # The square of the product of three random planes (two linear forms
    # each) in 5 variables: its decomposition descends for minutes.
    import random

    from term_dicts import poly_mul as mul
    n, rng = 5, random.Random(5)

    def linear():
        d = {tuple(int(j == i) for j in range(n)): rng.randint(-3, 3) for i in range(n)}
        d[(0,) * n] = rng.randint(-3, 3)
        return {e: c for e, c in d.items() if c}

    planes = [[linear(), linear()] for _ in range(3)]
    prod = planes[0]
    for plane in planes[1:]:
        prod = [mul(a, b) for a in prod for b in plane]
    square = [mul(a, b) for a in prod for b in prod]
    return zelk.py_primary_decomposition([zelk.MultivariatePolynomial(p, n) for p in square], n_vars=n)


@pytest.mark.parametrize("after", [3.0, 10.0])
def test_sigint_stops_a_primary_decomposition(after):
    # Each level's components run beside the descent on the pool; the descent
    # itself stays on the calling thread, which answers to the host. The two
    # signals land in different stages (at 10 s: exact checks of large bases).
    assert_stops_on_ctrl_c("__import__('test_interrupt').planes_squared_decomposition()",
                           after=after, limit=2, may_finish=True)
