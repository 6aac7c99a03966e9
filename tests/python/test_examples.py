"""The examples in examples/ run and still print what the README says they print."""
import glob
import os
import subprocess
import sys

import pytest

EXAMPLES = os.path.join(os.path.dirname(__file__), "..", "..", "examples")

# A few lines each example must print, as the README quotes them.
EXPECTED = {
    "tour.py": [
        "factorint(2**64 + 1) = [('274177', 1), ('67280421310721', 1)]",
        "x^4 + 1 over GF(5)   = [['3', '0', '1'], ['2', '0', '1']]",
        "real points          = [RealSolution([0.707107, 0.707107], mult=1), "
        "RealSolution([-0.707107, -0.707107], mult=1)]",
        "integral of 1/(x^2 + 1)  = atan(x)",
        "y' = y               : y = C1*(exp(x))",
        "y'' + y = 0          : y = (C1*(cos(x))) + (C2*(sin(x)))",
    ],
}


@pytest.mark.parametrize("path", sorted(glob.glob(os.path.join(EXAMPLES, "*.py"))), ids=os.path.basename)
def test_example_runs(path):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    out = subprocess.run([sys.executable, path], capture_output=True, text=True, env=env, timeout=120)
    assert out.returncode == 0, out.stderr
    for line in EXPECTED.get(os.path.basename(path), []):
        assert line in out.stdout.splitlines(), line
