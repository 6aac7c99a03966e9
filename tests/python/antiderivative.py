"""The check every integration test applies to an answer: free of Integral,
and its derivative in x agrees with the integrand at the given points, both
evaluated by the caller's value(text, at)."""
import pytest


def assert_differentiates_back(result, integrand, points, value, rel=1e-9, abs=1e-12):
    text = str(result)
    assert "Integral" not in text, text
    derivative = str(result.diff("x"))
    for at in points:
        assert value(derivative, at) == pytest.approx(value(integrand, at), rel=rel, abs=abs), text
