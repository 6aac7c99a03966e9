"""Each module object makes its own classes: a second load of the extension
(through the import machinery, as a re-import does) gets types of its own,
every object its calls build is of its own module's classes whichever road
built it (constructor, method, attribute, operator, static method, module
function), and its objects outlive the module object."""
import gc
import importlib.util

import pytest

import zelk


def load_again():
    spec = importlib.util.find_spec("zelk")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.fixture(scope="module")
def other():
    return load_again()


def test_classes_are_the_module_objects_own(other):
    classes = [n for n in dir(zelk) if isinstance(getattr(zelk, n), type)]
    assert len(classes) == 25
    for name in classes:
        ours, theirs = getattr(zelk, name), getattr(other, name)
        assert ours is not theirs, name
        assert theirs.__module__ == "zelk" and theirs.__qualname__ == name


# What each road builds, and the class it must be of (in the module that built it).
ROADS = [
    ("constructor", lambda m: m.Expression("x"), "Expression"),
    ("operator", lambda m: m.Expression("x") + m.Expression("y"), "Expression"),
    ("method", lambda m: m.Expression("x^2").diff("x"), "Expression"),
    ("operator, word numbers", lambda m: m.DoubleF64(1.5) * m.DoubleF64(2.0), "DoubleF64"),
    ("list of factors", lambda m: m.Polynomial([1, 2, 1]).factor()[0], "PolynomialFactor"),
    ("attribute", lambda m: m.Polynomial([1, 2, 1]).factor()[0].factor, "Polynomial"),
    ("static method", lambda m: m.DualShape.first_order(2), "DualShape"),
    ("static method, seeded", lambda m: m.HyperDual.variable(m.DualShape.first_order(2), 0, 3), "HyperDual"),
    ("module function", lambda m: m.solve_diophantine(3, 5, 1), "DiophantineSolution"),
    ("element", lambda m: m.AlgebraicExtension([-2, 0, 1]).alpha(), "AlgebraicElement"),
    ("matrix method", lambda m: m.Matrix([[1, 2], [3, 4]]).transpose(), "Matrix"),
    ("attribute of a mutable class", lambda m: m.Vegas(1).result, "IntegrateResult"),
    ("basis", lambda m: m.py_groebner_basis([m.MultivariatePolynomial({(1,): 1, (0,): -1}, 1)]), "GroebnerBasis"),
]


@pytest.mark.parametrize("road, build, cls", ROADS, ids=[r[0] for r in ROADS])
def test_each_road_builds_objects_of_its_own_module(other, road, build, cls):
    for module in (zelk, other):
        assert type(build(module)) is getattr(module, cls)


def test_objects_of_the_two_modules_mix_and_are_instances_of_their_own_classes(other):
    x, y = zelk.Expression("x"), other.Expression("y")
    assert str(x + y) == "x + y"
    assert isinstance(y, other.Expression) and not isinstance(y, zelk.Expression)
    with pytest.raises(TypeError, match="'Expression' object is not an instance of 'Polynomial'"):
        other.Polynomial([1, 1]).gcd(other.Expression("x"))


def test_objects_outlive_their_module_object():
    module = load_again()
    e, p = module.Expression("x"), module.Polynomial([1, 2, 1])
    del module
    gc.collect()
    assert str(e * e) == str(zelk.Expression("x") * zelk.Expression("x"))
    assert str(p.factor()[0].factor) == str(zelk.Polynomial([1, 1]))
