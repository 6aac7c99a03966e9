import math

import pytest

from zelk import IntegrateResult, Vegas, integrate_1d

INF = float("inf")
TOO_FEW = "n_samples must be at least 2, got {}: an iteration needs two samples per stratum for its variance"


def square(x):
    return x[0] * x[0]


def test_integrates_and_combines_runs():
    v = Vegas(1)
    r = v.integrate(square)
    assert v.iterations == 10
    assert abs(r.integral - 1 / 3) < 5 * r.error
    r2 = v.integrate(square)
    assert v.iterations == 20
    assert r2.integral != r.integral and r2.error < r.error
    assert tuple(v.result) == tuple(r2)


def test_seed_replays_the_run():
    f = lambda x: math.cos(x[0]) * x[1]
    a = Vegas(2, seed=7, n_samples=500).integrate(f)
    b = Vegas(2, seed=7, n_samples=500).integrate(f)
    c = Vegas(2, seed=8, n_samples=500).integrate(f)
    assert tuple(a) == tuple(b)
    assert tuple(a) != tuple(c)


def test_no_iterations_never_calls():
    calls = []
    v = Vegas(1, iterations=0)
    r = v.integrate(lambda x: calls.append(x) or 1.0)
    assert calls == [] and tuple(r) == (0.0, INF) and tuple(Vegas(3).result) == (0.0, INF)


