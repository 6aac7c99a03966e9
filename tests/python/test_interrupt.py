import os
import signal
import subprocess
import sys
import time

import pytest

# Two 40-digit primes: far beyond what the factoriser can split in seconds.
SCRIPT = """
import sys, zelk
p = 1000000000000000000000000000000000000003
q = 3000000000000000000000000000000000000037
print("ready", flush=True)
try:
    zelk.factorint(p * q)
except KeyboardInterrupt:
    print("interrupted", flush=True)
    sys.exit(0)
print("finished", flush=True)
"""


def test_sigint_stops_a_long_factorisation():
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    proc = subprocess.Popen([sys.executable, "-c", SCRIPT], stdout=subprocess.PIPE,
                            text=True, env=env)
    try:
        assert proc.stdout.readline().strip() == "ready"
        time.sleep(0.5)  # well inside the factorisation
        sent = time.monotonic()
        proc.send_signal(signal.SIGINT)
        out, _ = proc.communicate(timeout=10)
        elapsed = time.monotonic() - sent
    finally:
        if proc.poll() is None:
            proc.kill()
    assert out.strip() == "interrupted"
    assert elapsed < 5.0  # the call polls for signals every few milliseconds
