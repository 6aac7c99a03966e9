/*
 * Tests canonicalize_single_term, which rewrites one product of tensor calls into a canonical
 * spelling or reports a TensorCanonError. On success it returns a CanonTerm holding the term and
 * its free and dummy index lists. A CanonContext maps head names to symmetry specs, and heads it
 * does not register are rejected as non-tensors. Contracted index pairs are renamed d0, d1, and so
 * on, skipping names the term already uses; factors are sorted, and symmetric slots are sorted
 * too. Randomised tests spell one term many ways and demand a single text. Spec parsing, registry
 * replacement and the name hash are checked too.
 */
#include "atom/tensor/canon.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "atom/print.hpp"
#include "tensor_store.hpp"

using namespace zelk_atom;
using namespace zelk_atom::tensor;
using namespace zelk_atom::tensor::canon;

namespace {

using Store = TensorStore;

CanonContext context(std::initializer_list<std::pair<const char*, const char*>> specs) {
    CanonContext c;
    // Each name is interned and registered with its parsed spec; registering a name again replaces
    // its spec.
    for (auto [name, text] : specs) c.registry.register_tensor(Symbol::intern(name), spec::parse_symmetry_spec(text));
    return c;
}

std::string text(Atom a) { return to_string(a); }

// Each name is followed by a space, so the expected strings end with one.
std::string names(const std::vector<Atom>& list) {
    std::string out;
    for (Atom a : list) out += text(a) + " ";
    return out;
}

// An error result is reported as a non-fatal failure with its debug text. std::get then throws
// bad_variant_access, which gtest reports as a failure of the test.
CanonTerm ok(const CanonResult& r) {
    if (auto* e = std::get_if<TensorCanonError>(&r)) ADD_FAILURE() << e->debug();
    return std::get<CanonTerm>(r);
}

}  // namespace

TEST(TensorCanon, NameHash) {
    // Exact values pin the name hash, so any change to it shows up here.
    EXPECT_EQ(hash("S"), 0x33f7c3322e562590ULL);
    EXPECT_EQ(hash("T"), 0xeb7b1b04c045e1b2ULL);
}

TEST(TensorCanon, SpecsAndRegistry) {
    auto sym = spec::parse_symmetry_spec("symmetric");
    // "symmetric" hides slots 0 through 63 only, so slot 64 is past its reach.
    EXPECT_TRUE(sym.is_slot_hidden(0) && sym.is_slot_hidden(63));
    EXPECT_FALSE(sym.is_slot_hidden(64));
    // Spec names are case-sensitive, and an antisymmetric spec hides no slots.
    EXPECT_FALSE(spec::parse_symmetry_spec("Symmetric").is_slot_hidden(0));
    EXPECT_FALSE(spec::parse_symmetry_spec("antisymmetric").is_slot_hidden(0));
    spec::SymmetrySpec h;
    // A spec can instead hide individual slots listed by number.
    h.hidden = std::vector<std::uint32_t>{2};
    EXPECT_TRUE(h.is_slot_hidden(2));
    spec::TensorRegistry reg;
    reg.register_tensor(Symbol::intern("S"), sym);
    reg.register_tensor(Symbol::intern("S"), spec::SymmetrySpec{});
    // The second registration replaced the symmetric spec, so slot 0 is no longer hidden.
    EXPECT_FALSE(reg.find(Symbol::intern("S"))->is_slot_hidden(0));
}

// Every reordering of factors and renaming of dummies gives one text.
TEST(TensorCanon, OneTextPerTerm) {
    Store s;
    // With "none" specs, only factor order and dummy names differ among the spellings below.
    auto ctx = context({{"S", "none"}, {"T", "none"}});
    auto mul = [&](Atom a, Atom b) { return s.atoms.mul({a, b}); };
    for (Atom term : {mul(s.t("S", {"b", "c"}), s.t("T", {"a", "b"})), mul(s.t("T", {"a", "e"}), s.t("S", {"e", "c"})),
                      mul(s.t("T", {"a", "b"}), s.t("S", {"b", "c"}))}) {
        const auto& r = ok(canonicalize_single_term(s.atoms, term, ctx));
        EXPECT_EQ(text(r.term), "(S(d0, c))*(T(a, d0))");
        // Free indices are listed in the order they appear in the output, c in S before a in T.
        EXPECT_EQ(names(r.free), "c a ");
        EXPECT_EQ(names(r.dummies), "d0 ");
    }
    // New dummies skip names the term uses otherwise; canonical input stays.
    for (Atom term : {mul(s.t("T", {"d0", "b"}), s.t("S", {"b", "c"})), mul(s.t("S", {"d1", "c"}), s.t("T", {"d0", "d1"}))})
        EXPECT_EQ(text(ok(canonicalize_single_term(s.atoms, term, ctx)).term), "(S(d1, c))*(T(d0, d1))");
}

