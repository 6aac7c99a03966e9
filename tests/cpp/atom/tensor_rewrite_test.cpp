// The tensor model, contraction, dummy renaming and Young projectors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "atom/print.hpp"
#include "atom/tensor/dummy.hpp"
#include "atom/tensor/tensor.hpp"
#include "atom/tensor/young.hpp"
#include "tensor_store.hpp"

using namespace zelk_atom;
using namespace zelk_atom::tensor;

namespace {

// Store adds to TensorStore a builder for Tensor values whose slots carry an explicit position,
// unlike TensorStore::t, which makes plain calls.
struct Store : TensorStore {
    Tensor tensor(std::string name, std::initializer_list<std::pair<std::string_view, Position>> slots) {
        Tensor out{{}, std::move(name), TensorSymmetry::None};
        // Each label is interned as a variable in this store's arena, so a tensor's labels belong
        // to the store that built it.
        for (auto [label, pos] : slots) out.slots.emplace_back(atoms.var(label), pos);
        return out;
    }
};

constexpr auto U = Position::Upper;
constexpr auto L = Position::Lower;

// Renders a tensor as its name, then label/position for each slot, e.g. "T: b/upper c/lower", so a
// case can compare slot order and positions as text.
std::string slots_text(const Tensor& t) {
    std::string out = t.name + ":";
    for (const auto& [label, pos] : t.slots) out += " " + to_string(label) + "/" + position_text(pos);
    return out;
}

}  // namespace

TEST(TensorModel, Contract) {
    // The operands are built in s, but contract writes its result atoms into out.atoms.
    Store s, out;
    struct Case {
        Tensor a, b;
        // When product is empty, contraction left no free slot and scalar holds the printed
        // product; otherwise product lists one slots_text line per returned tensor.
        std::vector<std::string> product;  // empty: a scalar
        std::string scalar;
    } cases[] = {
        {s.tensor("T", {{"a", U}, {"b", U}}), s.tensor("S", {{"a", L}, {"c", L}}),
         {"T_contract_S: b/upper c/lower"}, ""},
        {s.tensor("T", {{"a", U}}), s.tensor("S", {{"a", U}}), {"T: a/upper", "S: a/upper"}, ""},
        {s.tensor("T", {{"a", U}, {"b", L}}), s.tensor("S", {{"a", L}, {"b", U}}), {}, "(T(a, b))*(S(a, b))"},
        // Each slot of b is used once.
        {s.tensor("T", {{"a", U}, {"a", U}}), s.tensor("S", {{"a", L}}), {"T_contract_S: a/upper"}, ""},
    };
    for (const auto& c : cases) {
        // r.value holds either the tensors (index 0) or the scalar's text; is_scalar picks which
        // one to read.
        auto r = contract(c.a, c.b, out.atoms);
        if (c.product.empty()) {
            ASSERT_TRUE(r.is_scalar());
            EXPECT_EQ(std::get<std::string>(r.value), c.scalar);
            continue;
        }
        ASSERT_FALSE(r.is_scalar());
        std::vector<std::string> got;
        for (const auto& t : std::get<0>(r.value)) got.push_back(slots_text(t));
        EXPECT_EQ(got, c.product);
    }
    // A tensor with no slots becomes a call with no arguments.
    EXPECT_EQ(to_string(s.tensor("E", {}).to_atom(s.atoms)), "E()");
}

TEST(TensorDummy, Refresh) {
    Store s;
    auto& a = s.atoms;
    struct Case {
        Atom in;
        const char* want;
    } cases[] = {
        {a.mul({s.t("T", {"a", "b"}), s.t("S", {"b", "c"})}), "(T(a, d0))*(S(d0, c))"},
        // First-occurrence order, across the terms of a sum too.
        {a.add({s.t("T", {"x", "y"}), a.mul({s.t("S", {"y", "z"}), s.t("U", {"x"})})}),
         "(T(d0, d1)) + ((S(d1, z))*(U(d0)))"},
        // A compound argument takes a number but stays; new names skip free ones.
        {a.mul({a.fun("f", {a.add({a.var("x"), a.num(1)})}), a.fun("g", {a.add({a.var("x"), a.num(1)})}),
                s.t("T", {"d1", "e"}), s.t("S", {"e"})}),
         "(f(x + 1))*(g(x + 1))*(T(d1, d2))*(S(d2))"},
    };
    // Repeated indices become d0, d1, … in first-occurrence order, and a free index that already
    // uses such a name is skipped, as the third case shows.
    for (const auto& c : cases) EXPECT_EQ(to_string(dummy::refresh(a, c.in)), c.want);
}

TEST(TensorYoung, Projectors) {
    Store s;
    auto& a = s.atoms;
    // Keeps only the sign of each SignedMap, so the check covers the order and parity of the
    // permutations without the maps themselves.
    auto signs = [](const std::vector<young::SignedMap>& maps) {
        std::vector<int> out;
        for (const auto& m : maps) out.push_back(m.second);
        return out;
    };
    // The three boxes give 3! = 6 maps, whose signs alternate in the order listed.
    EXPECT_EQ(signs(young::box_permutations({0, 1, 2}, 3)), (std::vector<int>{1, -1, 1, -1, 1, -1}));
    EXPECT_TRUE(young::box_permutations({}, 3).empty());

    struct Case {
        Atom call;
        // Row lengths of the tableau: {2} gives the symmetric sum, {1, 1} the antisymmetric one,
        // and a zero-length row makes the whole projection 0.
        std::vector<std::uint64_t> tableau;
        const char* want;
    } cases[] = {
        {s.t("T", {"a", "b"}), {2}, "(T(a, b)) + (T(b, a))"},
        {s.t("T", {"a", "b"}), {1, 1}, "(T(a, b)) + (-1*(T(b, a)))"},
        {s.t("T", {"a", "b"}), {2, 0}, "0"},
        {s.t("T", {"a", "b", "c"}), {2, 1}, "(T(a, b, c)) + (T(b, a, c)) + (-1*(T(c, b, a))) + (-1*(T(c, a, b)))"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_string(young::apply_projector(a, c.call, c.tableau)), c.want);

    // 48 for {3, 2} is the row factorials 3!·2! = 12 times the column factorials 2!·2!·1! = 4, and
    // {7} gives 7!·1 = 5040. For {9}, term_count reports no count.
    EXPECT_EQ(young::term_count({3, 2}), 48u);
    EXPECT_EQ(young::term_count({7}), 5040u);
    EXPECT_EQ(young::term_count({9}), std::nullopt);
    std::vector<Atom> nine;
    for (int i = 0; i < 9; ++i) nine.push_back(a.var("i" + std::to_string(i)));
    // Nine indices on the one-row tableau {9} make apply_projector refuse with a UserError rather
    // than expand.
    EXPECT_THROW(young::apply_projector(a, a.fun("T", nine), {9}), zelk_core::UserError);
}
