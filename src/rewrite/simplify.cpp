#include "rewrite/simplify.hpp"

#include <array>

#include <boost/container/small_vector.hpp>

#include "core/interrupt.hpp"
#include "rewrite/transformer.hpp"

namespace zelk_rewrite::simplify {

namespace {

// The rules that can fire on a node of each kind, in list order: a sum is
// never tried against a call pattern, and so on.
using ByKind = std::array<boost::container::small_vector<const Rule*, 16>, 6>;

ByKind index_by_kind(std::span<const Rule> rules) {
    using PK = pattern::Pattern::Kind;
    using zelk_atom::Kind;
    ByKind out;
    auto put = [&out](Kind k, const Rule* r) { out[static_cast<std::size_t>(k)].push_back(r); };
    for (const Rule& r : rules) {
        const pattern::Pattern& p = r.pattern();
        switch (p.kind()) {
            case PK::Literal:
                put(p.atom().kind(), &r);
                break;
            case PK::Wildcard:
                for (Kind k : {Kind::Num, Kind::Var, Kind::Fun, Kind::Add, Kind::Mul, Kind::Pow}) put(k, &r);
                break;
            case PK::Add:
                put(Kind::Add, &r);
                break;
            case PK::Mul:
                put(Kind::Mul, &r);
                break;
            case PK::Pow:
                put(Kind::Pow, &r);
                break;
            case PK::Fun:
                put(Kind::Fun, &r);
                break;
        }
    }
    return out;
}

}  // namespace

Atom simplify(AtomArena& arena, Atom a, std::span<const Rule> rules, unsigned max_passes) {
    const ByKind by_kind = index_by_kind(rules);
    auto first_rule = [&arena, &by_kind](Atom node) -> Atom {
        zelk_core::interrupt::poll();
        for (const Rule* r : by_kind[static_cast<std::size_t>(node.kind())])
            if (auto out = r->apply(arena, node)) return *out;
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
