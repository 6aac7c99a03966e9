#pragma once
// The Groebner binding: MultivariatePolynomial (an input carrier over Q),
// GroebnerBasis (an opaque result) and the module functions around the core
// dispatcher and ideal operations. groebner.cpp holds the shared argument
// converters, GroebnerBasis and py_groebner_basis, and the module's one
// registration for the topic; groebner_poly.cpp the MultivariatePolynomial
// class; groebner_ideal.cpp membership, elimination and the dimension test;
// groebner_system.cpp (registered on its own) system solving, Hilbert series
// and primary decomposition with their result classes.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "poly/groebner/basis.hpp"
#include "poly/groebner/dispatch.hpp"
#include "poly/sparse/sparse.hpp"
#include "python/kit/kit.hpp"

namespace zelk_py::groebner {

using zelk_poly::groebner::GroebnerAlgorithm;
using zelk_poly::sparse::QPolynomial;
using QBasis = zelk_poly::groebner::GroebnerBasis<zelk_poly::sparse::RationalDomain, zelk_poly::sparse::Lex>;

struct PyMultivariatePolynomial {
    QPolynomial poly;
};

struct PyGroebnerBasis {
    QBasis basis;
    // The first generator's variable count (0 for none), not the n_vars argument.
    std::uint64_t n_vars;
};

extern kit::ClassKey multivariate_polynomial_class;
extern kit::ClassKey groebner_basis_class;

inline const PyGroebnerBasis& basis_of(PyObject* obj) { return kit::value<PyGroebnerBasis>(obj); }

// A new GroebnerBasis object of the module of `context`; n_vars is read from
// the first generator.
PyObject* wrap_basis(PyObject* context, QBasis basis, std::span<const QPolynomial> generators);

// A sequence (not a str) of MultivariatePolynomial objects and rational
// Polynomial objects, each to one polynomial over Q in input order;
// Polynomial items get n_vars variables (x^k becomes x_0^k). TypeError
// "expected a list of polynomials" for anything that is not such a sequence
// or fails while it is iterated.
std::vector<QPolynomial> extract_multivariate_polys(PyObject* generators, std::uint64_t n_vars);

// auto, f4, f5, buchberger, mm, multimodular, multi_modular after Unicode
// lower-casing; ValueError naming the name as written otherwise.
GroebnerAlgorithm parse_algorithm(const std::string& name);

// The function rows of groebner_ideal.cpp (no end marker).
std::span<const PyMethodDef> ideal_functions();

}  // namespace zelk_py::groebner
