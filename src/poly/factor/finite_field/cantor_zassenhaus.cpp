// Cantor-Zassenhaus: the distinct-degree stage (degree by degree, or by
// baby and giant steps) and equal-degree splitting, one kernel over word
// residue vectors and over the polynomial type for primes beyond words.
#include "poly/factor/finite_field.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <functional>
#include <optional>
#include <span>
#include <type_traits>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "poly/factor/finite_field/internal.hpp"
#include "poly/core/word_poly.hpp"

namespace zelk_poly::factor::finite_field::detail {

namespace {

// The passes of equal-degree splitting over the pieces of a monic f, a
// product of irreducibles of degree d. splitter(g) prepares one piece of
// degree n and returns a try(seed) that gives (h, rest), monic with g = h rest,
// for a candidate that splits g. The seeds, (pass << 16) + 256 piece + k, fix
// the order of the factors. deg(x) is the degree of a piece (-1 for zero).
// needed(pieces), when given, is how many leading pieces matter: the seeds of
// a piece depend only on the pieces before it, so the ones past that count
// stay whole and the passes end once the leading ones are all factors.
template <class P, class Degree, class Splitter>
std::vector<P> equal_degree_passes(P f, std::uint64_t d, Degree deg, Splitter&& splitter,
                                   const std::function<std::size_t(const std::vector<P>&)>& needed = {}) {
    auto finished = [&](const P& g) { return deg(g) < 1 || static_cast<std::uint64_t>(deg(g)) == d; };
    std::vector<P> pieces{std::move(f)};
    for (std::uint64_t j = 0;; ++j) {
        const std::size_t lead = needed ? needed(pieces) : pieces.size();
        if (needed && std::all_of(pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(lead), finished)) {
            return pieces;
        }
        std::vector<P> next;
        bool split = false;
        for (std::size_t z = 0; z < pieces.size(); ++z) {
            const P& g = pieces[z];
            if (z >= lead || finished(g) || static_cast<std::uint64_t>(deg(g)) < 2 * d) {
                next.push_back(g);
                continue;
            }
            auto attempt = splitter(g, static_cast<std::size_t>(deg(g)));
            bool done = false;
            for (std::uint64_t k = 0; k < 256 && !done; ++k) {
                zelk_core::interrupt::poll();
                if (auto parts = attempt((j << 16) + 256 * static_cast<std::uint64_t>(z) + k)) {
                    next.push_back(std::move(parts->first));
                    next.push_back(std::move(parts->second));
                    split = true;
                    done = true;
                }
            }
            if (!done) next.push_back(g);
        }
        pieces = std::move(next);
        if (std::all_of(pieces.begin(), pieces.end(), finished)) break;
        if (j + 1 >= 65 && !split) break;
    }
    std::vector<P> out;
    for (P& g : pieces) {
        // A piece that every candidate left whole is a product of several
        // factors of degree d only when f broke its precondition.
        ZELK_ASSERT(deg(g) < 1 || static_cast<std::uint64_t>(deg(g)) == d, "equal-degree factorisation did not split");
        if (deg(g) >= 1) out.push_back(std::move(g));
    }
    return out;
}

// ---------------------------------------------------------------------------
// The Cantor-Zassenhaus kernel, written once over a representation Ops of
// polynomials: WordOps (residue vectors over the word field, the fast
// kernels of poly/core/word_poly) for every prime below 2^63, PolyOps (the
// polynomial type) for larger primes. Ops gives P (the polynomial), prime(),
// x(), degree(a), modulus(m) (with reduce, mul, pow and degree), whether and
// how to compose modulo it (can_compose(n), composition(modulus, h, uses),
// narrowed(modulus, wider, h, uses) for the same h modulo a factor of the
// wider composition's modulus),
// add, sub, the monic gcd, quotient(g, d) for a monic d dividing g, monic(a)
// and candidate(n, seed).

// Modular products a composition saves over powering, in the cost model of
// compose_pays: a p-th power is about 1.5 log2 p products modulo a degree-n
// polynomial; `uses` compositions with one fixed polynomial cost about
// 2 sqrt(n uses) products for the table and the Horner steps, plus one
// quadratic pass each, which bench/poly/word_poly puts near n / 256 products for
// p below 2^16 and n / 800 above (the products are cheaper for small p).
bool compose_pays(std::size_t n, std::uint64_t p_bits, std::size_t uses) {
    const double powering = 1.5 * static_cast<double>(p_bits) * static_cast<double>(uses);
    const double pass = static_cast<double>(n) / (p_bits <= 16 ? 256.0 : 800.0);
    const double composing =
        2.0 * std::sqrt(static_cast<double>(n) * static_cast<double>(uses)) + pass * static_cast<double>(uses);
    return composing < powering;
}

template <class Ops>
using PolyOf = typename Ops::P;

// The factors of f, a product of distinct monic irreducibles of degree d.
// Candidates are the seeded ones of equal_degree_passes; each is raised to
// (p^d - 1) / 2 (for p = 2 its trace a + a^2 + ... + a^(2^(d-1)) is taken),
// through the norm a a^p ... a^(p^(d-1)) by compositions with x^p when they pay.
template <class Ops>
std::vector<PolyOf<Ops>> equal_degree(const PolyOf<Ops>& f, std::uint64_t d, const Ops& ops,
                                      const std::function<std::size_t(const std::vector<PolyOf<Ops>>&)>& needed = {}) {
    using P = PolyOf<Ops>;
    const auto n0 = static_cast<std::uint64_t>(std::max<std::ptrdiff_t>(ops.degree(f), 0));
    if (ops.degree(f) < 1 || d == 0 || n0 == d) return {ops.monic(f)};
    const Integer p = ops.prime();
    const bool trace = p == Integer(2);
    Integer e, half;
    if (!trace) {
        ZELK_ASSERT(d <= n0, "piece degree covers d");
        e = p.pow_u32(static_cast<std::uint32_t>(d)) - Integer(1);
        e >>= 1;
        half = (p - Integer(1)).fdiv_2exp(1);
    }
    auto splitter = [&](const P& g, std::size_t n) {
        auto r = std::make_unique<typename Ops::Modulus>(ops.modulus(g));
        std::unique_ptr<typename Ops::Composition> power_p;
        if (!trace && d >= 2 && ops.can_compose(n) && compose_pays(n, p.bits(), d - 1)) {
            power_p = std::make_unique<typename Ops::Composition>(ops.composition(*r, r->pow(ops.x(), p), d - 1));
        }
        return [&, n, r = std::shared_ptr<typename Ops::Modulus>(std::move(r)),
                power_p = std::shared_ptr<typename Ops::Composition>(std::move(power_p))](
                   std::uint64_t seed) -> std::optional<std::pair<P, P>> {
            P a = ops.candidate(n, seed);
            if (ops.degree(a) < 1) return std::nullopt;
            P t = ops.one();
            if (trace) {
                t = a;
                P s = a;
                for (std::uint64_t i = 1; i < d; ++i) {
                    s = r->mul(s, s);
                    t = ops.add(t, s);
                }
            } else if (power_p) {
                P s = a, norm = a;
                for (std::uint64_t i = 1; i < d; ++i) {
                    s = (*power_p)(s);
                    norm = r->mul(norm, s);
                }
                t = ops.sub(r->pow(norm, half), ops.one());
            } else {
                t = ops.sub(r->pow(a, e), ops.one());
            }
            P h = ops.gcd(g, std::move(t));
            if (ops.degree(h) < 1 || static_cast<std::size_t>(ops.degree(h)) >= n) return std::nullopt;
            P rest = ops.quotient(g, h);
            return std::make_pair(std::move(h), std::move(rest));
        };
    };
    return equal_degree_passes(ops.monic(f), d, [&](const P& g) { return ops.degree(g); }, splitter, needed);
}

// Up to this degree the distinct-degree stage goes degree by degree; from
// it on, by baby and giant steps.
constexpr std::size_t kBabyGiantDegree = 64;

// The distinct-degree stage, degree by degree: (product of the irreducible
// factors of degree i, i) by increasing i, the last piece the irreducible
// rest, for a monic square-free g. h = x^(p^i) is kept modulo a multiple m of
// g (g's own degree from the start), and m follows g down when g has shrunk
// to three quarters of it.
template <class Ops>
std::vector<std::pair<PolyOf<Ops>, std::uint64_t>> distinct_degree_steps(PolyOf<Ops> g, const Ops& ops) {
    using P = PolyOf<Ops>;
    const Integer p = ops.prime();
    std::vector<std::pair<P, std::uint64_t>> pieces;
    P h = ops.x();
    std::unique_ptr<typename Ops::Modulus> r;
    std::unique_ptr<typename Ops::Composition> power_p;
    for (std::uint64_t i = 1;; ++i) {
        zelk_core::interrupt::poll();
        const std::ptrdiff_t n = ops.degree(g);
        if (static_cast<std::uint64_t>(n) < 2 * i) {
            if (n >= 1) pieces.emplace_back(std::move(g), static_cast<std::uint64_t>(n));
            break;
        }
        if (!r) {
            r = std::make_unique<typename Ops::Modulus>(ops.modulus(g));
            h = r->reduce(h);
            const std::size_t uses = static_cast<std::size_t>(n) / 2;
            if (ops.can_compose(r->degree()) && compose_pays(r->degree(), p.bits(), uses)) {
                power_p = std::make_unique<typename Ops::Composition>(
                    ops.composition(*r, r->pow(ops.x(), p), uses));
            }
        }
        h = power_p ? (*power_p)(h) : r->pow(h, p);
        P d = ops.gcd(g, ops.sub(h, ops.x()));
        if (ops.degree(d) >= 1) {
            g = ops.quotient(g, d);
            pieces.emplace_back(std::move(d), i);
            if (4 * static_cast<std::size_t>(ops.degree(g)) <= 3 * r->degree()) {
                power_p.reset();
                r.reset();
            }
        }
    }
    return pieces;
}

// The same pieces with one gcd per interval of l degrees (Kaltofen and
// Shoup): baby steps b_i = x^(p^i), i <= l, giant steps H_j = x^(p^(l j))
// (compositions with b_l), and gcd(g, prod_i (H_j - b_i)) collects the
// factors of degree in (l (j - 1), l j], since a factor of degree e divides
// H_j - b_i exactly when e divides l j - i. Inside an interval the degrees
// come out increasing, each once the smaller ones are divided out. Every
// step is taken modulo a multiple m of g, which follows g down as in
// distinct_degree_steps.
template <class Ops>
std::vector<std::pair<PolyOf<Ops>, std::uint64_t>> distinct_degree_intervals(PolyOf<Ops> g, const Ops& ops) {
    using P = PolyOf<Ops>;
    const Integer p = ops.prime();
    const auto n = static_cast<std::size_t>(ops.degree(g));
    std::size_t l = 1;
    while (2 * l * l < n) ++l;
    auto r = std::make_unique<typename Ops::Modulus>(ops.modulus(g));
    std::vector<P> baby{r->reduce(ops.x()), r->pow(ops.x(), p)};
    {
        std::unique_ptr<typename Ops::Composition> power_p;
        if (ops.can_compose(n) && compose_pays(n, p.bits(), l - 1)) {
            power_p = std::make_unique<typename Ops::Composition>(ops.composition(*r, baby[1], l - 1));
        }
        while (baby.size() <= l) {
            zelk_core::interrupt::poll();
            baby.push_back(power_p ? (*power_p)(baby.back()) : r->pow(baby.back(), p));
        }
    }
    const Integer p_l = p.pow_u32(static_cast<std::uint32_t>(l));
    std::unique_ptr<typename Ops::Composition> giant;
    // When m follows g down, the table of the wider modulus is reduced
    // rather than built again (bench/factor/factor_finite_field.py, rows
    // GF(101) deg 500-2000).
    auto make_giant = [&] {
        const std::size_t m = r->degree(), uses = m / (2 * l) + 1;
        std::unique_ptr<typename Ops::Composition> wider = std::move(giant);
        if (!ops.can_compose(m) || !compose_pays(m, p_l.bits(), uses)) return;
        giant = std::make_unique<typename Ops::Composition>(wider ? ops.narrowed(*r, *wider, baby[l], uses)
                                                                  : ops.composition(*r, baby[l], uses));
    };
    make_giant();
    P big_h = baby[l];
    std::vector<std::pair<P, std::uint64_t>> pieces;
    for (std::uint64_t j = 1;; ++j) {
        zelk_core::interrupt::poll();
        const std::uint64_t low = l * (j - 1) + 1;
        if (static_cast<std::uint64_t>(ops.degree(g)) < 2 * low) {
            if (ops.degree(g) >= 1) pieces.emplace_back(std::move(g), static_cast<std::uint64_t>(ops.degree(g)));
            break;
        }
        if (j > 1) big_h = giant ? (*giant)(big_h) : r->pow(big_h, p_l);
        P product = ops.one();
        for (std::size_t i = 0; i < l; ++i) {
            zelk_core::interrupt::poll();
            product = r->mul(product, ops.sub(big_h, baby[i]));
        }
        P c = ops.gcd(g, std::move(product));
        if (ops.degree(c) < 1) continue;
        for (std::size_t i = l; i-- > 0 && ops.degree(c) >= 1;) {
            P t = ops.gcd(c, ops.sub(big_h, baby[i]));
            if (ops.degree(t) < 1) continue;
            c = ops.quotient(c, t);
            g = ops.quotient(g, t);
            pieces.emplace_back(std::move(t), l * j - i);
        }
        if (ops.degree(g) >= 1 && 4 * static_cast<std::size_t>(ops.degree(g)) <= 3 * r->degree()) {
            auto wider = std::move(r);  // outlives the narrowing of its composition
            r = std::make_unique<typename Ops::Modulus>(ops.modulus(g));
            for (P& b : baby) b = r->reduce(std::move(b));
            big_h = r->reduce(std::move(big_h));
            make_giant();
        }
    }
    return pieces;
}

// Monic irreducible factors of a square-free f: the distinct-degree pieces
// by increasing degree, each split by equal_degree.
template <class Ops>
std::vector<PolyOf<Ops>> cz_kernel(const PolyOf<Ops>& f, const Ops& ops) {
    std::vector<PolyOf<Ops>> out;
    if (ops.degree(f) < 1) return out;
    PolyOf<Ops> g = ops.monic(f);
    auto pieces = static_cast<std::size_t>(ops.degree(g)) >= kBabyGiantDegree
                      ? distinct_degree_intervals(std::move(g), ops)
                      : distinct_degree_steps(std::move(g), ops);
    for (const auto& [q, d] : pieces) {
        for (auto& u : equal_degree(q, d, ops)) out.push_back(std::move(u));
    }
    return out;
}

// Residue vectors over the word field.
struct WordOps {
    using P = word_poly::Words;
    using Modulus = word_poly::Modulus;
    using Composition = word_poly::Composition;
    const WordField& field;

