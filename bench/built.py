"""Finds and runs the C++ benchmark programs. Each bench/<area>/<name>.cpp is
built as <build tree>/bench/<name> when the tree is configured with
-DZELK_BENCH=ON, which `make test` and `make build` do for build/release."""
import glob
import os
import subprocess
import sys
import tempfile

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


def run(exe, *args, **kw):
    """The standard output of `exe args...`; a failing program stops the bench."""
    return subprocess.run([exe, *map(str, args)], check=True, capture_output=True, text=True, **kw).stdout


def run_cases(exe, cases, env=None, flags=()):
    """Runs `exe <cases file> <results file> [flags]` on the text `cases`: returns
    the words of each line it prints (times) and of each line of the results file."""
    with tempfile.TemporaryDirectory() as tmp:
        cases_path, results_path = os.path.join(tmp, "cases"), os.path.join(tmp, "results")
        with open(cases_path, "w") as f:
            f.write(cases)
        printed = run(exe, cases_path, results_path, *flags, env=env)
        with open(results_path) as f:
            results = [line.split() for line in f if line.strip()]
    return [line.split() for line in printed.splitlines() if line.strip()], results


def forms_by_case(out, key_words=1):
    """Reads lines `<key words> <form> <seconds> <check>`, one per form of a
    case: {key: {form: seconds}}, keys in order (a tuple when key_words > 1).
    Stops when the forms of a case disagree on the check."""
    times, checks = {}, {}
    for line in out.splitlines():
        if not line.strip():
            continue
        *key, form, seconds, check = line.split()
        key = tuple(key) if key_words > 1 else key[0]
        times.setdefault(key, {})[form] = float(seconds)
        checks.setdefault(key, set()).add(check)
    for key, seen in checks.items():
        assert len(seen) == 1, f"{key}: forms disagree {seen}"
    return times