TEST(TensorCanon, SymmetricFastPathAndItsLimit) {
    Store s;
    auto ctx = context({{"S", "symmetric"}});
    const auto& r = ok(canonicalize_single_term(s.atoms, s.t("S", {"b", "a"}), ctx));
    EXPECT_EQ(text(r.term), "S(a, b)");
    EXPECT_EQ(names(r.free), "a b ");
    // A repeated index in one symmetric factor is kept, and it is reported twice among the free
    // indices with no dummies.
    const auto& rr = ok(canonicalize_single_term(s.atoms, s.t("S", {"a", "a"}), ctx));
    EXPECT_EQ(text(rr.term), "S(a, a)");
    EXPECT_EQ(names(rr.free), "a a ");
    EXPECT_TRUE(rr.dummies.empty());

    // 65 slots: no fast path; slots 0..63 sorted, slot 64 stays last.
    std::vector<Atom> args;
    // Slots 0 through 63 receive x164 down to x101, and slot 64 receives x100.
    for (int i = 64; i >= 0; --i) args.push_back(s.atoms.var("x" + std::to_string(100 + i)));
    const auto& big = ok(canonicalize_single_term(s.atoms, s.atoms.fun("S", args), ctx));
    ASSERT_EQ(big.term.args().size(), 65u);
    EXPECT_EQ(text(big.term.args()[0]), "x101");
    EXPECT_EQ(text(big.term.args()[63]), "x164");
    EXPECT_EQ(text(big.term.args()[64]), "x100");
}

TEST(TensorCanon, Rewrites) {
    Store s;
    auto ctx = context({{"S", "symmetric"}, {"T", "none"}, {"A", "none"}, {"B", "none"}, {"C", "antisymmetric"}});
    // Registers g in index group 3; the expected text shows its contraction renamed with the
    // prefix d3_ rather than d.
    ctx.index_groups.emplace(Symbol::intern("g"), 3);
    auto& a = s.atoms;
    struct Case {
        Atom term;
        const char* want;
    } cases[] = {
        {s.t("T", {"a", "a"}), "T(d0, d0)"},
        {a.mul({s.t("T", {"a", "g"}), s.t("T", {"g", "b"})}), "(T(d3_0, b))*(T(a, d3_0))"},
        // Nested products are one factor list; other factors go first, sorted.
        {a.mul({a.mul({s.t("A", {"a"}), s.t("B", {"b"})}), s.t("T", {"c", "d"})}), "(A(a))*(T(c, d))*(B(b))"},
        {a.mul({s.t("T", {"a", "b"}), a.num(2)}), "2*(T(a, b))"},
        {a.mul({a.var("y"), a.mul({s.t("A", {"a"}), a.var("x")})}), "x*y*(A(a))"},
        {a.mul({s.t("T", {"d0", "b"}), s.t("S", {"b", "c"})}), "(S(c, d1))*(T(d0, d1))"},
        // Antisymmetric slots stay ordered, no sign.
        {s.t("C", {"b", "a"}), "C(b, a)"},
        {a.mul({s.t("S", {"e", "b"}), s.t("S", {"e", "a"})}), "(S(a, d0))*(S(b, d0))"},
        {a.num(3), "3"},
    };
    // Only the rewritten term's text is checked here.
    for (const auto& c : cases) EXPECT_EQ(text(ok(canonicalize_single_term(a, c.term, ctx)).term), c.want);
}

TEST(TensorCanon, Errors) {
    Store s;
    auto ctx = context({{"T", "none"}, {"S", "none"}});
    auto& a = s.atoms;
    struct Case {
        Atom term;
        const char* want;
    } cases[] = {
        {a.mul({s.t("T", {"a", "b"}), s.t("S", {"b", "b"})}), "ContractedMoreThanOnce(Symbol(\"b\"))"},
        {a.mul({a.pow(a.var("x"), a.num(2)), s.t("T", {"a", "b"})}), "UnsupportedPower"},
        {a.mul({s.t("f", {"a"}), s.t("T", {"a", "b"})}), "NotATensor(Symbol(\"f\"))"},
    };
    for (const auto& c : cases) {
        auto r = canonicalize_single_term(a, c.term, ctx);
        ASSERT_TRUE(std::holds_alternative<TensorCanonError>(r)) << c.want;
        EXPECT_EQ(std::get<TensorCanonError>(r).debug(), c.want);
    }
    CanonContext empty;
    // With nothing registered, even T is not a tensor.
    auto r = canonicalize_single_term(a, s.t("T", {"a"}), empty);
    EXPECT_EQ(std::get<TensorCanonError>(r).debug(), "NotATensor(Symbol(\"T\"))");
}

