# bench/groebner/groebner_crt.py: the multi-modular driver's serial part alone (the
# folds of the images and one reconstruction attempt per image) on
# katsura-8's basis shape with random residues; runs bench/groebner/groebner_crt.cpp
# and prints its running totals, and with "fractions" the final
# reconstruction of every coefficient, in order on one thread against
# reconstruct_ahead on the pool. No peer: compare two builds by hand.
# --quick (what `make bench` runs) folds 1000 images, not 3000.
# Usage: .venv/bin/python bench/groebner/groebner_crt.py [--quick] [images] [step] [fractions [threads ...]]
import os
import subprocess
import sys

sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from built import program

args = [a for a in sys.argv[1:] if a != "--quick"] or ["1000" if "--quick" in sys.argv else "3000", "500"]
subprocess.run([program("groebner_crt"), *args], check=True)
