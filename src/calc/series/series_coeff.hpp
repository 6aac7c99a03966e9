#pragma once
// Taylor coefficients: a rational, or a polynomial with rational
// coefficients in a few generators (values left as atoms: tan(1), a,
// 2^(1/2)), exponents of either sign.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "atom/atom.hpp"
#include "domain/rational.hpp"
#include "domain/rational_dot.hpp"

namespace zelk_calc::series {

// A coefficient that cannot be formed (a divisor of more than one term,
// too many generators, the work budget spent): the caller takes another
// route.
struct NoSeries {};

inline constexpr std::size_t kMaxGenerators = 6;
using Exponents = std::array<std::int16_t, kMaxGenerators>;

class Coeff {
public:
    Coeff() = default;
    Coeff(zelk_domain::rational::Rational q) : c_(std::move(q)) {}  // NOLINT(google-explicit-constructor)
    Coeff(std::int64_t n) : c_(n) {}                                   // NOLINT(google-explicit-constructor)
    static Coeff generator(std::size_t index);

    bool is_zero() const { return c_.is_zero() && t_.empty(); }
    // No generator: the value is constant().
    bool is_rational() const { return t_.empty(); }
    const zelk_domain::rational::Rational& constant() const { return c_; }
    // Terms with a generator, for the work a product of two takes.
    std::size_t size() const { return t_.size(); }
    // Bits of the largest numerator or denominator.
    std::uint64_t bits() const;

    Coeff& operator+=(const Coeff& b);
    Coeff& operator*=(const zelk_domain::rational::Rational& q);
    // *this += a*b without a temporary coefficient when both are rational.
    void add_product(const Coeff& a, const Coeff& b);
    friend Coeff operator+(Coeff a, const Coeff& b) { return a += b; }
    friend Coeff operator-(Coeff a) { return a *= zelk_domain::rational::Rational(-1); }
    friend Coeff operator*(const Coeff& a, const Coeff& b);
    // a/b for b a single nonzero term (rational or c*monomial); NoSeries
    // otherwise.
    friend Coeff operator/(const Coeff& a, const Coeff& b);
    // A single nonzero term to an integer power (any coefficient when e >= 0).
    Coeff pow(std::int64_t e) const;
    // One term c*monomial with a generator in it.
    bool single_term() const { return c_.is_zero() && t_.size() == 1; }

    // The sum of its terms as a raw atom (rationals past the 64-bit range
    // of number atoms: nothing).
    std::optional<zelk_atom::Atom> to_atom(zelk_atom::AtomArena& arena, std::span<const zelk_atom::Atom> gens) const;

private:
    struct Term {
        Exponents e;
        zelk_domain::rational::Rational q;
    };
    zelk_domain::rational::Rational c_;
    std::vector<Term> t_;  // sorted by exponents; no zero q, no all-zero exponents

    static Coeff from_terms(std::vector<Term> terms);
};

// A sum of products of coefficients: the rational ones (all of them in most
// series) summed by RationalDot, reduced once.
class CoeffDot {
public:
    void add_product(const Coeff& a, const Coeff& b) {
        if (a.is_rational() && b.is_rational()) rational_.add_product(a.constant(), b.constant());
        else rest_.add_product(a, b);
    }
    void add(const Coeff& a) {
        if (a.is_rational()) rational_.add(a.constant());
        else rest_ += a;
    }
    // The sum; the accumulator is zero again.
    Coeff take() {
        Coeff c = std::move(rest_);
        rest_ = Coeff();
        Coeff q(rational_.take());
        if (c.is_zero()) return q;
        return c += q;
    }

private:
    zelk_domain::rational::RationalDot rational_;
    Coeff rest_;
};

// Term products one taylor call may spend on coefficients with generators;
// past it NoSeries. Set for the thread while alive.
class CoeffBudget {
public:
    explicit CoeffBudget(std::uint64_t products);
    ~CoeffBudget();
    CoeffBudget(const CoeffBudget&) = delete;
    CoeffBudget& operator=(const CoeffBudget&) = delete;

private:
    std::uint64_t saved_;
};

}  // namespace zelk_calc::series
