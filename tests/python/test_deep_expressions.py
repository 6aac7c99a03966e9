"""Inputs at the nesting limit, on a thread with a 256 KiB stack.

Every case runs in a child interpreter (a crash fails the case, not pytest),
on a thread started with threading.stack_size(256 KiB): walks over
expressions must not take a C stack frame per level.
"""
import json
import os
import subprocess
import sys

import pytest
from ctrl_c import assert_stops_on_ctrl_c

# Texts at the nesting limit (1000 levels); each one more level is refused.
DEEP = {
    "prefix minus": "-" * 999 + "x",
    "calls": "sin(" * 997 + "x" + ")" * 997,
    "parentheses": "(" * 1999 + "x" + ")" * 1999,
    "power tower": "x^" * 999 + "x",
    "squared sums": "(" * 499 + "x" + " + 1)^2" * 499,
    "negated groups": "-(" * 999 + "x" + ")" * 999,
    "two-argument calls": "f(x, " * 999 + "x" + ")" * 999,
    "long sum": " + ".join(f"x{i % 1000}*y^{i % 7}" for i in range(100_000)),
}

# What is done to each expression `e` (built from `text`): each must answer
# on the small stack. An operation whose result would pass the nesting limit
# may refuse with "nested too deeply".
OPERATIONS = {
    "parse, print, read back": "str(E(str(e))) == str(e) and E(str(e)) == e",
    "equality across stores": "E(text) == e and not (e != E(text)) and e != E('y')",
    "hash": "hash(e) == hash(E(str(e)))",
}
CALCULUS = {
    "simplify": "e.simplify()",
    "substitute": "e.substitute('x', E('y + 1'))",
    "diff": "e.diff('x')",
}

CHILD = r'''
import json, sys, threading
import zelk
E = zelk.Expression
texts, ops = json.loads(sys.stdin.read())

def run(text):
    for name, op in ops.items():
        print(json.dumps(["start", name]), flush=True)
        try:
            e = E(text)
            value = eval(op)
            out = "ok" if value is not False else "false"
        except ValueError as exc:
            out = "too deep" if "nested too deeply" in str(exc) else "ValueError: " + str(exc)
        except BaseException as exc:
            out = type(exc).__name__ + ": " + str(exc)[:200]
        print(json.dumps(["done", name, out]), flush=True)

threading.stack_size(256 * 1024)
for text in texts:
    print(json.dumps(["text", text[:30]]), flush=True)
    t = threading.Thread(target=run, args=(text,))
    t.start()
    t.join()
'''


def run_child(texts, operations, timeout=600):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    proc = subprocess.run([sys.executable, "-c", CHILD], input=json.dumps([texts, operations]),
                          capture_output=True, text=True, env=env, timeout=timeout)
    results, running, text = {}, None, None
    for line in proc.stdout.splitlines():
        rec = json.loads(line)
        if rec[0] == "text":
            text = rec[1]
        elif rec[0] == "start":
            running = (text, rec[1])
        else:
            results[(text, rec[1])] = rec[2]
            running = None
    assert running is None and proc.returncode == 0, \
        f"child died ({proc.returncode}) while running {running}: {proc.stderr[-2000:]}"
    return results


def answers(text, operations):
    results = run_child([text], operations)
    assert len(results) == len(operations)
    return {op: out for (_, op), out in results.items() if out != "ok"}


@pytest.mark.parametrize("name", DEEP)
def test_deepest_inputs_on_a_small_stack(name):
    assert not answers(DEEP[name], OPERATIONS)


@pytest.mark.parametrize("op", CALCULUS)
@pytest.mark.parametrize("name", DEEP)
def test_calculus_on_the_deepest_inputs_on_a_small_stack(name, op):
    bad = answers(DEEP[name], {op: CALCULUS[op]})
    assert bad in ({}, {op: "too deep"})


@pytest.mark.parametrize("text", ["-" * 1000 + "x", "sin(" * 1000 + "x" + ")" * 1000,
                                  "(" * 2001 + "x" + ")" * 2001, "x^" * 1000 + "x"],
                         ids=["prefix minus", "calls", "parentheses", "power tower"])
def test_one_level_more_is_refused_on_a_small_stack(text):
    script = ("import threading, zelk\nout = []\n"
              "def run():\n    try:\n        zelk.Expression(" + repr(text) + ")\n        out.append('built')\n"
              "    except ValueError as exc:\n        out.append(str(exc))\n"
              "threading.stack_size(256 * 1024)\nt = threading.Thread(target=run)\nt.start()\nt.join()\n"
              "print(out[0])\n")
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    proc = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env,
                          timeout=120)
    assert proc.stdout.strip() == "parse error: expression nested too deeply", proc.stderr[-2000:]


def test_ctrl_c_stops_the_parse_of_a_long_text():
    # About 12 MB that lexes and parses for seconds, then fails at its last
    # token: only the lexer and parser run, so they must be the ones to stop.
    assert_stops_on_ctrl_c("zelk.Expression('x + ' * 3_000_000 + 'x)')", after=0.5, limit=10,
                           may_finish=False)


def test_signal_handler_reentering_a_deep_call_never_crashes():
    # The handler runs inside the Ctrl-C poll of the call it interrupts and
    # starts another deep call, which its own poll interrupts again, and so on:
    # that must end in RecursionError (or finish), never overflow the C stack.
    # The handler keeps the RecursionError and stops the timer itself after a
    # fixed number of alarms, so no exception can cut the clean-up short and
    # leave a live timer to kill the interpreter at exit.
    script = r'''
import signal, zelk
deep = "sin(" * 997 + "x" + ")" * 997
big = " + ".join(f"sin(x{i})" for i in range(20000))
alarms = recursions = 0
def handler(sig, frame):
    global alarms, recursions
    alarms += 1
    if alarms >= 400:
        signal.setitimer(signal.ITIMER_REAL, 0, 0)
        return
    try:
        zelk.Expression(deep).diff("x")
    except RecursionError:
        recursions += 1
signal.signal(signal.SIGALRM, handler)
signal.setitimer(signal.ITIMER_REAL, 0.00005, 0.00005)
for _ in range(20):
    zelk.Expression(big)
signal.setitimer(signal.ITIMER_REAL, 0, 0)
signal.signal(signal.SIGALRM, signal.SIG_IGN)
print("completed")
'''
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    proc = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env,
                          timeout=300)
    assert proc.returncode == 0, proc.stderr[-2000:]
    assert proc.stdout.strip() == "completed"
