#include "rewrite/simplify.hpp"

#include "core/interrupt.hpp"
#include "rewrite/transformer.hpp"

namespace zelk_rewrite::simplify {

Atom simplify(AtomArena& arena, Atom a, std::span<const Rule> rules, unsigned max_passes) {
    auto first_rule = [&arena, rules](Atom node) -> Atom {
        zelk_core::interrupt::poll();
        for (const Rule& r : rules)
            if (auto out = r.apply(arena, node)) return *out;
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