    Integer prime() const { return Integer(field.modulus()); }
    static P x() { return P{0, 1}; }
    static P one() { return P{1}; }
    static std::ptrdiff_t degree(const P& a) { return word_poly::degree(a); }
    Modulus modulus(const P& m) const { return Modulus(m, field); }
    static bool can_compose(std::size_t) { return true; }
    static Composition composition(const Modulus& m, const P& h, std::size_t uses) { return Composition(m, h, uses); }
    static Composition narrowed(const Modulus& m, const Composition& wider, const P&, std::size_t uses) {
        return Composition(m, wider, uses);
    }
    P add(P a, const P& b) const {
        if (a.size() < b.size()) a.resize(b.size(), 0);
        for (std::size_t i = 0; i < b.size(); ++i) a[i] = field.add(a[i], b[i]);
        word_poly::trim(a);
        return a;
    }
    P sub(P a, const P& b) const {
        if (a.size() < b.size()) a.resize(b.size(), 0);
        for (std::size_t i = 0; i < b.size(); ++i) a[i] = field.sub(a[i], b[i]);
        word_poly::trim(a);
        return a;
    }
    P gcd(P a, P b) const { return word_poly::gcd(std::move(a), std::move(b), field); }
    P quotient(const P& g, const P& d) const { return word_poly::div_rem(g, d, field).first; }
    P monic(P a) const {
        if (!a.empty() && a.back() != 1) {
            const std::uint64_t inv = *field.inv(a.back());
            for (std::uint64_t& c : a) c = field.mul(c, inv);
        }
        return a;
    }
    P candidate(std::size_t n, std::uint64_t seed) const { return detail::candidate(field, n, seed).coeffs; }
};

// The polynomial type over a prime beyond words: compositions by the table
// of Composition while it fits kTableDegreeLimit.
struct PolyOps {
    using P = GFPoly;
    struct Modulus : Reducer<FiniteField> {
        using Reducer<FiniteField>::Reducer;
        P pow(const P& a, const Integer& e) const { return e.is_zero() ? a.one() : pow_mod_bits(*this, a, e); }
    };
    struct Composition : detail::Composition<FiniteField> {
        using detail::Composition<FiniteField>::Composition;
    };
    const FiniteField& field;

