// Saturation, membership, the zero-dimensionality test and univariate
// extraction, with SymPy-computed saturations and memberships as fixtures.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../groebner/groebner_test_util.hpp"
#include "poly/groebner/dispatch.hpp"
#include "poly/groebner/f4.hpp"
#include "poly/ideal/saturate.hpp"
#include "poly/ideal/zero_dim.hpp"

namespace zelk_poly::sparse::test {
namespace {

using zelk_poly::groebner::groebner_basis;
using zelk_poly::groebner::GroebnerAlgorithm;
using zelk_poly::ideal::extract_univariate;
using zelk_poly::ideal::ideal_contains;
using zelk_poly::ideal::ideal_saturate;
using zelk_poly::ideal::basis_without_engine;
using zelk_poly::ideal::is_zero_dimensional;

using QP = Poly<RationalDomain>;
using A = GroebnerAlgorithm;

// Every membership case is run under each of these engine choices, so ideal_contains must give the
// same yes or no whichever algorithm builds the basis.
const A kAlgorithms[] = {A::Auto, A::F4, A::F5, A::Buchberger, A::MultiModular};

// Parses each string as a rational polynomial in n_vars variables. The default of 3 gives x, y and
// z; the saturation cases pass 2 for x and y.
std::vector<QP> qps(const std::vector<std::string>& texts, std::uint64_t n_vars = 3) {
    return parse_all<RationalDomain>(texts, n_vars);
}
QP qp(const std::string& text, std::uint64_t n_vars = 3) { return parse<RationalDomain>(text, n_vars); }

TEST(IdealSaturate, SmallCases) {
    struct Case {
        const char* name;
        std::vector<std::string> ideal;
        std::string f;
        std::vector<std::string> out;
    };
    const Case cases[] = {
        {"x*y by x", {"x*y"}, "x", {"y"}},
        {"x^2 by x", {"x^2"}, "x", {"1"}},
        {"needs x^2", {"x^2*y + x^2", "x^3*y^2 - x^3"}, "x", {"y + 1"}},
        {"points off x = 0 are nowhere", {"x^2*y", "x*y^2 - x^2"}, "x", {"1"}},
        {"by a constant", {"2*x^2 - 2*y", "x*y - y"}, "5", {"y^2 - y", "x*y - y", "x^2 - y"}},
        {"unit ideal", {"x*y - 1", "y"}, "x", {"1"}},
        {"empty ideal", {}, "x", {}},
        {"zero generators", {"0", "0"}, "x - y", {}},
        {"by zero", {"x*y"}, "0", {"1"}},
        {"empty ideal by zero", {}, "0", {"1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The comparison is exact vector equality, so the result must already be in the form the
        // expected rows list: a reduced basis with monic leads in that order. The "by a constant"
        // row shows this, since its output is the input ideal rescaled and completed.
        EXPECT_EQ(ideal_saturate(qps(c.ideal, 2), qp(c.f, 2)), qps(c.out, 2));
    }
}

// The modular test says yes only where the saturation changes nothing; with
// the prime in a leading coefficient of the basis' integer form (y times
// p*x - 1, f = p*x - 1 a zero divisor) the prime is refused: no.
TEST(IdealSaturate, SurelyUnchangedOnlyWhenUnchanged) {
    struct Case {
        const char* name;
        std::vector<std::string> ideal;
        std::string f;
        bool sure;
    };
    const Case cases[] = {
        {"two lines by one", {"x*y"}, "x", false},
        {"two lines by neither", {"x*y"}, "x + 1", true},
        {"embedded point by a line through it", {"x^2", "x*y"}, "y", false},
        {"embedded point by a line off it", {"x^2", "x*y"}, "y - 1", true},
        {"prime in the leading coefficient", {"2147483647*x*y - y"}, "2147483647*x - 1", false},
        {"by zero", {"x*y"}, "0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both functions below take a Groebner basis rather than raw generators, so the basis is
        // computed once and shared by both checks.
        const std::vector<QP> basis = groebner_basis(qps(c.ideal, 2)).polys;
        const QP f = qp(c.f, 2);
        // The quick test and the actual saturation must agree. Each row answering true must leave
        // the basis exactly equal, and each row answering false must change it; "by zero", for
        // instance, turns x*y into {1}.
        EXPECT_EQ(zelk_poly::ideal::saturation_surely_unchanged(basis, f), c.sure);
        EXPECT_EQ(ideal_saturate(basis, f) == basis, c.sure);
    }
}

// Computed by SymPy from groebner(I + [1 - t*f], t, x, y, z, order='lex').
TEST(IdealSaturate, AgreesWithSympy) {
    // These fixtures use the default three variables x, y and z.
    struct Case {
        std::vector<std::string> ideal;
        std::string f;
        std::vector<std::string> out;
    };
    const Case cases[] = {
        {{"-5*y^2 - 3*y*z^2 + 3*z^2", "5*x*y - y*z - 2*z^2", "-4*x*y"}, "z", {"x", "3*y + 17", "6*z - 17"}},
        {{"-3*x^2 - 4*y^2", "x^2*z - 5*x*y", "-2*x*z^2 + y^2*z + y^2"},
         "y",
         {"79*x + 200*z - 200", "79*y - 40*z - 750", "4*z^2 + 75"}},
        {{"-3*y*z^2 - z^2", "-2*x*z + 2*y - 5*z^2", "-4*x*z^2 - y^2"},
         "z",
         {"2*x + 60*z^2 + 5*z + 8", "3*y + 1", "90*z^3 + 12*z - 1"}},
        {{"x*y*z - x*y", "x^2*z^2 - x*z"}, "x*z", {"x*y - y", "x*z - 1", "y*z - y"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.f);
        // The SymPy rows go through reduced_basis so they meet ideal_saturate's output in the same
        // normal form before the exact comparison.
        EXPECT_EQ(ideal_saturate(qps(c.ideal), qp(c.f)), reduced_basis(c.out));
    }
}

// ideal_contains receives the generators themselves, not a basis, together with the algorithm
// choice. Zero is a member of the empty ideal, and 1 is a member once the generators give the unit
// ideal.
TEST(IdealContains, MembershipUnderEveryChoice) {
    struct Case {
        const char* name;
        std::vector<std::string> gens;
        std::string f;
        bool member;
    };
    // The SymPy rows: f a combination of the generators, or that plus a
    // small perturbation (G.contains says no).
    const Case cases[] = {
        {"difference of squares", {"x - y"}, "x^2 - y^2", true},
        {"x alone", {"x - y"}, "x", false},
        {"no generators, zero", {}, "0", true},
        {"no generators, nonzero", {}, "x", false},
        {"zero generator", {"0"}, "0", true},
        {"only zeros, nonzero f", {"0"}, "1", false},
        {"through the basis", {"x^2 - y", "y - 1"}, "x^2 - 1", true},
        {"not on it", {"x^2 - y", "y - 1"}, "x - 2", false},
        {"unit ideal holds everything", {"x*y - 1", "y"}, "x^5 + 7", true},
        {"long remainder, member", {"x - y"}, "x^20000 - y^20000", true},
        // Only a complete remainder sees the constant left after 20000 steps.
        {"long remainder, not a member", {"x - y"}, "x^20000 - y^20000 + 1", false},
        {"sympy 1",
         {"-2*y^2 + 4*y*z^2 - 3*y*z", "-x*z^2 - 2*y*z"},
         "24*x^2*z^2 - 6*x*y^2 + 12*x*y*z^2 + 39*x*y*z - 24*y^3 + 48*y^2*z^2 - 36*y^2*z",
         true},
        {"sympy 1 perturbed",
         {"-2*y^2 + 4*y*z^2 - 3*y*z", "-x*z^2 - 2*y*z"},
         "24*x^2*z^2 - 6*x*y^2 + 12*x*y*z^2 + 39*x*y*z + 3*x*z - 24*y^3 + 48*y^2*z^2 - 36*y^2*z - 5*z^2",
         false},
        {"sympy 2",
         {"-5*x^2 - 2*x*z^2", "x*y^2 + y^2*z + 4*y + 3*z^2", "-3*x*z + 5*x + 4*y*z"},
         "3*x^2*y^3 + 5*x^2*y^2*z + 10*x^2*y + 10*x^2 + 3*x*y^3*z + 5*x*y^2*z^2 + 12*x*y^2 + 13*x*y*z^2 + "
         "20*x*y*z + 15*x*z^3 + 4*x*z^2",
         true},
        {"sympy 2 perturbed",
         {"-5*x^2 - 2*x*z^2", "x*y^2 + y^2*z + 4*y + 3*z^2", "-3*x*z + 5*x + 4*y*z"},
         "3*x^2*y^3 + 5*x^2*y^2*z + 10*x^2*y + 10*x^2 + 3*x*y^3*z + 5*x*y^2*z^2 + 12*x*y^2 + 13*x*y*z^2 + "
         "20*x*y*z + 15*x*z^3 + 4*x*z^2 - 2*y^2 + 3*y*z^2",
         false},
        {"sympy 3",
         {"-3*y*z^2 - z^2", "-2*x*z + 2*y - 5*z^2", "-4*x*z^2 - y^2"},
         "4*x^2*z^2 + x*y^2 - 16*x*z^3 - 4*y^2*z + 6*y*z^3 + 2*z^3",
         true},
        {"sympy 3 perturbed",
         {"-3*y*z^2 - z^2", "-2*x*z + 2*y - 5*z^2", "-4*x*z^2 - y^2"},
         "4*x^2*z^2 + x*y^2 - 16*x*z^3 + x*z^2 - 4*y^2*z + 6*y*z^3 + 2*z^3",
         false},
    };
    for (const Case& c : cases) {
        for (A a : kAlgorithms) {
            // The algorithm is printed as its enum value so that a failing row names which engine
            // disagreed.
            SCOPED_TRACE(std::string(c.name) + ", algorithm " + std::to_string(static_cast<int>(a)));
            EXPECT_EQ(ideal_contains(qps(c.gens), qp(c.f), a), c.member);
        }
    }
}

TEST(IdealOperations, MixedVariableCountsAreAUserError) {
    const std::vector<QP> two = qps({"x - y", "y^2"}, 2);
    const std::vector<QP> mixed = {qp("x - y", 2), qp("x*z", 3)};
    // Runs the call and fails the test if nothing is thrown. Only zelk_core::UserError is caught
    // here, and its message must match word for word; any other exception escapes and fails the
    // test on its own.
    auto expect_user_error = [](auto&& call, const char* what) {
        SCOPED_TRACE(what);
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const zelk_core::UserError& e) {
            EXPECT_STREQ(e.what(), "polynomials must have the same number of variables");
        }
    };
    expect_user_error([&] { ideal_contains(two, qp("x", 3)); }, "contains, f");
    expect_user_error([&] { ideal_contains(mixed, qp("x", 2)); }, "contains, generators");
    expect_user_error([&] { ideal_saturate(two, qp("x", 3)); }, "saturate, f");
    // The zero f would otherwise give the unit ideal at once, but this row shows that the
    // variable-count mismatch (one variable against two) is reported first.
    expect_user_error([&] { ideal_saturate(two, QP(RationalDomain{}, 1)); }, "saturate, zero f");
    expect_user_error([&] { ideal_saturate(mixed, qp("x", 2)); }, "saturate, ideal");
    expect_user_error([&] { is_zero_dimensional(mixed); }, "zero-dimensional");
}

// Only the leading monomials of the given list are read, and the list is not checked to be a
// Groebner basis. The answer is true when each variable has a pure power among the leads of the
// nonzero elements, and the unit ideal and the empty list give false.
TEST(IsZeroDimensional, ReadsPurePowersAmongLeadingMonomials) {
    struct Case {
        const char* name;
        std::vector<QP> basis;
        bool zero_dim;
    };
    // In "lead x, not y" the ordering ranks x above y^2, so both leads are powers of x. In the
    // mixed-term row, x*y leads y^2 - x*y, which leaves no pure power of y.
    const Case cases[] = {
        {"points", groebner_basis(qps({"x^2 - 1", "y^3 - y"}, 2)).polys, true},
        {"a curve", groebner_basis(qps({"x*y"}, 2)).polys, false},
        {"empty", {}, false},
        {"unit ideal", qps({"1"}, 2), false},
        {"no variables", {QP(RationalDomain{}, 0).one()}, true},
        {"zero element skipped", qps({"0", "y^2", "x - y"}, 2), true},
        {"lead x, not y", qps({"y^2 + x", "x^3 - 1"}, 2), false},
        {"pure power leads only after a mixed term", qps({"y^2 - x*y", "x^2"}, 2), false},
        {"powers of both", qps({"y^4 + 3", "x*y", "x^2 - y"}, 2), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_zero_dimensional(c.basis), c.zero_dim);
    }
}

TEST(ExtractUnivariate, GroupsCoefficientsByExponent) {
    using Q = std::vector<Rational>;
    // Builds an integer-valued Rational so each expected coefficient list reads as plain numbers.
    auto q = [](std::int64_t v) { return Rational(Integer(v)); };
    struct Case {
        const char* name;
        QP poly;
        std::size_t var;
        Q coeffs;
    };
    // The result's coefficient at index k belongs to exponent k of the chosen variable, with gaps
    // filled by zeros: x^3 - 2 in x gives [-2, 0, 0, 1]. The zero polynomial gives an empty list.
    const Case cases[] = {
        {"in y", qp("3*y^2 - y + 5", 2), 1, {q(5), q(-1), q(3)}},
        {"in x, gap", qp("x^3 - 2", 2), 0, {q(-2), q(0), q(0), q(1)}},
        {"constant", qp("7", 2), 0, {q(7)}},
        {"zero", qp("0", 2), 1, {}},
        {"index past the variables reads exponent 0", qp("4", 2), 5, {q(4)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(extract_univariate(c.poly, c.var).coeffs, c.coeffs);
    }
}

// Each road must give the engine's reduced basis, and must be taken where it
// applies (a road that quietly declines would leave the engine's cost).
TEST(BasisWithoutEngine, RoadsGiveTheEnginesBasis) {
    // answered says whether basis_without_engine takes a shortcut for this generator set. Each row
    // that answers must still match what f4 computes.
    struct Case {
        const char* name;
        std::vector<std::string> gens;
        bool answered;
    };
    // The eight- and nine-power rows mark a boundary: with x*y - 1, f answers when its x-terms run
    // from x^1 to x^7 and declines from x^1 to x^8. The last three rows decline because the input
    // is not already a basis in the exact monic, ascending form that f4 returns.
    const Case cases[] = {
        {"coprime leads, tail not reduced", {"x^2 + y^4 - y", "3*y^3 - 3"}, true},
        {"coprime leads with a constant", {"x + y", "0", "2"}, true},
        {"one generator", {"2*x^3*y + y^2"}, true},
        {"linear in x, monomial lead coefficient", {"x^7 - y", "x*y - 1"}, true},
        {"linear generator first", {"x*y - 1", "x^3 - y^2"}, true},
        {"lead coefficient of degree 2", {"y^2*x + x - y + 3", "x^2 + y^2 - 5"}, true},
        {"lead coefficient not invertible", {"x^2 - y", "x*y - y"}, false},
        {"resultant a constant: unit ideal", {"x + y", "x + y + 1"}, true},
        {"common factor", {"x*y - y", "x^2*y - y"}, false},
        {"three generators", {"x^2 - y", "x*y - 1", "y^2 - x"}, false},
        {"lead coefficient past the short degree", {"x*y^65 - 1", "x^2 - y"}, false},
        {"f with nine powers of x", {"x*y - 1", "x^8 + x^7 + x^6 + x^5 + x^4 + x^3 + x^2 + x + y"}, false},
        {"f with eight powers of x", {"x*y - 1", "x^7 + x^6 + x^5 + x^4 + x^3 + x^2 + x + y"}, true},
        {"a reduced basis already", {"y^2 - y", "x*y"}, true},
        {"looks reduced, not a basis", {"x*y - y", "x^2 - y"}, false},
        {"a basis, not ascending", {"x*y", "y^2 - y"}, false},
        {"a basis, not monic", {"y^2 - y", "2*x*y"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<QP> gens = qps(c.gens, 2);
        // The reference basis comes from f4 directly, so neither basis_without_engine nor
        // reduced_basis is compared against itself.
        const auto expect = zelk_poly::groebner::f4::f4(gens).polys;
        const auto got = basis_without_engine(gens);
        EXPECT_EQ(got.has_value(), c.answered);
        if (got) {
            EXPECT_EQ(*got, expect);
        }
        // Whether or not a shortcut applies, reduced_basis must always give f4's basis. Declined
        // rows test its fallback to the engine.
        EXPECT_EQ(zelk_poly::ideal::reduced_basis(gens), expect);
    }
}

// Past the engine's degree budget the roads decline, so the engine's own
// answer (declining too) stands; x^n + y needs no reduction and stays quick.
TEST(BasisWithoutEngine, DegreeBudget) {
    // These two inputs repeat the answered shapes above, coprime leading monomials and a generator
    // linear in x, but at degree 70000 in x, so both are declined.
    EXPECT_FALSE(basis_without_engine(qps({"x^70000 + y^3", "y^2 - 1"}, 2)));
    EXPECT_FALSE(basis_without_engine(qps({"x^70000 - y", "x*y - 1"}, 2)));
    const auto big = qps({"x^4294967296 + y"}, 2);
    // The result equals the parsed input exactly, so the lone monic generator comes back
    // unchanged.
    EXPECT_EQ(zelk_poly::ideal::reduced_basis(big), big);
}

}  // namespace
}  // namespace zelk_poly::sparse::test
