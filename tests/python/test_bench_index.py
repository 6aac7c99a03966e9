"""bench/ stays readable: bench/README.md indexes every benchmark script once
(`make bench` runs what it lists), and each script's header gives one usage
line that names its own path and runs from the environment `make build` makes."""
import glob
import os
import re
import subprocess
import sys

BENCH = os.path.join(os.path.dirname(__file__), "..", "..", "bench")


def test_index_lists_every_script_once():
    r = subprocess.run([sys.executable, os.path.join(BENCH, "run_all.py"), "--check"], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr


def test_each_script_has_one_usage_line_for_its_own_path():
    wrong = []
    for path in sorted(glob.glob(os.path.join(BENCH, "*", "*.py"))):
        rel = os.path.relpath(path, BENCH).replace(os.sep, "/")
        with open(path) as f:
            header = []
            for line in f:
                if not line.startswith("#"):
                    break
                header.append(line)
        if not header:
            continue  # a helper module
        usage = [line for line in header if re.search(r"python\S* \S*bench/", line)]
        if len(usage) != 1 or f".venv/bin/python bench/{rel}" not in usage[0]:
            wrong.append(f"{rel}: {usage}")
    assert not wrong, "\n".join(wrong)
