#include "rewrite/simplify.hpp"

#include <array>

#include <boost/container/small_vector.hpp>

#include "rewrite/transformer.hpp"

namespace zelk_rewrite::simplify {

namespace {

// A rule with what a node must show for it to have a chance: a call's head
// name, and the child count when every element of the pattern takes exactly
// one atom. Filtering on these gives the same first firing rule, cheaper.
struct Candidate {
    const Rule* rule;
    std::ptrdiff_t arity = -1;  // -1: any
    bool check_head = false;
    zelk_atom::Symbol head{};

    bool may_fire(Atom node) const {
        if (arity >= 0 && static_cast<std::size_t>(arity) != node.args().size()) return false;
        return !check_head || node.name() == head;
    }
};

// The candidate rules for a node of each kind, in list order.
using ByKind = std::array<boost::container::small_vector<Candidate, 16>, 6>;

ByKind index_by_kind(std::span<const Rule> rules) {
    using PK = pattern::Pattern::Kind;
    using zelk_atom::Kind;
    ByKind out;
    auto put = [&out](Kind k, Candidate c) { out[static_cast<std::size_t>(k)].push_back(c); };
    for (const Rule& r : rules) {
        const pattern::Pattern& p = r.pattern();
        Candidate c{&r};
        switch (p.kind()) {
            case PK::Literal:
                put(p.atom().kind(), c);
                break;
            case PK::Wildcard:
                for (Kind k : {Kind::Num, Kind::Var, Kind::Fun, Kind::Add, Kind::Mul, Kind::Pow}) put(k, c);
                break;
            case PK::Pow:
                put(Kind::Pow, c);
                break;
            case PK::Add:
            case PK::Mul:
            case PK::Fun:
                if (!p.has_sequence_item()) c.arity = static_cast<std::ptrdiff_t>(p.items().size());
                if (p.kind() == PK::Fun) {
                    c.check_head = true;
                    c.head = p.name();
                }
                put(p.kind() == PK::Add ? Kind::Add : p.kind() == PK::Mul ? Kind::Mul : Kind::Fun, c);
                break;
        }
    }
    return out;
}

}  // namespace

Atom simplify(AtomArena& arena, Atom a, std::span<const Rule> rules, unsigned max_passes) {
    const ByKind by_kind = index_by_kind(rules);
    // (The walk polls for Ctrl-C at every node.)
    auto first_rule = [&arena, &by_kind](Atom node) -> Atom {
        for (const Candidate& c : by_kind[static_cast<std::size_t>(node.kind())]) {
            if (!c.may_fire(node)) continue;
            if (auto out = c.rule->apply(arena, node)) return *out;
        }
        return node;
    };
    // A pass is a function of its input alone, so one transformer (and its
    // memo) serves every pass, and a pass that changes nothing would change
    // nothing when repeated.
    transformer::Transformer<decltype(first_rule)> pass(arena, first_rule);
    Atom r = pass.pass(a);
    if (max_passes < 2 || r.same(a)) return r;
    for (unsigned done = 1;;) {
        Atom s = pass.pass(r);
        ++done;
        if (s.same(r) || done >= max_passes) return s;
        r = s;
    }
}

}  // namespace zelk_rewrite::simplify
