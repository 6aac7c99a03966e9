# bench/calculus/integrate_probe.py: run by hand; a breadth probe of course-level
# integrands (substitutions, parts, trig powers and products, rational functions
# with parameters, roots of quadratics, exp/log/trig with symbolic constants,
# hyperbolics, special functions). Every zelk answer is differentiated back by
# SymPy and compared at the points where the integrand is real (parameters a =
# 1.7, b = 0.6, n = 0.43, c = 2.3); SymPy's integrate runs in child processes
# kept across rows (two at a time, cut at --peer-limit seconds, default 20)
# while zelk's rows are checked, and its answers are checked the same way.
# Prints the rows either side misses, wrong answers, the slowest zelk calls and
# the counts. --no-peer skips SymPy; the SymPy outcomes are cached in
# /tmp/zelk_integrate_probe_peer.json ($ZELK_PROBE_CACHE to move it); --quick
# runs the families of seed 1 only and four SymPy children cut at 3 s.
# Beside the table, seeded exercise families (--seeds 1,2,3 by default);
# --jumps scans every closed answer for jumps on [-3.5, 3.5] where the
# integrand is real and bounded.
#
#   .venv/bin/python bench/calculus/integrate_probe.py [--quick] [--no-peer] [--peer-limit S] [--seeds S,..]
#       [--jumps] [substring ...]
import concurrent.futures
import json
import os
import random
import resource
import select
import subprocess
import threading
import sys

import sympy

import zelk

X = sympy.Symbol("x", real=True)  # abs(x) differentiates to sign(x)
PARAMS = {name: sympy.Symbol(name) for name in "abcn"}
VALUES = {PARAMS["a"]: sympy.Rational(17, 10), PARAMS["b"]: sympy.Rational(3, 5),
          PARAMS["n"]: sympy.Rational(43, 100), PARAMS["c"]: sympy.Rational(23, 10)}
POINTS = ["0.37", "0.83", "1.61", "2.3", "-0.71", "-1.37", "-2.4"]
CACHE = os.environ.get("ZELK_PROBE_CACHE", "/tmp/zelk_integrate_probe_peer.json")


def save_cache(cache):
    # Whole or not at all: a run killed mid-write leaves the last file.
    with open(CACHE + ".part", "w") as out:
        json.dump(cache, out)
    os.replace(CACHE + ".part", CACHE)


