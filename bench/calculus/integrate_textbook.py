# bench/calculus/integrate_textbook.py: run by hand; a second breadth table of
# first- and second-course integration exercises, by category (rational,
# algebraic, exponential, logarithmic, trigonometric, hyperbolic, inverse
# trigonometric, special functions, parameters a, b, c, n) plus seeded random
# derivatives (a random elementary F, the integrand F'). No row repeats the
# table of integrate_probe.py, whose checks, SymPy children, cache and output
# this script shares (its own cache: /tmp/zelk_integrate_textbook_peer.json);
# --quick takes every third table row and the derivatives of seed 1.
#
#   .venv/bin/python bench/calculus/integrate_textbook.py [--quick] [--no-peer] [--peer-limit S]
#       [--seeds S,..] [--jumps] [substring ...]
import os
import random
import sys

import sympy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
os.environ.setdefault("ZELK_PROBE_CACHE", "/tmp/zelk_integrate_textbook_peer.json")
import integrate_probe  # noqa: E402

TEXTBOOK = """
(x - 9)/((x + 5)*(x - 2)); (x^2 + 2*x - 1)/(2*x^3 + 3*x^2 - 2*x); (4*x^2 - 3*x + 2)/(4*x^2 - 4*x + 3);
(x^4 + 1)/(x^5 + 4*x^3); (x^3 + 4)/(x^2 + 4); 1/(x^2 + 4*x + 8); (3*x - 7)/(x^2 - 6*x + 13);
(x^2 - x + 6)/(x^3 + 3*x); 10/((x - 1)*(x^2 + 9)); x^3/(x + 1)^4; (2*x - 3)/(x^2 - 3*x + 2)^3;
1/(x^3 + x^2 + x + 1); (x + 1)/(x^2 + 1)^2; x^2/(1 - x^2)^2; 1/(x^4 - 16); (x^2 + 1)/(x^3 + 3*x + 5);
1/(x*(x^4 + 1)); (x - 1)^2/(x^2 + 1); x^5/(x^2 - 4)^2; 1/(x^3 + 27); 1/(2*x^2 + 3*x + 4);
(x^4 + 3*x^2 + 1)/(x^5 + 5*x^3 + 5*x); 1/((x - 1)^3*(x + 2)); x^3/(x^4 - 1)^2; 1/(x^2 - 5*x + 6);
(x + 5)/(x^2 + x - 2); x^2/(x^2 - 9); 1/(x^4 + 2*x^2 + 1); (x^3 + x^2 + 2*x + 1)/((x^2 + 1)*(x^2 + 2));
(5*x^2 + 3*x - 2)/(x^3 + 2*x^2); 1/(x^2*(x + 1)^3); (x^2 + 1)/(x^4 - x^2 + 1); x^7/(x^4 + 1)^2; 1/(9*x^2 - 4);
(x + 3)/(4*x^2 + 4*x + 2); 1/(x^6 + 2*x^3 + 1); x^2/(x^3 + 1)^3; 1/((x - 2)^2*(x^2 + 4));
1/(x^2 - 2*a*x + a^2 + b^2); 1/((x - a)^2*(x - b)); 1/(x^3 - a^2*x); (x + a)/(x^2 + b^2)^2;
1/((a*x + b)*(x + 1)); x^2/(x^2 + a)^3; 1/(x^2 + 2*b*x + 1); x*sqrt(x - 1); x^2/sqrt(x + 2);
1/(sqrt(x + 1) - sqrt(x)); x^3*sqrt(x^2 - 1); sqrt(x^2 + 4*x); 1/sqrt(x^2 - 6*x + 8); sqrt(6*x - x^2);
x*sqrt(1 - x^4); x^3/sqrt(1 - x^8); 1/(x^2*sqrt(4 - x^2)); 1/(x^(1/2) + x^(3/2)); (1 + sqrt(x))^3/sqrt(x);
x/(1 + x^2 + sqrt(1 + x^2)); sqrt(x)/(1 + x^3); 1/(x^(1/3)*(1 + x^(2/3))); (x + 1)/sqrt(x^2 + 2*x + 3);
sqrt(1 - x)/sqrt(1 + x); 1/((x - 1)*sqrt(x^2 - 2*x)); 1/((2*x + 1)*sqrt(x^2 + x)); x^2*(1 + x^3)^(1/4);
x^5/sqrt(1 + x^2); 1/(x^4*sqrt(1 + x^2)); sqrt(x^2 - 1)/x^4; x^3*(x^2 + 1)^(3/2); 1/(1 + (x + 1)^(1/3));
x*(2*x + 1)^(3/2); (x^2 + 1)^(5/2)*x; sqrt(2 - x)*x^2; 1/(x^2 - 1)^(3/2); sqrt(x^2 - 9)/x^3;
1/((x^2 + 1)*sqrt(x^2 + 2)); sqrt(a*x - x^2); x/sqrt(a^2 + x^2); sqrt(x + a)*x; x^2/(x^2 + 4)^(3/2);
1/(x*sqrt(9 - x^2)); sqrt(16 - x^2)*x^3; x/(x^2 - 4)^(3/2); 1/sqrt(x*(x + 4)); x^2/sqrt(2*x - x^2);
1/(x^2*sqrt(x^2 + 2*x + 2)); sqrt(x)/(sqrt(x) - 1); 1/(x*(1 + x^(1/3))); (x + 2)/sqrt(4*x - x^2);
1/(x - sqrt(x)); x/(x + 1)^(3/2); x^3/(x^2 + 1)^(3/2); sqrt(x^4 + x^2)/x; 1/((4 - x^2)^(3/2));
x*(x^2 - 1)^(2/3); exp(3*x + 2); x*exp(-2*x); x^2*exp(3*x); exp(x)*(x^2 + 2*x); exp(2*x)*sin(3*x);
(exp(x) - exp(-x))/(exp(x) + exp(-x)); exp(x)/(exp(2*x) + 2*exp(x) + 1); exp(2*x)/(exp(2*x) + 3*exp(x) + 2);
1/(exp(x) + 4*exp(-x)); exp(3*x)/(1 + exp(x)); x*exp(x)*cos(2*x); exp(x)/(1 - exp(x))^2; (1 + exp(x))^2;
exp(x)*(1 + exp(x))^5; 3^x*x^2; 2^(3*x); x*10^x; 5^x*exp(x); exp(x^3)*x^5; exp(1/x)/x^3; exp(x)/x - exp(x)/x^2;
x*exp(2*x)/(2*x + 1)^2; exp(x)*(x - 1)^2/(x^2 + 1)^2; exp(x)*(x + 2)/(x + 3)^2; exp(2*x)*cos(exp(x));
exp(sqrt(x + 1)); exp(x)/(exp(x) + 1)^3; exp(-x^2)*x^5; x^2*exp(x^3 + 1); exp(-x)*sin(x)^2;
exp(x)/(exp(x) - 2)^2; exp(2*x)/sqrt(exp(x) + 1); exp(-x)/(1 + exp(-x)); exp(x + 2*exp(x)); x*exp(x)^3;
exp(x)*(2*x + x^2)/(x + 1)^2; exp(-x)*(x^3 - 3*x^2); (x^2 + 1)*exp(-2*x); exp(x)*cos(x)^3;
exp(4*x)/(exp(2*x) + 1); log(x + 1); log(2*x + 3); x^3*log(x); log(x)/x^3; sqrt(x)*log(x)^2; log(x^2 + 4);
log(x^2 - 4); x*log(x + 2); log(x)^2/x^2; log(sin(x))*cos(x); log(1 + sqrt(x)); log(x + sqrt(x^2 - 1));
log(sqrt(x) + sqrt(x + 1)); x*log((1 + x)/(1 - x)); sin(2*log(x)); x*sin(log(x)); x^2*cos(log(x));
log(3*x + 2)*x; log(x^2 + x + 1); sec(x)^2*log(tan(x)); log(log(x))/(x*log(x)); x*log(x)^3; (1 + log(x))/x;
log(x)/(x*(log(x)^2 + 1)); log(x)^2/x^4; log(a*x)^2; x^2*log(x^2 + 1); log(x)/(x + 1)^3;
log(x)/(x*(log(x) + 2)^2); cos(x)*log(sin(x))^2; x*log(1 + x^2)^2; (log(x) + 1)*log(x)^2; log(x)^4/x;
1/(x*log(x)*(log(x) + 1)); log(x^3)/x; log(2*x)/x^2; log(x + 1)/sqrt(x); log(1 - x^2)*x; sin(x)^2*cos(x)^3;
sin(x)^4*cos(x)^3; tan(x)*sec(x)^4; tan(x)^4*sec(x)^2; sin(4*x)*cos(2*x); cos(3*x)*cos(7*x); sin(x)*sin(4*x);
sin(x)/cos(x)^2; cos(x)/sin(x)^3; sin(x)/(1 - cos(x)); cos(x)^2/sin(x); sin(x)^3/cos(x)^2;
cos(x)/(sin(x)^2 - 4); sin(2*x)/(1 + cos(x)^2); sin(x)*cos(x)/(sin(x)^4 + 1); 1/(1 + sin(x)^2);
1/(1 + cos(x)^2); 1/(2 + sin(x)); 1/(3 - 2*sin(x)); 1/(2 - cos(x)); 1/(sin(x) - cos(x)); 1/(4 + 5*cos(x));
sin(x)/(sin(x) - cos(x)); cos(x)/(sin(x) + cos(x)); tan(x)/(1 + tan(x)); cos(2*x)/(sin(x) + cos(x));
sin(x)^2*tan(x); sin(x)^5/cos(x)^2; x*sin(2*x); x^2*cos(3*x); x^3*sin(x); x*cos(x)^3; x*sin(x)^2*cos(x);
sec(x)^2*tan(x)^3; csc(x)^4*cot(x)^2; cot(x)^5; csc(x)^5; sec(3*x)*tan(3*x); tan(5*x); cot(2*x)^3;
sin(x)*cos(x)*cos(2*x); sin(x)^2*cos(2*x); cos(x)^4*sin(2*x); cos(x)*sqrt(sin(x)); sin(x)*sqrt(1 + cos(x));
sec(x)^2/(tan(x)^2 + 4); sec(x)^2/(tan(x)^2 - 1); cos(x)/(1 + sin(x))^2; sin(x)/(cos(x)^2 + 4*cos(x) + 3);
cos(x)^5/sin(x); sin(2*x)*cos(x)^2; sin(2*x)/sqrt(1 + sin(x)^2); tan(x)^2*sec(x)^4; sin(x)^2*cos(x)^6;
sin(3*x)^2*cos(3*x)^3; sin(x)/(1 + sin(x)); 1/(sec(x) + 1); cos(x)/(2 - sin(x)^2); x*sin(x)*cos(2*x);
sin(x)^4/cos(x)^2; tan(x)^3*sec(x); 1/(sin(x)^2 + 2*sin(x)*cos(x) + 2*cos(x)^2); sin(x)^3*cos(x)^4;
sin(x/2)*cos(x/2)^3; sec(x/2)^2*tan(x/2); x^2*sin(x)^2; (sin(x) + cos(x))^2; (1 + tan(x))^2; sin(x)*sec(x)^3;
cos(x)^2*tan(x)^3; sin(x - 1)*cos(x + 1); cos(pi*x)*sin(pi*x)^2; sinh(3*x); cosh(2*x)^2; sinh(x)^2*cosh(x);
tanh(2*x); coth(x)*csch(x)^2; csch(x)*coth(x); sinh(x)/(1 + cosh(x)); sinh(x)^5; cosh(x)*sinh(x)^4;
x^2*sinh(2*x); x*cosh(3*x); exp(x)*sinh(2*x); exp(2*x)*cosh(x); sinh(x)*sin(2*x); cosh(2*x)*cos(x);
cosh(log(x))/x; tanh(x)^5; sech(x)^2*tanh(x)^3; sinh(x)/sqrt(cosh(x)); cosh(sqrt(x))/sqrt(x);
sinh(x)*cosh(x)/(1 + sinh(x)^2); 1/(1 - cosh(x)); sech(2*x); csch(2*x); coth(x)^3; x*sech(x)*tanh(x);
sinh(a*x)*cosh(a*x); cosh(a*x + b); x*sinh(a*x); exp(-a*x)*cosh(b*x); cosh(x)^2*sinh(x)^3; sinh(x)^2/cosh(x);
tanh(x)*log(cosh(x)); sech(x)^2/(1 + tanh(x)); x*sinh(x)*cosh(x); sinh(x)^2*exp(x); sinh(x)/(cosh(x)^2 + 1);
atan(3*x); asin(2*x); acos(2*x); acot(2*x); atan(x)^2/(1 + x^2); asin(x)^2/sqrt(1 - x^2);
1/(sqrt(1 - x^2)*asin(x)); x*asin(x)/sqrt(1 - x^2); acos(x)/x^2; atan(2*x)/x^2; asinh(x)/x^2; acosh(x)*x;
atanh(2*x); x^2*atanh(x); atan((x - 1)/(x + 1)); exp(x)*atan(exp(x)); x^3*atan(x); asin(x)*x^3;
atan(x)/(1 + x)^2; asin(a*x); x*atan(a*x); atan(x/a)/(x^2 + a^2); x*acos(x)/sqrt(1 - x^2);
asin(x)/(1 - x^2)^(3/2); atan(sqrt(x))/sqrt(x); x*atan(sqrt(x)); acos(sqrt(x)); asinh(x)/sqrt(1 + x^2);
atan(x)*x/(1 + x^2)^2; atan(x)^3/(1 + x^2); asin(x)/sqrt(1 + x); exp(-4*x^2); x^4*exp(-x^2); exp(-x^2 + x + 1);
exp(-(x + 3)^2); exp(2*x^2); x^2*exp(x^2); exp(3*x)/x^2; exp(x)/(2*x); exp(-2*x)/x; exp(x^2)/x; x*exp(1/x);
sin(3*x)/x; cos(x)/x^3; sin(x)^2/x; cos(x)^2/x; sin(2*x^2); cos(x^2 + 1); sinh(3*x)/x; cosh(x)^2/x; 1/log(2*x);
x^2/log(x); 1/(x^2*log(x)); erfc(2*x); x*erf(2*x); exp(-x^2)*erf(x)^2; exp(x)/(x + 2); exp(2*x)/(x - 1);
sin(x + 1)/(x + 1); x^2*exp(-a*x^2); exp(-a*x^2 + b*x); sin(a*x)/x; cos(a*x)/x; x^6*exp(-x^2); exp(x)/x^3*x;
sin(x)*cos(x)/x^2; sinh(x)*cosh(x)/x; cos(x)^3/x; exp(-x^2/2)*x^4; erf(3*x - 1); exp(a*x)*sin(b*x + c);
1/(a*x + b)^n; sin(n*x)*cos(x); x*exp(-a*x)*cos(b*x); 1/(x^2 + a*x + b); 1/(a*x^2 - b); 1/(a - b*x^2);
x/(a*x^2 + b*x + c); log(x^2 + a*x); sqrt(a*x^2 + b); x*sqrt(a + b*x^2); 1/(x*sqrt(a + b*x^2));
x^(n - 1)*(a + b*x^n)^c; exp(a*x)*x^2*sin(b*x); tan(a*x + b)^2; sec(a*x)^3; sinh(a*x)^3; cosh(a*x)*cos(b*x);
atan(a*x + b); log(a + b*x^2); x^c*log(x); log(x)^c/x; a^x*b^x; x*a^x; 1/(a*sin(x) + b*cos(x));
sin(x)/(a + b*sin(x)); 1/(a^2 - b^2*x^2); sqrt(a^2 - b^2*x^2); x^n*(1 + x^(n + 1))^c;
exp(a*x)/(b + c*exp(a*x)); x*cos(a*x)^2; sin(a*x)^4; 1/(x*(a + b*log(x))); (a*x + b)/(c*x^2 + 1);
x^2/(a + b*x^3); x*(a*x^2 + b)^n; cos(a*x)/(b + sin(a*x)); exp(a*x)*cosh(b*x); x^(a - 1)*log(x)^2;
1/(x^2 - a^2)^2; sqrt(x)/(a + x); x/(a + b*x)^(3/2); 1/((x + a)*(x + b)*(x + c)); x^a*exp(x^(a + 1));
sin(x)/cos(x)^n; tan(x)^n*sec(x)^2; x^(2*n + 1)*exp(x^(2*n + 2));
x*exp(x)/(x + 1)^2; exp(x)*(x^2 + 1)/(x + 1)^2; exp(x)*(x - 1)/(x + 1)^3; x^2*atan(x)/(1 + x^2);
x*sec(x)^2*tan(x); log(x + sqrt(1 + x^2))/sqrt(1 + x^2); exp(x)*(1 + sin(x))/(1 + cos(x));
sqrt(x)*exp(sqrt(x)); x*sin(sqrt(x)); exp(2*x)/(1 + exp(4*x)); 1/(x*(x^5 + 1)); 1/(x^7 - x);
(2*x + 3)/(x^2 + 2*x + 2)^2; tan(x)^2*sec(x); 1/sin(x)^3; 1/(sin(x)*cos(x)^3); sqrt(sin(x))*cos(x)^3;
sin(x)/sqrt(cos(x)); cos(x)/(sin(x)^2 + sin(x) - 6); exp(x)/(exp(2*x) + exp(x) - 2); sqrt(x^2 + 2*x)/x;
(x + 1)/(x*sqrt(x^2 + 1)); cos(x)*cos(2*x)*cos(4*x); x*exp(x)*cos(x)^2; x^2*sqrt(x^2 + 1);
1/(x^2 + x + 1)^(3/2); (3*x + 1)/sqrt(5*x^2 + 1); x/(1 + x)^(1/3); x/(x^4 + 2*x^2 + 2); x^3/(x^4 + 2*x^2 + 2);
(x^3 + x)/(x^4 + 1); x^2*sinh(x)*cosh(x); x/(a + b*x^2)^2; 1/(x^2*(a + b*x)); sqrt(a^2 + x^2)/x^2;
x^2*sqrt(x^2 + a^2); exp(-x^2/a^2); cos(a*x)^2*sin(a*x)^3; x*sin(a*x)*cos(b*x); sin(a*x)*sin(b*x)*sin(3*x);
1/(a*cos(x) + b*sin(x))^2; log(a^2*x^2 + 1); x^2*atan(a*x); (a*x + b)^(1/3)*x; sqrt(a + b*x)/x^2;
1/(x^2*sqrt(a + b*x)); x^2*log(a*x + b); tanh(a*x)^2; sech(a*x)*tanh(a*x); x*exp(-x)*sin(x); x^3*cos(x^2);
x^5*exp(-x^3); sin(x)^3*cos(x)^3*tan(x); (1 - x^2)/(1 + x^2 + x^4); 1/((x - 1)*(x^2 + x + 1)^2);
x^4/(x^2 + 1)^3; 1/(x^4 + x^3); (x^2 - 1)/(x^2 + 1)^2; x/((x^2 + 1)*(x^2 + 4)); 1/(2 + 2*x + x^2)^3;
sqrt(x^2 - 2*x + 2); x*sqrt(x^2 - 2*x + 2); 1/((x^2 - 1)*sqrt(x^2 + 1)); sqrt(1 + x^(-2)); x^3/sqrt(x^2 - 4);
1/(x^(2/3) + x^(1/3)); (x^(1/3) + 1)/(x^(1/3) - 1); exp(x/2)*cos(x/3)^2; 3^(2*x)*x; x^(-2)*log(x)^2;
log(x^2 + x)/x^2; atan(x)/(x^2*(1 + x^2)); asin(x)*x/sqrt(1 - x^2)^3; x*acos(x)^2;
atan(sqrt(x))/(sqrt(x)*(1 + x)); exp(atan(x))*x/(1 + x^2)^(3/2); sinh(x)^2*cosh(x)^2; cosh(x)^3*sinh(x)^2;
1/(sinh(x)*cosh(x)); sech(x)^3*sinh(x); exp(-x)*sinh(2*x)*cosh(x); x*exp(-x^2)*erf(x); exp(-x^2 - 2*x)*x;
x^2*exp(-x^2 + 2*x); sin(x)/x^3; exp(x)/x^2*(x - 1)
"""

