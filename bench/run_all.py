# bench/run_all.py: what `make bench` runs. Every benchmark of bench/README.md's
# index in turn, with the arguments its last column gives (its own output as it
# goes; a failed or capped one is recorded as such and the rest go on), then one
# table of the rows they recorded through timing.record: row, size, zelk, peer,
# ratio (peer time / zelk time: above 1, zelk is faster). A run of the whole
# index also writes that table to bench/RESULTS.md, with the commit, the
# machine, the dates and the load average while it ran.
#
#   .venv/bin/python bench/run_all.py [--check] [--full] [--results=FILE] [--note=TEXT] [name ...]
#
# Default: every benchmark, the long ones at their --quick size, so that the
# whole index fits in about 40 minutes. --full drops --quick (`make bench
# BENCH_FULL=1`): every script at its full size, a few hours. --check only
# compares the index with the scripts on disk. --results names the file
# written (a run of named benchmarks writes one only when asked); --note adds
# a sentence about the run to it. ZELK_BENCH_CAP=seconds caps each script
# (default 240, 3600 with --full); a capped script keeps the rows it recorded
# and the run goes on. ZELK_BENCH_LIMIT=seconds, which the scripts that run
# peers in child processes read as the limit of one such process, is 20 by
# default here (the scripts' own defaults, 120-600 s, with --full).
import glob
import json
import os
import platform
import re
import shlex
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
# | [area/name.py](area/name.py) | question | peer | compared | `args` or full |
ROW = re.compile(r"^\| \[([\w/]+\.py)\]\(\1\) \|.*\| (?:`([^`]*)`[^|]*|full[^|]*) \|$")
LOAD_EVERY = 15  # seconds between two readings of the load average
CAP = {"quick": 240, "full": 3600}  # default seconds per script
QUICK_PEER_LIMIT = "20"  # ZELK_BENCH_LIMIT of the scripts in a quick run


def scripts():
    """The runnable scripts under bench/<area>/: those whose header names them
    (helper modules such as factor_cases.py have a docstring instead)."""
    found = []
    for path in sorted(glob.glob(os.path.join(HERE, "*", "*.py"))):
        with open(path) as f:
            if f.readline().startswith("#"):
                found.append(os.path.relpath(path, HERE))
    return found


def index(full=False):
    """{script: its arguments under `make bench`} from the README's table;
    with full, without --quick."""
    rows = {}
    with open(os.path.join(HERE, "README.md")) as f:
        for line in f:
            m = ROW.match(line.rstrip("\n"))
            if m:
                rows[m.group(1)] = [a for a in shlex.split(m.group(2) or "") if not (full and a == "--quick")]
    return rows


def run_capped(args, env, limit):
    """Runs a script, its output passed through as it comes: (exit code or
    None when it ran past `limit` seconds, its last output line). A capped
    script's whole process group is stopped, the peers it started with it."""
    p = subprocess.Popen(args, env=env, start_new_session=True, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True, errors="replace")
    last = [""]

    def echo():
        for line in p.stdout:
            sys.stdout.write(line)
            sys.stdout.flush()
            if line.strip():
                last[0] = line.strip()

    reader = threading.Thread(target=echo, daemon=True)
    reader.start()
    try:
        code = p.wait(timeout=limit)
    except subprocess.TimeoutExpired:
        code = None
    except BaseException:
        os.killpg(p.pid, signal.SIGKILL)
        p.wait()
        raise
    if code is None:
        os.killpg(p.pid, signal.SIGKILL)
        p.wait()
    reader.join(10)
    return code, last[0]


def check(rows, found):
    """What is wrong between the index and the scripts on disk."""
    wrong = [f"{s}: not in bench/README.md" for s in found if s not in rows]
    wrong += [f"{s}: in bench/README.md, but there is no such script" for s in rows if s not in found]
    return wrong


class LoadWatch:
    """The one-minute load average, read every LOAD_EVERY seconds on a thread
    while the benchmarks run."""

    def __init__(self):
        self.readings = [os.getloadavg()[0]]
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()

    def _watch(self):
        while not self._stop.wait(LOAD_EVERY):
            self.readings.append(os.getloadavg()[0])

    def stop(self):
        self._stop.set()
        self._thread.join()
        self.readings.append(os.getloadavg()[0])


