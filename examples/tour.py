"""A tour of zelk, one section per area: run `make demo`."""
import math

import zelk
from zelk import (AlgebraicExtension, AlgebraicPolynomial, DoubleF64, DualShape, Expression,
                  ExpressionEvaluator, FiniteField, HyperDual, Matrix, MultivariatePolynomial,
                  Polynomial, Vegas)

print("zelk", zelk.__version__)

print("\n# Exact numbers and number theory")
print("factorint(2**64 + 1) =", zelk.factorint(2**64 + 1))
print("isprime(2**127 - 1)  =", zelk.isprime(2**127 - 1))
print("nextprime(10**30)    =", zelk.nextprime(10**30))
print("crt([3, 5, 7], [2, 3, 2]) =", zelk.crt([3, 5, 7], [2, 3, 2]))
print("1/3 in double-double =", DoubleF64(1.0) / DoubleF64(3.0))
s = DualShape.first_order(2)
x, y = HyperDual.variable(s, 0, 3), HyperDual.variable(s, 1, 5)
q = x / y
print("x/y at (3, 5): value", q.value(), " d/dx", q.deriv(0), " d/dy", q.deriv(1))

print("\n# Expressions and calculus")
f = Expression("x^2*sin(x)")
print("f                    =", f)
print("f.diff('x')          =", f.diff("x"))
print("f with x -> y + 1    =", f.substitute("x", Expression("y + 1")))
print("a*b + a*b simplified =", Expression("a*b + a*b").simplify())

print("\n# Polynomials and factorisation")
p = Polynomial([-1] + [0] * 11 + [1])  # x^12 - 1
print("x^12 - 1 over Z      =", [g.factor.coeffs() for g in p.factor()])
p5 = Polynomial([1, 0, 0, 0, 1], domain=FiniteField(5))  # x^4 + 1 over GF(5)
print("x^4 + 1 over GF(5)   =", [g.factor.coeffs() for g in p5.factor()])
i = AlgebraicExtension([1, 0, 1])  # Q(i), i^2 + 1 = 0
print("x^2 + 1 over Q(i)    =", [g.factor.coeffs() for g in AlgebraicPolynomial(i, [1, 0, 1]).factor()])
print("gcd(x^2 - 1, x^2 + 2x + 1) =", Polynomial([-1, 0, 1]).gcd(Polynomial([1, 2, 1])).coeffs())

print("\n# Matrices and linear systems")
m = Matrix([[2, 1], [1, 3]])
print("det                  =", m.determinant())
print("m @ m                =", (m @ m).rows())
print("solve m x = (1, 2)   =", zelk.solve_linear_rational([[2, 1], [1, 3]], [1, 2]))

print("\n# Groebner bases and polynomial systems (variable 0 is x, 1 is y)")
circle = MultivariatePolynomial({(2, 0): 1, (0, 2): 1, (0, 0): -1}, n_vars=2)  # x^2 + y^2 - 1
line = MultivariatePolynomial({(1, 0): 1, (0, 1): -1}, n_vars=2)  # x - y
gb = zelk.py_groebner_basis([circle, line], n_vars=2)
print("basis                =", gb, " (x^2 + y^2 - 1 and x - y: two points)")
solution = zelk.py_solve_polynomial_system([circle, line], n_vars=2)
print("real points          =", solution.solutions())

print("\n# Integration")
for text in ["x*exp(x)", "1/(x^2 + 1)", "sin(x)^2", "log(x)"]:
    print(f"integral of {text:12} =", Expression(text).integrate("x"))

print("\n# ODEs and series")
print("y' = y               :", zelk.dsolve(Expression("Derivative(y(x), x) - y(x)"), "y", "x"))
print("y'' + y = 0          :", zelk.dsolve(Expression("Derivative(y(x), x, x) + y(x)"), "y", "x"))
print("exp(x) to order 4    =", Expression("exp(x)").taylor("x", Expression("0"), 4))

print("\n# Tensors")
specs = {"A": "symmetric", "B": "antisymmetric"}
for expr in ["A(i, j)*B(j, k)*A(k, i)", "A(l, m)*B(n, l)*A(m, n)"]:
    print(f"{expr:25} ->", zelk.canonicalize_tensors(expr, specs))

print("\n# Numeric evaluation and Monte-Carlo integration")
ev = ExpressionEvaluator("x^2 + sin(y)", ["x", "y"])
print("x^2 + sin(y) at (2, 0) =", ev.evaluate([2.0, 0.0]))
r = Vegas(2, seed=1).integrate(lambda v: math.exp(-(v[0] ** 2 + v[1] ** 2)))
print(f"Vegas, exp(-x^2-y^2) over [0,1]^2 = {r.integral:.5f} +- {r.error:.1e} "
      f"(exact {(math.sqrt(math.pi) / 2 * math.erf(1)) ** 2:.5f})")
print(f"integrate_1d(sin, 0, pi) = {zelk.integrate_1d(math.sin, 0, math.pi).integral:.4f}")
