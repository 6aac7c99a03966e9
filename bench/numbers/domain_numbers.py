# bench/numbers/domain_numbers.py: run by hand; prints ratios, asserts correctness, never time.
#
# Integer arithmetic: a million mixed small-integer multiply-adds, 1000-digit
# products and 1000-digit gcds (pairs sharing a 300-digit factor), all on the
# same inputs in the same run.
#
# Integer has no Python surface, so our side is the C++ core: the program
# bench/numbers/domain_numbers.cpp (built by `make build` or `make test`; see
# bench/built.py) loops over the operations in C++. The peers, python-flint's
# fmpz and gmpy2's mpz, are called from Python, one call per operation, so
# their times include the interpreter's cost of a call. That cost is measured
# in the same run (the same loop over operands equal to 1) and stated, and a
# second ratio is given with it taken off: an estimate of the peer's own work.
#   make bench-deps && .venv/bin/python bench/numbers/domain_numbers.py
import os
import random
import subprocess
import sys

import flint
import gmpy2
sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from built import program
from timing import per_call, record

SMALL, BIG_MUL, BIG_GCD = 1_000_000, 1000, 1000


def inputs():
    rng = random.Random(2026)
    small = [rng.randint(-2**20, 2**20) for _ in range(2 * SMALL)]
    digits = lambda k: rng.randrange(10**(k - 1), 10**k) * rng.choice((1, -1))
    big = [digits(1000) for _ in range(2 * BIG_MUL)]
    gcd_in = []
    for _ in range(BIG_GCD):
        common = digits(300)
        gcd_in += [common * digits(700), common * digits(700)]
    return small, big, gcd_in


def workloads(conv, gcd):
    def muladd(xs):
        def run():
            acc = conv(0)
            for i in range(0, len(xs), 2):
                if i & 2:
                    acc -= xs[i] * xs[i + 1]
                else:
                    acc += xs[i] * xs[i + 1]
            return acc
        return run

    def mul(xs):
        return lambda: sum((xs[i] * xs[i + 1] for i in range(0, len(xs), 2)), conv(0))

    def gcds(xs):
        return lambda: sum((gcd(xs[i], xs[i + 1]) for i in range(0, len(xs), 2)), conv(0))

    return {"small_muladd": muladd, "big_mul": mul, "big_gcd": gcds, "big_gcd_euclid": gcds}


def main():
    small, big, gcd_in = inputs()
    data = {"small_muladd": small, "big_mul": big, "big_gcd": gcd_in, "big_gcd_euclid": gcd_in}
    text = "\n".join([str(SMALL), *map(str, small), str(BIG_MUL), *map(str, big),
                      str(BIG_GCD), *map(str, gcd_in)]) + "\n"
    sys.set_int_max_str_digits(0)
    exe = program("domain_numbers")
    out = subprocess.run([exe], input=text, capture_output=True, text=True, check=True).stdout
    ours = {}
    for line in out.splitlines():
        name, seconds, checksum = line.split()
        ours[name] = (float(seconds), int(checksum))

    peers = {
        "python-flint fmpz": (flint.fmpz, lambda a, b: a.gcd(b)),
        "gmpy2 mpz": (gmpy2.mpz, gmpy2.gcd),
    }
    print("zelk: C++ core, a loop in C++ (Integer has no Python surface yet). "
          "Peers: one Python call per operation.")
    print("Times in ns per operation; 'call' is the peer's cost of the same loop on operands 1.")
    print(f"{'workload':16} {'zelk C++':>10} " + " ".join(f"{p:>42}" for p in peers))
    print(f"{'':16} {'':>10} " + " ".join(f"{'peer':>10} {'call':>8} {'x':>9} {'x-call':>9}" + " " * 3
                                            for _ in peers))
    for name, (t_ours, checksum) in ours.items():
        ops = len(data[name]) // 2
        row = f"{name:16} {t_ours / ops * 1e9:10.1f} "
        for peer, (conv, gcd) in peers.items():
            run = workloads(conv, gcd)[name]
            xs = [conv(x) for x in data[name]]
            f = run(xs)
            assert int(f()) == checksum, (name, peer)  # a fast wrong answer is no result
            t_peer = per_call(f)
            t_call = per_call(run([conv(1)] * len(xs)))
            left = t_peer - t_call
            record(name, f"{ops} ops", t_ours / ops, peer, t_peer / ops)
            less = f"{left / t_ours:9.1f}" if left > 0.05 * t_peer else f"{'~0':>9}"
            row += (f"{t_peer / ops * 1e9:10.1f} {t_call / ops * 1e9:8.1f} "
                    f"{t_peer / t_ours:9.1f} {less}   ")
        print(row)
    print("x: peer / zelk (above 1: zelk is faster); x-call: (peer - call) / zelk, the peer's own "
          "work against ours,\n~0 when the call cost is nearly all of the peer's time. "
          "big_gcd_euclid times the IntegerDomain gcd loop against the peers' gcd.")


if __name__ == "__main__":
    main()