# Classic families a second time, from first principles: parts chains, trig
# powers and products, rational functions of sin and cos, quadratic
# radicands, exp times trig, logs of rational functions, inverse trig times
# powers, hyperbolics, parameters, half-angle roots and sums that are the
# derivative of a product.
TEXTBOOK += """;
x^3*exp(2*x); x^2*log(x)^2; log(x)^2*sqrt(x); x^2*sin(x)*cos(x); exp(-x)*cos(2*x)*x; x^4*sin(x);
x^3*cos(2*x); exp(3*x)*sin(x)^2; exp(x)*cos(x)^2*sin(x); sin(x)^4*cos(x)^4; sin(x)^5*cos(x)^5;
csc(x)^3*cot(x)^3; sin(2*x)*cos(3*x)*sin(5*x); cos(x)^2*cos(3*x); sin(x)^3*sin(2*x); tan(3*x)^3*sec(3*x)^3;
1/(3 + cos(x)); 1/(5 - 4*cos(x)); 1/(4 + 3*sin(x)); cos(x)/(2 + cos(x)); 1/(1 + sin(x) + cos(x));
1/(2 + sin(x) + cos(x)); sin(x)/(3 + 2*cos(x)); cos(x)^2/(1 + sin(x)^2); 1/(3*cos(x)^2 + sin(x)^2);
tan(x)/(2 + tan(x)^2); sin(x)*cos(x)/(sin(x) + cos(x)); 1/(cos(x)^4 + sin(x)^4); 1/sqrt(3 + 2*x - x^2);
x/sqrt(x^2 + 4*x + 13); (2*x + 1)*sqrt(x^2 + x + 1); 1/((x + 2)*sqrt(x^2 + 4*x + 3));
x^2/sqrt(x^2 - 2*x + 5); sqrt(5 - 4*x - x^2); 1/(x*sqrt(x^2 + x + 1)); x^3/sqrt(9 + x^2);
exp(2*x)*sin(3*x + 1); exp(-x/2)*cos(x/2); exp(x)*sin(x)^3; x*exp(-x)*cos(x); exp(x)*cos(2*x)*cos(x);
exp(a*x)*sin(x)^2; log((x + 1)/(x - 1)); log((x^2 + 1)/x^2); log(x^2 + 2*x + 2); x*log((x - 1)/(x + 1));
log(x^3 - x); log(x^2 - 3*x + 2)*x; log(x^4 + 1); x^2*asin(x); x^3*acot(x); x*asinh(x); x^2*acosh(x);
x*atan(1/x); sinh(x)^3*cosh(x)^3; csch(x)^3; exp(2*x)*sinh(x)^2; 1/(cosh(x) + sinh(x)); 1/(2 + cosh(x));
cosh(x)*sin(2*x); tanh(x)*sech(x)^3; x*exp(a*x)*sin(b*x); x^2*sin(a*x); cos(a*x)^4; tan(a*x)^3;
1/(a + b*tan(x)); sqrt(x^2 - a^2)/x; 1/(x^2 + a^2)^(3/2); x^3*exp(a*x^2); x^c*log(x)^2;
cos(x)*log(1 + sin(x)); x*cos(x)^4; x/cos(x)^2; exp(x)*log(1 + exp(x)); exp(2*x)*log(exp(x) + 1);
sqrt(1 + cos(x)); sqrt(1 - sin(x)); sqrt(2 - 2*cos(2*x)); 1/(a + b*cos(x)); cos(x)/(a + b*cos(x));
x*exp(x)*log(x); exp(x)*(1/x + log(x)); (x*cos(x) - sin(x))/x^2; exp(x)*(sin(x) + cos(x));
exp(-x)*(cos(x) + sin(x))/x + exp(-x)*cos(x)/x^2; sinh(x)/x - cosh(x)/x^2 + cosh(x)/x;
atan(x)*exp(x) + exp(x)/(1 + x^2); log(x)*cos(x) + sin(x)/x; sqrt(x)*cos(x) + sin(x)/(2*sqrt(x))
"""

