#pragma once
// Builders shared by the sparse polynomial tests: one ring per coefficient
// domain (GF(101) for the prime field) and polynomials from term lists.
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "domain/domain.hpp"
#include "domain/finite_field.hpp"
#include "poly/sparse/sparse.hpp"

namespace zelk_poly::sparse {

// Failures print terms Lex-descending, "3*x0^2*x1 + -1 (n_vars 2)".
template <class D>
void PrintTo(const SparseMultivariatePolynomial<D, Lex>& p, std::ostream* os) {
    auto terms = p.sorted_terms();
    if (terms.empty()) *os << "0";
    for (std::size_t k = terms.size(); k-- > 0;) {
        const auto& [e, c] = terms[k];
        *os << p.domain().to_string(c);
        for (std::size_t i = 0; i < e.size(); ++i) {
            if (e[i] != 0) *os << "*x" << i << (e[i] == 1 ? "" : "^" + std::to_string(e[i]));
        }
        if (k != 0) *os << " + ";
    }
    *os << " (n_vars " << p.n_vars() << ")";
}

}  // namespace zelk_poly::sparse

namespace zelk_poly::sparse::test {

using zelk_domain::domain::IntegerDomain;
using zelk_domain::domain::RationalDomain;
using zelk_domain::finite_field::FiniteField;
using zelk_domain::integer::Integer;
using zelk_domain::rational::Rational;

template <class D>
using Poly = SparseMultivariatePolynomial<D, Lex>;

inline FiniteField gf(std::int64_t p) { return FiniteField(Integer(p)); }

template <class D>
struct Ring;
template <>
struct Ring<IntegerDomain> {
    static IntegerDomain domain() { return {}; }
    static Integer c(std::int64_t v) { return Integer(v); }
};
template <>
struct Ring<RationalDomain> {
    static RationalDomain domain() { return {}; }
    static Rational c(std::int64_t v) { return Rational(Integer(v)); }
};
template <>
struct Ring<FiniteField> {
    static FiniteField domain() { return gf(101); }
    static FiniteField::Element c(std::int64_t v) { return domain().element(Integer(v)); }
};

struct Term {
    ExponentVector e;
    std::int64_t c;
};

// The terms in list order through append_monomial (so like terms add up).
template <class D>
Poly<D> poly(std::uint64_t n_vars, std::initializer_list<Term> terms, const D& d = Ring<D>::domain()) {
    Poly<D> p(d, n_vars);
    for (const Term& t : terms) p.append_monomial(d.from_integer(Integer(t.c)), t.e);
    return p;
}

// A random polynomial with up to `terms` terms, exponents below `max_exp`,
// coefficients in [-9, 9].
template <class D>
Poly<D> random_poly(std::mt19937_64& rng, std::uint64_t n_vars, int terms, std::uint64_t max_exp,
                    const D& d = Ring<D>::domain()) {
    Poly<D> p(d, n_vars);
    for (int k = 0; k < terms; ++k) {
        ExponentVector e;
        for (std::uint64_t i = 0; i < n_vars; ++i) e.push_back(rng() % max_exp);
        p.append_monomial(d.from_integer(Integer(static_cast<std::int64_t>(rng() % 19) - 9)), e);
    }
    return p;
}

using Domains = ::testing::Types<IntegerDomain, RationalDomain, FiniteField>;

// The text of the fatal assertion f raises, or "no panic".
template <class F>
std::string panic_text(F&& f) {
    try {
        f();
    } catch (const zelk_core::Panic& e) {
        return e.what();
    }
    return "no panic";
}

}  // namespace zelk_poly::sparse::test
