import inspect

import pytest

import zelk

# The registration table: name and text signature ("-" for none), in order.
TABLE = [
    ("Expression", "(input)"),
    ("ExpressionEvaluator", "(input, param_names)"),
    ("DiophantineSolution", "-"),
    ("Polynomial", "(coeffs, domain=None)"),
    ("PolynomialFactor", "-"),
    ("AlgebraicExtension", "(min_poly)"),
    ("AlgebraicElement", "-"),
    ("AlgebraicPolynomial", "(field, coeffs)"),
    ("AlgebraicFactor", "-"),
    ("Matrix", "(rows, domain=None)"),
    ("IntegerDomain", "()"),
    ("RationalDomain", "()"),
    ("FiniteField", "(modulus)"),
    ("Vegas", "(n_dims, *, n_bins=None, n_samples=None, iterations=None, learning_rate=None, seed=None)"),
    ("IntegrateResult", "(integral, error)"),
    ("Tensor", "(name, slots, symmetry='none')"),
    ("DualShape", "-"),
    ("HyperDual", "-"),
    ("DoubleF64", "(hi, lo=0.0)"),
    ("GroebnerBasis", "-"),
    ("RealSolution", "-"),
    ("PolynomialSystemSolution", "-"),
    ("HilbertSeries", "-"),
    ("PrimaryComponent", "-"),
    ("MultivariatePolynomial", "(terms, n_vars)"),
    ("solve_linear_rational", "(a, b)"),
    ("solve_linear_integer", "(a, b)"),
    ("solve_diophantine", "(a, b, c)"),
    ("integrate_1d", "(f, a, b, *, n_bins=None, n_samples=None, iterations=None, learning_rate=None, seed=None)"),
    ("contract_tensors", "(a, b)"),
    ("tensor_symmetrise_sign", "(tensor)"),
    ("canonicalize_tensors", "(expr, specs, index_groups=None)"),
    ("young_project", "(expr, tableau)"),
    ("refresh_dummies", "(expr, specs)"),
    ("classify_ode", "(equation, func, var)"),
    ("dsolve", "(equation, func, var, hint=None)"),
    ("dsolve_ivp", "(equation, func, var, y0, y1=None)"),
    ("factorint", "(n)"),
    ("isprime", "(n)"),
    ("isprime_u64", "(n)"),
    ("nextprime", "(n)"),
    ("discrete_log", "(p, base, target)"),
    ("crt", "(moduli, residues)"),
    ("jacobi_symbol", "(a, n)"),
    ("totient", "(n)"),
    ("mobius", "(n)"),
    ("divisor_count", "(n)"),
    ("divisor_sigma", "(n, k=1)"),
    ("liouville_lambda", "(n)"),
    ("py_groebner_basis", "(generators, n_vars=1, algorithm='auto')"),
    ("py_ideal_contains", "(generators, f, n_vars=1, algorithm='auto')"),
    ("py_solve_polynomial_system", "(equations, n_vars=1, algorithm='auto')"),
    ("py_hilbert_series", "(gb)"),
    ("py_ideal_radical", "(generators, n_vars=1)"),
    ("py_primary_decomposition", "(generators, n_vars=1)"),
    ("py_is_zero_dimensional", "(gb)"),
    ("py_eliminate", "(generators, elim_vars, n_vars=1, algorithm='auto')"),
]
NAMES = [name for name, _ in TABLE]
STANDARD = {"__doc__", "__file__", "__loader__", "__name__", "__package__", "__spec__"}
REGISTERED = [name for name in vars(zelk) if name not in STANDARD and name != "__version__"]


def test_version_and_docstring():
    assert zelk.__version__ == "0.27.3"
    assert zelk.__doc__.startswith("The Zelk Python module entry point.\n\n")
    assert "`PyInit_zelk`,\nwhich Python looks" in zelk.__doc__


def test_attributes_are_table_rows_in_table_order():
    assert set(vars(zelk)) - STANDARD - {"__version__"} <= set(NAMES)
    assert REGISTERED == [n for n in NAMES if n in REGISTERED]
    # What this build provides at least.
    assert {"Expression"} <= set(REGISTERED)


@pytest.mark.parametrize("name, signature", [row for row in TABLE if row[0] in REGISTERED])
def test_signatures_follow_the_table(name, signature):
    obj = getattr(zelk, name)
    if signature == "-":
        assert obj.__text_signature__ is None
    else:
        assert str(inspect.signature(obj)) == signature
    if isinstance(obj, type):
        assert obj.__module__ == "zelk"