# Inverse trig by parts over roots of linear factors (sqrt(1 + x)/sqrt(1 - x^2)
# left behind), roots that share a factor, half-angle and tan(x) forms with a
# parameter (continuous through their staircases), and by parts over the
# half-angle staircase.
TEXTBOOK += """;
acos(x)/sqrt(1 + x); asin(x)*sqrt(1 + x); x*asin(x)/sqrt(1 + x); acos(x)/sqrt(1 - x); asin(x)/sqrt(1 - x);
sqrt(x + 1)/sqrt(x^2 - 1); sqrt(2 - x)/sqrt(4 - x^2); sqrt(a + x)/sqrt(a^2 - x^2); sqrt(x^2 - 4)/sqrt(x - 2);
1/(1 + a*cos(x)^2); 1/(b + a*sin(x)^2); 1/(a - cos(x)^2); sin(x)^2/(1 + a*sin(x)^2); 1/(1 + a*sin(2*x)^2);
sin(x)/(a + b*sin(x)); 1/(a + cos(x)); 1/(a + b*sin(x)); 1/(a*sinh(x) + b*cosh(x)); x*sqrt(1 + cos(x));
x*sqrt(1 - cos(x)); x*sqrt(2 + 2*sin(x)); atan(tan(2*x + 1)); atan(cot(x/2)); x*cos(log(x)); sin(log(x))^2;
x^n*log(x)^2; exp(-2*x^2 + x); exp(x)*(x^2 + 1)/(x + 1)^2; exp(x)*(1 - x)^2/(1 + x^2)^2
"""

