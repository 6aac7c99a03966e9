"""Singular as a benchmark peer for polynomial operations over the integers:
one Singular process per run, each case timed by Singular's own rtimer (or timer) around
a loop of calls (least over several windows, without the process's
startup), its answers printed for the caller to compare."""
import re
import shutil
import subprocess
from math import gcd

TICKS = 1000000


def available():
    return shutil.which("Singular") is not None


def poly_text(gens, terms):
    """Singular text of the polynomial with terms [(exponents, coefficient)]."""
    out = []
    for es, c in terms:
        mono = "*".join(f"{g}^{e}" for g, e in zip(gens, es) if e)
        out.append(f"({c})*{mono}" if mono else f"({c})")
    return " + ".join(out) or "0"


def parse_poly(text, gens):
    """{exponents: int coefficient} of a polynomial printed by Singular with
    short = 0 and integer coefficients."""
    index = {g: i for i, g in enumerate(gens)}
    terms = {}
    for sign, body in re.findall(r"([+-]?)([^+-]+)", text.replace(" ", "")):
        c, es = 1, [0] * len(gens)
        for factor in body.split("*"):
            if factor[0].isdigit():
                c *= int(factor)
            else:
                name, _, e = factor.partition("^")
                es[index[name]] += int(e or 1)
        terms[tuple(es)] = terms.get(tuple(es), 0) + (-c if sign == "-" else c)
    return {e: c for e, c in terms.items() if c}


def primitive(terms):
    """terms divided by their content, the lex-largest coefficient positive
    (Singular's gcd and factors may carry a content and either sign)."""
    content = 0
    for c in terms.values():
        content = gcd(content, c)
    if terms[max(terms)] < 0:
        content = -content
    return {e: c // content for e, c in terms.items()}


def timed(cases, min_time=0.1, repeat=3, cpu=False):
    """Runs each case (gens, ordering, setup, call, report) in one Singular
    process: in `ring r = 0, (gens), ordering` the setup statements run once,
    the statement `call` runs in a loop until min_time has passed, least over
    `repeat` windows, and then the report statements run; whatever they print
    with `out("...")` comes back. Returns [(seconds per call, [printed
    strings])], one per case, or None when Singular is not installed. Wall
    time (rtimer), or with cpu the process's CPU time (timer)."""
    clock = "timer" if cpu else "rtimer"
    if not available():
        return None
    lines = [f'system("--ticks-per-sec", {TICKS});', "int t0; int n; int w; int i; bigint best; bigint best_n;"]
    for k, (gens, ordering, setup, call, report) in enumerate(cases):
        # short = 0 (set per ring): products written with * and ^ also for
        # one-letter names.
        lines += [f"ring r = 0, ({','.join(gens)}), {ordering};", "short = 0;", *setup, "best = -1;",
                  f"for (w = 1; w <= {repeat}; w++) {{",
                  f"  t0 = {clock}; n = 0;",
                  f"  while ({clock} - t0 < {int(min_time * TICKS)}) {{ {call} n++; }}",
                  f"  if (best < 0 || bigint({clock} - t0) * best_n < best * n) {{ best = {clock} - t0; best_n = n; }}",
                  "}",
                  f'print("T {k} " + string(best) + " " + string(best_n));',
                  *(s.replace("out(", f'print("O {k} " + ') for s in report),
                  "kill r;"]
    lines.append("quit;")
    done = subprocess.run(["Singular", "-q"], input="\n".join(lines) + "\n", capture_output=True, text=True,
                          check=True).stdout
    times, printed = {}, {k: [] for k in range(len(cases))}
    for line in done.split("\n"):
        w = line.split(" ", 2)
        if w[0] == "T":
            times[int(w[1])] = int(w[2].split()[0]) / TICKS / int(w[2].split()[1])
        elif w[0] == "O":
            printed[int(w[1])].append(w[2] if len(w) > 2 else "")
    return [(times[k], printed[k]) for k in range(len(cases))]
