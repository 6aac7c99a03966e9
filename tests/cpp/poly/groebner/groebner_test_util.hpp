#pragma once
// Polynomials in x, y, z (variables 0, 1, 2) written as text for the
// Groebner tests: "x^2*y - 3*z + 1", integer coefficients of any size only; and the
// cyclic and katsura systems over any domain.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "../sparse/sparse_test_util.hpp"

namespace zelk_poly::sparse::test {

template <class D>
Poly<D> parse(const std::string& text, std::uint64_t n_vars = 3, const D& d = Ring<D>::domain()) {
    Poly<D> p(d, n_vars);
    std::size_t at = 0;
    auto skip = [&] {
        while (at < text.size() && text[at] == ' ') ++at;
    };
    // Coefficients of any size (some tests write 23 digits).
    auto number = [&] {
        Integer v(0);
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])))
            v = v * Integer(10) + Integer(static_cast<std::int64_t>(text[at++] - '0'));
        return v;
    };
    skip();
    if (text.substr(at) == "0") return p;
    while (at < text.size()) {
        const std::size_t term_start = at;
        bool negative = false;
        skip();
        if (text[at] == '+' || text[at] == '-') negative = text[at++] == '-';
        skip();
        Integer c(1);
        if (std::isdigit(static_cast<unsigned char>(text[at]))) {
            c = number();
            if (at < text.size() && text[at] == '*') ++at;
        }
        ExponentVector e(n_vars, 0);
        while (at < text.size() && (text[at] == 'x' || text[at] == 'y' || text[at] == 'z')) {
            const std::size_t v = static_cast<std::size_t>(text[at++] - 'x');
            std::uint64_t k = 1;
            if (at < text.size() && text[at] == '^') {
                ++at;
                k = static_cast<std::uint64_t>(*number().to_i64());
            }
            e[v] += k;
            if (at < text.size() && text[at] == '*') ++at;
        }
        // A character this reader does not know (say '/') would loop forever.
        if (at == term_start) throw std::invalid_argument("parse: unexpected text at " + text.substr(at));
        p.append_monomial(d.from_integer(negative ? -c : c), e);
        skip();
    }
    return p;
}

template <class D>
std::vector<Poly<D>> parse_all(const std::vector<std::string>& texts, std::uint64_t n_vars = 3,
                               const D& d = Ring<D>::domain()) {
    std::vector<Poly<D>> r;
    for (const std::string& t : texts) r.push_back(parse<D>(t, n_vars, d));
    return r;
}

// Small systems in x, y, z on which every engine must give the same basis.
inline std::vector<std::vector<std::string>> cross_engine_texts() {
    return {
        {"x^2 + y^2 + z^2 - 1", "x*y - z", "x - y + z^2"},
        {"x^3 - 2*x*y", "x^2*y - 2*y^2 + x"},
        {"x*y*z - 1", "x^2 + y^2 - 2", "z^2 - x"},
        {"3*x^2 + 2*y*z - 5", "y^2 - x*z + 7", "z^3 - y + 1"},
    };
}

// x_i as a polynomial in n variables.
template <class D = RationalDomain>
Poly<D> var(std::size_t i, std::size_t n, const D& d = Ring<D>::domain()) {
    ExponentVector e(n, 0);
    e[i] = 1;
    return Poly<D>::from_terms(d, n, {{e, d.one()}});
}

// Cyclic-n: the elementary symmetric sums of degree 1 to n - 1 of n cyclic
// neighbours, and x_0 * ... * x_{n-1} - 1.
template <class D = RationalDomain>
std::vector<Poly<D>> cyclic(std::size_t n, const D& d = Ring<D>::domain()) {
    std::vector<Poly<D>> f;
    for (std::size_t k = 1; k <= n; ++k) {
        Poly<D> s(d, n);
        for (std::size_t i = 0; i < n; ++i) {
            Poly<D> m = var(i, n, d);
            for (std::size_t j = 1; j < k; ++j) m = m * var((i + j) % n, n, d);
            s = s + m;
            if (k == n) break;
        }
        if (k == n) s = s - s.one();
        f.push_back(s);
    }
    return f;
}

