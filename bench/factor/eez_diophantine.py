# bench/factor/eez_diophantine.py: the dense and the sparse-interpolation Diophantine
# solvers of multivariate Hensel lifting on the systems of lifting steps
# (products of 3 random sparse factors in 4, 6 and 8 variables modulo
# 2^31 - 1), run by hand. Both solvers are ours, timed in C++ by
# bench/factor/eez_diophantine.cpp in the same run; it prints seconds per system and
# the ratio dense/sparse (above 1: sparse is faster) and stops when the two
# disagree. Nothing is asserted about time.
#
#   .venv/bin/python bench/factor/eez_diophantine.py [PROGRAM]
import os
import subprocess
import sys

sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from built import program


def main():
    exe = sys.argv[1] if len(sys.argv) > 1 else program("eez_diophantine")
    sys.stdout.write(subprocess.run([exe], check=True, capture_output=True, text=True).stdout)


if __name__ == "__main__":
    main()
