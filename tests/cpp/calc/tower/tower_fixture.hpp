#pragma once
// Tower values written as text: elements parsed over a variable list
// (x first), and printed back in normal form.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../rewrite/store.hpp"
#include "atom/print.hpp"
#include "calc/tower/convert.hpp"
#include "calc/tower/elem.hpp"

namespace zelk_test {

namespace tw = zelk_calc::tower::elem;

struct TowerText {
    Store s;
    std::vector<zelk_atom::Atom> vars;

    // Variables named by text: "x", "t" or "log(x)".
    explicit TowerText(std::vector<const char*> names) {
        for (const char* n : names) vars.push_back(s.norm(n));
    }
    std::uint64_t n() const { return vars.size(); }

    tw::KElem el(const char* text) {
        auto r = zelk_calc::tower::convert::atom_to_rational_extended(s.norm(text), vars, n());
        if (!r) {
            ADD_FAILURE() << "not over the tower: " << text;
            return tw::KElem::zero(n());
        }
        return tw::KElem::from_rational_function(*r);
    }
    // A polynomial as written (its denominator must be 1).
    tw::QPolynomial poly(const char* text) {
        tw::KElem e = el(text);
        tw::QPolynomial num = e.num.mul_scalar(e.den.coeff(tw::ExponentVector(n(), 0)).inv());
        if (e.den.size() != 1) ADD_FAILURE() << "not a polynomial: " << text;
        return num;
    }
    // num/den kept exactly as given.
    tw::KElem frac(const char* num, const char* den) { return tw::KElem{poly(num), poly(den)}; }
    tw::KPoly kpoly(std::vector<const char*> coeffs, std::size_t var) {
        tw::KPoly p{{}, var, n()};
        for (const char* c : coeffs) p.coeffs.push_back(el(c));
        p.trim();
        return p;
    }

    std::string show(const tw::QPolynomial& p) {
        auto a = zelk_calc::tower::convert::poly_to_atom(s.atoms, p, vars);
        return a ? zelk_atom::to_string(s.norm(*a)) : "none";
    }
    // "num / den" with both polynomials as they stand.
    std::string show(const tw::KElem& e) { return show(e.num) + " / " + show(e.den); }
    // The value in normal form.
    std::string value(const tw::KElem& e) {
        auto a = zelk_calc::tower::convert::rational_to_atom(
            s.atoms, tw::RationalPolynomial::from_num_den(e.num, e.den), vars);
        return a ? zelk_atom::to_string(s.norm(*a)) : "none";
    }
    // "[c0, c1, ...]", coefficient values.
    std::string show(const tw::KPoly& p) {
        std::string out = "[";
        for (std::size_t i = 0; i < p.coeffs.size(); ++i) out += (i ? ", " : "") + value(p.coeffs[i]);
        return out + "]";
    }
    std::string canon(const char* text) { return s.canon(text); }
    // What show prints for num/den and for a coefficient list, from text.
    std::string elem(const char* num, const char* den) { return canon(num) + " / " + canon(den); }
    std::string list(std::vector<const char*> coeffs) {
        std::string out = "[";
        for (std::size_t i = 0; i < coeffs.size(); ++i) out += (i ? ", " : "") + canon(coeffs[i]);
        return out + "]";
    }
};

}  // namespace zelk_test