# Families from first principles: |.| beside trig and x, sign(u), powers
# of the inverse hyperbolics, exp(a*x) times powers of cos(b*x), rational
# functions of exp(x), sin, cos and tan with symbols (the half-angle form
# over either sign of b^2 - a^2), roots of symbolic quadratics over x and
# times powers, x^n*log(x)^m, and f(g(x))*g'(x).
TEXTBOOK += """;
x*abs(cos(x)); abs(cos(x))*sin(x); abs(sin(x))*cos(x); sin(x)*abs(sin(x)); abs(cos(x))*cos(x);
x*abs(cos(a*x + b)); abs(x - a)*x^2; sign(x)*x^2; sign(2*x - a); x^3*asinh(x); x*atanh(a*x); asinh(x)^2;
exp(a*x)*cos(b*x)^3; exp(a*x)*sin(b*x)^2; 1/(a + b*exp(x)); exp(x)/(exp(2*x) - a^2); 1/(1 + a*cos(x));
1/(1 - a*sin(x)); 1/(a^2 + b^2 - 2*a*b*cos(x)); sin(x)^2/(a + b*cos(x)^2); 1/(a + tan(x)^2);
1/(a - tan(x)^2); sqrt(x^2 + a)/x; sqrt(a - b*x^2)/x; x^3*sqrt(x^2 + a); x^n*log(x)^3; log(x)^2/x^(n + 1);
(2*x + 1)*exp(x^2 + x); (3*x^2 + 1)*tan(x^3 + x); exp(x)*asin(exp(x)); cos(x)*atan(sin(x))
"""

