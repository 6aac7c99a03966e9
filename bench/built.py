"""Finds the C++ benchmark programs. Each bench/<area>/<name>.cpp is built as
<build tree>/bench/<name> when the tree is configured with -DZELK_BENCH=ON,
which `make test` and `make build` do for build/release."""
import glob
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def program(name):
    """Path of the built program <name>: under $ZELK_BUILD/bench when that is
    set, else under build/release/bench, else the newest build/*/bench/<name>.
    Exits with a message saying how to build it when there is none."""
    tree = os.environ.get("ZELK_BUILD")
    if tree and not os.path.isabs(tree) and not os.path.isdir(tree):
        tree = os.path.join(ROOT, tree)  # relative to the source tree
    if tree:
        found = [os.path.join(tree, "bench", name)]
    else:
        others = glob.glob(os.path.join(ROOT, "build", "*", "bench", name))
        found = [os.path.join(ROOT, "build", "release", "bench", name)]
        found += sorted(others, key=os.path.getmtime, reverse=True)
    for path in found:
        if os.path.isfile(path) and os.access(path, os.X_OK):
            print(f"zelk side: {os.path.relpath(path)}", file=sys.stderr)
            return path
    where = os.path.join(tree, "bench") if tree else "build/*/bench"
    sys.exit(f"the benchmark program '{name}' is not built (looked in {where}).\n"
             f"Build it with `make build` (or `make test`), or in a tree of your own with\n"
             f"  cmake -S . -B build/dev -G Ninja -DZELK_BENCH=ON && "
             f"cmake --build build/dev --target bench_{name}\n"
             f"and choose that tree with ZELK_BUILD=build/dev.")
