# bench/run_all.py: what `make bench` runs. Every benchmark of bench/README.md's
# index in turn, with the arguments its last column gives (its own output as it
# goes; a failed or timed-out one is reported and the rest go on), then one
# table of the rows they recorded through timing.record: row, size, zelk, peer,
# ratio (peer time / zelk time: above 1, zelk is faster).
#
#   .venv/bin/python bench/run_all.py [--check] [name ...]
#
# Default: every benchmark. --check only compares the index with the scripts
# on disk. ZELK_BENCH_LIMIT=seconds caps each benchmark (default 3600).
import glob
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# | [area/name.py](area/name.py) | question | peer | compared | `args` or full |
ROW = re.compile(r"^\| \[([\w/]+\.py)\]\(\1\) \|.*\| (?:`([^`]*)`[^|]*|full[^|]*) \|$")


def scripts():
    """The runnable scripts under bench/<area>/: those whose header names them
    (helper modules such as factor_cases.py have a docstring instead)."""
    found = []
    for path in sorted(glob.glob(os.path.join(HERE, "*", "*.py"))):
        with open(path) as f:
            if f.readline().startswith("#"):
                found.append(os.path.relpath(path, HERE))
    return found


def index():
    """{script: its arguments under `make bench`} from the README's table."""
    rows = {}
    with open(os.path.join(HERE, "README.md")) as f:
        for line in f:
            m = ROW.match(line.rstrip("\n"))
            if m:
                rows[m.group(1)] = shlex.split(m.group(2) or "")
    return rows


def check(rows, found):
    """What is wrong between the index and the scripts on disk."""
    wrong = [f"{s}: not in bench/README.md" for s in found if s not in rows]
    wrong += [f"{s}: in bench/README.md, but there is no such script" for s in rows if s not in found]
    return wrong


def main():
    argv = sys.argv[1:]
    rows, found = index(), scripts()
    wrong = check(rows, found)
    if wrong:
        print("the benchmark index is out of date:\n  " + "\n  ".join(wrong), file=sys.stderr)
        return 2
    if "--check" in argv:
        print(f"{len(rows)} benchmarks, each in the index once")
        return 0
    wanted = set(argv)
    limit = float(os.environ.get("ZELK_BENCH_LIMIT", "3600"))
    paths = [p for p in found if not wanted or os.path.splitext(os.path.basename(p))[0] in wanted]
    failed, silent = [], []
    with tempfile.TemporaryDirectory() as tmp:
        summary = os.path.join(tmp, "summary.jsonl")
        env = dict(os.environ, ZELK_BENCH_SUMMARY=summary)
        for path in paths:
            name = os.path.splitext(os.path.basename(path))[0]
            shown = " ".join([f"bench/{path}"] + rows[path])
            print(f"\n=== {shown}", flush=True)
            before = os.path.getsize(summary) if os.path.exists(summary) else 0
            t0 = time.perf_counter()
            try:
                code = subprocess.run([sys.executable, os.path.join(HERE, path), *rows[path]], env=env,
                                      timeout=limit).returncode
            except subprocess.TimeoutExpired:
                code = "timed out"
            print(f"=== {shown}: {time.perf_counter() - t0:.0f} s", flush=True)
            if code != 0:
                failed.append(f"{name} ({code})")
            elif (os.path.getsize(summary) if os.path.exists(summary) else 0) == before:
                silent.append(name)
        records = []
        if os.path.exists(summary):
            with open(summary) as f:
                records = [json.loads(line) for line in f]
    print("\n" + "=" * 100)
    print(f"{'benchmark':22} {'row':34} {'size':>10} {'zelk s':>10} {'peer':>14} {'peer s':>10} {'ratio':>8}")
    for r in records:
        ratio = r["peer_seconds"] / r["zelk"] if r["zelk"] and r["peer_seconds"] else float("nan")
        print(f"{r['bench']:22} {r['row'][:34]:34} {r['size'][:10]:>10} {r['zelk']:10.3g} "
              f"{r['peer'][:14]:>14} {r['peer_seconds']:10.3g} {ratio:8.2f}")
    if silent:
        print(f"\nno summary rows (see their own output above): {', '.join(silent)}")
    if failed:
        print(f"failed: {', '.join(failed)}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