# Families from first principles, a third time: derivative-divides where the
# kernel's derivative is a number times a factor, or a sum under a power;
# odd powers of |sin|, |cos| and the half-angle roots times a polynomial or
# an exponential; atan(u) beside powers of 1 + u^2; error functions times
# exp; one power of a product holding a root.
TEXTBOOK += """;
(x + 1)*sech(x^2 + 2*x)^2; (x + 1)*cos(x^2 + 2*x); (6*x + 3)*sec(x^2 + x)^2; (x + 1)*tanh(x^2 + 2*x);
(x - 1)*exp(x^2 - 2*x)*cos(exp(x^2 - 2*x)); (x + 1)/(x^2 + 2*x)^(1/3); (3*x^2 + 1)*(x^3 + x)^(5/2);
x*sin(x)/(x*cos(x) - sin(x))^2; abs(cos(x))^5; x*abs(sin(x))^3; abs(sin(x))*exp(x); x^2*abs(sin(x));
exp(-2*x)*abs(sin(x)); x*abs(cos(3*x)); (x^2 + 1)*abs(cos(x)); x^2*sqrt(1 + cos(x)); x*sqrt(3 + 3*cos(2*x));
exp(x)*sqrt(2 - 2*cos(x)); (1 + cos(x))^(3/2); x*(1 - cos(x))^(3/2); exp(atan(x))/(1 + x^2)^(3/2);
exp(a*atan(x))/(1 + x^2)^2; exp(atan(x + 1))/(x^2 + 2*x + 2)^(3/2); exp(x)*erf(x); exp(-2*x)*erfc(3*x + 1);
exp(a*x)*erfi(x); 1/(x^2*(1 + x^2)^(3/2)); 1/(x^2*(4 - x^2)^(3/2)); 1/(x^4*(a + x^2)^(3/2))
"""

