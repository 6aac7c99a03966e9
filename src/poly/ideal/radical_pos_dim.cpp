#include "poly/ideal/radical_pos_dim.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "poly/factor/multivariate.hpp"
#include "poly/groebner/dispatch.hpp"
#include "poly/ideal/radical.hpp"
#include "poly/ideal/saturate.hpp"
#include "poly/ideal/zero_dim.hpp"
#include "poly/multivariate_gcd/gcd.hpp"
#include "poly/multivariate_gcd/primitive.hpp"
#include "poly/core/pool.hpp"
#include "poly/factor/sparse_factor.hpp"

namespace zelk_poly::ideal {

using zelk_domain::rational::Rational;
using zelk_poly::groebner::eliminate;
using zelk_poly::groebner::groebner_basis;
using zelk_poly::multivariate_gcd::qmpoly_to_primitive_zmpoly;
using zelk_poly::multivariate_gcd::zmpoly_to_qmpoly;
using zelk_poly::sparse::ExponentVector;
using zelk_poly::sparse::ZPolynomial;

namespace {

// The Lex-largest prefix of length ny over the terms of p, and the sum of
// the terms carrying it with the prefix cleared: p's leading coefficient
// when its first ny variables are the main ones.
QPolynomial leading_coefficient_in_prefix(const QPolynomial& p, std::size_t ny) {
    const ExponentVector* top = nullptr;
    auto prefix_less = [ny](const ExponentVector& a, const ExponentVector& b) {
        return std::lexicographical_compare(a.begin(), a.begin() + ny, b.begin(), b.begin() + ny);
    };
    for (const auto& [e, c] : p.terms()) {
        if (top == nullptr || prefix_less(*top, e)) top = &e;
    }
    QPolynomial lc = p.zero();
    if (top == nullptr) return lc;
    const ExponentVector head(top->begin(), top->begin() + ny);
    for (const auto& [e, c] : p.terms()) {
        if (!std::equal(head.begin(), head.end(), e.begin())) continue;
        ExponentVector rest = e;
        std::fill(rest.begin(), rest.begin() + ny, 0);
        lc.append_monomial(c, rest);
    }
    return lc;
}

// The first element of the basis, in a numbering where variables below v
// are eliminated, that lives in x_v and later ones with the least positive
// degree in x_v.
const QPolynomial* least_in(std::span<const QPolynomial> basis, std::size_t v) {
    const QPolynomial* best = nullptr;
    for (const QPolynomial& g : basis) {
        bool free = true;
        for (const auto& [e, c] : g.terms()) {
            if (std::any_of(e.begin(), e.begin() + v, [](std::uint64_t k) { return k != 0; })) {
                free = false;
                break;
            }
        }
        const std::uint64_t d = g.degree_in(v);
        if (free && d >= 1 && (best == nullptr || d < best->degree_in(v))) best = &g;
    }
    return best;
}

}  // namespace

std::vector<std::size_t> IndependentSplit::order() const {
    std::vector<std::size_t> o(y);
    o.insert(o.end(), u.begin(), u.end());
    return o;
}

bool IndependentSplit::in_place() const {
    for (std::size_t k = 0; k < y.size(); ++k) {
        if (y[k] != k) return false;
    }
    return true;
}

IndependentSplit independent_split(std::span<const QPolynomial> basis) {
    ZELK_ASSERT(!basis.empty(), "independent_split: empty basis");
    const std::size_t n = basis.front().n_vars();
    if (n > 64) throw zelk_core::NotImplementedError("ideals in more than 64 variables are not supported");
    std::vector<std::uint64_t> supports;
    for (const QPolynomial& g : basis) {
        if (g.is_zero()) continue;
        std::uint64_t mask = 0;
        const ExponentVector& e = g.leading_term()->first;
        for (std::size_t i = 0; i < n; ++i) {
            if (e[i] != 0) mask |= std::uint64_t{1} << i;
        }
        supports.push_back(mask);
    }
    auto independent = [&](std::uint64_t u) {
        return std::none_of(supports.begin(), supports.end(), [u](std::uint64_t s) { return (s & ~u) == 0; });
    };
    for (std::size_t size = n; size-- > 0;) {
        // Index combinations of this size in lexicographic order.
        std::vector<std::size_t> pick(size);
        for (std::size_t k = 0; k < size; ++k) pick[k] = k;
        for (;;) {
            std::uint64_t mask = 0;
            for (std::size_t i : pick) mask |= std::uint64_t{1} << i;
            if (independent(mask)) {
                IndependentSplit split;
                for (std::size_t i = 0; i < n; ++i) (((mask >> i) & 1) != 0 ? split.u : split.y).push_back(i);
                return split;
            }
            std::size_t k = size;
            while (k > 0 && pick[k - 1] == n - size + k - 1) --k;
            if (k == 0) break;
            ++pick[k - 1];
            for (std::size_t j = k; j < size; ++j) pick[j] = pick[j - 1] + 1;
        }
    }
    zelk_core::panic("independent_split: the ideal is the unit ideal");
}

QPolynomial relabel(const QPolynomial& p, std::uint64_t n_out, std::span<const std::size_t> to) {
    std::vector<std::pair<ExponentVector, Rational>> terms;
    terms.reserve(p.size());
    for (const auto& [e, c] : p.terms()) {
        ExponentVector out(n_out, 0);
        for (std::size_t i = 0; i < e.size(); ++i) {
            if (e[i] == 0) continue;
            ZELK_ASSERT(i < to.size() && to[i] < n_out, "relabel: variable has no place");
            out[to[i]] = e[i];
        }
        terms.emplace_back(std::move(out), c);
    }
    return QPolynomial::from_terms(n_out, std::move(terms));
}

std::vector<std::size_t> inverse(std::span<const std::size_t> order, std::size_t n_out) {
    std::vector<std::size_t> to(n_out, kNoVariable);
    for (std::size_t k = 0; k < order.size(); ++k) to[order[k]] = k;
    return to;
}

std::vector<QPolynomial> basis_in_split_order(std::span<const QPolynomial> polys, const IndependentSplit& split,
                                              bool reduced) {
    if (reduced && split.in_place()) return {polys.begin(), polys.end()};
    const std::size_t n = split.y.size() + split.u.size();
    const std::vector<std::size_t> to = inverse(split.order(), n);
    std::vector<QPolynomial> moved;
    moved.reserve(polys.size());
    for (const QPolynomial& p : polys) moved.push_back(relabel(p, n, to));
    return groebner_basis(moved).polys;
}

std::vector<QPolynomial> leading_coefficient_factors(std::span<const QPolynomial> split_basis,
                                                    const IndependentSplit& split) {
    const std::size_t ny = split.y.size();
    const std::size_t nu = split.u.size();
    const std::size_t n = ny + nu;
    // Split numbering -> U alone -> original numbering.
    std::vector<std::size_t> to_u(n, kNoVariable);
    for (std::size_t k = 0; k < nu; ++k) to_u[ny + k] = k;
    std::vector<ZPolynomial> factors;
    auto add = [&factors](ZPolynomial f) {
        if (std::find(factors.begin(), factors.end(), f) == factors.end()) factors.push_back(std::move(f));
    };
    for (const QPolynomial& g : split_basis) {
        const QPolynomial lc = leading_coefficient_in_prefix(g, ny);
        if (lc.total_degree().value_or(0) == 0) continue;
        const ZPolynomial z = qmpoly_to_primitive_zmpoly(relabel(lc, nu, to_u));
        if (auto fs = zelk_poly::sparse::factor(z)) {
            for (auto& [f, m] : *fs) {
                if (f.total_degree().value_or(0) >= 1) add(std::move(f));
            }
        } else {
            add(z);  // not square-free perhaps, but saturating by it is still right
        }
    }
    std::vector<QPolynomial> out;
    for (const ZPolynomial& f : factors) out.push_back(relabel(zmpoly_to_qmpoly(f), n, split.u));
    return out;
}

QPolynomial leading_coefficient_product(std::span<const QPolynomial> split_basis, const IndependentSplit& split) {
    QPolynomial h = QPolynomial(split.y.size() + split.u.size()).one();
    for (const QPolynomial& f : leading_coefficient_factors(split_basis, split)) h = h * f;
    return h;
}

std::vector<QPolynomial> contract(std::span<const QPolynomial> gens, const IndependentSplit& split) {
    const std::vector<QPolynomial> b = basis_in_split_order(gens, split);
    if (b.empty() || is_unit_basis(b)) return b;
    const QPolynomial g = leading_coefficient_product(b, split);
    if (g.total_degree().value_or(0) == 0) return groebner_basis(gens).polys;
    return ideal_saturate(gens, g);
}

std::vector<QPolynomial> ideal_intersect(std::span<const QPolynomial> a, std::span<const QPolynomial> b) {
    if (a.empty() || b.empty()) return {};
    const std::uint64_t n = a.front().n_vars();
    ExponentVector t(n + 1, 0);
    t[0] = 1;
    std::vector<QPolynomial> gens;
    gens.reserve(a.size() + b.size());
    for (const QPolynomial& p : a) gens.push_back(p.embed_new_main().mul_monomial(t));
    for (const QPolynomial& p : b) {
        const QPolynomial q = p.embed_new_main();
        gens.push_back(q - q.mul_monomial(t));
    }
    std::vector<QPolynomial> out;
    for (const QPolynomial& r : eliminate(gens, 1)) out.push_back(r.drop_variable(0));
    return out;
}

bool contains_all(std::span<const QPolynomial> basis, std::span<const QPolynomial> sub) {
    return std::all_of(sub.begin(), sub.end(), [basis](const QPolynomial& p) { return p.reduce(basis).is_zero(); });
}

std::span<const QPolynomial> smaller_generators(std::span<const QPolynomial> basis, std::span<const QPolynomial> gens) {
    if (gens.empty()) return basis;
    auto degree = [](std::span<const QPolynomial> ps) {
        std::uint64_t d = 0;
        for (const QPolynomial& p : ps) d = std::max(d, p.total_degree().value_or(0));
        return d;
    };
    // At most half the basis' degree: a basis only a little higher lets the
    // modular tests spare most saturations, which generators cannot
    // (bench/groebner/ideal_radical.py, rows planes3^2 and cyclic-4^2).
    // The I + <h^s> start of the primary parts takes the same rule. Halving
    // the basis' degree, not doubling the generators', cannot wrap.
    return degree(gens) <= degree(basis) / 2 && gens.size() <= basis.size() ? gens : basis;
}

namespace {

// Whether f (not constant) divides an element g = f·a of a reduced basis:
// then a lies outside the ideal (its leading monomial properly divides g's,
// which no other leading monomial divides) and f is a zero divisor, which
// no modular test need show.
bool divides_an_element(const QPolynomial& f, std::span<const QPolynomial> basis) {
    const ExponentVector& lf = f.leading_term()->first;
    const ZPolynomial fz = qmpoly_to_primitive_zmpoly(f);
    return std::any_of(basis.begin(), basis.end(), [&](const QPolynomial& g) {
        return zelk_poly::sparse::monomial_divides(lf, g.leading_term()->first) &&
               qmpoly_to_primitive_zmpoly(g).checked_div_exact(fz).has_value();
    });
}

}  // namespace

PositiveDimSplit split_positive_dim(std::span<const QPolynomial> basis, std::span<const QPolynomial> gens) {
    PositiveDimSplit out{independent_split(basis), {basis.begin(), basis.end()},
                         QPolynomial(basis.front().n_vars()).one(), 0, {}};
    const std::span<const QPolynomial> small = smaller_generators(basis, gens);
    // From smaller generators every saturation starts, by h·f for the h so
    // far (I : (h·f)^inf = (I : h^inf) : f^inf), sparing the saturated
    // basis' higher degrees (bench/groebner/ideal_radical.py, row
    // cyclic-4^2). Otherwise the ideal saturated so far is saturated by f.
    const bool from_gens = small.data() != basis.data();
    // A factor that divides no zero of the ideal saturated so far stays a
    // non-zero-divisor after later saturations: leaving it out of h keeps
    // I : h^inf and spares I + <h^s> its degree.
    const bool in_place = out.split.in_place();
    std::vector<QPolynomial> split_basis = basis_in_split_order(in_place ? basis : small, out.split, in_place);
    const std::vector<QPolynomial> factors = leading_coefficient_factors(split_basis, out.split);
    auto saturate_by = [&](const QPolynomial& x) {
        return from_gens ? ideal_saturate(small, out.h * x) : ideal_saturate(out.saturated, x);
    };
    // One factor at a time: a saturation by a product of several costs more
    // than one by each (bench/groebner/ideal_radical.py, row minors*quadric).
    // The modular test below is of the saturated basis: when the smaller
    // generators serve it is dearer, and mostly fails (row cyclic-4^2: three
    // of four factors change, its images wasted).
    // A factor shown a non-zero-divisor modulo I stays one modulo every
    // saturation of I (saturations commute): with threads to spare every
    // factor is tested against I at once, beside the first one's saturation
    // when its test fails. The loop below then skips, or saturates, the same
    // factors as alone, and h is the same (planes squared: five tests beside
    // the saturation).
    const bool ahead = !from_gens && factors.size() > 1 && zelk_poly::pool::thread_count() > 1;
    std::vector<std::uint8_t> shown(factors.size(), 0);
    std::vector<QPolynomial> first;
    if (ahead) {
        zelk_poly::pool::parallel_for_index(factors.size(), [&](std::size_t k) {
            zelk_core::interrupt::poll();
            const QPolynomial& f = factors[k];
            shown[k] = !divides_an_element(f, basis) && saturation_surely_unchanged(basis, f);
            if (k == 0 && !shown[k]) first = saturate_by(f);
        });
    }
    bool moved = false;  // out.saturated is no longer I
    for (std::size_t k = 0; k < factors.size(); ++k) {
        const QPolynomial& f = factors[k];
        if (shown[k]) continue;
        // A factor shown a non-zero-divisor modulo one prime needs no
        // saturation over Q (minors times a quadric: five of six spared);
        // tested against I already when ahead.
        if (!from_gens && (!ahead || moved) && !divides_an_element(f, out.saturated) &&
            saturation_surely_unchanged(out.saturated, f)) {
            continue;
        }
        std::vector<QPolynomial> sat = ahead && k == 0 ? std::move(first) : saturate_by(f);
        if (sat != out.saturated) {
            moved = true;
            out.saturated = std::move(sat);
            out.h = out.h * f;
            // In place, the saturation's reduced basis is its split basis:
            // with no leading coefficient left in Q[U] it is contracted, and
            // no factor after this one changes it (minors2*q: the rest
            // untried on four levels).
            const std::size_t ny = out.split.y.size();
            if (in_place && k + 1 < factors.size() &&
                std::all_of(out.saturated.begin(), out.saturated.end(), [ny](const QPolynomial& g) {
                    return leading_coefficient_in_prefix(g, ny).total_degree().value_or(0) == 0;
                })) {
                break;
            }
        }
    }
    if (out.h.total_degree().value_or(0) == 0) {
        // Nothing changed: the split basis is the saturation's, for the
        // contracted radical and the components to reuse.
        out.split_basis = std::move(split_basis);
        return out;
    }
    // I : h^s = I : h^inf exactly when h^s times the saturation lies in I.
    for (const QPolynomial& g : out.saturated) {
        QPolynomial r = g.reduce(basis);
        std::uint64_t k = 0;
        while (!r.is_zero()) {
            zelk_core::interrupt::poll();
            r = (r * out.h).reduce(basis);
            ++k;
        }
        out.power = std::max(out.power, k);
    }
    return out;
}

std::vector<QPolynomial> contracted_radical(std::span<const QPolynomial> saturated, const IndependentSplit& split,
                                            std::span<const QPolynomial> split_basis) {
    const std::size_t ny = split.y.size();
    const std::size_t n = ny + split.u.size();
    // Square-free generators keep the radical and shrink every basis below.
    const std::vector<QPolynomial> base = square_free_basis(saturated);
    std::vector<QPolynomial> gens = base;
    bool grew = !std::equal(base.begin(), base.end(), saturated.begin(), saturated.end());
    // The last y's order is the split's own: its basis may be at hand.
    const bool have_last = !grew && !split_basis.empty();
    for (std::size_t j = 0; j < ny; ++j) {
        // Y without y, then y, then U: the element of least degree in y over
        // Q[U] is y's minimal polynomial over Q(U), up to a factor in Q[U].
        IndependentSplit around{{}, split.u};
        for (std::size_t k = 0; k < ny; ++k) {
            if (k != j) around.y.push_back(split.y[k]);
        }
        around.y.push_back(split.y[j]);
        const bool at_hand = have_last && j + 1 == ny;
        std::vector<QPolynomial> own;
        if (!at_hand) own = basis_in_split_order(base, around, true);
        const std::span<const QPolynomial> b = at_hand ? split_basis : std::span<const QPolynomial>(own);
        const QPolynomial* mu = least_in(b, ny - 1);
        ZELK_ASSERT(mu != nullptr, "contracted_radical: no minimal polynomial over Q(U)");
        // In y and U alone, y the main variable.
        std::vector<std::size_t> to(n, kNoVariable);
        for (std::size_t k = ny - 1; k < n; ++k) to[k] = k - (ny - 1);
        const ZPolynomial p = qmpoly_to_primitive_zmpoly(relabel(*mu, n - ny + 1, to));
        const ZPolynomial q = square_free_in_main(p);
        if (q.degree_in(0) == p.degree_in(0)) continue;
        std::vector<std::size_t> back(n - ny + 1);
        back[0] = split.y[j];
        for (std::size_t k = 0; k < split.u.size(); ++k) back[k + 1] = split.u[k];
        gens.push_back(relabel(zmpoly_to_qmpoly(q), n, back));
        grew = true;
    }
    if (!grew) return gens;
    return contract(gens, split);
}

ZPolynomial square_free_in_main(const ZPolynomial& p) {
    const auto g = zelk_poly::multivariate_gcd::multivariate_gcd_z(p, zelk_poly::factor::multivariate::derivative_in_var(p, 0));
    ZELK_ASSERT(g.has_value(), "square_free_in_main: gcd failed");
    if (g->degree_in(0) == 0) return p;
    auto q = p.checked_div_exact(*g);
    ZELK_ASSERT(q.has_value(), "square_free_in_main: gcd does not divide");
    return std::move(*q);
}

std::vector<QPolynomial> square_free_generators(std::span<const QPolynomial> basis) {
    std::vector<QPolynomial> out;
    out.reserve(basis.size());
    for (const QPolynomial& q : basis) {
        // g / gcd(g, dg/dx_0, ..., dg/dx_{n-1}) in characteristic 0.
        const ZPolynomial g = qmpoly_to_primitive_zmpoly(q);
        ZPolynomial d = g;
        for (std::size_t v = 0; v < g.n_vars() && d.total_degree().value_or(0) > 0; ++v) {
            if (g.degree_in(v) == 0) continue;
            auto next = zelk_poly::multivariate_gcd::multivariate_gcd_z(
                d, zelk_poly::factor::multivariate::derivative_in_var(g, v));
            ZELK_ASSERT(next.has_value(), "square_free_generators: gcd failed");
            d = std::move(*next);
        }
        const auto part = d.total_degree().value_or(0) > 0 ? g.checked_div_exact(d) : std::optional<ZPolynomial>(g);
        ZELK_ASSERT(part.has_value(), "square_free_generators: gcd does not divide");
        out.push_back(zmpoly_to_qmpoly(*part));
    }
    return out;
}

std::vector<QPolynomial> square_free_basis(std::span<const QPolynomial> basis) {
    std::vector<QPolynomial> parts = square_free_generators(basis);
    // A part with the leading monomial of its polynomial is that polynomial
    // up to a constant: the basis stands as it is.
    bool same = true;
    for (std::size_t k = 0; k < parts.size() && same; ++k) {
        same = parts[k].leading_term()->first == basis[k].leading_term()->first;
    }
    if (same) return {basis.begin(), basis.end()};
    return groebner_basis(parts).polys;
}

namespace {

// Whether every generator of r has a power up to the fourth in the ideal of
// basis: r then lies in its radical. A no proves nothing.
bool inside_radical_by_powers(std::span<const QPolynomial> r, std::span<const QPolynomial> basis) {
    return std::all_of(r.begin(), r.end(), [basis](const QPolynomial& g) {
        QPolynomial p = g.reduce(basis);
        for (int k = 1; !p.is_zero(); ++k) {
            if (k == 4) return false;
            zelk_core::interrupt::poll();
            p = (p * g).reduce(basis);
        }
        return true;
    });
}

}  // namespace

namespace {

// The gcd over Z of the polynomials, primitive; constant when they share no
// factor.
ZPolynomial common_factor(std::span<const QPolynomial> polys) {
    ZPolynomial g = qmpoly_to_primitive_zmpoly(polys.front());
    for (std::size_t k = 1; k < polys.size() && g.total_degree().value_or(0) > 0; ++k) {
        if (zelk_poly::multivariate_gcd::surely_coprime(g, qmpoly_to_primitive_zmpoly(polys[k]))) {
            return g.one();
        }
        auto next = zelk_poly::multivariate_gcd::multivariate_gcd_z(g, qmpoly_to_primitive_zmpoly(polys[k]));
        ZELK_ASSERT(next.has_value(), "common_factor: gcd failed");
        g = std::move(*next);
    }
    return g;
}

}  // namespace

std::optional<std::vector<QPolynomial>> radical_by_common_factor(std::span<const QPolynomial> gens) {
    if (gens.size() < 2) return std::nullopt;
    const ZPolynomial c = common_factor(gens);
    if (c.total_degree().value_or(0) == 0) return std::nullopt;
    const std::vector<QPolynomial> hyper = square_free_generators(std::vector{zmpoly_to_qmpoly(c)});
    std::vector<QPolynomial> j;
    for (const QPolynomial& g : gens) {
        const auto q = qmpoly_to_primitive_zmpoly(g).checked_div_exact(c);
        ZELK_ASSERT(q.has_value(), "radical_by_common_factor: common factor does not divide");
        j.push_back(zmpoly_to_qmpoly(*q));
    }
    const std::vector<QPolynomial> rj = ideal_radical(j);
    if (is_unit_basis(rj)) return groebner_basis(hyper).polys;
    // <c> ∩ K = c·(K : c), and K : c = K for c regular modulo K:
    // then c times K's basis is a basis, only to be reduced (cheaper than
    // the intersection; bench/groebner/ideal_radical.py, row
    // minors*quadric); minimal already, its
    // leading monomials LM(c)·LM(k) for K's reduced basis.
    if (saturation_surely_unchanged(rj, hyper.front())) {
        zelk_poly::groebner::GroebnerBasis<zelk_poly::sparse::RationalDomain, zelk_poly::sparse::Lex> g;
        for (const QPolynomial& k : rj) g.polys.push_back(hyper.front() * k);
        return zelk_poly::groebner::auto_reduce(std::move(g)).polys;
    }
    return ideal_intersect(hyper, rj);
}

std::vector<QPolynomial> radical_pos_dim(std::span<const QPolynomial> given) {
    zelk_core::interrupt::poll();
    // The square-free parts of the generators lie in √I and generate an ideal
    // containing I: the same radical from smaller polynomials.
    std::vector<QPolynomial> basis = square_free_basis(given);
    if (is_unit_basis(basis)) return basis;
    if (is_zero_dimensional(basis)) return radical_zero_dim(basis);
    // √I = √(I : h^inf) ∩ √(I + <h>), the second with fewer points off h = 0,
    // and so on down: the radicals met so far meet in `meet`.
    std::vector<QPolynomial> meet;
    // Points of I + <h> all on those met before add nothing.
    auto meet_with = [&meet](std::span<const QPolynomial> r) {
        if (!contains_all(r, meet)) meet = ideal_intersect(meet, r);
    };
    for (bool first = true;; first = false) {
        const PositiveDimSplit s = split_positive_dim(basis);
        std::vector<QPolynomial> r = contracted_radical(s.saturated, s.split, s.split_basis);
        if (first) {
            meet = std::move(r);
        } else {
            meet_with(r);
        }
        if (s.h.total_degree().value_or(0) == 0) return meet;
        std::vector<QPolynomial> rest(basis.begin(), basis.end());
        rest.push_back(s.h);
        rest = groebner_basis(rest).polys;
        if (is_unit_basis(rest)) return meet;
        // The radicals met so far inside √(I + <h>): nothing below adds a
        // point (minors2*q: its two costliest levels left out).
        if (inside_radical_by_powers(meet, rest)) return meet;
        if (is_zero_dimensional(rest)) {
            meet_with(radical_zero_dim(rest));
            return meet;
        }
        zelk_core::interrupt::poll();
        basis = square_free_basis(rest);
        if (is_unit_basis(basis)) return meet;
        if (is_zero_dimensional(basis)) {
            meet_with(radical_zero_dim(basis));
            return meet;
        }
    }
}

}  // namespace zelk_poly::ideal