INTEGRANDS = """
x*sqrt(x^2 + 1); x/(x^2 + 1)^2; x^2*exp(x^3); sin(x)*cos(x)^3; cos(x)/(1 + sin(x));
exp(x)/(1 + exp(x)); exp(x)/(1 + exp(2*x)); log(x)/x; log(x)^2/x; 1/(x*log(x));
1/(x*log(x)^2); tan(x); cot(x); sec(x)^2*tan(x); x*cos(x^2); x^3*sqrt(1 + x^2);
sqrt(x)/(1 + x); 1/(sqrt(x)*(1 + x)); 1/(1 + sqrt(x)); x/sqrt(x + 1); x*(x + 1)^10;
(2*x + 3)^7; x^2/(x^3 + 1); sin(sqrt(x))/sqrt(x); exp(sqrt(x)); cos(log(x))/x;
atan(x)/(1 + x^2); asin(x)/sqrt(1 - x^2); exp(1/x)/x^2; sin(1/x)/x^2; x*exp(-x^2);
sinh(x)*cosh(x)^2; tanh(x); 1/(exp(x) + exp(-x)); x^(n - 1)*exp(x^n);
sin(a*x)*cos(a*x); exp(a*x); x*exp(a*x); x^2*exp(a*x); exp(a*x)*sin(b*x);
exp(a*x)*cos(b*x); exp(-a*x)*cos(b*x); exp(-a*x)*sin(b*x); x*sin(a*x); x^2*cos(a*x);
log(a*x); x*log(a*x); x^n*log(x); log(x)/x^2; 1/(a^2 + x^2); 1/(a^2 - x^2);
1/sqrt(a^2 - x^2); 1/sqrt(x^2 + a^2); sqrt(a^2 - x^2); sqrt(x^2 + a^2); x/(a*x + b);
1/(x*(a*x + b)); 1/(a*x + b)^2; x^2/(a*x + b); 1/(x^2*(a*x + b)); sqrt(a*x + b);
x*sqrt(a*x + b); 1/sqrt(a*x + b); x/sqrt(a*x + b); 1/(a + b*x^2); x/(a + b*x^2);
sin(x)^n*cos(x); cos(x)^2; sin(x)^3; sin(x)^4; cos(x)^5; sin(x)^2*cos(x)^2;
sin(x)^3*cos(x)^2; tan(x)^2; tan(x)^3; sec(x); sec(x)^3; csc(x); csc(x)^2; cot(x)^2;
sec(x)*tan(x); tan(x)^4; sec(x)^4; sin(3*x)*cos(5*x); sin(2*x)*sin(3*x);
cos(x)*cos(2*x)*cos(3*x); sin(a*x)*sin(b*x); cos(a*x)*cos(b*x); sin(a*x)*cos(b*x);
1/(1 + cos(x)); 1/(1 - sin(x)); 1/(2 + cos(x)); 1/(5 + 3*sin(x)); 1/(sin(x) + cos(x));
sin(x)/(1 + cos(x)^2); cos(x)/(1 + sin(x)^2); sin(x)^2/cos(x)^4; 1/(sin(x)*cos(x));
1/(sin(x)^2*cos(x)^2); x*sin(x)^2; x*cos(x)^2; x^2*sin(x); x*sec(x)^2;
x*sin(x)*cos(x); sin(x)*exp(cos(x)); exp(sin(x))*cos(x); sin(x)/cos(x)^3; sin(x)^5;
cos(x)^4*sin(x)^3; 1/(x^2 - 1); 1/(x^2 + x + 1); (x + 1)/(x^2 + 2*x + 2); 1/(x^3 - 1);
1/(x^4 + 1); 1/(x^4 - 1); x^2/(x^4 + 1); 1/(x^6 + 1); 1/(x*(x + 1)^2);
(x^3 + 1)/(x^2 - 4); 1/(x^2 + 1)^2; 1/(x^2 + 1)^3; x/(x^2 + 1)^3; x^4/(x^2 + 1);
1/((x - 1)*(x - 2)*(x - 3)); (2*x + 1)/(x^2 + x + 1)^2; 1/(x^2*(x^2 + 1)); 1/(x^3 + x);
x^5/(x^2 + 1); 1/(x^2 + 2*x + 5); 1/(x^4 + x^2 + 1); 1/(x^3 + 2);
1/((x^2 + 1)*(x^2 + 4)); 1/(x^2 - a^2); x^3/(x^4 + a^4); 1/(x^8 + 1); 1/(x^4 + a^4);
x/(x^4 + a^4); 1/((x + a)*(x + b)); x/((x + a)*(x + b)); 1/(x^2 + a)^2; (x + b)/(x^2 + a^2);
1/(x^3 + a^3); 1/(x^4 - a^4); 1/(x*(x^n + 1)); x*exp(x); x^2*exp(x); x^3*exp(-x);
x*log(x); x^2*log(x); log(x)^2; log(x)^3; x*log(x)^2; atan(x); x*atan(x); asin(x);
x*asin(x); acos(x); acot(x); asinh(x); acosh(x); atanh(x); log(1 + x^2); x*log(1 + x);
log(x^2 - 1); log(sqrt(x)); exp(x)*sin(x); exp(2*x)*cos(3*x); x*exp(x)*sin(x);
x*exp(x)*cos(x); sin(log(x)); cos(log(x)); x*sinh(x); x*cosh(x); x^2*sinh(x);
exp(x)*sinh(x); log(x)/sqrt(x); sqrt(x)*log(x); x^n*log(x)^2; log(log(x))/x;
log(x)/(1 + x)^2; x*tan(x)^2; atan(sqrt(x)); x^3*exp(x^2); x*atan(x)^2; asin(x)^2;
x*acos(x); log(x + sqrt(x^2 + 1)); sqrt(1 - x^2); x^2*sqrt(1 - x^2);
1/(x^2*sqrt(1 + x^2)); sqrt(x^2 - 1)/x; 1/(x*sqrt(x^2 - 1)); x^2/sqrt(1 - x^2);
1/(1 + x^2)^(3/2); sqrt(x^2 + 2*x + 5); 1/sqrt(x^2 + 2*x + 5); 1/sqrt(2*x - x^2);
x/sqrt(x^2 + 4*x + 5); sqrt(4 - x^2)/x^2; x^3/sqrt(1 + x^2); sqrt((1 + x)/(1 - x));
x^(1/3)/(1 + x^(2/3)); 1/(sqrt(x) + x^(1/3)); x*(1 + x)^(1/3); 1/(x*sqrt(1 + x));
sqrt(exp(x) - 1); 1/sqrt(exp(x) + 1); x/sqrt(1 - x^4); x^5*sqrt(x^3 + 1);
1/(x*sqrt(x^4 + 1)); sqrt(1 + 1/x); sqrt(a^2 - x^2)/x; x^2/sqrt(a^2 - x^2);
x*sqrt(a^2 - x^2); 1/(x*sqrt(a^2 + x^2)); (x^2 + a^2)^(3/2); sqrt(x^2 - 4)/x;
sqrt(x^2 + 9)/x; 1/(x^2*sqrt(x^2 - 9)); sinh(x)^2; cosh(x)^3; tanh(x)^2; sech(x)^2;
sech(x); csch(x); coth(x); sinh(x)*cosh(x); sinh(a*x); x*cosh(a*x); sinh(x)*sin(x);
cosh(x)*cos(x); sinh(2*x)*cosh(3*x); exp(x)*cosh(x); 1/(1 + cosh(x)); x*tanh(x)^2;
tanh(x)*sech(x)^2; sinh(x)^3; exp(a*x)*sinh(b*x); 1/cosh(x)^2; cosh(x)^2*sinh(x)^2;
exp(-x^2); exp(-a*x^2); x^2*exp(-x^2); exp(-x^2 + 2*x); exp(x^2); exp(x)/x;
exp(a*x)/x; exp(-x)/x; exp(x)/x^2; 1/log(x); x/log(x); sin(x)/x; cos(x)/x;
sinh(x)/x; cosh(x)/x; sin(x^2); cos(x^2); erf(x); x*erf(x); exp(-x^2)*erf(x);
exp(x)/(x + 1); exp(2*x)/x; sin(2*x)/x; 1/(x*log(x)*log(log(x))); exp(x)*log(x);
erfc(x); x*exp(x^2); exp(x)*(x - 1)/x^2; x*exp(x)/(1 + x)^2;
(1 + x)*exp(x)/(x*exp(x) + 1); exp(x)/(exp(x) + 1)^2; exp(2*x)/(1 + exp(x));
1/(1 + exp(x)); 1/(1 + exp(-x)); exp(x + exp(x)); exp(x)*cos(exp(x));
x^x*(1 + log(x)); exp(sqrt(x))/sqrt(x); 2^x; x*2^x; exp(x)/sqrt(1 - exp(2*x));
log(x)/x^n; x^n; (a*x + b)^n; x^(n - 1)/(1 + x^n); exp(n*x); x*exp(n*x); log(x)^n/x;
x*(x^2 + 1)^n; sec(x)*log(sec(x) + tan(x)); sqrt(1 - cos(x)); sqrt(1 + cos(x)); abs(x);
x*abs(x); 1/(x^2 + 2*x + 2)^2; (3*x + 2)/(x^2 + 4)^2; 1/(x^5 + x); x^3/(x^2 - 1)^2;
cos(x)^3/sin(x)^4; tan(x)*sec(x)^3; 1/(1 + tan(x)); sin(x)/(sin(x) + cos(x));
cos(a*x)^2; sin(a*x)^3; sin(a*x + b); x*cos(a*x + b); exp(a*x + b); 1/(a*x^2 + b);
sqrt(1 + x)/x; 1/((1 + x)*sqrt(x)); x^2*atan(x); log(x^2 + a^2); x*log(x^2 + 1);
atan(a*x); sinh(log(x)); exp(x)*sin(x)^2; exp(-x)*cos(x)^2; cos(x)*log(sin(x));
sin(x)*log(cos(x)); sec(x)^2/(1 + tan(x)); exp(x)/(exp(2*x) - 1); 1/(exp(x) - 1);
x/(1 + x^4); x^3/(1 + x^4); x*exp(-a*x^2); x^3*exp(-x^2); erf(a*x); x^2*log(1 + x);
cos(sqrt(x)); x*sin(x)^3; cos(2*x)*exp(x); 1/(x^2*(1 + x)^2); acos(x)/sqrt(1 - x^2);
atan(x)/x^2; log(1 + 1/x); x/(x^2 - a^2); exp(a*x)*x^3; cosh(a*x)*sinh(b*x);
x^2/sqrt(x^2 + a^2); x^2/sqrt(x^2 - a^2); 1/(x^2*sqrt(a^2 - x^2)); 1/(x^2*sqrt(x^2 + a^2)); sqrt(x^2 - a^2);
1/(x*sqrt(a^2 - x^2)); x^3*sqrt(a^2 - x^2); 1/(a^2 - x^2)^(3/2); 1/(a^2 + x^2)^(3/2); x/(a^2 + x^2)^(3/2);
1/(a^2 + x^2)^2; x^2/(a^2 + x^2); x^2/(a^2 + x^2)^2; 1/(x*(a^2 + x^2)); 1/(x^2*(a^2 + x^2));
1/(a + b*x)^3; x/(a + b*x)^2; x^2/(a + b*x)^2; 1/(x*(a + b*x)^2); sqrt(a + b*x)/x;
1/(x*sqrt(a + b*x)); x^2*sqrt(a + b*x); 1/(a + b*exp(x)); exp(x)/(a + b*exp(x)); 1/(a + b*cos(x));
1/(a^2*cos(x)^2 + b^2*sin(x)^2); sin(x)/(a + b*cos(x)); cos(x)/(a + b*sin(x)); x*exp(a*x^2); exp(a*x)*x^n;
log(a*x + b); x*log(a*x + b); log(x)/(a*x + b)^2; x^n*exp(a*x^(n+1)); sin(a*x)^2; cos(a*x)^3;
tan(a*x); sec(a*x)^2; x*sin(a*x)^2; sin(a*x)*cos(b*x)*0 + sin(a*x)^2*cos(a*x); sin(x)^6; cos(x)^6;
sin(x)^4*cos(x)^2; tan(x)^5; sec(x)^5; csc(x)^3; cot(x)^3; 1/(1 + sin(x)); 1/(1 - cos(x));
1/(3 + 2*cos(x)); sin(x)/(1 - sin(x)); 1/(cos(x) + 2*sin(x) + 3); cos(x)/(sin(x)^2 + 3*sin(x) + 2);
sin(x)*cos(x)/(1 + sin(x)^2); sqrt(tan(x))*sec(x)^2; tan(x)^2*sec(x)^2; x^2*cos(x)^2; x*exp(x)^2;
x^2*exp(-x)*sin(x); exp(-x)*sin(2*x)*cos(x); log(x)*sin(x); log(cos(x))*tan(x); x*log(x)/(x^2 + 1)^2;
atan(x)*x^2; acot(x)*x; asin(x)*x^2; acos(x)^2; asinh(x)*x; atanh(x)*x; log(x + 1)/x^2;
log(x)^2*x^2; x^3*log(x)^2; log(1 + x)/sqrt(1 + x); log(x)/(x*sqrt(1 + log(x))); 1/(x*(1 + log(x)^2));
exp(x)*sin(exp(x)); exp(2*x)*sin(exp(x)); cos(x)*exp(2*sin(x)); sin(x)*cos(x)*exp(sin(x)); exp(x^2)*x^3;
1/(x^4 + 5*x^2 + 4); x^3/(x^2 + 1)^2; (x^2 + 1)/(x^4 + 1); (x^2 - 1)/(x^4 + 1); 1/(x^3 - x);
x/(x^3 - 1); 1/(x^4 + 4); x^4/(x^4 - 1); 1/(x^2 + 1)^4; (x + 2)/(x^2 + 4*x + 13); 1/(x^6 - 1);
1/(1 + x^3)^2; sqrt(x)/(1 + x^2)*0 + x^(3/2)*log(x); x^(1/3)*log(x); 1/(x^(1/3) + 1); sqrt(x^3 + x^2);
sqrt(1 - sqrt(x)); 1/sqrt(x - x^2); sqrt(x/(1 - x)); 1/((1 + x^2)*sqrt(1 - x^2)); x/sqrt(x^4 + 1);
x^3/sqrt(x^4 + 1); 1/(x*sqrt(1 - x^2)); sqrt(1 + x^2)/x^2; (1 + x)/sqrt(1 - x^2); x*sqrt(2*x - x^2);
tanh(a*x); sech(a*x)^2; cosh(x)^4; sinh(x)^4; tanh(x)^3; x*sinh(x)^2; exp(-x)*cosh(x); sinh(x)/cosh(x)^2;
cosh(x)/(1 + sinh(x)^2); 1/(sinh(x) + cosh(x)); exp(x)*sinh(x)*cosh(x); sinh(sqrt(x))/sqrt(x);
erf(x)^2*0 + x^2*erf(x); exp(-x^2)*x^2*x; exp(-2*x^2 + x); exp(a*x^2 + b*x); x*exp(-x^2 + x);
exp(x)/x^3; exp(-x)/x^2; log(x)/(x - 1)*0 + 1/(x*log(x)^3); x/log(x)^2; log(log(x)); sin(x)/x^2; cos(x)/x^2;
sin(x^2)*x^3; x*cos(x^2)*sin(x^2); sin(sqrt(x)); exp(x)*cos(x)^2; exp(x)*sin(x)*cos(x); x^2*exp(x)*sin(x);
sin(x)*sinh(x)*0 + cosh(x)*sin(x); exp(x)*(1 + x*log(x))/x; (x*cos(x) - sin(x))/x^2; (1 - x^2)/(1 + x^2)^2;
exp(x)*(sin(x) + cos(x)); (2*x + 1)*exp(x^2 + x); exp(sin(x))*sin(2*x); log(x)^n/x; x^(2*n)*x; 1/(x*(x^2 + 1)^2);
x^2*exp(x)*sin(x); 1/(x^2 + 2*x + 3); sin(x)*cos(2*x)*sin(3*x); x/(x^2 + 1)^n; sqrt(x^2 + 1)/x^2;
1/(sin(x)*cos(x)^2); log(x)^2/x^3; x^a*log(x); sinh(x)^2*cosh(x)^3; atan(x)/x^3; exp(x)/(x + 1)^2;
x*sqrt(1 + x); x^2/(1 + x)^10; exp(-x)*log(x); x*exp(x)*log(x); log(x)*exp(x)/x*0 + exp(x)*(log(x) + 1/x);
exp(x^2)*x; sin(x)*exp(x)*x^2; x^7*exp(-x^2); cos(x)^2*sin(x)^2*x*0 + sin(2*x)^2; sin(x)^2*cos(x)^4;
tan(x)^6; cot(x)^4; sec(x)^6; csc(x)^4; sec(x)^3*tan(x)^3; sin(x)^3/cos(x)^5; cos(x)^3/sin(x)^2;
1/(sin(x)^4); 1/(cos(x)^3); tan(2*x)*sec(2*x); sin(x)/(cos(x)^2 + 1)^2; cos(x)^5*sin(x)^5;
sin(5*x)*sin(3*x)*sin(x); cos(x)*cos(3*x); sin(x/2)*cos(x/3); exp(x/2)*sin(x/3); x*cos(x/2)^2;
1/(x^2 - 2*x + 5)^2; (x^3 + x)/(x^4 + 2*x^2 + 1); (5*x - 3)/(x^2 - 2*x - 3); x^3/(x^3 + 1);
(x^2 + 2)/(x*(x + 1)^3); 1/((x^2 + 1)*(x - 1)^2); 1/(x^4 - 5*x^2 + 4); 1/(x^3 + 3*x^2 + 3*x + 1);
(2*x^2 + 3)/(x^2 + 1)^2; 1/(x*(x^3 + 1)); 1/(x^5 - x); x^9/(x^10 + 1); x^4/(x^10 + 1); 1/(x^2 + x + 1)^2;
1/(x*sqrt(x + 4)); sqrt(x + 4)/(x + 1)*0 + x/sqrt(3 - 2*x - x^2); 1/(x + sqrt(x^2 + 1)); 1/sqrt(x^2 + x + 1);
1/((x + 1)*sqrt(x^2 + 2*x)); sqrt(9 - x^2)/x; x^2*sqrt(9 - x^2); 1/(x^3*sqrt(x^2 - 1)); (1 - x)/sqrt(1 - x^2);
x/(1 + sqrt(x)); 1/(x^(1/4) + x^(1/2)); sqrt(x)/(x + 2); x^(1/2)*(1 + x^(3/2))^2; x*(x^2 + 4)^(1/3);
exp(3*x)*cosh(2*x); cosh(x)^2*sinh(x); x^2*cosh(x); sinh(x)*cosh(2*x); tanh(x)*sech(x); coth(x)^2;
csch(x)^2; 1/(cosh(x) - 1)*0 + 1/(1 + sinh(x)^2); sech(x)^3; x*sech(x)^2; exp(x)*tanh(x);
exp(-3*x^2); x*exp(-3*x^2); exp(-(x - 1)^2); exp(2*x - x^2); exp(x^2 + 4*x); erf(2*x); x*erf(x)^0*erfc(x);
exp(x)/x^4; exp(3*x)/x; cos(2*x)/x; sin(x)*cos(x)/x; exp(-x^2)/x*0 + 1/(x*log(x)^2)*log(x); log(x)^3/x^2;
x^2*log(x)^3; log(x^2 + 1)*x^3; log(1 + x^2)/x^2; atan(1/x); acot(x)*x^2; asin(x)/x^2; acos(x)*x^2;
atan(x)^2*x*0 + x*atan(x)/(1 + x^2)^2; asin(sqrt(x)); atan(sqrt(x))*sqrt(x)*0 + sqrt(x)*atan(sqrt(x));
exp(atan(x))/(1 + x^2); exp(asin(x))/sqrt(1 - x^2); sin(log(x))/x; log(sin(x))*cot(x); tan(x)*log(cos(x));
sec(x)^2*exp(tan(x)); x*exp(x^2)*sin(exp(x^2)); cos(sqrt(x))/sqrt(x); exp(x)*sqrt(1 + exp(x));
exp(x)/sqrt(exp(2*x) + 1); 1/(exp(x) + exp(2*x)); 1/(1 + exp(2*x)); 2^x*3^x; x*3^(x^2); a^(2*x);
x^(n + 1)*log(x); (x + 1)^n*x; sin(x)^(n)*cos(x)^3*0 + exp(n*x)*sin(x); x^n*exp(x^(n + 1)); log(x)/x^(n + 1);
exp(-a*x)*sinh(a*x); x*exp(-a*x)*sin(b*x); exp(-x)*x^n; x^3*sin(a*x); x^2*exp(-a*x); 1/(a*x^2 + b*x + c);
(a*x + b)/(c*x + 1); x/(a + b*x)^3; sqrt(a^2 + b^2*x^2); 1/sqrt(a - b*x^2); 1/(a^2*x^2 + b^2); x*exp(a*x)*cos(b*x);
sin(a*x)^2*cos(a*x)^2; sin(a*x)/cos(a*x)^2; tan(a*x)^2; exp(a*x)*sin(b*x)^2; cos(a*x + b)^2; log(x)^2*x^n;
sinh(a*x)^2; cosh(a*x)^2*sinh(a*x); exp(a*x)/(1 + exp(a*x)); exp(-a*x^2)*x^3; exp(-x^2/2); x*exp(-x^2/2);
x^2*exp(-x^2/2); exp(-(x - a)^2); exp(-a*(x - b)^2); erf(a*x)*x; 1/(x^2 + a^2)^3; x^3/(x^2 + a^2)^2;
x/(x^4 - a^4); sqrt(a*x)/x; (a*x)^n; x*(a + b*x)^n; 1/(x*(a + b*x^n)); x^(n - 1)*exp(-x^n);
log(x^n); log(a*x^2); x*log(x^2 + a^2); atan(x/a); x*atan(x/a); asin(x/a); sqrt(1 - x^2)^3; (1 - x^2)^(5/2);
x^2*(1 - x^2)^(3/2); 1/(1 - x^2)^(5/2); x*exp(x)*sin(x)^2; sin(x)*sin(2*x)*sin(3*x); sin(x)^2*sin(2*x)*0 + sin(x)^3*cos(x)^3;
cos(x)^7; sin(x)^8; tan(x)^7; sec(x)^7; x*sec(x)*tan(x); x*csc(x)^2; x^2*sec(x)^2*0 + x*tan(x)*sec(x)^2;
exp(x)*(1 - x)/(1 + x^2)^2*0 + exp(x)*(x^2 + 1)/(x + 1)^2; x^2*exp(x)/(x + 2)^2; exp(x)/(x + 1) - exp(x)/(x + 1)^2;
(x - 1)*exp(x)/x^2*0 + exp(x)*(1/x - 1/x^2); log(x)/(x*(1 + log(x))); 1/(x*(log(x)^2 + 1)); 1/(x*sqrt(log(x)));
sin(x)*cos(x)*log(sin(x)); sec(x)*tan(x)*log(sec(x)); exp(2*x)*log(1 + exp(x))*0 + exp(x)*log(1 + exp(x));
x*log(x)^2*log(x)*0 + log(x)^4; x^(-3/2)*log(x); 1/(x^2 - x + 1); 1/(4*x^2 + 4*x + 5); (x^2 + x + 1)/(x^3 - 1);
1/(x^2*(x - 1)^2); x^6/(x^2 + 1); x^5/(x^3 + 1); (x + 1)/(x^3 - x^2); 1/(x^3 - 8); 1/(x^4 + x^2); x^2/(x^6 + 1);
x^5/(x^6 + 1); x/(x^6 + 1); 1/(x^8 - 1); x^3/(x^8 - 1); sinh(x)*sinh(2*x)*sinh(3*x); cosh(x)^5; tanh(x)^4;
sech(x)^4; x*cosh(x)^2; exp(x)*cosh(2*x); exp(-2*x)*sinh(x); sinh(x)*exp(sinh(x))*0 + cosh(x)*exp(sinh(x));
abs(2*x); abs(a*x); x^3*abs(3*x); x*abs(2*x + 1); abs(x - 1)*x; 1/abs(2*x + 1); abs(3*x - 2)^3; abs(a*x + b)^n;
sin(x)/(4*x^2); cos(a*x)/(c*x^3); sinh(2*x)/(5*x^2); exp(a*x)/(c*x^2); sin(a*x + b)/x; cos(2*x - 1)/x;
cosh(3*x + 2)/x; 1/(16*x^4 + a^4); 1/(2*x^4 + 3); 1/(3*x^4 - a^4); 1/(2*x^6 + b^6); 5/(x^4 + 16); x/(16*x^4 + 1);
exp(-a*x)*exp(a*x); exp(a*x)*exp(b*x); 2*exp(3*x)*exp(-x); x*exp(x)*exp(2*x); sqrt(a + b*cos(2*x + 1));
sqrt(1 - 3*cos(x)); 1/sqrt(1 - 3*cos(x)); x*asin(2*x); log(3*x)^3; log(a*x + b)^2; log(log(3*x)); atan(2*x + 1);
acos(x/2); asinh(2*x); x*atan(2*x); tan(3*x)^4; sec(2*x)^3; csc(3*x)^2; cot(a*x)^2; sech(a*x)^3; coth(2*x)^2;
cosh(2*x + 1)^3; sqrt(1 - 4*x^2); sqrt(9*x^2 + 4); 1/sqrt(4 - 9*x^2); x^2*sqrt(1 - 4*x^2); 1/(4 + (2*x + 1)^2);
exp(3*x)*sin(2*x + 1); x^2*sin(3*x + 1); sin(2*x)^3*cos(2*x)^2; cos(2*x + 1)^4; sin(x/2)^2; tan(x/3)^2;
log(x)/(2*x); log(x)^2/(3*x); 1/(x*log(3*x)); x^n*log(a*x); erf(2*x + 1); x*erf(3*x); exp(-(2*x + 1)^2);
sqrt((2*x + 1)^2 + 4); sqrt((a*x + b)^2 - 4); 1/((a*x + b)^3 + 1); 1/(5*(a*x + b)^3 + 7); x^2*log(3*x)^3;
x^3*atan(2*x); exp(-a*x)*sinh(a*x); exp(x)*exp(x^2); exp(x)^2; sqrt(a + b*sin(x)); 1/sqrt(2 + sin(x));
x/log(3*x); x^2*abs(x - 2); abs(2*x - 3)*x^2; sin(3*x)/x^2; exp(-2*x)/x^2; sqrt(4*x^2 - 9)/x; 1/(5*x^4 + 5);
x/(3*x^4 + 12); x^3/(x^8 + 16); atan(x/3)/(x^2 + 9); 1/(x*sqrt(4*x^2 - 1)); x*asinh(2*x); exp(-x/3)*sin(2*x);
x^2*exp(x^3)*sin(exp(x^3)); exp(x)*exp(exp(x))*sin(exp(exp(x)));
abs(sin(x)); abs(cos(2*x + 1)); abs(sin(a*x)); x^0*abs(cos(x)); 1/(a*x^4 + b); 1/(a*x^4 - b); 1/(3*x^4 + a);
x^2/(a*x^4 + b); 1/(a*x^6 + b); 1/(a^2*sin(x)^2 + b^2*cos(x)^2); 1/(a*cos(x)^2 + 3*sin(x)^2);
1/(4*cos(x)^2 + 9*sin(x)^2); sqrt(2 + cos(x)); sqrt(2 + cos(x))^3; 1/sqrt(3 - cos(2*x)); sqrt(5 - 4*sin(x));
1/sqrt(4 + cos(x))^3; sin(x - 1)/x; cos(2*x - 3)/x; sinh(x - 2)/x; (2 + cos(x))^(3/2); (3 - cos(2*x))^(5/2);
sqrt((1 - x^2)*(4 - x^2)); x^4/sqrt((1 - x^2)*(4 - x^2)); 1/sqrt((1 - x^2)*(4 - x^2)); x^2/sqrt((1 - x^2)*(9 - x^2));
1/sqrt((1 - x^2)*(1 + x^2)); 1/sqrt((4 - x^2)*(1 - 4*x^2)); (5 - 4*sin(x))^(3/2);
1/((x + 1)*(x^3 + x + 1)); 1/((x^2 + 1)*(x^3 + x + 1)); 1/(x^5 + x + 1); x^2/((x - 2)*(x^3 - 3*x + 1));
1/((x^3 + 2)*(x^3 + 3)); (x^4 + 1)/((x - 1)^2*(x^3 + x + 1)); x^2*sqrt(a^2 - x^2); x^2*sqrt(a - x^2);
asin(x)^3; acos(x)^4; x^4*sqrt(a^2 - x^2); x^3*exp(a*x)*sin(b*x); x^4*exp(-a*x)*cos(2*x); x^5*exp(3*x)*sin(a*x);
sin(x)^3*sqrt(cos(x)); cos(x)^3/sqrt(sin(x)); sin(x)^5*cos(x)^(1/2); sin(x)^3*cos(x)^(2/3); cos(2*x + 1)^3*sin(2*x + 1)^(1/3);
sec(x)^4*sqrt(tan(x)); tan(x)^(3/2)*sec(x)^4; tan(x)^3*sec(x)^(1/2); sec(x)^2/tan(x)^(1/3);
1/sqrt(x*(1 - x)); 1/sqrt((x - 1)*(3 - x)); sqrt(x*(2 - x)); x/sqrt((x + 1)*(x + 3)); sqrt((x - 1)*(x + 1))/x;
sinh(2*x)/(1 + cosh(x)^2); sinh(2*x)/(3 + cosh(x)^2); sinh(2*x)*exp(cosh(x)^2)
"""