def command_line(*args):
    try:
        return subprocess.run(args, capture_output=True, text=True, cwd=ROOT, timeout=30).stdout.strip()
    except (OSError, subprocess.SubprocessError):
        return ""


def machine():
    """One line on the machine: processor, cores, memory, system, compilers."""
    cpu = ""
    try:
        with open("/proc/cpuinfo") as f:
            cpu = next((line.split(":", 1)[1].strip() for line in f if line.startswith("model name")), "")
    except OSError:
        pass
    mem = ""
    try:
        with open("/proc/meminfo") as f:
            kb = next(int(line.split()[1]) for line in f if line.startswith("MemTotal"))
        mem = f", {kb / 2**20:.0f} GiB"
    except (OSError, StopIteration, ValueError):
        pass
    gxx = command_line("g++", "--version").splitlines()
    return (f"{cpu or platform.processor() or platform.machine()}, {os.cpu_count()} logical cores{mem}; "
            f"{platform.system()} {platform.release()}; Python {platform.python_version()}"
            + (f"; {gxx[0]}" if gxx else ""))


def commit():
    """The commit benchmarked, and whether the tree differed from it."""
    sha = command_line("git", "rev-parse", "--short=12", "HEAD") or "unknown"
    subject = command_line("git", "log", "-1", "--format=%s")
    dirty = command_line("git", "status", "--porcelain", "--untracked-files=no")
    return f"`{sha}` ({subject})" + (", with uncommitted changes" if dirty else "")


def read(summary):
    """The rows recorded so far."""
    if not os.path.exists(summary):
        return []
    with open(summary) as f:
        return [json.loads(line) for line in f]


def utc(t):
    return time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime(t))


def ratio(r):
    return r["peer_seconds"] / r["zelk"] if r["zelk"] and r["peer_seconds"] else float("nan")


def cell(x):
    """Text for a markdown table cell."""
    return str(x).replace("|", "\\|")


def write_results(path, records, runs, run, ended, load):
    """The results file; rewritten after every script, so that a run stopped
    part of the way leaves what it measured (and says so)."""
    total = sum(r["seconds"] for r in runs)
    done = "" if len(runs) == run["planned"] else f"; stopped after {len(runs)} of {run['planned']} scripts"
    sizes = ("the full sizes (`BENCH_FULL=1`)" if run["full"] else
             "the arguments its last column gives (the long ones at their `--quick` size)")
    lines = [
        "# Benchmark results",
        "",
        f"Written by `make bench` (`bench/run_all.py`); every script of the index in "
        f"[README.md](README.md) with {sizes}, each capped at {run['limit']:.0f} s.",
        "",
        f"- Commit: {run['commit']}",
        f"- Run: {utc(run['started'])} to {utc(ended)} ({(ended - run['started']) / 60:.0f} min; "
        f"the scripts alone {total / 60:.0f} min{done})",
        f"- Machine: {machine()}",
        f"- Load (one-minute average, read every {LOAD_EVERY} s): at the start {load[0]:.1f}, "
        f"least {min(load):.1f}, median {statistics.median(load):.1f}, most {max(load):.1f}, "
        f"at the end {load[-1]:.1f}",
    ]
    if run["note"]:
        lines.append(f"- Note: {run['note']}")
    lines += [
        "",
        "Times are seconds per call (each script takes the least of several runs, the "
        "peer measured in the same run); ratio = peer / zelk, above 1 zelk is faster. "
        "A script's own output says more than its rows here (most print every cell, "
        "some only a summary).",
        "",
        "| benchmark | row | size | zelk s | peer | peer s | ratio |",
        "|---|---|---|---:|---|---:|---:|",
    ]
    for r in records:
        lines.append(f"| {cell(r['bench'])} | {cell(r['row'])} | {cell(r['size'])} | {r['zelk']:.3g} | "
                     f"{cell(r['peer'])} | {r['peer_seconds']:.3g} | {ratio(r):.2f} |")
    lines += [
        "",
        "## Scripts",
        "",
        "| script | arguments | seconds | outcome |",
        "|---|---|---:|---|",
    ]
    for r in runs:
        lines.append(f"| {r['script']} | {cell(' '.join(r['args']) or 'full')} | {r['seconds']:.0f} | "
                     f"{r['outcome']} |")
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(tmp, path)