# A fourth time: half-angle roots of 1 +- sin (a shift by pi/4) and of
# cosh(u) +- 1; roots of 1 - sin^2, 1 + sinh^2; trigonometric and hyperbolic
# functions of k*atan, k*asin, k*asinh; the third binomial substitution
# through 0; unshifted hyperbolic powers.
TEXTBOOK += """;
x*sqrt(1 + sin(2*x)); x^2*sqrt(1 - sin(3*x + 1)); exp(x)*sqrt(1 + sin(x)); sqrt(cosh(x) + 1); sqrt(cosh(x) - 1);
x*sqrt(cosh(x) + 1); 1/sqrt(cosh(x) + 1); sqrt(1 - sin(x)^2); x*sqrt(1 - cos(2*x)^2); (1 + sinh(x)^2)^(3/2);
sin(2*atan(x)); cos(3*atan(x)); tan(2*atan(x)); x*sin(atan(x)); cos(3*acos(x)); sin(2*asin(x)); sinh(2*asinh(x));
cosh(3*atanh(x)); exp(atan(x))/(1 + x^2)^(5/2); x^2*exp(acos(x)); 1/(1 + x^3)^(1/3); x^3/(1 + x^3)^(1/3);
1/(8 - x^3)^(1/3); 1/(1 + x^4)^(1/4); cosh(2*x)^3; sinh(x/3)^3; x^2*sinh(2*x)
"""