def families(seed):
    """Seeded textbook exercise families (substitution, parts, trigonometric
    powers and products, trigonometric substitution, partial fractions,
    rationalising substitutions, hyperbolic, improper-looking but elementary),
    each with small random numbers and some with the symbols a, b."""
    rng = random.Random(seed)
    k = lambda lo=2, hi=5: rng.randint(lo, hi)
    s = lambda: rng.choice([1, -1]) * k(1, 4)
    sym = lambda: rng.choice(["a", "b", str(k())])
    m, n, p, q = k(), k(), k(1, 3), k(1, 3)
    r1, r2, r3 = rng.sample([-3, -2, -1, 1, 2, 3, 4], 3)
    return [
        # substitution
        f"x^{m - 1}*(x^{m} + {p})^{n}", f"x^{m - 1}/(x^{2 * m} + {p})", f"x^{m - 1}/sqrt({p} - x^{2 * m})",
        f"x^{m - 1}*sqrt(x^{m} + {p})", f"(2*x + {s()})/(x^2 + {k()}*x + {k(5, 9)})", f"cos({m}*x)*sin({m}*x)^{n}",
        f"exp({s()}*x)/(exp({s()}*x) + {p})", f"log({m}*x)^{n}/x", f"sec({m}*x)^2*tan({m}*x)^{n}",
        f"x*exp({s()}*x^2)", f"sin(x)/(cos(x) + {p})^{n}", f"{sym()}*x/sqrt(x^2 + {sym()})", f"exp(sqrt({m}*x))",
        f"x^{m}*exp(x^{m + 1})", f"atan(x)^{n}/(x^2 + 1)", f"sin({m}*x + {s()})*cos({m}*x + {s()})^{n}",
        # parts
        f"x^{n}*exp({s()}*x)", f"x^{n}*sin({s()}*x)", f"x^{n}*cos({m}*x + {s()})", f"x^{n}*log({m}*x)",
        f"x^{n - 1}*atan({m}*x)", f"exp({s()}*x)*sin({s()}*x)", f"exp({sym()}*x)*cos({m}*x)", f"x^{n}*cosh({m}*x)",
        f"x^{p}*log(x)^{q + 1}", f"log(x^2 + {p})", f"x*asin({m}*x)", f"x^{n}*sinh({sym()}*x)", f"asin(x/{m})",
        # trigonometric powers and products
        f"sin({p}*x)^{m}*cos({p}*x)^{n}", f"tan(x)^{m}*sec(x)^{2 * q}", f"tan(x)^{2 * q + 1}*sec(x)^{n}",
        f"cot({p}*x)^{m}*csc({p}*x)^{2 * q}", f"sin({m}*x)*cos({n + 3}*x)", f"sin({m}*x)*sin({n + 3}*x)",
        f"cos({sym()}*x)^{m}", f"sin(x)^{m + 2}", f"sec(x)^{m}", f"csc(x)^{m}", f"tan(x)^{m + 2}",
        f"sin(x)^{2 * q + 1}/cos(x)^{n}", f"cos(x)^{2 * q + 1}/sin(x)^{n}",
        # trigonometric substitution
        f"sqrt({m * m} - x^2)*x^{q - 1}", f"x^{q}/sqrt({m * m} - x^2)", f"1/(x^{q}*sqrt(x^2 + {m}))",
        f"1/(x^{q}*sqrt(x^2 - {m}))", f"({m} + x^2)^(-{2 * q + 1}/2)", f"sqrt(x^2 + {m}*x + {k(5, 9)})",
        f"x/sqrt({k(3, 6)} + {p}*x - x^2)", f"sqrt({sym()}^2 - x^2)/x^{q}", f"x^2*sqrt(x^2 - {m})",
        # partial fractions
        f"1/((x - {r1})*(x - {r2})*(x - {r3}))", f"(x + {s()})/((x - {r1})^2*(x - {r2}))",
        f"({s()}*x^2 + {s()})/((x - {r1})*(x^2 + {m}))", f"1/((x^2 + {p})*(x^2 + {p + m}))",
        f"x^3/((x - {r1})*(x - {r2}))", f"1/(x^2 + {sym()})^{q + 1}", f"1/(x^3 + {m * m * m})",
        f"1/(x^4 - {m * m})", f"(x^2 + {s()})/(x^4 + {p}*x^2 + {m})", f"1/(x*(x^{m} + {p}))",
        f"1/((x + {sym()})*(x + {sym()} + 1))", f"x/((x - {r1})*(x - {r2})^{q + 1})",
        # rationalising substitutions
        f"1/(sqrt(x) + {p})", f"sqrt(x)/(x + {m})", f"1/(x^(1/3) + {p})", f"x/(x + {p})^(1/3)",
        f"1/(x*sqrt(x + {m}))", f"sqrt(x + {m})/x", f"1/({p} + sqrt(x + {m}))", f"1/({m} + {p}*cos(x))",
        f"1/({m + p} + {p}*sin(x))", f"1/({p} + exp({s()}*x))", f"sqrt(exp(x) + {p})", f"1/(x^(1/2) + x^(1/{m}))",
        f"sqrt(({p} + x)/({p} - x))", f"1/(sin(x) + {p}*cos(x))",
        # hyperbolic
        f"sinh({p}*x)^{m}*cosh({p}*x)^{n}", f"tanh(x)^{m}", f"sech(x)^{2 * q}", f"x*sinh({m}*x)^2",
        f"1/({m} + cosh(x))", f"exp({s()}*x)*sinh({m}*x)", f"sinh({m}*x)*cos({n}*x)", f"cosh(x)/({p} + sinh(x))",
        f"coth({m}*x)^{q}", f"1/sqrt(x^2 + {m * m})", f"sinh(x)^{m}",
        # improper-looking but elementary
        f"x*exp(-{m}*x)", f"log(x)/x^{q + 1}", f"1/(x*log(x)^{q + 1})", f"exp(-sqrt(x))", f"x/(x^4 + {m})",
        f"exp(-x)*x^{n}", f"1/(exp(x) + exp(-x))^{q}", f"log(x)^{q}/sqrt(x)", f"x^{n}*exp(-x^2)*x",
        f"atan(x)/x^{q + 1}", f"log(1 + {m}/x)",
        # second course: mixed products, parameters in more places, rational in exp and trig
        f"x^{q}*exp({sym()}*x)*sin({sym()}*x)", f"sin({m}*x)^2*cos({n}*x)", f"exp(x)*sin(x)^{q + 1}",
        f"x^{q}*log(x)^2*x^n", f"x*atan(x)^2", f"asin(x)^{q + 1}", f"x*asin(x)^2", f"acos(x)^2",
        f"1/(x^2*(x^2 + {sym()}^2))", f"x^3/(x^2 + {sym()}^2)^2", f"1/(exp(x) + exp({q + 1}*x))",
        f"exp({q + 1}*x)/(exp(x) + {p})^2", f"1/(1 + exp({s()}*x))^2", f"1/(sin(x)^2 + {m}*cos(x)^2)",
        f"sin(x)^2/({p} + cos(x)^2)", f"tan(x)/({p} + cos(x))", f"1/(1 + sin(x) + cos(x))",
        f"x^2*sqrt({sym()}^2 - x^2)", f"x^3*sqrt(x^2 + {sym()}^2)", f"sqrt(x^2 - {m})/x^2",
        f"x/sqrt({m ** 4} - x^4)", f"x*sin(x)*cos(x)^{q + 1}", f"x*exp({s()}*x)*cos({m}*x)", f"x^2*sin({m}*x)^2",
        f"({2 * m}*x^2 + 1)*exp({m}*x^2)", f"(2*x + {p})*cos(x^2 + {p}*x)", f"(3*x^2 + {p})/(x^3 + {p}*x + {m})",
        f"x*exp(-{sym()}*x^2)", f"1/(x*({p} + log(x)))", f"exp({sym()}*x)*x^2*cos({sym()}*x)",
        f"sinh(x)^{q}*cosh(x)^{2 * q + 1}", f"x^{q}*atanh(x)", f"log(x^2 + {sym()}^2)*x", f"x^{m}*log(x)^{q}",
        f"cos(x)^{2 * q}*sin(x)^{2 * q}", f"1/(cos(x)^{2 * q + 2})", f"sec(x)^{2 * q + 1}*tan(x)", f"csc(x)^{m}*cot(x)",
        f"({p}*x + {m})/sqrt(x^2 + {k()}*x + {k(5, 9)})", f"1/((x + {p})*sqrt(x^2 + {m}))",
        f"sqrt({p}*x + {m})/(x + {q})", f"x^{q}*({p}*x + {m})^(1/3)", f"exp(x)/sqrt(exp(x) + {p})",
        # quartics over a symbol, roots of circles with a symbol, angles of asin, two-sided |sin|,
        # elliptic roots that need a scale and sine roots real around multiples of pi
        f"x^2/({sym()}*x^4 + {sym()})", f"x^{2 * q + 2}*sqrt({sym()}^2 - x^2)", f"x^{q + 2}/sqrt(a + {p}*x^2)",
        f"exp({s()}*asin(x/{m}))", f"x^{q}*exp(acos({p}*x))", f"x*abs(sin({m}*x + {s()}))", f"abs(cos({p}*x))^3",
        f"1/sqrt(({m * m} - x^2)*(1 - {m * m}*x^2))", f"1/sqrt(1 - {m}*sin(x)^2)", f"sqrt({p} - {m + p}*cos({q}*x)^2)",
        # absolute values of linear forms beside other factors, roots holding the square of x or of a
        # linear form (two-sided: continuous across the kink), repeated quadratic factors, inverse
        # trigonometric times powers, exponential times power times trigonometric, negative half
        # powers of a + b*x^2 with a symbol, powers of x apart, a + b*tan(x), two circles apart
        f"abs(x - {s()})*exp({s()}*x)", f"x^{q}*abs({p}*x + {s()})*sin(x)", f"abs(x + {s()})^{2 * q + 1}*cos({m}*x)",
        f"exp(x)/abs(x - {s()})", f"abs({p}*x - {s()})*sqrt(x + {m})", f"abs(x - {sym()})*x^{q}",
        f"sqrt(x^{2 * q + 1} + {p}*x^{2 * q})", f"x^{q}*sqrt({p}*x^3 + {m}*x^2)", f"1/sqrt(x^3 + {m}*x^2)",
        f"sqrt(x^2*({p}*x + {m}))", f"sqrt((x + {s()})^2*(x^2 + {p}))", f"(x^4 + {p}*x^2)^({2 * q + 1}/2)",
        f"x^{q}/(x^2 + {p}*x + {k(5, 9)})^2", f"(x^3 + {s()})/(x^2 + {sym()})^{q + 1}",
        f"x^{q + 1}*asin(x/{m})", f"x^{q}*acos({p}*x)", f"x^{2 * q}*asinh({m}*x)",
        f"x^{q}*exp({s()}*x)*cos({m}*x + {s()})", f"x^{q}*exp({sym()}*x)*sin({sym()}*x)^2",
        f"(x^2 + {sym()})^(-{2 * q + 3}/2)", f"({sym()} - {p}*x^2)^(-{2 * q + 3}/2)", f"x^{sym()}*sqrt(x)",
        f"1/({sym()} + {sym()}*tan(x))", f"x^{2 * (q - 1)}/((x^2 + {sym()})*(x^2 + {sym()}))",
        # absolute values of polynomials with rational and surd roots (continuous across each)
        f"abs(x^2 - {m})*x^{q}", f"abs((x - {r1})*(x - {r2}))*exp({s()}*x)", f"abs(x)*abs(x - {s()})^{2 * q - 1}",
        f"abs(x^3 - {p * p}*x)*cos(x)",
    ]


