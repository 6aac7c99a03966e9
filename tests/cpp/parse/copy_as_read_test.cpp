// The copy with left-nested chains is the raw atom that reading the printed
// form back gives: the Expression operators rely on it to skip the text.
#include <gtest/gtest.h>

#include <string>

#include "atom/copy.hpp"
#include "atom/normalize.hpp"
#include "atom/print.hpp"
#include "parse/parser.hpp"

using namespace zelk_atom;
using zelk_core::arena::Arena;

namespace {

struct Store {
    Arena arena{65536};
    AtomArena atoms{arena};
};

const char* const kTexts[] = {
    "x", "0", "-1", "-9223372036854775807 - 1", "x^-1", "(x^(-1))^(-1)", "2^-1", "(-2)^x", "x^y^z",
    "1 + x*y*z - 3", "sin(x)*cos(x)^2 + f()", "f(x, y + 1, (a*b)^c)", "-(x + y)*-(z)",
    "9223372036854775807 + 9223372036854775807 + x", "x/y/z", "Derivative(f(x), x)",
    "((a + b) + (c + d))*((e*f)*(g*h))", "-5 + 9223372036854775807 + 9223372036854775807 + y",
};

TEST(CopyAsRead, EqualsTheParseOfThePrintedForm) {
    for (const char* text : kTexts) {
        SCOPED_TRACE(text);
        for (bool normal : {false, true}) {
            Store from, to;
            Atom a = zelk_parse::parser::parse_or_throw(from.atoms, text);
            if (normal) a = normalize::normalize(from.atoms, a);
            Atom read = zelk_parse::parser::parse_or_throw(to.atoms, to_string(a));
            auto copied = copy::copy(to.atoms, a, {.left_nested_chains = true});
            ASSERT_TRUE(copied);
            EXPECT_TRUE(copied->same(read)) << to_string(*copied) << " vs " << to_string(read);
        }
    }
}

}  // namespace
