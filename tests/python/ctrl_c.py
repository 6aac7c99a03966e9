"""Sending Ctrl-C to a child interpreter in the middle of a long call."""
import os
import signal
import subprocess
import sys
import time

import pytest


def assert_stops_on_ctrl_c(statement, after=1.0, limit=10, may_finish=True, setup=""):
    """Runs `statement` in a child, sends SIGINT after `after` s, and expects
    KeyboardInterrupt within `limit` s. A call that finishes before the signal
    skips the test when `may_finish`, else fails it. `setup` runs before the
    clock starts. The child turns Ctrl-C back on: started from a shell's
    background job the interpreter inherits SIGINT ignored and would never
    see the signal."""
    script = ("import signal, zelk\nsignal.signal(signal.SIGINT, signal.default_int_handler)\n" + setup + "\nprint('ready', flush=True)\ntry:\n    " + statement +
              "\n    print('finished', flush=True)\n"
              "except KeyboardInterrupt:\n    print('interrupted', flush=True)\n")
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    proc = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE,
                            text=True, env=env)
    try:
        assert proc.stdout.readline().strip() == "ready"
        time.sleep(after)
        proc.send_signal(signal.SIGINT)
        out, _ = proc.communicate(timeout=limit)
    except subprocess.TimeoutExpired:
        pytest.fail(f"{statement} ignored Ctrl-C")
    finally:
        if proc.poll() is None:
            proc.kill()
    if out.strip() == "finished" and may_finish:
        pytest.skip("the call finished before the signal")
    assert out.strip() == "interrupted"
