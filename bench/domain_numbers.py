# bench/domain_numbers.py: run by hand; prints ratios, asserts correctness, never time.
#
# Integer arithmetic through the C++ API (bench/domain_numbers.cpp) against
# python-flint's fmpz and gmpy2's mpz, all on the same inputs in the same run:
# a million mixed small-integer multiply-adds, 1000-digit products and
# 1000-digit gcds (pairs sharing a 300-digit factor).
#   pip install python-flint gmpy2
#   python bench/domain_numbers.py            # builds build/bench/domain_numbers if missing
# The C++ program is built by hand as
#   g++ -O2 -std=c++20 -I src bench/domain_numbers.cpp src/domain/integer.cpp \
#       src/domain/rational.cpp src/domain/domain.cpp src/core/*.cpp -lflint -lgmp \
#       -o build/bench/domain_numbers
import os
import random
import subprocess
import sys
import time

import flint
import gmpy2

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXE = os.path.join(ROOT, "build", "bench", "domain_numbers")
SMALL, BIG_MUL, BIG_GCD = 1_000_000, 1000, 1000


def build():
    os.makedirs(os.path.dirname(EXE), exist_ok=True)
    src = os.path.join(ROOT, "src")
    core = [os.path.join(src, "core", f) for f in sorted(os.listdir(os.path.join(src, "core")))
            if f.endswith(".cpp")]
    domain = [os.path.join(src, "domain", f) for f in ("integer.cpp", "rational.cpp", "domain.cpp")]
    subprocess.run(["g++", "-O2", "-std=c++20", "-I", src, os.path.join(ROOT, "bench", "domain_numbers.cpp"),
                    *domain, *core, "-lflint", "-lgmp", "-pthread", "-o", EXE], check=True)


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


def per_run(f, min_time=0.2):
    n, t0 = 0, time.perf_counter()
    while (t := time.perf_counter() - t0) < min_time:
        result = f()
        n += 1
    return t / n, result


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
    if not os.path.exists(EXE) or "--rebuild" in sys.argv:
        build()
    small, big, gcd_in = inputs()
    data = {"small_muladd": small, "big_mul": big, "big_gcd": gcd_in, "big_gcd_euclid": gcd_in}
    text = "\n".join([str(SMALL), *map(str, small), str(BIG_MUL), *map(str, big),
                      str(BIG_GCD), *map(str, gcd_in)]) + "\n"
    sys.set_int_max_str_digits(0)
    out = subprocess.run([EXE], input=text, capture_output=True, text=True, check=True).stdout
    ours = {}
    for line in out.splitlines():
        name, seconds, checksum = line.split()
        ours[name] = (float(seconds), int(checksum))

    peers = {
        "python-flint fmpz": (flint.fmpz, lambda a, b: a.gcd(b)),
        "gmpy2 mpz": (gmpy2.mpz, gmpy2.gcd),
    }
    print(f"{'workload':16} {'zelk C++':>12} " + " ".join(f"{p:>26}" for p in peers))
    for name, (t_ours, checksum) in ours.items():
        row = f"{name:16} {t_ours * 1e3:9.2f} ms "
        for peer, (conv, gcd) in peers.items():
            xs = [conv(x) for x in data[name]]
            t_peer, result = per_run(workloads(conv, gcd)[name](xs))
            assert int(result) == checksum, (name, peer)  # a fast wrong answer is no result
            row += f"{t_peer * 1e3:12.2f} ms  x{t_peer / t_ours:9.1f} "
        print(row)
    print("x: peer time / zelk time (above 1: zelk is faster). big_gcd_euclid times the "
          "IntegerDomain gcd loop against the peers' gcd.")


if __name__ == "__main__":
    main()
