/*
 * Text-to-polynomial builders for the lifting tests. parse walks a string of signed terms and
 * appends one monomial per term to a Lex-ordered sparse polynomial over any domain that provides
 * from_integer. fp and zp fix the domain to a finite field or the integers. point turns integers
 * into field elements. cofactor and combine build Σ σ_i·∏_{j≠i} f_j from lists of field
 * polynomials.
 */
#pragma once
// Polynomials for the lifting-layer tests written as text: "3*x0^2*x1 - x1 + 5"
// (integer coefficients, variables x0, x1, ..., no parentheses).
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "domain/domain.hpp"
#include "domain/finite_field.hpp"
#include "poly/sparse/sparse.hpp"

namespace zelk_poly::eez_test {

using zelk_domain::domain::IntegerDomain;
using zelk_domain::finite_field::FiniteField;
using zelk_domain::finite_field::FiniteFieldElement;
using zelk_domain::integer::Integer;
using zelk_poly::sparse::ExponentVector;
using zelk_poly::sparse::FPolynomial;
using zelk_poly::sparse::ZPolynomial;

inline FiniteField gf(std::int64_t p) { return FiniteField(Integer(p)); }

template <class D>
zelk_poly::sparse::SparseMultivariatePolynomial<D, zelk_poly::sparse::Lex> parse(const D& d, std::uint64_t n,
                                                                               std::string_view s) {
    zelk_poly::sparse::SparseMultivariatePolynomial<D, zelk_poly::sparse::Lex> p(d, n);
    std::size_t i = 0;
    // Only spaces are skipped; any other stray character ends the factor loop.
    auto skip = [&] { while (i < s.size() && s[i] == ' ') ++i; };
    // Reads a run of decimal digits and gives 0 when there are none, so a bare x counts as x0 and
    // x^ as exponent 0.
    auto number = [&] {
        std::uint64_t v = 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) v = v * 10 + (s[i++] - '0');
        return v;
    };
    skip();
    while (i < s.size()) {
        bool negative = false;
        // The sign is optional, and an unsigned term counts as positive.
        if (s[i] == '+' || s[i] == '-') negative = s[i++] == '-';
        skip();
        // The coefficient defaults to 1, so x1 and -x1 parse with coefficients 1 and -1.
        Integer c(1);
        ExponentVector e(n, 0);
        // coefficients may exceed 64 bits
        if (std::isdigit(static_cast<unsigned char>(s[i]))) {
            const std::size_t start = i;
            while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
            c = *Integer::from_decimal(std::string_view(s).substr(start, i - start));
        }
        // Reads factors x<v> or x<v>^<k>, with an optional '*' before each one, until a character
        // other than 'x' appears. Exponents add up, so x0*x0 gives x0². For example, -8*x1^3 with
        // n = 2 yields coefficient -8 and exponents {0, 3}.
        for (;;) {
            skip();
            if (i < s.size() && s[i] == '*') ++i;
            skip();
            if (i >= s.size() || s[i] != 'x') break;
            ++i;
            const std::uint64_t v = number();
            std::uint64_t k = 1;
            if (i < s.size() && s[i] == '^') {
                ++i;
                k = number();
            }
            ZELK_ASSERT(v < n, "test polynomial names a variable beyond n");
            e[v] += k;
        }
        if (negative) c = -c;
        // The sign is applied to the coefficient as an Integer before it is converted into the
        // domain, so over GF(7) the term -8 becomes 6.
        p.append_monomial(d.from_integer(c), e);
        skip();
    }
    return p;
}

inline FPolynomial fp(const FiniteField& f, std::uint64_t n, std::string_view s) { return parse(f, n, s); }
inline ZPolynomial zp(std::uint64_t n, std::string_view s) { return parse(IntegerDomain{}, n, s); }

inline std::vector<FiniteFieldElement> point(const FiniteField& f, std::initializer_list<std::int64_t> v) {
    std::vector<FiniteFieldElement> out;
    for (std::int64_t x : v) out.push_back(f.element(Integer(x)));
    return out;
}

// The product of all polynomials but the i-th, from 1.
inline FPolynomial cofactor(const std::vector<FPolynomial>& f, std::size_t i, const FPolynomial& one) {
    // Multiplies every f[j] with j ≠ i, starting from the given one, so with a single polynomial
    // the result is one.
    FPolynomial b = one;
    for (std::size_t j = 0; j < f.size(); ++j) {
        if (j != i) b = b.mul(f[j]);
    }
    return b;
}

// sum sigma_i prod_{j != i} f_j.
inline FPolynomial combine(const std::vector<FPolynomial>& f, const std::vector<FPolynomial>& sigma) {
    // The constant one is built from f[0]'s domain and variable count, so f must not be empty, and
    // sigma needs an entry for each f[i].
    FPolynomial one(f[0].domain(), f[0].n_vars());
    one.set_term(ExponentVector(f[0].n_vars(), 0), f[0].domain().one());
    FPolynomial total = one.zero();
    // Every cofactor is rebuilt from scratch, so the number of multiplications grows with the
    // square of the number of polynomials.
    for (std::size_t i = 0; i < f.size(); ++i) total = total.add(sigma[i].mul(cofactor(f, i, one)));
    return total;
}

}  // namespace zelk_poly::eez_test
