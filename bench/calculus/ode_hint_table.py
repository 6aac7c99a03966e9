# bench/calculus/ode_hint_table.py: run by hand; a second table of
# first-course exercises, grouped by the method a solver would pick for them
# and written in several ways each (divided through, negated, solved for the
# highest derivative, multiplied out), as a solver's own test-suite probes
# each method: constant coefficients with every forcing kind, Cauchy-Euler
# with forcing, Bernoulli, homogeneous coefficients, exact equations and
# integrating factors, separable with implicit answers, first-order linear
# with trigonometric coefficients, almost-linear substitutions, reduction of
# order, initial-value problems. The same checks and flags as
# ode_textbook.py (--sympy, --forms, --class NAME).
#
#   .venv/bin/python bench/calculus/ode_hint_table.py [--sympy | --forms] [--class NAME]
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ode_textbook import main, rows  # noqa: E402

TABLE = (
    rows("const-poly",
         "D2 - 3*D + 2*Y - 4*x^2",
         "D2 + D - 2*Y - 2*x + 3",
         "D3 - D2 - 2*x - 1",
         "(D2 + 4*Y - 8*x^2)/4",
         "-D2 + 9*Y + x^3",
         "D2 - x^2 + 4*Y - 2*D")
    + rows("const-exp",
           "D2 + D - 6*Y - 10*exp(2*x)",
           "D2 - 2*D + Y - x*exp(x)",
           "D2 - 4*Y - (x^2 + 1)*exp(2*x)",
           "D3 - 3*D2 + 3*D - Y - exp(x)",
           "exp(-x)*(D2 - Y) - 1",
           "D2 - 5*D + 6*Y - exp(2*x) - exp(3*x)",
           "D2 - Y - cosh(x)",
           "D2 - 9*Y - 2^x")
    + rows("const-trig",
           "D2 + 4*Y - 3*sin(2*x)",
           "D2 + Y - x*cos(x)",
           "D2 - 4*D + 13*Y - exp(2*x)*cos(3*x)",
           "D2 + 2*D + 5*Y - exp(-x)*sin(2*x)",
           "D2 + 9*Y - cos(x)^2",
           "D2 - D - 2*Y - sin(x)^2",
           "D2 + Y - sin(x)*cos(x)",
           "D4 - Y - cos(x)",
           "D2 + 16*Y - x*sin(4*x)")
    + rows("const-mixed",
           "D3 - D2 - 4*D + 4*Y - 5 + exp(x) - exp(2*x)",
           "D2 + 3*D + 2*Y - x + exp(-x) - sin(x)",
           "D2 - 2*D + 2*Y - x*exp(x)*cos(x)",
           "D4 + 2*D2 + Y - 3 - x^2",
           "D4 + 2*D2 + Y - x*cos(x)",
           "D3 + D - tan(x)")
    + rows("variation",
           "D2 + Y - sec(x)",
           "D2 + Y - tan(x)",
           "D2 - 2*D + Y - exp(x)/x",
           "D2 + 3*D + 2*Y - 1/(1 + exp(x))",
           "D2 + 2*D + Y - exp(-x)*log(x)",
           "D2 + Y - sec(x)^2",
           "D2 - Y - 1/x",
           "D2 - 4*Y - exp(2*x)/x",
           "4*D2 + Y - sec(x/2)",
           "D2 + 4*D + 4*Y - exp(-2*x)/x^2",
           "x*D2 + 2*D - x*Y - exp(x)")
    + rows("euler",
           "x^2*D2 - x*D + Y - 2*x",
           "x^2*D2 - 3*x*D + 3*Y - 2*x^4*exp(x)",
           "x^2*D2 + x*D - 4*Y - x^2",
           "x^2*D2 + 3*x*D + Y - 1/x",
           "x^2*D2 - 2*x*D + 2*Y - x^4",
           "x^2*D2 + x*D + Y - log(x)",
           "x^2*D2 + 5*x*D + 4*Y - log(x)",
           "x^2*D2 - 4*x*D + 6*Y - x^3",
           "D2 - 2*D/x + 2*Y/x^2 - x",
           "x^3*D3 + x^2*D2 - 2*x*D + 2*Y - x^3",
           "x^2*D2 + x*D + 4*Y - sin(log(x))",
           "x^2*D2 - 3*x*D + 4*Y - x^2*log(x)",
           "(x + 2)^2*D2 + (x + 2)*D + Y",
           "x^3*D3 + 3*x^2*D2 - 2*x*D + 2*Y - x^2*log(x)",
           "D2 + 2*D/x - 6*Y/x^2 - x^2")
    + rows("bernoulli",
           "x*D + Y - x^2*Y^2",
           "D - Y - exp(x)*Y^2",
           "x^2*D - 2*x*Y - 3*Y^4",
           "3*(1 + x^2)*D - 2*x*Y*(Y^3 - 1)",
           "D - Y - x*sqrt(Y)",
           "D + Y/x - x^2*Y^2",
           "D/Y^2 + 1/(x*Y) - 1",
           "Y^(1/2)*D + Y^(3/2) - 1",
           "D + 2*Y/x - Y^3/x^2",
           "x*D - (1 + x)*Y - x*Y^2")
    + rows("homogeneous",
           "(x^2 + Y^2) + (x^2 - x*Y)*D",
           "(Y^2 + x*Y) - x^2*D",
           "D - (Y - x)/(Y + x)",
           "x*Y^2*D - Y^3 + x^3",
           "D - (x + 3*Y)/(3*x + Y)",
           "(x + Y*exp(Y/x)) - x*exp(Y/x)*D",
           "x*D - Y - x*cos(Y/x)^2",
           "2*x*Y*D - x^2 - 3*Y^2",
           "D - Y/x - x/Y",
           "(x - Y) + x*D",
           "x*D - Y*(log(Y) - log(x))",
           "D - (x^2 + x*Y + Y^2)/x^2")
    + rows("exact",
           "(2*x - 1) + (3*Y + 7)*D",
           "(5*x + 4*Y) + (4*x - 8*Y^3)*D",
           "(2*x*Y^2 - 3) + (2*x^2*Y + 4)*D",
           "(sin(x)*cos(x) - x*Y^2) + Y*(1 - x^2)*D",
           "(exp(x) + Y) + (2 + x + Y*exp(Y))*D",
           "(x + Y)^2 + (2*x*Y + x^2 - 1)*D",
           "(1 + log(x) + Y/x) - (1 - log(x))*D",
           "3*x^2*Y + exp(Y) + (x^3 + x*exp(Y) - 2*Y)*D",
           "(Y*cos(x) + 2*x*exp(Y)) + (sin(x) + x^2*exp(Y) - 1)*D",
           "(4*x^3*Y + Y^3 - 2*x) + (x^4 + 3*x*Y^2)*D")
    + rows("integrating-factor",
           "x*Y + (2*x^2 + 3*Y^2 - 20)*D",
           "6*x*Y + (4*Y + 9*x^2)*D",
           "Y + (2*x - Y*exp(Y))*D",
           "(3*x*Y + Y^2) + (x^2 + x*Y)*D",
           "(2*x*Y^2 - 3*Y^3) + (7 - 3*x*Y^2)*D",
           "cos(x) + (1 + 2/Y)*sin(x)*D",
           "(x^2 + Y^2 + x) + x*Y*D",
           "Y + (Y^2*exp(Y) - x)*D",
           "(x^4 + Y^4) - x*Y^3*D",
           "Y^2 + (x*Y + 1)*D")
    + rows("separable-implicit",
           "(exp(Y) + 1)^2*exp(-Y) + (exp(x) + 1)^3*exp(-x)*D",
           "D - (2*x + 1)/(3*Y^2 + 2*Y)",
           "(1 + Y^2)*D - x^2",
           "(Y + exp(Y))*D - x + exp(-x)",
           "sec(x)^2*tan(Y) + sec(Y)^2*tan(x)*D",
           "x*Y*D - (Y - 1)*(x - 1)",
           "D - exp(x - Y)",
           "x*D - Y*log(Y)",
           "(Y - Y*x^2)*D - (Y + 1)^2",
           "D - x*(1 + Y^2)/(Y*(1 + x^2))",
           "2*Y*D*(x + 1) - Y^2 - 1",
           "D*cos(Y) - sin(x)")
    + rows("linear-trig",
           "D + Y*cot(x) - 2*cos(x)",
           "cos(x)*D + sin(x)*Y - 1",
           "D - Y*tan(x) - sec(x)",
           "sin(x)*D + cos(x)*Y - sin(x)^2",
           "D + Y*cos(x) - sin(x)*cos(x)",
           "D + 2*Y*tan(x) - sin(x)",
           "cos(x)^2*D + Y - tan(x)",
           "D + Y*sec(x) - cos(x)",
           "D*sin(x) + 2*Y*cos(x) - cos(x)",
           "D - Y*cot(x) - sin(x)")
    + rows("almost-linear",
           "D - (x + Y + 1)^2",
           "D - sin(x + Y)",
           "D - 1 - exp(Y - x + 5)",
           "D - (Y - 2*x)^2 + 7",
           "cos(Y)*D + sin(Y) - x",
           "exp(Y)*(D + 1) - x",
           "sec(Y)^2*D + tan(Y)/x - x",
           "D - (x - Y + 1)/(x + Y + 3)",
           "D - 2 - sqrt(Y - 2*x + 3)",
           "D - tan(x + Y)^2",
           "x*D*exp(Y) + exp(Y) - x^2",
           "D - (x^2 - exp(Y))*exp(-Y)/x",
           "tan(x)*D + Y - sin(x)*tan(x)")
    + rows("riccati",
           "D + Y^2 - 2/x^2",
           "D - Y^2/x^2 - Y/x - 1",
           "x^2*D - x^2*Y^2 - x*Y + 1",
           "D - Y^2 - 1/(4*x^2)",
           "D - Y^2 + x^2 - 1",
           "D - Y^2 + 2*x*Y - x^2 - 1")
    + rows("reducible",
           "D3 - D2^2",
           "D3 + D2^2",
           "D3 - D2/x - x",
           "x*D3 - 2*D2 - x^2",
           "D2 - D^2/x",
           "D2*D - 1")
    + rows("reduction",
           "x^2*D2 - 7*x*D + 16*Y",
           "(1 - 2*x - x^2)*D2 + 2*(1 + x)*D - 2*Y",
           "x*D2 - (x + 1)*D + Y",
           "x^2*D2 - x*(x + 2)*D + (x + 2)*Y",
           "(x - 1)*D2 - x*D + Y",
           "x*D2 - (2*x + 1)*D + (x + 1)*Y",
           "D2 - 4*x*D + (4*x^2 - 2)*Y",
           "x*D2 + 2*D + x*Y",
           "(1 + x^2)*D2 - 2*x*D + 2*Y",
           "x^2*D2 + 2*x*D - 2*Y",
           "(2*x + 1)*D2 - 4*(x + 1)*D + 4*Y")
    + rows("ivp", "D2 - D - 2*Y", initial="1,0")
    + rows("ivp", "D2 + 2*D + Y - exp(-x)", initial="0,1")
    + rows("ivp", "D + 2*Y - x", initial="1")
    + rows("ivp", "D2 + 4*Y - 4*x", initial="1,0")
    + rows("ivp", "D2 - 4*D + 4*Y - exp(2*x)", initial="0,0")
    + rows("ivp", "D2 + Y - sin(2*x)", initial="0,1")
    + rows("ivp", "D2 + 5*D + 6*Y - exp(-x)", initial="0,0")
    + rows("ivp", "D - Y - exp(x)*cos(x)", initial="0")
    + rows("ivp", "D2 - 9*Y - x", initial="0,1")
    + rows("ivp", "D2 + 6*D + 9*Y - x*exp(-3*x)", initial="1,-1")
    + rows("ivp", "2*D2 + D - Y - 3*exp(x)", initial="0,0")
    + rows("ivp", "D2 + D - 1", initial="0,0")
)

if __name__ == "__main__":
    sys.exit(main(TABLE))