    Integer prime() const { return field.modulus(); }
    P x() const { return x_of(field); }
    P one() const { return P::one(field); }
    static std::ptrdiff_t degree(const P& a) { return a.degree(); }
    static Modulus modulus(const P& m) { return Modulus(m); }
    static bool can_compose(std::size_t n) { return n <= kTableDegreeLimit; }
    static Composition composition(const Modulus& m, const P& h, std::size_t) { return Composition(m, h); }
    static Composition narrowed(const Modulus& m, const Composition&, const P& h, std::size_t) {
        return Composition(m, h);
    }
    static P add(const P& a, const P& b) { return a.add(b); }
    static P sub(const P& a, const P& b) { return a.sub(b); }
    static P gcd(const P& a, const P& b) { return monic_gcd(a, b); }
    static P quotient(const P& g, const P& d) { return detail::quotient(g, d); }
    static P monic(const P& a) { return finite_field::monic(a); }
    P candidate(std::size_t n, std::uint64_t seed) const { return detail::candidate(field, n, seed); }
};

}  // namespace

std::vector<WPoly> cz(const WPoly& f) {
    std::vector<WPoly> out;
    for (auto& u : cz_kernel(f.coeffs, WordOps{f.domain})) out.push_back(WPoly::from_coeffs(std::move(u), f.domain));
    return out;
}
std::vector<GFPoly> cz(const GFPoly& f) {
    if (const WordField* w = f.domain.word_field()) return from_words(cz(to_words(f, *w)), f.domain);
    return cz_kernel(f, PolyOps{f.domain});
}

std::vector<WPoly> edf(const WPoly& f, std::uint64_t d) {
    std::vector<WPoly> out;
    for (auto& u : equal_degree(f.coeffs, d, WordOps{f.domain})) {
        out.push_back(WPoly::from_coeffs(std::move(u), f.domain));
    }
    return out;
}
std::vector<word_poly::Words> edf_prefix(const WPoly& f, std::uint64_t d,
                                        const std::function<std::size_t(const std::vector<word_poly::Words>&)>& needed) {
    return equal_degree(f.coeffs, d, WordOps{f.domain}, needed);
}
std::vector<GFPoly> edf(const GFPoly& f, std::uint64_t d) {
    if (const WordField* w = f.domain.word_field()) return from_words(edf(to_words(f, *w), d), f.domain);
    return equal_degree(f, d, PolyOps{f.domain});
}

std::vector<std::pair<WPoly, std::uint64_t>> distinct_degree_pieces(const WPoly& f, bool intervals) {
    const WordOps ops{f.domain};
    auto pieces = intervals ? distinct_degree_intervals(ops.monic(f.coeffs), ops)
                            : distinct_degree_steps(ops.monic(f.coeffs), ops);
    std::vector<std::pair<WPoly, std::uint64_t>> out;
    for (auto& [q, d] : pieces) out.emplace_back(WPoly::from_coeffs(std::move(q), f.domain), d);
    return out;
}
std::vector<std::pair<WPoly, std::uint64_t>> cantor_zassenhaus_pieces(const WPoly& f) {
    return distinct_degree_pieces(f, f.degree() >= static_cast<std::ptrdiff_t>(kBabyGiantDegree));
}

}  // namespace zelk_poly::factor::finite_field::detail

namespace zelk_poly::factor::finite_field {

std::vector<GFPoly> cantor_zassenhaus(const GFPoly& f) { return detail::cz(f); }
std::vector<WPoly> cantor_zassenhaus(const WPoly& f) { return detail::cz(f); }

std::vector<GFPoly> equal_degree_factorization(const GFPoly& f, std::uint64_t d) { return detail::edf(f, d); }
std::vector<WPoly> equal_degree_factorization(const WPoly& f, std::uint64_t d) { return detail::edf(f, d); }

}  // namespace zelk_poly::factor::finite_field
