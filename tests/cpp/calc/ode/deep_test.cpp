// The calculus walkers on inputs at the nesting limit, on a small stack.
#include <string>

#include <gtest/gtest.h>

#include "../../rewrite/deep_inputs.hpp"
#include "atom/atom.hpp"
#include "calc/derivative/derivative.hpp"
#include "calc/base/expand.hpp"
#include "calc/ode/first_order.hpp"
#include "calc/ode/util.hpp"
#include "calc/derivative/rules.hpp"
#include "calc/series/series.hpp"
#include "rewrite/simplify.hpp"

namespace {

using zelk_atom::Atom;

// Each entry point either answers or reports the depth limit; none may
// need a C stack frame per level.
TEST(Deep, EveryEntryPointRunsOnASmallStack) {
    for (const std::string& text : zelk_test::deepest_texts()) {
        SCOPED_TRACE(text.substr(0, 24));
        zelk_test::on_stack(zelk_test::kSmallStack, [&] {
            zelk_test::Store s;
            Atom raw = s.raw(text);
            ASSERT_GE(raw.depth(), 990u);
            Atom e = s.norm(raw);
            const auto rules = zelk_calc::rules::calculus_rules(s.atoms);
            for (Atom a : {raw, e}) {
                // diff's steps but its last normal form (sorting a thousand
                // deep factors is slow, and is the normal form's own test)
                for (const char* var : {"x", "k", "absent"}) {
                    try {
                        Atom d = zelk_calc::derivative::diff_raw(s.atoms, a, var);
                        (void)zelk_rewrite::simplify::simplify(s.atoms, d, rules, 20);
                    } catch (const zelk_atom::DepthError&) {
                        // raw derivatives keep their zeros, and may nest deeper than their input
                    }
                }
                Atom y = s.atoms.var("y");
                EXPECT_TRUE(zelk_calc::series::substitute(s.atoms, a, "absent", y).same(a));
                Atom sub = zelk_calc::series::substitute(s.atoms, a, "x", y);
                EXPECT_FALSE(zelk_calc::ode::first_order::contains_x(sub, "x"));
                EXPECT_TRUE(zelk_calc::ode::first_order::contains_x(a, "x"));
                (void)zelk_calc::expand::expand_bounded(s.atoms, a);
                (void)zelk_calc::ode::util::exponent_rat(a);
            }
        });
    }
}

// The deepest calls differentiate within the limit: the chain rule nests
// no deeper than the calls.
TEST(Deep, NestedCallsDifferentiate) {
    zelk_test::on_stack(zelk_test::kSmallStack, [] {
        zelk_test::Store s;
        using zelk_test::repeat;
        Atom d = zelk_calc::derivative::diff_raw(s.atoms, s.raw(repeat("sin(", 997) + "x" + repeat(")", 997)), "x");
        const auto rules = zelk_calc::rules::calculus_rules(s.atoms);
        Atom t = zelk_rewrite::simplify::simplify(s.atoms, d, rules, 20);
        EXPECT_EQ(t.depth(), 999u);  // cos(sin(...)) * (cos(...) * ... * cos(x)), the last * 1 gone
        Atom e = zelk_calc::derivative::diff(s.atoms, s.norm(repeat("-", 999) + "x"), "x");
        EXPECT_EQ(e.to_string(), "-1");
    });
}

// Expanding and collecting on deep inputs whose expansion stays small.
TEST(Deep, ExpansionAndCollectionRunOnASmallStack) {
    zelk_test::on_stack(zelk_test::kSmallStack, [] {
        zelk_test::Store s;
        using zelk_test::repeat;
        using zelk_calc::ode::util::collect_terms;
        const struct {
            std::string text, collected;
        } cases[] = {
            {repeat("-", 999) + "x", "-x"},
            {repeat("sin(", 997) + "x + x" + repeat(")", 997), repeat("sin(", 997) + "x + x" + repeat(")", 997)},
            {repeat("x*(", 990) + "(y + 1)" + repeat(")", 990), "x^990*y + x^990"},
            {repeat("x*(", 999) + "x" + repeat(")", 999), "x^1000"},
        };
        for (const auto& c : cases) {
            Atom a = s.raw(c.text);
            ASSERT_GE(a.depth(), 990u);
            EXPECT_EQ(collect_terms(s.atoms, a), s.norm(c.collected));
        }
        // 1000 nested constant factors multiply out
        Atom c = s.raw(repeat("1*(", 998) + "2" + repeat(")", 998));
        EXPECT_EQ(zelk_calc::ode::util::exponent_rat(c)->num(), 2);
    });
}

}  // namespace