def parse(text):
    def ei(*args):
        return sympy.Ei(args[0]) if len(args) == 1 else sympy.expint(args[0], args[1])
    names = {"x": X, "pi": sympy.pi, "E": sympy.E, "I": sympy.I, "Ei": ei, "Si": sympy.Si, "Ci": sympy.Ci,
             "Shi": sympy.Shi, "Chi": sympy.Chi, "li": sympy.li, "erf": sympy.erf, "erfc": sympy.erfc,
             "erfi": sympy.erfi, "fresnels": sympy.fresnels, "fresnelc": sympy.fresnelc, "abs": sympy.Abs,
             "EllipticF": sympy.elliptic_f, "EllipticE": sympy.elliptic_e, **PARAMS}
    return sympy.sympify(text.replace("^", "**"), locals=names)


def real_points(f):
    """Up to four of POINTS where the integrand is real and finite."""
    out = []
    for p in POINTS:
        try:
            v = complex(f.subs({X: sympy.Rational(p), **VALUES}).evalf(20))
        except (TypeError, ValueError, ZeroDivisionError):
            continue
        if abs(v.imag) < 1e-12 * (1 + abs(v)) and abs(v) < 1e12:
            out.append(sympy.Rational(p))
    return out[:4]


def wrong(f, answer, points):
    """The points where the answer's derivative differs from f."""
    dF = sympy.diff(answer, X)
    bad = []
    for p in points:
        at = {X: p, **VALUES}
        want = complex(f.subs(at).evalf(30))
        try:
            got = complex(dF.subs(at).evalf(30))
        except (TypeError, ValueError):
            bad.append(p)
            continue
        if not abs(got - want) <= 1e-8 * (1 + abs(want)):
            bad.append(p)
    return bad


