# bench/run_all.py: what `make bench` runs. Every benchmark of bench/ in turn
# (its own output as it goes; a failed or timed-out one is reported and the
# rest go on), then one table of the rows they recorded through
# timing.record: row, size, zelk, peer, ratio (peer time / zelk time: above
# 1, zelk is faster).
#   python bench/run_all.py [name ...]      (default: every benchmark)
#   ZELK_BENCH_LIMIT=seconds caps each benchmark (default 3600)
import glob
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def benchmarks():
    """The runnable scripts: those whose header names them (library modules
    such as timing.py and built.py have a docstring instead)."""
    found = []
    for path in sorted(glob.glob(os.path.join(HERE, "*.py"))):
        name = os.path.basename(path)
        if name == "run_all.py":
            continue
        with open(path) as f:
            first = f.readline()
        if first.startswith("#"):
            found.append(path)
    return found


def main():
    wanted = set(sys.argv[1:])
    limit = float(os.environ.get("ZELK_BENCH_LIMIT", "3600"))
    paths = [p for p in benchmarks() if not wanted or os.path.splitext(os.path.basename(p))[0] in wanted]
    failed, silent = [], []
    with tempfile.TemporaryDirectory() as tmp:
        summary = os.path.join(tmp, "summary.jsonl")
        env = dict(os.environ, ZELK_BENCH_SUMMARY=summary)
        for path in paths:
            name = os.path.splitext(os.path.basename(path))[0]
            print(f"\n=== bench/{name}.py", flush=True)
            before = os.path.getsize(summary) if os.path.exists(summary) else 0
            t0 = time.perf_counter()
            try:
                code = subprocess.run([sys.executable, path], env=env, timeout=limit).returncode
            except subprocess.TimeoutExpired:
                code = "timed out"
            print(f"=== bench/{name}.py: {time.perf_counter() - t0:.0f} s", flush=True)
            if code != 0:
                failed.append(f"{name} ({code})")
            elif (os.path.getsize(summary) if os.path.exists(summary) else 0) == before:
                silent.append(name)
        rows = []
        if os.path.exists(summary):
            with open(summary) as f:
                rows = [json.loads(line) for line in f]
    print("\n" + "=" * 100)
    print(f"{'benchmark':22} {'row':34} {'size':>10} {'zelk s':>10} {'peer':>14} {'peer s':>10} {'ratio':>8}")
    for r in rows:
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