// Ten S(b_i, b_i): a group of 10!*2^10 automorphisms, never enumerated.
TEST(TensorCanon, TenSelfContractedFactors) {
    Store s;
    auto ctx = context({{"S", "symmetric"}});
    std::vector<Atom> factors;
    std::string want;
    for (int i = 1; i <= 10; ++i) {
        const std::string b = "b" + std::to_string(i);
        factors.push_back(s.t("S", {b, b}));
        // Dummies are numbered in factor order, d0 through d9, with '*' between factors.
        want += std::string(i > 1 ? "*" : "") + "(S(d" + std::to_string(i - 1) + ", d" + std::to_string(i - 1) + "))";
    }
    EXPECT_EQ(text(ok(canonicalize_single_term(s.atoms, s.atoms.mul(factors), ctx)).term), want);
}

// Random terms of 2 to 8 factors, each under random factor orders, product
// nestings and dummy renamings: one canonical text per term.
TEST(TensorCanon, RandomTermsHaveOneText) {
    // A fixed seed makes any failing round reproducible.
    std::mt19937 rng(2026);
    auto ctx = context({{"A", "none"}, {"B", "none"}, {"S", "symmetric"}, {"W", "antisymmetric"}});
    const char* heads[] = {"A", "B", "S", "W"};
    for (int round = 0; round < 300; ++round) {
        const int nf = 2 + int(rng() % 7);
        // Slots of every factor, then indices: pairs of dummies and a few free ones.
        std::vector<std::pair<std::string, int>> shape;
        int total = 0;
        for (int f = 0; f < nf; ++f) {
            // Every factor has a rank from 1 to 3, and its head is drawn from the four registered
            // tensors.
            const int rank = 1 + int(rng() % 3);
            shape.emplace_back(heads[rng() % 4], rank);
            total += rank;
        }
        // Non-negative labels are dummy pair ids; negative labels are free indices -1, -2 and so
        // on.
        std::vector<int> label(total);
        int next = 0, free_count = 0;
        std::vector<int> slots(total);
        for (int i = 0; i < total; ++i) slots[i] = i;
        std::shuffle(slots.begin(), slots.end(), rng);
        for (int i = 0; i < total;) {
            // Consecutive shuffled slots become a dummy pair three times in four. A lone last
            // slot, or a miss, becomes free. A pair may fall within one factor, giving a
            // self-contraction.
            if (i + 1 < total && rng() % 4 != 0) {
                label[slots[i]] = label[slots[i + 1]] = next++;
                i += 2;
            } else {
                label[slots[i]] = -1 - free_count++;
                i += 1;
            }
        }
        std::string want;
        for (int variant = 0; variant < 10; ++variant) {
            // Each variant uses a fresh store. Free names f1, f2, and so on stay fixed, while perm
            // renames the dummies i0, i1, and so on.
            Store s;
            std::vector<int> perm(next);
            for (int i = 0; i < next; ++i) perm[i] = i;
            std::shuffle(perm.begin(), perm.end(), rng);
            auto name = [&](int l) {
                return l < 0 ? "f" + std::to_string(-l) : "i" + std::to_string(perm[l]);
            };
            std::vector<Atom> factors;
            int k = 0;
            for (auto& [head, rank] : shape) {
                std::vector<Atom> args;
                for (int r = 0; r < rank; ++r) args.push_back(s.atoms.var(name(label[k++])));
                factors.push_back(s.atoms.fun(head, args));
            }
            std::shuffle(factors.begin(), factors.end(), rng);
            // Random nesting: fold a prefix into an inner product.
            Atom term;
            // split ranges from 1 to the factor count, and only values from 2 to one less than the
            // count nest. For example, five factors with split 3 give ((f0 f1 f2) f3 f4).
            const std::size_t split = 1 + rng() % factors.size();
            if (split >= 2 && split < factors.size()) {
                std::vector<Atom> outer{s.atoms.mul(std::span<const Atom>(factors.data(), split))};
                outer.insert(outer.end(), factors.begin() + static_cast<std::ptrdiff_t>(split), factors.end());
                term = s.atoms.mul(outer);
            } else {
                term = s.atoms.mul(factors);
            }
            auto r = canonicalize_single_term(s.atoms, term, ctx);
            const std::string got = text(ok(r).term);
            // The first variant's text is the reference. ASSERT stops the test at the first
            // mismatch and reports the round and the input term.
            if (variant == 0)
                want = got;
            else
                ASSERT_EQ(got, want) << "round " << round << ": " << text(term);
        }
    }
}
