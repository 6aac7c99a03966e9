// The half-integer power stage: odd powers of sqrt(b0 + b1*cos(u) + b2*cos(u)^2)
// go through s = sin(phi) to the elliptic integrator. Checked here: the
// parameter and amplitude of the answer, the scale factors, the helpers'
// walks, and the declines. The Python oracle differentiates the answers.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../rewrite/store.hpp"
#include "atom/traverse.hpp"
#include "calc/integral/halfpower.hpp"

namespace {

using zelk_atom::Atom;
using zelk_atom::Symbol;
namespace hp = zelk_calc::integral::halfpower;
using zelk_calc::integral::integrate_halfpower;

const Symbol kX = Symbol::intern("x");

// The calls named `head` in a, in pre-order.
std::vector<Atom> calls(Atom a, std::string_view head) {
    std::vector<Atom> out;
    struct V {
        std::vector<Atom>& out;
        std::string_view head;
        void enter(Atom n, Atom) {
            if (n.is_fun() && n.name().name() == head) out.push_back(n);
        }
        zelk_atom::traverse::Unit leave(const zelk_atom::traverse::Node<zelk_atom::traverse::Unit>&) { return {}; }
    };
    zelk_atom::traverse::post_order<zelk_atom::traverse::Unit>(a, V{out, head});
    return out;
}

TEST(Halfpower, AnswersInLegendreForm) {
    struct Case {
        const char* f;
        const char* amplitude;
        const char* parameter;
        const char* factor;  // a factor the answer must hold, or ""
        bool has_f, has_e;   // EllipticF, EllipticE occur
    };
    const Case kCases[] = {
        // A symbolic A = 1 - k is read as 1 - k*sin(x + pi/2)^2, and with
        // a symbol the amplitude is the angle itself: no jump where cos(x)
        // or sin(x) changes sign.
        {"1/sqrt(1 - k*cos(x)^2)", "x + pi/2", "k", "", true, false},
        {"1/sqrt(a - b*sin(x)^2)", "x", "b/a", "(a - b*sin(x)^2)^(-1/2)", true, false},
        // 1 - 3*sin(x)^2 is real around multiples of pi, where cos(x) keeps
        // its sign: asin(sin(x)), not the shifted angle x - pi/2.
        {"1/sqrt(1 - 3*sin(x)^2)", "asin(sin(x))", "3", "", true, false},
        // A > 0 and B < A: the root is real for every x and the amplitude
        // is phi itself, so the answer does not fall back at odd multiples
        // of pi/2 in phi.
        {"1/sqrt(2 + cos(x))", "x/2", "2/3", "3^(-1/2)", true, false},
        {"sqrt(1 - k*cos(3*x)^2)", "3*x + pi/2", "k", "3^-1", false, true},
        {"5*(2 + cos(2*x + 1))^(-3/2)", "(2*x + 1)/2", "2/3", "", false, true},
        {"(3 - cos(x)^2)^(-3/2)", "x", "-1/2", "", false, true},
        // (2 + s^2)^2/sqrt(W): the s^4 term comes down to F and E.
        {"(3 - cos(x)^2)^(3/2)", "x", "-1/2", "", true, true},
        // B > A: real only around u = pi (read as A - B*cos(u + pi)).
        {"sqrt(1 - 3*cos(x))", "asin(sin((x + pi)/2))", "3/2", "", false, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.f);
        zelk_test::Store s;
        auto r = integrate_halfpower(s.atoms, s.norm(c.f), kX);
        ASSERT_TRUE(r);
        const std::string printed = r->to_string();
        auto f = calls(*r, "EllipticF"), e = calls(*r, "EllipticE");
        EXPECT_EQ(f.size(), c.has_f ? 1u : 0u) << printed;
        EXPECT_EQ(e.size(), c.has_e ? 1u : 0u) << printed;
        f.insert(f.end(), e.begin(), e.end());
        for (Atom call : f) {
            EXPECT_TRUE(call.args()[0] == s.norm(c.amplitude)) << printed;
            EXPECT_TRUE(call.args()[1] == s.norm(c.parameter)) << printed;
        }
        if (*c.factor != '\0') {
            const Atom want = s.norm(c.factor);
            bool found = false;
            struct V {
                Atom want;
                bool& found;
                void enter(Atom n, Atom) { found = found || n == want; }
                zelk_atom::traverse::Unit leave(const zelk_atom::traverse::Node<zelk_atom::traverse::Unit>&) {
                    return {};
                }
            };
            zelk_atom::traverse::post_order<zelk_atom::traverse::Unit>(*r, V{want, found});
            EXPECT_TRUE(found) << printed;
        }
    }
}

TEST(Halfpower, Declines) {
    const char* const kCases[] = {
        "(1 - k*cos(x)^2)^2",                    // l even
        "(1 - k*cos(x)^2)^(7/2)",                // l = 7
        "(3 - cos(x)^2)^(-5/2)",                 // (1 - s^2)^2/W^(5/2): no W^(3/2) form
        "1/sqrt(1 + cos(x) + cos(x)^2)",         // b1 and b2 both present
        "1/sqrt(1 - cos(x)^2)",                  // A = 0
        "1/sqrt(1 - cos(x))",                    // A = 0 on the half-angle branch
        "1/sqrt(2 + cos(x^2))",                  // argument not linear
        "1/sqrt(2 + cos(x)*x)",                  // coefficient holds x
        "sqrt(2 + cos(x))*sqrt(3 + cos(x))",     // two bases
        "1/sqrt(2 + sin(x)*cos(x))",             // sin beside a cosine: no one angle
        "1/sqrt(1 - _z*_s*_w*_v*cos(x)^2)",      // no fresh symbol left
        "k",                                     // nothing varies
    };
    for (const char* f : kCases) {
        SCOPED_TRACE(f);
        zelk_test::Store s;
        EXPECT_FALSE(integrate_halfpower(s.atoms, s.norm(f), kX));
    }
}

TEST(Halfpower, Helpers) {
    zelk_test::Store s;
    // Pre-order, each cosine once.
    std::vector<Atom> cs;
    hp::collect_cos(s.raw("cos(cos(x)) + cos(x)^cos(y)"), cs);
    ASSERT_EQ(cs.size(), 3u);
    EXPECT_EQ(cs[0].to_string(), "cos(cos(x))");
    EXPECT_EQ(cs[1].to_string(), "cos(x)");
    EXPECT_EQ(cs[2].to_string(), "cos(y)");

    // Symbols: the first free one, never x.
    EXPECT_EQ(hp::fresh_symbol(s.norm("_z*_s*_w + x"), kX)->name(), "_v");
    EXPECT_EQ(hp::fresh_symbol(s.norm("_z"), Symbol::intern("_s"))->name(), "_w");
    EXPECT_FALSE(hp::fresh_symbol(s.norm("_z*_s*_w*_v"), kX));

    // Coefficients in a cosine, collected; a cubic is past max 2.
    const Atom c = s.norm("cos(2*x)");
    auto b = hp::poly_in_base(s.atoms, s.norm("3 + k*cos(2*x)^2 - cos(2*x)^2 + 2*k"), c, kX, 2);
    ASSERT_TRUE(b);
    ASSERT_EQ(b->size(), 3u);
    EXPECT_TRUE((*b)[0] == s.norm("3 + 2*k"));
    EXPECT_TRUE((*b)[1].is_num(0));
    EXPECT_TRUE((*b)[2] == s.norm("k - 1"));
    EXPECT_FALSE(hp::poly_in_base(s.atoms, s.norm("cos(2*x)^3"), c, kX, 2));
    EXPECT_FALSE(hp::poly_in_base(s.atoms, s.norm("x*cos(2*x)"), c, kX, 2));
    auto lin = hp::poly_in_base(s.atoms, s.norm("3*x + 1"), s.atoms.var(kX), kX, 1);
    ASSERT_TRUE(lin);
    EXPECT_TRUE((*lin)[1].is_num(3));
}

}  // namespace