def outcome_of(code, last, limit, rows_added):
    """The Scripts table's last column: how the script ended, with its last
    line of output where that is the reason."""
    if code is None:
        return f"capped at {limit:.0f} s (its rows so far kept); last output: {last}"
    if code != 0:
        return f"failed (exit {code}): {last}"
    return "ok" if rows_added else f"ok, no summary rows; last output: {last}"


def main():
    argv = sys.argv[1:]
    options = {a.split("=", 1)[0]: a.split("=", 1)[1] if "=" in a else "" for a in argv if a.startswith("--")}
    names = [a for a in argv if not a.startswith("--")]
    full = "--full" in options
    rows, found = index(full), scripts()
    wrong = check(rows, found)
    if wrong:
        print("the benchmark index is out of date:\n  " + "\n  ".join(wrong), file=sys.stderr)
        return 2
    if "--check" in options:
        print(f"{len(rows)} benchmarks, each in the index once")
        return 0
    unknown = set(options) - {"--results", "--note", "--full"}
    if unknown:
        print(f"unknown option(s): {', '.join(sorted(unknown))}", file=sys.stderr)
        return 2
    results = options.get("--results") or (None if names else os.path.join(HERE, "RESULTS.md"))
    wanted = set(names)
    limit = float(os.environ.get("ZELK_BENCH_CAP") or CAP["full" if full else "quick"])
    paths = [p for p in found if not wanted or os.path.splitext(os.path.basename(p))[0] in wanted]
    failed, silent, runs = [], [], []
    run = {"started": time.time(), "commit": commit(), "full": full, "limit": limit, "planned": len(paths),
           "note": options.get("--note", "")}  # the commit as the run starts, whatever is committed meanwhile
    load = LoadWatch()
    with tempfile.TemporaryDirectory() as tmp:
        summary = os.path.join(tmp, "summary.jsonl")
        env = dict(os.environ, ZELK_BENCH_SUMMARY=summary, PYTHONUNBUFFERED="1")
        if not full:
            env.setdefault("ZELK_BENCH_LIMIT", QUICK_PEER_LIMIT)
        for path in paths:
            name = os.path.splitext(os.path.basename(path))[0]
            shown = " ".join([f"bench/{path}"] + rows[path])
            print(f"\n=== {shown}", flush=True)
            before = len(read(summary))
            t0 = time.perf_counter()
            code, last = run_capped([sys.executable, os.path.join(HERE, path), *rows[path]], env, limit)
            seconds = time.perf_counter() - t0
            records = read(summary)
            outcome = outcome_of(code, last, limit, len(records) > before)
            print(f"=== {shown}: {seconds:.0f} s, {outcome}", flush=True)
            if code != 0:
                failed.append(f"{name} ({'capped' if code is None else code})")
            elif len(records) == before:
                silent.append(name)
            runs.append({"script": path, "args": rows[path], "seconds": seconds, "outcome": outcome})
            if results:
                write_results(results, records, runs, run, time.time(), load.readings + [os.getloadavg()[0]])
        records = read(summary)
    load.stop()
    ended = time.time()
    print("\n" + "=" * 100)
    print(f"{'benchmark':22} {'row':34} {'size':>10} {'zelk s':>10} {'peer':>14} {'peer s':>10} {'ratio':>8}")
    for r in records:
        print(f"{r['bench']:22} {r['row'][:34]:34} {r['size'][:10]:>10} {r['zelk']:10.3g} "
              f"{r['peer'][:14]:>14} {r['peer_seconds']:10.3g} {ratio(r):8.2f}")
    if silent:
        print(f"\nno summary rows (see their own output above): {', '.join(silent)}")
    if failed:
        print(f"failed or capped: {', '.join(failed)}")
    if results:
        write_results(results, records, runs, run, ended, load.readings)
        print(f"\nwritten: {os.path.relpath(results)}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
