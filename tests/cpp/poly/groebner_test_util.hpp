/*
 * Reads text such as "x^2*y - 3*z + 1" into a Poly over the domain D, one term at a time: an
 * optional sign, an optional integer coefficient with an optional '*', then any run of x, y, z,
 * each with an optional '^' exponent. parse_all applies parse to every text with the same variable
 * count and domain.
 */
#pragma once
// Polynomials in x, y, z (variables 0, 1, 2) written as text for the
// Groebner tests: "x^2*y - 3*z + 1", integer coefficients only.
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "sparse_test_util.hpp"

namespace zelk_poly::sparse::test {

template <class D>
Poly<D> parse(const std::string& text, std::uint64_t n_vars = 3, const D& d = Ring<D>::domain()) {
    Poly<D> p(d, n_vars);
    std::size_t at = 0;
    auto skip = [&] {
        while (at < text.size() && text[at] == ' ') ++at;
    };
    auto number = [&] {
        std::int64_t v = 0;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) v = v * 10 + (text[at++] - '0');
        return v;
    };
    skip();
    // After leading spaces, text that is exactly "0" gives the polynomial with no terms.
    if (text.substr(at) == "0") return p;
    while (at < text.size()) {
        std::int64_t sign = 1;
        skip();
        if (text[at] == '+' || text[at] == '-') sign = text[at++] == '-' ? -1 : 1;
        skip();
        // With no digits the coefficient stays 1, so "-x" reads as -1 times x.
        std::int64_t c = 1;
        if (std::isdigit(static_cast<unsigned char>(text[at]))) {
            c = number();
            if (at < text.size() && text[at] == '*') ++at;
        }
        ExponentVector e(n_vars, 0);
        while (at < text.size() && (text[at] == 'x' || text[at] == 'y' || text[at] == 'z')) {
            // The letter minus 'x' gives the index: x, y, z become 0, 1, 2.
            const std::size_t v = static_cast<std::size_t>(text[at++] - 'x');
            std::uint64_t k = 1;
            if (at < text.size() && text[at] == '^') {
                ++at;
                k = static_cast<std::uint64_t>(number());
            }
            // Exponents add up, so "x*x^2" records 3 for x.
            e[v] += k;
            if (at < text.size() && text[at] == '*') ++at;
        }
        p.append_monomial(d.from_integer(Integer(sign * c)), e);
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

}  // namespace zelk_poly::sparse::test
