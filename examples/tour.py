"""A short tour of zelk: run `make demo`."""
import zelk
from zelk import DoubleF64, DualShape, Expression, FiniteField, HyperDual

print("zelk", zelk.__version__)

print("\n# Expressions: parsed, put into normal form, printed")
e = Expression("x^2 + 2*x + 1")
print("e                    =", e)
print("repr(e)              =", repr(e))
print("x + y == y + x       :", Expression("x + y") == Expression("y + x"))
print("hash(e) == hash(copy):", hash(e) == hash(e.clone()))

print("\n# Operators, differentiation, substitution, simplification")
f = Expression("x^2*sin(x)")
print("f * f                =", f * f)
print("f.diff('x')          =", f.diff("x"))
print("f with x -> y + 1    =", f.substitute("x", Expression("y + 1")))
print("a*b + a*b simplified =", Expression("a*b + a*b").simplify())
print("f(x).diff('x')       =", Expression("f(x)").diff("x"))

print("\n# Number theory on integers of any size")
print("factorint(2**64 + 1) =", zelk.factorint(2**64 + 1))
print("isprime(2**127 - 1)  =", zelk.isprime(2**127 - 1))
print("nextprime(10**30)    =", zelk.nextprime(10**30))
print("crt([3, 5, 7], [2, 3, 2]) =", zelk.crt([3, 5, 7], [2, 3, 2]))
print("totient(10**12)      =", zelk.totient(10**12))

print("\n# Coefficient domains")
print(zelk.IntegerDomain(), zelk.RationalDomain(), FiniteField(2**61 - 1))

print("\n# Double-double numbers: about 32 significant digits")
third = DoubleF64(1.0) / DoubleF64(3.0)
print("1/3                  =", third)
print("exp(1)               =", DoubleF64(1.0).exp())

print("\n# Hyper-dual numbers: exact derivatives over the rationals")
s = DualShape.first_order(2)
x, y = HyperDual.variable(s, 0, 3), HyperDual.variable(s, 1, 5)
q = x / y
print("x/y at (3, 5)        =", q.value(), " d/dx =", q.deriv(0), " d/dy =", q.deriv(1))