def jump(f, answer):
    """A point of [-3.5, 3.5] where the answer's real part jumps although the
    integrand is real and bounded around it (the answer right on one interval
    only), or nothing. A jump is a difference that does not shrink with the
    step; the imaginary constants of logarithms without absolute values are
    not counted."""
    import mpmath
    try:
        fl = sympy.lambdify(X, f.subs(VALUES), "mpmath")
        Fl = sympy.lambdify(X, answer.subs(VALUES), "mpmath")
    except Exception:  # noqa: BLE001 - a form lambdify cannot print is not scanned
        return None

    def at(t):
        try:
            # digits to spare: answers with a removable 0/0 at the jump cancel
            with mpmath.workdps(40):
                fv, Fv = complex(fl(mpmath.mpf(t))), complex(Fl(mpmath.mpf(t))).real
        except (TypeError, ValueError, ZeroDivisionError, OverflowError, NameError, AttributeError):
            return None
        return (fv, Fv) if abs(fv.imag) <= 1e-9 * (1 + abs(fv)) and abs(fv) <= 1e3 else None

    h = 0.025
    prev = None
    for i in range(-140, 141):
        t = i * h + 0.00123
        cur = at(t)
        if prev and cur and abs(cur[1] - prev[1][1]) > 20 * h * max(1, abs(cur[0]), abs(prev[1][0])):
            lo, hi, vlo, vhi = prev[0], t, prev[1], cur
            while hi - lo > 1e-9:
                mid = (lo + hi) / 2
                vm = at(mid)
                if vm is None:
                    break
                if abs(vm[1] - vlo[1]) >= abs(vhi[1] - vm[1]):
                    hi, vhi = mid, vm
                else:
                    lo, vlo = mid, vm
            else:
                if abs(vhi[1] - vlo[1]) > 1e-4:
                    return round(lo, 4)
        prev = (t, cur) if cur else None
    return None