# A fifth time: |sin| and |cos| beside powers of sin(m*u) and cos(m*u),
# |tan|^n for odd n of either sign, 1/|sin|^n and 1/|cos|^n; tan and tanh of
# half an inverse call.
TEXTBOOK += """;
abs(sin(x))*cos(x)^2; abs(cos(x))*sin(x)^2; abs(sin(x))*cos(x)^3; abs(sin(x))^3*cos(x); abs(sin(x))*sin(2*x);
abs(cos(x))*cos(3*x); abs(sin(2*x + 1))*cos(2*x + 1)^2; abs(sin(x))*sin(x)^2; abs(sin(x))*cos(2*x);
abs(cos(x/2))*sin(x); abs(sin(x))^3*sin(x); abs(sin(x))*sin(x)*cos(x); x^2*abs(cos(x))*sin(x)^2; abs(tan(x));
abs(tan(2*x + 1))^3; 1/abs(tan(x)); abs(tan(x))^(-3); 1/abs(sin(x)); 1/abs(cos(3*x)); abs(sin(x))^(-3);
1/abs(cos(x))^5; abs(tan(x/2)); tan(atan(x)/2); cot(atan(x)/2); tan(asin(x)/2); tan(acos(x)/2); x*tan(atan(x)/2);
tanh(asinh(x)/2); tanh(atanh(x)/2); tan(atan(x)/2)^2
"""