// The binomial 2x2 minors x_i x_(j+1) - x_(i+1) x_j (i < j, j + 1 < n) of
// the rational normal curve in n variables: a Groebner basis already.
template <class D = RationalDomain>
std::vector<Poly<D>> normal_curve_minors(std::uint64_t n, const D& d = Ring<D>::domain()) {
    std::vector<Poly<D>> f;
    for (std::uint64_t i = 0; i + 1 < n; ++i) {
        for (std::uint64_t j = i + 1; j + 1 < n; ++j) {
            ExponentVector a(n, 0), b(n, 0);
            ++a[i], ++a[j + 1], ++b[i + 1], ++b[j];
            f.push_back(Poly<D>::from_terms(d, n, {{a, d.one()}, {b, d.neg(d.one())}}));
        }
    }
    return f;
}

// The minors with x_0 * ... * x_(n-1) - 2.
template <class D = RationalDomain>
std::vector<Poly<D>> normal_curve_minors_and_product(std::uint64_t n, const D& d = Ring<D>::domain()) {
    std::vector<Poly<D>> f = normal_curve_minors(n, d);
    Poly<D> prod = Poly<D>::from_terms(d, n, {{ExponentVector(n, 1), d.one()}});
    f.push_back(prod - prod.one() - prod.one());
    return f;
}

// Katsura-n in the n + 1 unknowns u_0 .. u_n.
template <class D = RationalDomain>
std::vector<Poly<D>> katsura(std::size_t n, const D& d = Ring<D>::domain()) {
    const std::size_t v = n + 1;
    // u_|i|, zero past u_n.
    auto u = [&](std::int64_t i) {
        const std::size_t a = static_cast<std::size_t>(i < 0 ? -i : i);
        return a <= n ? var(a, v, d) : Poly<D>(d, v);
    };
    std::vector<Poly<D>> f;
    for (std::int64_t m = 0; m < static_cast<std::int64_t>(n); ++m) {
        Poly<D> s(d, v);
        for (std::int64_t l = -static_cast<std::int64_t>(n); l <= static_cast<std::int64_t>(n); ++l) {
            s = s + u(l) * u(m - l);
        }
        f.push_back(s - u(m));
    }
    Poly<D> s = u(0) - Poly<D>(d, v).one();
    for (std::size_t i = 1; i <= n; ++i) s = s + u(static_cast<std::int64_t>(i)).mul_scalar(d.from_integer(Integer(2)));
    f.push_back(s);
    return f;
}

// A reduced basis over Q written up to scale and order (as another system
// prints it): each element made monic, ascending by leading monomial.
inline std::vector<Poly<RationalDomain>> reduced_basis(const std::vector<std::string>& texts,
                                                       std::uint64_t n_vars = 3) {
    std::vector<Poly<RationalDomain>> g = parse_all<RationalDomain>(texts, n_vars);
    for (auto& p : g) p = p.div_scalar(*p.leading_coeff());
    std::sort(g.begin(), g.end(), [](const Poly<RationalDomain>& a, const Poly<RationalDomain>& b) {
        return Lex{}(a.leading_term()->first, b.leading_term()->first);
    });
    return g;
}

// Cyclic-n without its generator k: positive-dimensional, homogeneous when
// k is the last one (x_0 ... x_{n-1} - 1).
template <class D>
std::vector<Poly<D>> cyclic_without(std::size_t n, std::size_t k, const D& d) {
    auto s = cyclic<D>(n, d);
    s.erase(s.begin() + static_cast<std::ptrdiff_t>(k));
    return s;
}

// k random binomials (or trinomials) in n variables, terms of degree 1-3,
// a constant term in every other one.
inline std::vector<Poly<FiniteField>> random_nomials(std::mt19937_64& rng, const FiniteField& f, std::size_t n, std::size_t k,
                               std::size_t n_terms) {
    std::vector<Poly<FiniteField>> s;
    for (std::size_t i = 0; i < k; ++i) {
        Poly<FiniteField> g(f, n);
        for (std::size_t t = 0; t < n_terms; ++t) {
            ExponentVector e(n, 0);
            for (std::uint64_t d = 1 + rng() % 3; d > 0; --d) ++e[rng() % n];
            g.append_monomial(f.element_i64(static_cast<std::int64_t>(rng() % 100) + 1), e);
        }
        if (i % 2 == 0) g.append_monomial(f.element_i64(static_cast<std::int64_t>(rng() % 100) + 1), ExponentVector(n, 0));
        s.push_back(std::move(g));
    }
    return s;
}

}  // namespace zelk_poly::sparse::test
