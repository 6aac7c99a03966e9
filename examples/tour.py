"""A short tour of zelk: run `make demo`."""
import zelk
from zelk import Expression

print("zelk", zelk.__version__)

# Expressions are parsed, put into normal form and printed.
e = Expression("x^2 + 2*x + 1")
print("e           =", e)
print("repr(e)     =", repr(e))
print("x+y == y+x  :", Expression("x + y") == Expression("y + x"))
print("hash stable :", hash(e) == hash(e.clone()))