PEER = r'''
import sys, resource, sympy
resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))
x = sympy.Symbol("x")
print("ready", flush=True)
for line in sys.stdin:
    try:
        f = sympy.sympify(line.strip().replace("^", "**").replace("abs(", "Abs("), locals={"x": x})
        r = sympy.integrate(f, x)
        out = "INTEGRAL" if r.has(sympy.Integral) else str(r)
    except Exception:  # noqa: BLE001 - a failing peer call counts as unevaluated
        out = "INTEGRAL"
    sympy.core.cache.clear_cache()  # rows stay independent of their order
    print(out.replace("\n", " "), flush=True)
'''


class Peer:
    """One SymPy child per pool thread, imported once and reused across rows;
    a row past the limit kills it and the next row starts a fresh one."""

    def __init__(self):
        self.proc = None

    def drop(self):
        self.proc.kill()
        self.proc.wait()
        self.proc = None

    def line(self, limit):
        ready, _, _ = select.select([self.proc.stdout], [], [], limit)
        return self.proc.stdout.readline().strip() if ready else None

    def ask(self, text, limit):
        if self.proc is None:
            self.proc = subprocess.Popen([sys.executable, "-c", PEER], stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            if self.line(60) != "ready":
                self.drop()
                return "INTEGRAL"
        try:
            self.proc.stdin.write(text + "\n")
            self.proc.stdin.flush()
        except BrokenPipeError:
            self.drop()
            return "INTEGRAL"
        out = self.line(limit)
        if out is None:
            self.drop()
            return "TIMEOUT"
        if not out:  # the child died (its memory cap)
            self.drop()
            return "INTEGRAL"
        return out


def cpu():
    return resource.getrusage(resource.RUSAGE_SELF).ru_utime + resource.getrusage(resource.RUSAGE_SELF).ru_stime


def main():
    args = sys.argv[1:]
    use_peer = "--no-peer" not in args
    quick = "--quick" in args
    limit = 3.0 if quick else 20.0
    if "--peer-limit" in args:
        limit = float(args[args.index("--peer-limit") + 1])
    seeds = [1] if quick else [1, 2, 3]
    if "--seeds" in args:
        seeds = [int(v) for v in args[args.index("--seeds") + 1].split(",") if v]
    scan = "--jumps" in args
    valued = {i + 1 for i, a in enumerate(args) if a in ("--seeds", "--peer-limit")}
    wanted = [a for i, a in enumerate(args) if not a.startswith("--") and i not in valued]
    table = [t.strip() for t in INTEGRANDS.replace("\n", " ").split(";") if t.strip()]
    family = [t for seed in seeds for t in families(seed)]
    rows = list(dict.fromkeys(r for r in table + family if not wanted or any(w in r for w in wanted)))
    in_table = set(table)
    cache = json.load(open(CACHE)) if os.path.exists(CACHE) else {}
    local, peers = threading.local(), []

    def peer(r):
        if not hasattr(local, "peer"):
            local.peer = Peer()
            peers.append(local.peer)
        return local.peer.ask(r, limit)

    # SymPy's children work while this thread runs and checks zelk's answers.
    pool = concurrent.futures.ThreadPoolExecutor(4 if quick else 2)
    pending = {r: pool.submit(peer, r) for r in rows if r not in cache} if use_peer else {}
    # Outcomes reach the file as they come (every 50), so a run stopped by a
    # time cap leaves the next one less to ask.
    saving, fresh = threading.Lock(), [0]

    def keep(r, future):
        if future.exception() is not None:
            return
        with saving:
            cache[r] = future.result()
            fresh[0] += 1
            if fresh[0] % 50 == 0:
                save_cache(cache)

    for r, future in pending.items():
        future.add_done_callback(lambda f, r=r: keep(r, f))
    ours = theirs = both = 0
    fam = [0, 0, 0, 0]  # family rows: count, zelk closes, sympy closes, both
    wrong_rows, peer_wrong, slow, missed, jumps = [], [], [], [], []
    ours_closed = {}
    for text in rows:
        f = parse(text)
        points = real_points(f)
        t0 = cpu()
        answer = str(zelk.Expression(text).integrate("x"))
        spent = cpu() - t0
        closed = "Integral" not in answer
        if spent > 0.1:
            slow.append((spent, text))
        if closed:
            bad = wrong(f, parse(answer), points)
            if bad:
                wrong_rows.append((text, answer, bad))
                closed = False
        if closed and scan:
            where = jump(f, parse(answer))
            if where is not None:
                jumps.append((text, answer, where))
        ours_closed[text] = closed, f, points
    for r, future in pending.items():
        future.result()
    pool.shutdown()
    for p in peers:
        if p.proc is not None:
            p.drop()
    if pending:
        with saving:
            save_cache(cache)
    for text in rows:
        closed, f, points = ours_closed[text]
        ours += closed
        p = cache.get(text)
        p_closed = False
        if p and p not in ("INTEGRAL", "TIMEOUT"):
            try:
                p_closed = not wrong(f, sympy.sympify(p, locals={**PARAMS, "x": X}), points)
            except Exception:  # noqa: BLE001 - RootSum over a symbolic polynomial does not parse back
                p_closed = False
            if not p_closed:
                peer_wrong.append(text)
        theirs += p_closed
        both += closed and p_closed
        if text not in in_table:
            fam = [fam[0] + 1, fam[1] + closed, fam[2] + p_closed, fam[3] + (closed and p_closed)]
        if not closed:
            missed.append((text, "sympy closes" if p_closed else "sympy " + (p or "?")[:9].lower()))
    print("open here:")
    for text, why in missed:
        print(f"  {text:50} {why}")
    for text, answer, bad in wrong_rows:
        print(f"WRONG {text} -> {answer[:200]} at {[str(p) for p in bad]}")
    for text, answer, where in jumps:
        print(f"JUMP {text} -> {answer[:160]} near x = {where}")
    if peer_wrong:
        print("sympy answers that do not differentiate back:", ", ".join(peer_wrong))
    for spent, text in sorted(slow, reverse=True)[:10]:
        print(f"slow {spent:.3f} s CPU  {text}")
    print(f"rows {len(rows)}: zelk closes {ours}, sympy {theirs}" + ("" if use_peer else " (no peer run)")
          + f", both {both}, wrong here {len(wrong_rows)}" + (f", jumps {len(jumps)}" if scan else ""))
    print(f"of which family rows (seeds {','.join(map(str, seeds))}) {fam[0]}: zelk closes {fam[1]}, "
          f"sympy {fam[2]}, both {fam[3]}")


if __name__ == "__main__":
    main()