ATOMS = ["x", "x^2 + 1", "sqrt(x^2 + 1)", "exp(x)", "exp(-x)", "log(x^2 + 1)", "sin(x)", "cos(x)",
         "atan(x)", "x^3", "sinh(x)", "log(x + 2)", "sqrt(x + 3)", "exp(x^2)", "tan(x)", "cosh(x)",
         "asinh(x)", "1/(x + 4)", "x*exp(x)", "log(cos(x) + 2)"]


def derivatives(seed, count=30):
    """Random elementary F (a product, quotient, sum or composition of two
    atoms), the rows F', printed as the expression syntax."""
    rng = random.Random(seed)
    x = sympy.Symbol("x")
    out = []
    while len(out) < count:
        g, h = (sympy.sympify(rng.choice(ATOMS).replace("^", "**"), locals={"x": x}) for _ in range(2))
        kind = rng.choice(["mul", "div", "add", "compose", "mul"])
        F = {"mul": g * h, "div": g / h, "add": g + h, "compose": g.subs(x, h)}[kind]
        d = sympy.diff(F, x)
        if not 4 <= sympy.count_ops(d) <= 40:
            continue
        text = str(d).replace("**", "^")
        if text not in out:
            out.append(text)
    return out


def main():
    old = {t.strip() for t in integrate_probe.INTEGRANDS.replace("\n", " ").split(";")}
    rows = [t.strip() for t in TEXTBOOK.replace("\n", " ").split(";") if t.strip()]
    fresh = [t for t in dict.fromkeys(rows) if t not in old]
    print(f"table rows {len(rows)}, new beside integrate_probe {len(fresh)}")
    if "--quick" in sys.argv[1:]:
        fresh = fresh[::3]
    integrate_probe.INTEGRANDS = ";".join(fresh)
    integrate_probe.families = derivatives
    integrate_probe.CACHE = os.environ["ZELK_PROBE_CACHE"]
    integrate_probe.main()


if __name__ == "__main__":
    main()
