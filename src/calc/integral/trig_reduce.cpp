/*
 * Rewrites a product of sines and cosines with linear arguments, times other factors, as a sum of
 * terms with at most one sine or cosine each. trig_reduce_products splits the factors and sends
 * each to classify_factor, which keeps sin/cos arguments as (a, b) pairs and puts everything else
 * into others. reduce then repeatedly merges the first two sines/cosines using product-to-sum
 * identities and records each leaf as a sign, a count of halvings and one call. Each leaf is
 * rebuilt as others times ±2^-halvings times the call.
 */
#include "calc/integral/trig_reduce.hpp"

#include <limits>
#include <string_view>

#include "calc/integral/helpers.hpp"
#include "calc/integral/trig_kernel_util.hpp"
#include "calc/terms/collect.hpp"

namespace zelk_calc::integral::trig_reduce {

using namespace trig_util;

namespace {

Atom collect(AtomArena& arena, Atom a) { return normalize(arena, terms::collect_terms(arena, a)); }

Atom plus(AtomArena& arena, Atom p, Atom q) { return collect(arena, arena.add({p, q})); }

// sin 0 and cos 0: the only arguments the identities make vanish or drop.
bool at_zero(const TrigLin& t) { return t.a.is_num(0) && t.b.is_num(0); }

}  // namespace

// A slope of 1 gives plain x and a slope of 0 drops the x part, so no 1*x or 0*x reaches the
// normal form.
Atom build_linear(AtomArena& arena, Atom a, Atom b, Symbol x) {
    const Atom a1 = collect(arena, a);
    const Atom b1 = collect(arena, b);
    Atom xpart = arena.num(0);
    if (a1.is_num(1)) {
        xpart = arena.var(x);
    } else if (!a1.is_num(0)) {
        xpart = arena.mul({a1, arena.var(x)});
    }
    const Atom sum = b1.is_num(0) ? xpart : arena.add({xpart, b1});
    return collect(arena, sum);
}

Atom sub(AtomArena& arena, Atom p, Atom q) {
    // Identical atoms give an exact 0 without going through collection, so at_zero can detect an
    // argument that cancels.
    if (p.same(q)) return arena.num(0);
    return collect(arena, arena.add({p, arena.mul({arena.num(-1), q})}));
}

bool classify_factor(AtomArena& arena, Atom factor, Symbol x, std::vector<Atom>& others, std::vector<TrigLin>& trig) {
    Atom fn = factor;
    std::int64_t n = 1;
    if (factor.is_pow()) {
        const Atom e = factor.exp();
        // Any other exponent, such as a fraction or a negative or out-of-range number, leaves the
        // whole factor in others unchanged.
        if (!e.is_num() || e.num() < 1 || e.num() > static_cast<std::int64_t>(kMaxFactors)) {
            others.push_back(factor);
            return true;
        }
        fn = factor.base();
        n = e.num();
    }
    if (!fn.is_fun() || fn.args().size() != 1 || (fn.name().name() != "sin" && fn.name().name() != "cos")) {
        others.push_back(factor);
        return true;
    }
    const std::optional<LinearForm> lf = linear_form(arena, fn.args()[0], x);
    // A sine or cosine whose argument is not linear makes the entire prepass decline, not just
    // this factor.
    if (!lf) return false;
    const TrigLin t{collect(arena, lf->a), collect(arena, lf->c), fn.name().name() == "sin"};
    // One entry per unit of the exponent, so sin(x)^3 becomes three separate sin(x) entries.
    for (std::int64_t i = 0; i < n; ++i) trig.push_back(t);
    return true;
}

bool reduce(AtomArena& arena, const std::vector<TrigLin>& trig, std::int64_t sign, std::uint32_t halvings,
            std::vector<SumTerm>& out) {
    // The bound is only checked on entry, so the last append can go past kMaxTerms; the caller
    // checks the size again.
    if (out.size() > kMaxTerms) return false;
    if (trig.empty()) {
        // After every factor has been merged away, the term is the constant sign * 2^-halvings.
        out.push_back({sign, halvings, arena.num(0), arena.num(0), TermKind::None});
        return true;
    }
    if (trig.size() == 1) {
        const TrigLin& t = trig[0];
        out.push_back({sign, halvings, t.a, t.b, t.is_sin ? TermKind::Sin : TermKind::Cos});
        return true;
    }
    const TrigLin& u1 = trig[0];
    const TrigLin& u2 = trig[1];
    TrigLin t1, t2;
    std::int64_t s1 = sign, s2 = sign;
    if (u1.is_sin == u2.is_sin) {
        // cos u cos v = (cos(u - v) + cos(u + v))/2; sin u sin v = (cos(u - v) - cos(u + v))/2.
        t1 = {sub(arena, u1.a, u2.a), sub(arena, u1.b, u2.b), false};
        t2 = {plus(arena, u1.a, u2.a), plus(arena, u1.b, u2.b), false};
        if (u1.is_sin) s2 = -sign;
    } else {
        // sin u cos v = (sin(u + v) + sin(u - v))/2.
        const TrigLin& s = u1.is_sin ? u1 : u2;
        const TrigLin& c = u1.is_sin ? u2 : u1;
        t1 = {plus(arena, s.a, c.a), plus(arena, s.b, c.b), true};
        t2 = {sub(arena, s.a, c.a), sub(arena, s.b, c.b), true};
    }
    // sin 0 = 0 removes a term and cos 0 = 1 removes only the factor. For example, sin(x)*sin(x)
    // gives t1 = cos 0, which is dropped to leave the term 1/2, and t2 = cos(2x) with sign -1, so
    // the result is 1/2 - cos(2x)/2.
    bool second = true;
    bool t1_one = false;
    if (at_zero(t1)) {
        if (t1.is_sin) {
            // When both identity terms are sin 0, the product is zero and contributes nothing.
            if (at_zero(t2)) return true;
            t1 = t2;
            s1 = s2;
            second = false;
        } else {
            t1_one = true;
        }
    }
    std::vector<TrigLin> rest(trig.begin() + 2, trig.end());
    rest.push_back(t1);
    if (t1_one) rest.pop_back();
    if (!reduce(arena, rest, s1, halvings + 1, out)) return false;
    if (!second) return true;
    // For sin(x)*cos(x), t2 = sin 0 vanishes, which leaves only sin(2x)/2.
    if (at_zero(t2) && t2.is_sin) return true;
    rest.assign(trig.begin() + 2, trig.end());
    if (!at_zero(t2)) rest.push_back(t2);
    return reduce(arena, rest, s2, halvings + 1, out);
}

std::optional<Atom> trig_reduce_products(AtomArena& arena, Atom f, Symbol x) {
    std::vector<Atom> others;
    std::vector<TrigLin> trig;
    for (Atom factor : split_factors(arena, f)) {
        if (!classify_factor(arena, factor, x, others, trig)) return std::nullopt;
    }
    if (trig.size() < kMinFactors || trig.size() > kMaxFactors) return std::nullopt;
    std::vector<SumTerm> out;
    // This repeats the term bound, because reduce can overshoot by its final appends.
    if (!reduce(arena, trig, 1, 0, out) || out.size() > kMaxTerms) return std::nullopt;

    std::vector<Atom> terms;
    terms.reserve(out.size());
    for (const SumTerm& t : out) {
        std::vector<Atom> product = others;
        if (t.sign < 0) product.push_back(arena.num(-1));
        // Each identity halves the term, so n merges give 2^-n.
        if (t.halvings != 0) product.push_back(arena.pow(arena.num(2), arena.num(-static_cast<std::int64_t>(t.halvings))));
        if (t.kind != TermKind::None) {
            const std::string_view name = t.kind == TermKind::Sin ? "sin" : "cos";
            // sin(-u) = -sin u, cos(-u) = cos u: the slope is made positive.
            if (t.a.is_num() && t.a.num() < 0 && t.a.num() != std::numeric_limits<std::int64_t>::min()) {
                // The minimum int64 slope is not flipped, because negating it would overflow.
                const Atom arg = build_linear(arena, arena.num(-t.a.num()), arena.mul({arena.num(-1), t.b}), x);
                const Atom call = arena.fun(name, {arg});
                product.push_back(t.kind == TermKind::Sin ? arena.mul({arena.num(-1), call}) : call);
            } else {
                product.push_back(arena.fun(name, {build_linear(arena, t.a, t.b, x)}));
            }
        }
        terms.push_back(arena.mul(product));
    }
    const Atom sum = arena.add(terms);
    // If the rebuilt sum is the same atom as f, nothing was rewritten, and the function declines.
    if (sum.same(f)) return std::nullopt;
    return sum;
}

}  // namespace zelk_calc::integral::trig_reduce