@pytest.mark.parametrize(
    "args, kwargs, exc, text",
    [
        ((0,), {}, ValueError, "n_dims must be >= 1"),
        ((0,), {"n_bins": "x"}, ValueError, "n_dims must be >= 1"),
        ((1,), {"n_bins": 0}, ValueError, "n_bins must be >= 1"),
        ((1,), {"n_bins": -1}, TypeError, "n_bins must be a non-negative integer"),
        ((1,), {"n_bins": 2.0}, TypeError, "n_bins must be a non-negative integer"),
        ((1,), {"iterations": "3"}, TypeError, "iterations must be a non-negative integer"),
        ((1,), {"learning_rate": 0}, ValueError, "learning_rate must be positive"),
        ((1,), {"learning_rate": float("nan")}, ValueError, "learning_rate must be positive"),
        ((1,), {"learning_rate": "1"}, TypeError, "learning_rate must be a float"),
        ((1,), {"learning_rate": 0.2499}, ValueError,
         "learning_rate must be at least 0.25: a smaller rate lets the grid chase noise"),
        ((1,), {"seed": -1}, TypeError, "seed must be an integer"),
        ((1,), {"n_bins": 0, "seed": -1}, ValueError, "n_bins must be >= 1"),
        ((1,), {"n_samples": 0}, ValueError, TOO_FEW.format(0)),
        ((8,), {"n_samples": 1, "n_bins": 1, "iterations": 0}, ValueError, TOO_FEW.format(1)),
        ((1,), {"n_samples": 1, "n_bins": 0}, ValueError, "n_bins must be >= 1"),
        ((1,), {"n_samples": 1, "learning_rate": 0}, ValueError, TOO_FEW.format(1)),
        ((10**12,), {}, ValueError, "n_dims * n_bins must be at most 100000000"),
        ((3,), {"n_bins": 10**8 // 3 + 1}, ValueError, "n_dims * n_bins must be at most 100000000"),
        ((1,), {"n_bins": 2**64 - 1}, ValueError, "n_dims * n_bins must be at most 100000000"),
    ],
)
def test_constructor_errors(args, kwargs, exc, text):
    with pytest.raises(exc) as info:
        Vegas(*args, **kwargs)
    assert str(info.value) == text


@pytest.mark.parametrize("n", [0, 1])
def test_integrate_1d_refuses_too_few_samples(n):
    # Fewer than two samples used to complete no iteration and return (0, inf)
    # as if it were an answer.
    calls = []
    for extra in ({}, {"n_bins": 1, "iterations": 0}):
        with pytest.raises(ValueError) as info:
            integrate_1d(lambda t: calls.append(t) or 1.0, 0, 1, n_samples=n, **extra)
        assert str(info.value) == TOO_FEW.format(n)
    assert calls == []


@pytest.mark.parametrize("dims, n_samples, n_bins", [(1, 2, 64), (1, 3, 1), (3, 2, 10**4), (8, 2, 64), (2, 7, 64)])
def test_the_fewest_samples_give_an_answer_or_the_flag(dims, n_samples, n_bins):
    # At the minimum every iteration completes, and the error is honest or flagged.
    for seed in range(1, 21):
        v = Vegas(dims, n_samples=n_samples, n_bins=n_bins, seed=seed)
        r = v.integrate(lambda x: sum(x))
        assert v.iterations == 10 and 0 < r.error < INF, (seed, r)
        assert abs(r.integral - dims / 2) < 4 * r.error or r.chi2_dof > 3, (seed, r, r.chi2_dof)
    r = integrate_1d(lambda t: t, 0, 2, n_samples=2, seed=3)
    assert 0 < r.error < INF and (abs(r.integral - 2) < 4 * r.error or r.chi2_dof > 3), (r, r.chi2_dof)


def test_size_cap_boundary_is_allowed():
    Vegas(2, n_bins=10**8 // 2, iterations=0)
    Vegas(1, n_bins=None, n_samples=None, iterations=None, learning_rate=None, seed=None)


def test_a_run_that_goes_wrong_leaves_the_object_as_before():
    # A failed run used to leave NaN behind: (NaN, NaN) on every later call.
    ref = Vegas(1, n_samples=100, iterations=3)
    ref.integrate(square)
    cases = [
        (lambda: 1 / 0, r"^integrand raised an exception \(or returned non-float\)$", ZeroDivisionError),
        (lambda: "bad", r"^integrand raised an exception \(or returned non-float\)$", TypeError),
        (lambda: float("nan"), r"^integrand returned nan or inf$", None),
        (lambda: -math.inf, r"^integrand returned nan or inf$", None),
        (lambda: 1e200, r"^integrand values too large: .* above 1e150", None),
    ]
    for bad, text, cause in cases:
        calls = 0

        def f(x):
            nonlocal calls
            calls += 1
            return bad() if calls == 130 else square(x)

        v = Vegas(1, n_samples=100, iterations=3)
        v.integrate(square)
        with pytest.raises(ValueError, match=text) as info:
            v.integrate(f)
        assert calls == 130  # the run ends at the first bad sample
        assert cause is None or isinstance(info.value.__cause__, cause)
        assert v.iterations == 3 and tuple(v.result) == tuple(ref.result)
        assert repr(v) == repr(ref)
        assert tuple(v.integrate(square)) == tuple(Vegas(1, n_samples=100, iterations=6).integrate(square))


def test_runs_continue_the_random_stream():
    # Each run used to replay the seed's points: 5000 runs of one iteration
    # converged to 0.25587 +- 5.8e-5 for the exact 0.25.
    v = Vegas(2, n_samples=200, iterations=1, seed=4)
    for _ in range(400):
        r = v.integrate(lambda x: x[0] * x[1])
    assert abs(r.integral - 0.25) < 4 * r.error and r.error < 1e-3
    # A seeded object replays its whole sequence, and runs split any way
    # draw the same points as one long run.
    seq = lambda: [tuple(w.integrate(square)) for w in [Vegas(1, n_samples=50, iterations=2, seed=9)] for _ in range(3)]
    assert seq() == seq()
    split = Vegas(1, n_samples=50, iterations=2, seed=9)
    split.integrate(square)
    split.integrate(square)
    assert tuple(split.result) == tuple(Vegas(1, n_samples=50, iterations=4, seed=9).integrate(square))


def test_huge_sample_counts_construct_at_once():
    # The stratum count used to be found one stratum at a time: 19 s for
    # 2^34 samples, and 2^63 never returned.
    for n in (2**34, 2**63, 2**64 - 1):
        assert Vegas(1, n_samples=n).iterations == 0
        Vegas(7, n_samples=n)
    assert tuple(integrate_1d(math.sin, 0, 1, n_samples=10**12, iterations=0)) == (0.0, INF)


def interrupted(stop, at):
    calls = 0

    def f(x):
        nonlocal calls
        calls += 1
        if calls == at:
            raise stop()
        return x[0] ** 2

    v = Vegas(1, seed=7)
    with pytest.raises(stop):
        v.integrate(f)
    assert calls == at
    return v


@pytest.mark.parametrize("stop", [KeyboardInterrupt, SystemExit])
def test_interrupt_discards_the_iteration(stop):
    v = interrupted(stop, 2 * 10000 + 17)
    ref = Vegas(1, seed=7, iterations=2)
    ref.integrate(lambda x: x[0] ** 2)
    assert v.iterations == 2
    assert tuple(v.result) == tuple(ref.result)
    # A later run starts clean: the 16 samples before the interrupt left no trace.
    clean = interrupted(stop, 2 * 10000 + 1)
    assert tuple(v.integrate(square)) == tuple(clean.integrate(square))
    assert v.iterations == 12


def test_reentry_is_refused():
    v = Vegas(1, n_samples=10, iterations=1)
    seen = []

    def f(x):
        for attempt in (lambda: v.integrate(square), lambda: v.result, lambda: repr(v)):
            try:
                attempt()
            except RuntimeError as e:
                seen.append(str(e))
        return 1.0

    v.integrate(f)
    assert set(seen) == {"Already borrowed", "Already mutably borrowed"}
    assert seen[:3] == ["Already borrowed", "Already mutably borrowed", "Already mutably borrowed"]


def test_not_callable_fails_as_integrand():
    with pytest.raises(ValueError, match="integrand raised") as info:
        Vegas(1, n_samples=5, iterations=1).integrate(3)
    assert isinstance(info.value.__cause__, TypeError)


def test_integrate_1d():
    r = integrate_1d(lambda t: 1.0, 0.0, 2.0)
    assert r.integral == pytest.approx(2.0, rel=1e-14)
    r = integrate_1d(math.sin, 0, math.pi, seed=5)
    assert abs(r.integral - 2.0) < 5 * r.error
    seen = []
    integrate_1d(lambda t: seen.append(type(t)) or t, -1.0, 1.0, n_samples=3, iterations=1)
    assert seen == [float] * 3
    for a, b in [(1.0, 1.0), (2.0, 1.0), (0.0, float("nan"))]:
        with pytest.raises(ValueError, match=r"^integration upper bound b must be > a$"):
            integrate_1d(math.sin, a, b, n_bins=0)
    with pytest.raises(ValueError, match=r"^n_dims \* n_bins must be at most 100000000$"):
        integrate_1d(math.sin, 0, 1, n_bins=10**8 + 1)
    with pytest.raises(ValueError, match="integrand raised"):
        integrate_1d(lambda t: 1 / 0, 0, 1, n_samples=4, iterations=1)
    with pytest.raises(KeyboardInterrupt):
        integrate_1d(lambda t: (_ for _ in ()).throw(KeyboardInterrupt()), 0, 1)


def test_integrate_result_protocol():
    r = IntegrateResult(1, error=0.5)
    assert (r[0], r[1]) == (r.integral, r.error) == (1.0, 0.5)
    assert len(r) == 2
    integral, error = r
    assert (integral, error) == (1.0, 0.5)
    with pytest.raises(IndexError, match=r"^IntegrateResult index 2 out of range \(only 0, 1 valid\)$"):
        r[2]
    with pytest.raises(OverflowError):
        r[-1]
    with pytest.raises(TypeError):
        IntegrateResult("1", 0.5)


@pytest.mark.parametrize(
    "value, text",
    [
        (1, "1.0"), (0.5, "0.5"), (-2.25, "-2.25"), (0.0, "0.0"), (-0.0, "-0.0"), (1e-7, "1e-7"),
        (1.5e16, "1.5e16"), (1e-4, "0.0001"), (9999999999999998.0, "9999999999999998.0"),
        (1.2345e-5, "1.2345e-5"), (1e300, "1e300"), (5e-324, "5e-324"),
        (float("inf"), "inf"), (-float("inf"), "-inf"), (float("nan"), "NaN"),
    ],
)
def test_repr_of_doubles(value, text):
    assert repr(IntegrateResult(value, 0.5)) == f"IntegrateResult(integral={text}, error=0.5)"


def test_reprs_and_docs():
    assert repr(Vegas(2)) == "Vegas(iterations=0, integral=0.0)"
    v = Vegas(1, n_samples=10, iterations=2)
    v.integrate(lambda x: 3.0)
    assert repr(v) == "Vegas(iterations=2, integral=3.0)"
    assert Vegas.__text_signature__ == (
        "(n_dims, *, n_bins=None, n_samples=None, iterations=None, learning_rate=None, seed=None)"
    )
    assert Vegas.__doc__.startswith("Adaptive Monte Carlo integrator (Vegas) over the unit hypercube.")
    assert "[`integrate`][PyVegas.integrate]" in Vegas.__doc__
    assert Vegas.result.__doc__ == "Latest accumulated estimate and error after `integrate`."
    assert IntegrateResult.error.__doc__ == "Estimated standard error on `integral`."
    assert integrate_1d.__doc__.endswith("Returns an\n[`IntegrateResult`][PyIntegrateResult].")


def gaussian_peak(x):
    return math.exp(-100.0 * sum((t - 0.5) ** 2 for t in x))


def peak_exact(dims):
    return (math.sqrt(math.pi / 100.0) * math.erf(5.0)) ** dims


@pytest.mark.parametrize("dims, seeds", [(8, (1, 2, 3)), (6, (4, 5))])
def test_a_narrow_peak_is_found_or_flagged(dims, seeds):
    # The grid used to drift off the peak after the first iteration, and the
    # near-zero later iterations then claimed tiny errors (2.9e-16 +- 2.1e-16
    # against 9.7e-7 in 8-D).
    exact = peak_exact(dims)
    for seed in seeds:
        r = Vegas(dims, seed=seed).integrate(gaussian_peak)
        assert abs(r.integral - exact) < 4 * r.error or r.chi2_dof > 3, (seed, r, r.chi2_dof)
        assert abs(r.integral - exact) < 0.2 * exact, (seed, r)


def test_few_samples_give_honest_errors_or_the_flag():
    # The 8-D peak at 50 samples claimed 6.7e-9 +- 2.9e-9 against 9.7e-7
    # (chi2_dof 1.85): iterations that missed the peak had low estimates and
    # low spreads, and weighting each by its own spread favoured them.
    exact = peak_exact(8)
    for seed in (1, 2, 3, 4):
        r = Vegas(8, n_samples=50, seed=seed).integrate(gaussian_peak)
        assert abs(r.integral - exact) < 4 * r.error or r.chi2_dof > 3, (seed, r, r.chi2_dof)
    # A box in a corner: zero over most of the cube, at a few hundred samples.
    box = lambda x: 0.0 if x[0] > 0.3 or x[1] > 0.2 else math.exp(x[0] + x[1] + x[2])
    exact = (math.exp(0.3) - 1) * (math.exp(0.2) - 1) * (math.e - 1)
    misses = 0
    for seed in range(1, 13):
        r = Vegas(3, n_samples=200, seed=seed).integrate(box)
        misses += abs(r.integral - exact) > 4 * r.error and r.chi2_dof <= 3
    assert misses == 0


@pytest.mark.parametrize("kwargs", [{"n_samples": 10}, {"n_samples": 500, "n_bins": 10000}, {"n_samples": 3}])
def test_few_samples_per_bin_stay_unbiased(kwargs):
    # More bins than samples used to bias the estimate to a quarter of the
    # truth (0.1235 +- 0.0095 for the integral 0.5 of x).
    for seed in (1, 2, 3):
        r = Vegas(1, seed=seed, **kwargs).integrate(lambda x: x[0])
        assert abs(r.integral - 0.5) < 4 * r.error + 1e-12, (seed, r)


def test_constant_integrand_error_is_rounding_not_certainty():
    # integrate_1d of 1 over [0, 2] used to give 1.9999999999999158 +-
    # 3.2e-15 with chi2_dof 22.4.
    for c, a, b, dims in [(1.0, 0.0, 2.0, 1), (3.0, 0, 1, 3), (-7.5, 0, 1, 2), (0.1, 0, 1, 5)]:
        if dims == 1:
            r = integrate_1d(lambda t: c, a, b)
        else:
            r = Vegas(dims).integrate(lambda x: c)
        exact = c * (b - a)
        assert abs(r.integral - exact) <= 2 * r.error and r.error < 1e-13 * abs(exact), (c, r)
        assert r.chi2_dof < 2
    r = Vegas(1, n_samples=2).integrate(lambda x: 1.0)
    assert r.integral == 1.0 and 1e-17 <= r.error < 1e-14
    v = Vegas(2)
    assert v.integrate(lambda x: 2.0).error >= 2e-16
    # A later run that disagrees is not drowned by the "exact" one: the
    # combination says it is inconsistent.
    r = v.integrate(lambda x: x[0] + x[1])
    assert r.chi2_dof > 100
    assert IntegrateResult(1.0, 0.5).chi2_dof == 0.0


def test_consistent_iterations_have_chi2_near_one():
    r = Vegas(2, seed=11).integrate(lambda x: math.cos(x[0]) * x[1])
    assert 0.05 < r.chi2_dof < 4
    assert abs(r.integral - math.sin(1.0) / 2) < 4 * r.error


@pytest.mark.parametrize("a, b, name", [(0.0, INF, "b"), (-INF, 0.0, "a"), (-INF, INF, "a")])
def test_integrate_1d_refuses_infinite_bounds(a, b, name):
    with pytest.raises(ValueError, match=rf"^integration bound {name} must be finite$"):
        integrate_1d(math.exp, a, b)


def test_integrate_1d_overflow_is_an_error():
    # The width used to pass inf into the integrand; values near 1e200
    # overflowed the sums to NaN without a word.
    seen = []
    with pytest.raises(ValueError, match=r"^integration width b - a overflows a double; split \[a, b\] in two$"):
        integrate_1d(lambda t: seen.append(t) or 0.0, -1e308, 1e308)
    assert seen == []
    r = integrate_1d(lambda t: 1.0, -8e307, 8e307, n_samples=100, iterations=2)
    assert r.integral == pytest.approx(1.6e308)
    with pytest.raises(ValueError, match="integrand values too large"):
        integrate_1d(lambda t: 1e200, 0, 1)
    r = integrate_1d(lambda t: 1e140, 0, 1e10, n_samples=100, iterations=2)
    assert r.integral == pytest.approx(1e150)
    # Values well in range whose integral overflows only through the width.
    with pytest.raises(ValueError, match=r"^integral too large: f times the width b - a overflows a double"):
        integrate_1d(lambda t: 1e10, 0, 1e300, n_samples=100, iterations=2)


@pytest.mark.parametrize("statement", [
    "import math; zelk.integrate_1d(math.sin, 0, 1, n_samples=10**9)",
    "zelk.Vegas(2, n_samples=10**8).integrate(sum)",
    "zelk.ExpressionEvaluator(' + '.join(f'{i}*x^{i % 7}' for i in range(1, 2 * 10**6)), ['x'])",
])
def test_ctrl_c_stops_integrands_in_c_and_long_compiles(statement):
    # math.sin and sum never run Python code, so only the sampling loop's own
    # poll can see the signal.
    from ctrl_c import assert_stops_on_ctrl_c
    assert_stops_on_ctrl_c(statement, after=2.0, limit=5)
