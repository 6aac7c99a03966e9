#pragma once
// The integer gcd's pieces shared by its files: the dispatcher (gcd.cpp),
// coprimality on word images (coprime.cpp), the cheap cases and trial
// divisions (shortcuts.cpp), the recursion over Z with dense interpolation
// (recursive.cpp) and the same in two variables on dense rows (two_vars.cpp).
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "domain/integer.hpp"
#include "domain/modular/word_field.hpp"
#include "poly/core/dense.hpp"
#include "poly/multivariate_gcd/gcd.hpp"

namespace zelk_poly::multivariate_gcd::detail {

using zelk_domain::integer::Integer;
using zelk_poly::sparse::ExponentVector;
using zelk_poly::dense::QPoly;
using zelk_poly::dense::ZPoly;
template <class D>
using Poly = SparseMultivariatePolynomial<D, Lex>;
using QTerms = std::vector<std::pair<ExponentVector, Rational>>;
using ZTerms = std::vector<std::pair<ExponentVector, Integer>>;
using ZTermList = ZPolynomial::TermList;

inline constexpr Lex lex_less{};

template <class D>
bool is_constant(const Poly<D>& p) {
    // Two terms or more have two exponents, one of them not zero.
    return p.size() <= 1 && p.total_degree().value_or(0) == 0;
}

inline QPolynomial make_q(std::uint64_t n_vars, QTerms terms) {
    return QPolynomial::from_terms(RationalDomain{}, n_vars, std::move(terms));
}
inline ZPolynomial make_z(std::uint64_t n_vars, ZTerms terms) {
    return ZPolynomial::from_terms(IntegerDomain{}, n_vars, std::move(terms));
}
inline QPolynomial q_one(std::uint64_t n_vars) { return make_q(n_vars, QTerms{{ExponentVector(n_vars, 0), Rational(1)}}); }
inline ZPolynomial z_one(std::uint64_t n_vars) { return make_z(n_vars, ZTerms{{ExponentVector(n_vars, 0), Integer(1)}}); }

// The coefficients of f with respect to variable 0, each in the other n - 1 variables.
template <class D>
std::vector<Poly<D>> main_coefficients(const Poly<D>& f) {
    std::vector<std::vector<std::pair<ExponentVector, typename D::Element>>> groups(
        f.is_zero() ? 0 : f.degree_in(0) + 1);
    for (const auto& [e, c] : f.terms()) groups[e[0]].emplace_back(ExponentVector(e.begin() + 1, e.end()), c);
    std::vector<Poly<D>> out;
    out.reserve(groups.size());
    for (auto& g : groups) out.push_back(Poly<D>::from_terms(f.domain(), f.n_vars() - 1, std::move(g)));
    return out;
}

Integer value_at(const ZPoly& p, const Integer& a);
Integer dense_content(const ZPoly& p);

// The primitive gcd with a positive leading coefficient of two nonzero
// integer polynomials in the same variables (integer contents left out).
// check_coprime: try surely_coprime first (callers whose inputs share a
// factor by construction, or were just tested, skip it).
ZPolynomial zgcd(const ZPolynomial& f, const ZPolynomial& g, bool check_coprime = true);

// ---- shortcuts.cpp ----
// The least exponent of each variable over the terms of p.
ExponentVector low_exponents(const ZPolynomial& p);
bool is_zero_vector(const ExponentVector& e);
// p divided by the monomial with exponents low (which divides every term).
ZPolynomial shift_down(const ZPolynomial& p, const ExponentVector& low);
// Per variable the gcd of its exponents over the terms of f and g (1 for
// a variable absent from both).
ExponentVector exponent_strides(const ZPolynomial& f, const ZPolynomial& g);
bool is_unit_stride(const ExponentVector& s);
// p with each exponent of variable i divided (down) or multiplied by s[i].
ZPolynomial scale_exponents(const ZPolynomial& p, const ExponentVector& s, bool down);
// The gcd when f or g is a monomial.
ZPolynomial monomial_gcd(const ZPolynomial& f, const ZPolynomial& g);
// Whether b divides a, read from their term lists la and lb, and when it
// does and quotient is given, the quotient's reduction modulo field.
bool divides_listed(const ZPolynomial& a, const ZTermList& la, const ZPolynomial& b, const ZTermList& lb,
                    WordReduction* quotient, const zelk_domain::modular::WordField& field);
// The Lex-largest term of a nonzero term list: its exponents and coefficient.
struct Lead {
    std::vector<std::uint64_t> exps;
    const Integer* coeff;
};
Lead list_lead(const ZTermList& t);
// Whether a divides b (both nonzero, la and lb their leading terms, ta and
// tb their term lists).
bool divides(const ZPolynomial& a, const ZTermList& ta, const Lead& la, const ZPolynomial& b, const ZTermList& tb,
             const Lead& lb, const zelk_domain::modular::WordField& field);

// ---- recursive.cpp ----
// The primitive gcd of the coefficients of f (nonzero, n >= 1 variables) with
// respect to variable 0, positive, in the other n - 1 variables.
ZPolynomial content_main(const ZPolynomial& f);
// f / c for a primitive content c of f (positive, free of variable 0, n - 1 variables).
ZPolynomial divide_by_content(const ZPolynomial& f, const ZPolynomial& c);
// The gcd of pf and pg, primitive with respect to variable 0, by evaluating
// and interpolating the last variable.
ZPolynomial gcd_primitive(const ZPolynomial& pf, const ZPolynomial& pg, bool check_coprime);

// ---- two_vars.cpp ----
// The gcd of f and g in two variables (nonzero) by the dense route
// (dense_pair.hpp), primitive and positive; nothing when it declines.
std::optional<ZPolynomial> dense_two_vars(const ZPolynomial& f, const ZPolynomial& g);
// The primitive gcd, positive, of f and g in two variables (nonzero).
ZPolynomial gcd_two_vars(const ZPolynomial& f, const ZPolynomial& g);

}  // namespace zelk_poly::multivariate_gcd::detail
