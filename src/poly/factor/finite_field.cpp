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
#include "poly/gcd.hpp"
#include "poly/matrix.hpp"
#include "poly/matrix_modular.hpp"
#include "poly/word_poly.hpp"

namespace zelk_poly::factor::finite_field {

namespace {

using zelk_poly::matrix::Matrix;

// Remainders modulo one fixed polynomial. From this degree on they take two
// products with the precomputed inverse of the reversed modulus (Barrett)
// instead of the quadratic division.
constexpr std::size_t kBarrettDegree = 48;
// Tables of n x n residues stay below this degree (32 MiB of words); above,
// p-th powers are taken by squarings.
constexpr std::size_t kTableDegreeLimit = 2048;

Integer prime_of(const FiniteField& f) { return f.modulus(); }
Integer prime_of(const WordField& f) { return Integer(f.modulus()); }
std::optional<std::uint64_t> prime_u64(const FiniteField& f) { return f.modulus().to_u64(); }
std::optional<std::uint64_t> prime_u64(const WordField& f) { return f.modulus(); }

template <class D>
using Poly = DenseUnivariatePolynomial<D>;

template <class D>
Poly<D> remainder(const Poly<D>& a, const Poly<D>& m) {
    auto qr = a.div_rem(m);
    ZELK_ASSERT(qr.has_value(), "division by a nonzero polynomial");
    return std::move(qr->second);
}

// a / m for an m that divides a.
template <class D>
Poly<D> quotient(const Poly<D>& a, const Poly<D>& m) {
    auto qr = a.div_rem(m);
    ZELK_ASSERT(qr.has_value(), "division by a nonzero polynomial");
    return std::move(qr->first);
}

template <class D>
Poly<D> monic_gcd(const Poly<D>& a, const Poly<D>& b) {
    return monic(a.gcd(b));
}

template <class D>
Poly<D> slice(const Poly<D>& a, std::size_t from, std::size_t to) {
    to = std::min(to, a.len());
    from = std::min(from, to);
    return Poly<D>::from_coeffs(typename Poly<D>::Coeffs(a.coeffs.begin() + from, a.coeffs.begin() + to), a.domain);
}

// 1 / h mod x^n by Newton's iteration, for h(0) = 1.
template <class D>
Poly<D> series_inverse(const Poly<D>& h, std::size_t n) {
    Poly<D> g = h.one();
    std::size_t have = 1;
    while (have < n) {
        zelk_core::interrupt::poll();
        const std::size_t next = std::min(2 * have, n);
        // g <- g - g (h g - 1), where h g - 1 vanishes below x^have.
        Poly<D> e = slice(slice(h, 0, next).mul(g), have, next);
        Poly<D> c = slice(g.mul(e), 0, next - have);
        typename Poly<D>::Coeffs out = g.coeffs;
        out.resize(next, h.domain.zero());
        for (std::size_t i = 0; i < c.len(); ++i) out[have + i] = h.domain.sub(out[have + i], c.coeffs[i]);
        g = Poly<D>::from_coeffs(std::move(out), h.domain);
        have = next;
    }
    return g;
}

// Reduction modulo a fixed nonzero m (made monic; the remainders are those of m).
template <class D>
class Reducer {
public:
    explicit Reducer(const Poly<D>& m) : m_(monic(m)), n_(m_.len() - 1) {
        ZELK_ASSERT(!m_.is_zero(), "reduction modulo a nonzero polynomial");
        if (n_ >= kBarrettDegree) inv_ = series_inverse(zelk_poly::transform::reverse(m_), n_ - 1);
    }
    const Poly<D>& modulus() const { return m_; }
    std::size_t degree() const { return n_; }

    Poly<D> reduce(const Poly<D>& a) const {
        if (a.len() <= n_) return a;
        const std::size_t k = a.len() - n_;  // length of the quotient
        if (!inv_ || k >= n_) return remainder(a, m_);
        // The top k coefficients of a, reversed, times 1 / rev(m) give the reversed quotient.
        typename Poly<D>::Coeffs top(a.coeffs.rbegin(), a.coeffs.rbegin() + static_cast<std::ptrdiff_t>(k));
        Poly<D> qrev = slice(Poly<D>::from_coeffs(std::move(top), a.domain).mul(slice(*inv_, 0, k)), 0, k);
        typename Poly<D>::Coeffs qc(k, a.domain.zero());
        for (std::size_t i = 0; i < qrev.len(); ++i) qc[k - 1 - i] = qrev.coeffs[i];
        Poly<D> qm = Poly<D>::from_coeffs(std::move(qc), a.domain).mul(m_);
        typename Poly<D>::Coeffs r(a.coeffs.begin(), a.coeffs.begin() + static_cast<std::ptrdiff_t>(n_));
        for (std::size_t i = 0; i < n_ && i < qm.len(); ++i) r[i] = a.domain.sub(r[i], qm.coeffs[i]);
        return Poly<D>::from_coeffs(std::move(r), a.domain);
    }
    Poly<D> mul(const Poly<D>& a, const Poly<D>& b) const { return reduce(a.mul(b)); }

private:
    Poly<D> m_;
    std::size_t n_;
    std::optional<Poly<D>> inv_;
};

template <class D>
Poly<D> x_of(const D& field) {
    return Poly<D>::from_coeffs({field.zero(), field.one()}, field);
}

// base^e modulo the reducer's polynomial, e given by its bits (e >= 1),
// left to right; a base equal to x multiplies in as a shift.
template <class D>
Poly<D> pow_mod_bits(const Reducer<D>& r, const Poly<D>& b, const Integer& e) {
    Poly<D> base = r.reduce(b);
    const bool is_x = base == x_of(b.domain);
    std::vector<std::uint64_t> limbs;
    e.limbs_into(limbs);
    Poly<D> result = base;
    for (std::uint64_t bit = e.bits() - 1; bit-- > 0;) {
        zelk_core::interrupt::poll();
        result = r.mul(result, result);
        if ((limbs[bit / 64] >> (bit % 64)) & 1) {
            if (is_x) {
                result.coeffs.insert(result.coeffs.begin(), b.domain.zero());
                result = r.reduce(result);
            } else {
                result = r.mul(result, base);
            }
        }
    }
    return result;
}

template <class D>
Poly<D> pow_mod(const Poly<D>& b, const Integer& e, const Poly<D>& m) {
    if (m.is_zero()) return b;
    if (e.is_zero()) return b.one();
    return pow_mod_bits(Reducer<D>(m), b, e);
}

// Composition with a fixed q modulo a fixed m of degree n: h(q) mod m as
// h's coefficients against the table of q^i mod m, i < n, one quadratic pass.
// With q = x^p mod m it raises to the p-th power (over GF(p) h^p is h taken
// at x^p), and the table holds the rows of Berlekamp's Q.
template <class D>
class Composition {
public:
    Composition(const Reducer<D>& r, const Poly<D>& q) : n_(r.degree()), table_(n_ * n_, q.domain.zero()) {
        Poly<D> row = q.one();
        for (std::size_t i = 0; i < n_; ++i) {
            zelk_core::interrupt::poll();
            if (i == 1) row = r.reduce(q);
            else if (i > 1) row = r.mul(row, q);
            for (std::size_t k = 0; k < row.len(); ++k) table_[k * n_ + i] = row.coeffs[k];
        }
    }
    // Entry (k, i): coefficient k of q^i mod m.
    std::vector<typename D::Element>& table() { return table_; }

    // h(q) mod m for h of degree below n.
    Poly<D> operator()(const Poly<D>& h) const {
        const D& field = h.domain;
        typename Poly<D>::Coeffs out(n_, field.zero());
        const std::span<const typename D::Element> hc(h.coeffs);
        for (std::size_t k = 0; k < n_; ++k) {
            out[k] = field.dot(std::span<const typename D::Element>(table_.data() + k * n_, hc.size()), hc);
        }
        return Poly<D>::from_coeffs(std::move(out), field);
    }

private:
    std::size_t n_;
    std::vector<typename D::Element> table_;
};

// The p-th power map modulo the reducer's polynomial.
template <class D>
Composition<D> frobenius(const Reducer<D>& r) {
    const D& field = r.modulus().domain;
    return Composition<D>(r, pow_mod_bits(r, x_of(field), prime_of(field)));
}

template <class D>
Poly<D> candidate(const D& field, std::size_t n, std::uint64_t seed) {
    const std::optional<std::uint64_t> p = prime_u64(field);
    ZELK_ASSERT(p.has_value(), "EDF candidate generation requires a prime fitting in u64");
    typename Poly<D>::Coeffs c;
    c.reserve(n);
    std::uint64_t state = seed + 0x9E3779B97F4A7C15ULL;
    if (state == 0) state = 1;
    for (std::size_t i = 0; i < n; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        c.push_back(field.cast_u64(state % *p));
    }
    return Poly<D>::from_coeffs(std::move(c), field);
}

// The passes of equal-degree splitting over the pieces of a monic f, a
// product of irreducibles of degree d. splitter(g) prepares one piece of
// degree n and returns a try(seed) that gives (h, rest), monic with g = h rest,
// for a candidate that splits g. The seeds, (pass << 16) + 256 piece + k, fix
// the order of the factors. deg(x) is the degree of a piece (-1 for zero).
template <class P, class Degree, class Splitter>
std::vector<P> equal_degree_passes(P f, std::uint64_t d, Degree deg, Splitter&& splitter) {
    auto finished = [&](const P& g) { return deg(g) < 1 || static_cast<std::uint64_t>(deg(g)) == d; };
    std::vector<P> pieces{std::move(f)};
    for (std::uint64_t j = 0;; ++j) {
        std::vector<P> next;
        bool split = false;
        for (std::size_t z = 0; z < pieces.size(); ++z) {
            const P& g = pieces[z];
            if (finished(g) || static_cast<std::uint64_t>(deg(g)) < 2 * d) {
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

WPoly to_words(const GFPoly& a, const WordField& w) {
    WPoly r(w);
    r.coeffs.reserve(a.len());
    for (const auto& c : a.coeffs) r.coeffs.push_back(*c.value.to_u64());
    return r;
}

GFPoly from_words(const WPoly& a, const FiniteField& f) {
    GFPoly r(f);
    r.coeffs.reserve(a.len());
    for (std::uint64_t c : a.coeffs) r.coeffs.emplace_back(Integer(c));
    return r;
}

std::vector<GFPoly> from_words(const std::vector<WPoly>& v, const FiniteField& f) {
    std::vector<GFPoly> out;
    out.reserve(v.size());
    for (const WPoly& a : v) out.push_back(from_words(a, f));
    return out;
}

FactorList<GFPoly> from_words(const FactorList<WPoly>& v, const FiniteField& f) {
    FactorList<GFPoly> out;
    out.reserve(v.size());
    for (const auto& [a, m] : v) out.emplace_back(from_words(a, f), m);
    return out;
}

// ---------------------------------------------------------------------------
// The Cantor-Zassenhaus kernel, written once over a representation Ops of
// polynomials: WordOps (residue vectors over the word field, the fast
// kernels of poly/word_poly) for every prime below 2^63, PolyOps (the
// polynomial type) for larger primes. Ops gives P (the polynomial), prime(),
// x(), degree(a), modulus(m) (with reduce, mul, pow and degree), whether and
// how to compose modulo it (can_compose(n), composition(modulus, h, uses)),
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
std::vector<PolyOf<Ops>> equal_degree(const PolyOf<Ops>& f, std::uint64_t d, const Ops& ops) {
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
    return equal_degree_passes(ops.monic(f), d, [&](const P& g) { return ops.degree(g); }, splitter);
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
    auto make_giant = [&] {
        giant.reset();
        const std::size_t m = r->degree(), uses = m / (2 * l) + 1;
        if (ops.can_compose(m) && compose_pays(m, p_l.bits(), uses)) {
            giant = std::make_unique<typename Ops::Composition>(ops.composition(*r, baby[l], uses));
        }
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
            giant.reset();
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
    P candidate(std::size_t n, std::uint64_t seed) const { return finite_field::candidate(field, n, seed).coeffs; }
};

// The polynomial type over a prime beyond words: compositions by the table
// of Composition while it fits kTableDegreeLimit.
struct PolyOps {
    using P = GFPoly;
    struct Modulus : Reducer<FiniteField> {
        using Reducer<FiniteField>::Reducer;
        P pow(const P& a, const Integer& e) const { return e.is_zero() ? a.one() : pow_mod_bits(*this, a, e); }
    };
    struct Composition : finite_field::Composition<FiniteField> {
        using finite_field::Composition<FiniteField>::Composition;
    };
    const FiniteField& field;

    Integer prime() const { return field.modulus(); }
    P x() const { return x_of(field); }
    P one() const { return P::one(field); }
    static std::ptrdiff_t degree(const P& a) { return a.degree(); }
    static Modulus modulus(const P& m) { return Modulus(m); }
    static bool can_compose(std::size_t n) { return n <= kTableDegreeLimit; }
    static Composition composition(const Modulus& m, const P& h, std::size_t) { return Composition(m, h); }
    static P add(const P& a, const P& b) { return a.add(b); }
    static P sub(const P& a, const P& b) { return a.sub(b); }
    static P gcd(const P& a, const P& b) { return monic_gcd(a, b); }
    static P quotient(const P& g, const P& d) { return finite_field::quotient(g, d); }
    static P monic(const P& a) { return finite_field::monic(a); }
    P candidate(std::size_t n, std::uint64_t seed) const { return finite_field::candidate(field, n, seed); }
};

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
std::vector<GFPoly> edf(const GFPoly& f, std::uint64_t d) {
    if (const WordField* w = f.domain.word_field()) return from_words(edf(to_words(f, *w), d), f.domain);
    return equal_degree(f, d, PolyOps{f.domain});
}

// ---------------------------------------------------------------------------
// Berlekamp

// Gauss-Jordan of m in place as the factoriser does it on any prime: returns
// the pivot column of each row that has one.
std::vector<std::size_t> eliminate(Matrix<FiniteField>& m) {
    const FiniteField& f = m.domain();
    const std::size_t n = m.rows();
    std::vector<std::size_t> pivots;
    for (std::size_t k = 0, t = 0; k < n && t < n; ++k) {
        zelk_core::interrupt::poll();
        std::size_t r = t;
        while (r < n && f.is_zero(m.at(r, k))) ++r;
        if (r == n) continue;
        if (r != t) m.swap_rows(r, t, k);
        const std::optional<FiniteField::Element> inv = f.inv(m.at(t, k));
        ZELK_ASSERT(inv.has_value(), "pivot is nonzero");
        for (std::size_t j = k; j < n; ++j) m.at(t, j) = f.mul(m.at(t, j), *inv);
        for (std::size_t i = 0; i < n; ++i) {
            if (i == t || f.is_zero(m.at(i, k))) continue;
            const FiniteField::Element a = m.at(i, k);
            for (std::size_t j = k; j < n; ++j) f.submul(m.at(i, j), m.at(t, j), a);
        }
        pivots.push_back(k);
        ++t;
    }
    return pivots;
}

// The null space of the row-major n x n table (Q transposed minus the
// identity) over the field, one vector per free column in increasing order.
// The reduced echelon form is unique, so the word elimination and the
// generic one give the same basis.
template <class D>
std::vector<Poly<D>> null_space(const D& field, std::size_t n, std::vector<typename D::Element> table) {
    std::vector<std::size_t> pivots;
    std::function<typename D::Element(std::size_t, std::size_t)> entry;
    std::optional<Matrix<FiniteField>> big;
    if constexpr (std::is_same_v<D, WordField>) {
        if (field.modulus() < zelk_poly::matrix::modular::kWordModulusLimit) {
            const std::size_t rank = zelk_poly::matrix::modular::gauss_jordan(field, n, n, n, table.data(), true);
            for (std::size_t r = 0; r < rank; ++r) {
                std::size_t c = 0;
                while (table[r * n + c] == 0) ++c;
                pivots.push_back(c);
            }
            entry = [&](std::size_t r, std::size_t j) { return table[r * n + j]; };
        }
    }
    if (!entry) {
        if constexpr (std::is_same_v<D, FiniteField>) {
            big.emplace(n, n, std::move(table), field);
        } else {
            std::vector<FiniteField::Element> data;
            data.reserve(table.size());
            for (std::uint64_t c : table) data.emplace_back(Integer(c));
            big.emplace(n, n, std::move(data), FiniteField(prime_of(field)));
        }
        pivots = eliminate(*big);
        entry = [&](std::size_t r, std::size_t j) {
            if constexpr (std::is_same_v<D, FiniteField>) return big->at(r, j);
            else return *big->at(r, j).value.to_u64();
        };
    }
    std::vector<bool> is_pivot(n, false);
    for (std::size_t c : pivots) is_pivot[c] = true;
    std::vector<Poly<D>> basis;
    for (std::size_t j = 0; j < n; ++j) {
        if (is_pivot[j]) continue;
        typename Poly<D>::Coeffs v(n, field.zero());
        v[j] = field.one();
        for (std::size_t r = 0; r < pivots.size(); ++r) {
            const typename D::Element a = entry(r, j);
            if (!field.is_zero(a)) v[pivots[r]] = field.neg(a);
        }
        basis.push_back(Poly<D>::from_coeffs(std::move(v), field));
    }
    return basis;
}

// The distinct values s (increasing) that g takes modulo the irreducible
// factors of u: the roots of the minimal polynomial of g in GF(p)[x]/(u),
// which divides z^p - z. Every other s has gcd(u, g - s) = 1.
template <class D>
std::vector<Integer> split_values(const Reducer<D>& r, const Poly<D>& g) {
    const D& field = g.domain;
    const std::size_t n = r.degree();
    // Powers g^k reduced, kept in echelon form with the combination of powers
    // that each row is; the first power that reduces to zero gives the
    // minimal polynomial.
    struct Row {
        typename Poly<D>::Coeffs v, comb;
        std::size_t lead;
    };
    std::vector<Row> rows;
    const Poly<D> gm = r.reduce(g);
    Poly<D> power = g.one();
    typename Poly<D>::Coeffs minimal;
    for (std::size_t k = 0;; ++k) {
        zelk_core::interrupt::poll();
        typename Poly<D>::Coeffs v = power.coeffs;
        v.resize(n, field.zero());
        typename Poly<D>::Coeffs comb(k + 1, field.zero());
        comb[k] = field.one();
        for (const Row& row : rows) {
            const typename D::Element a = v[row.lead];
            if (field.is_zero(a)) continue;
            for (std::size_t i = 0; i < n; ++i) v[i] = field.sub(v[i], field.mul(a, row.v[i]));
            for (std::size_t i = 0; i < row.comb.size(); ++i) comb[i] = field.sub(comb[i], field.mul(a, row.comb[i]));
        }
        std::size_t lead = 0;
        while (lead < n && field.is_zero(v[lead])) ++lead;
        if (lead == n) {
            minimal = std::move(comb);
            break;
        }
        const typename D::Element inv = *field.inv(v[lead]);
        for (auto& c : v) c = field.mul(c, inv);
        for (auto& c : comb) c = field.mul(c, inv);
        for (Row& row : rows) {
            const typename D::Element a = row.v[lead];
            if (field.is_zero(a)) continue;
            for (std::size_t i = 0; i < n; ++i) row.v[i] = field.sub(row.v[i], field.mul(a, v[i]));
            comb.resize(std::max(comb.size(), row.comb.size()), field.zero());
            for (std::size_t i = 0; i < comb.size(); ++i) {
                if (i >= row.comb.size()) row.comb.push_back(field.zero());
                row.comb[i] = field.sub(row.comb[i], field.mul(a, comb[i]));
            }
        }
        rows.push_back(Row{std::move(v), std::move(comb), lead});
        power = r.mul(power, gm);
    }
    const Poly<D> mu = Poly<D>::from_coeffs(std::move(minimal), field);
    std::vector<Integer> values;
    if (mu.degree() < 1) return values;
    for (const Poly<D>& lin : edf(monic(mu), 1)) {
        const typename D::Element s = field.neg(lin.coeffs[0]);
        if constexpr (std::is_same_v<D, FiniteField>) values.push_back(s.value);
        else values.push_back(Integer(s));
    }
    std::sort(values.begin(), values.end());
    return values;
}

template <class D>
std::vector<Poly<D>> berlekamp_split(const Poly<D>& f0) {
    if (f0.degree() < 1) return {};
    if (f0.degree() == 1) return {monic(f0)};
    const Poly<D> f = monic(f0);
    const D& field = f.domain;
    const auto n = static_cast<std::size_t>(f.degree());
    // Q transposed, minus the identity.
    Composition<D> q = frobenius(Reducer<D>(f));
    std::vector<typename D::Element>& table = q.table();
    for (std::size_t i = 0; i < n; ++i) table[i * n + i] = field.sub(table[i * n + i], field.one());
    const std::vector<Poly<D>> basis = null_space(field, n, std::move(table));
    std::vector<Poly<D>> factors{f};
    for (const Poly<D>& g : basis) {
        // As many factors as basis polynomials: all are irreducible, and the
        // remaining basis polynomials would split none of them.
        if (factors.size() == basis.size()) break;
        if (g.degree() < 1) continue;
        std::vector<Poly<D>> next;
        for (Poly<D> u : factors) {
            if (u.degree() < 2) {
                next.push_back(std::move(u));
                continue;
            }
            const Reducer<D> ru(u);
            const Poly<D> gm = ru.reduce(g);
            for (const Integer& s : split_values(ru, g)) {
                if (u.degree() < 2) break;
                const Poly<D> shifted = gm.sub(Poly<D>::from_coeffs({field.from_integer(s)}, field));
                Poly<D> h = monic_gcd(u, shifted);
                if (h.degree() >= 1 && h.degree() < u.degree()) {
                    u = monic(quotient(u, h));
                    next.push_back(std::move(h));
                }
            }
            next.push_back(monic(u));
        }
        factors = std::move(next);
    }
    std::erase_if(factors, [](const Poly<D>& u) { return u.degree() < 1; });
    return factors;
}

// ---------------------------------------------------------------------------
// Square-free decomposition and the driver

template <class D>
Poly<D> pth_root(const Poly<D>& f) {
    const std::optional<std::uint64_t> p = prime_u64(f.domain);
    ZELK_ASSERT(p.has_value(), "p-th root extraction requires a prime fitting in u64");
    typename Poly<D>::Coeffs g;
    for (std::size_t i = 0; i < f.len(); i += *p) g.push_back(f.coeffs[i]);
    return Poly<D>::from_coeffs(std::move(g), f.domain);
}

template <class D>
FactorList<Poly<D>> square_free(const Poly<D>& f) {
    FactorList<Poly<D>> out;
    if (f.len() < 2) return out;
    auto append_root = [&](const Poly<D>& a) {
        const std::uint64_t pu = *prime_u64(f.domain);  // a p-th power has degree >= p
        for (auto& [g, k] : square_free(pth_root(a))) out.emplace_back(std::move(g), k * pu);
    };
    const Poly<D> d = f.derivative();
    if (d.is_zero()) {
        append_root(f);
        return out;
    }
    Poly<D> a = monic_gcd(f, d);
    Poly<D> w = monic(quotient(f, a));
    for (std::uint64_t i = 1; w.degree() >= 1; ++i) {
        zelk_core::interrupt::poll();
        Poly<D> y = monic_gcd(w, a);
        Poly<D> z = monic(quotient(w, y));
        if (z.degree() >= 1) out.emplace_back(std::move(z), i);
        a = monic(quotient(a, y));
        w = std::move(y);
    }
    if (a.degree() >= 1) append_root(a);
    return out;
}

// Above this degree Berlekamp's elimination (n^3) costs more than
// Cantor-Zassenhaus with the reordering below. For p = 2, 3 the splitting
// by gcds with g - s is cheap and the elimination runs on packed rows or
// 16-bit entries, so Berlekamp keeps up to degree 4096 over GF(2) (its
// table of n^2 words then at most 128 MiB) and 2048 over GF(3).
// Defended by bench/factor/factor_finite_field.py, rows "GF(p) deg n" at
// degrees 400-4000.
std::size_t berlekamp_degree(std::uint64_t p) { return p == 2 ? 4096 : p == 3 ? 2048 : 512; }

// The irreducible factors of a square-free monic f in the order Berlekamp's
// splitting lists them. Its basis of {g : g^p = g mod f} is the reduced
// echelon one, g_k with coefficient 1 at its free exponent j_k and 0 at the
// others; each split orders pieces by increasing value of g_k, so the list
// is sorted lexicographically by (g_0 mod u, g_1 mod u, ...) for the
// factors u. With e_i the idempotent of factor i (1 mod u_i, 0 mod the
// others), the free exponents are the leading exponents of the e_i's span,
// and g_k mod u_i is entry (k, i) of the inverse of (coefficient j_k of e_i).
std::vector<WPoly> berlekamp_order(const WPoly& f, std::vector<WPoly> factors) {
    const std::size_t r = factors.size();
    if (r < 2) return factors;
    const WordField& field = f.domain;
    const auto n = static_cast<std::size_t>(f.degree());
    std::vector<std::uint64_t> e(r * n, 0);
    for (std::size_t i = 0; i < r; ++i) {
        zelk_core::interrupt::poll();
        const WPoly& u = factors[i];
        const WPoly co = quotient(f, u);
        // t = 1 / co mod u; e_i = t co has degree below n.
        const WPoly t = std::get<1>(remainder(co, u).extended_gcd_poly(u));
        const word_poly::Words ei = word_poly::mul(t.coeffs, co.coeffs, field);
        std::copy(ei.begin(), ei.end(), e.begin() + static_cast<std::ptrdiff_t>(i * n));
    }
    // The leading exponents, by elimination from the top coefficient down.
    std::vector<std::uint64_t> m = e;
    std::vector<bool> used(r, false);
    std::vector<std::size_t> free;
    for (std::size_t c = n; c-- > 0 && free.size() < r;) {
        zelk_core::interrupt::poll();
        std::size_t piv = 0;
        while (piv < r && (used[piv] || m[piv * n + c] == 0)) ++piv;
        if (piv == r) continue;
        used[piv] = true;
        free.push_back(c);
        const std::uint64_t inv = *field.inv(m[piv * n + c]);
        for (std::size_t i = 0; i < r; ++i) {
            if (used[i] || m[i * n + c] == 0) continue;
            field.row_submul(std::span(m.data() + i * n, c + 1), field.mul(m[i * n + c], inv),
                             std::span<const std::uint64_t>(m.data() + piv * n, c + 1));
        }
    }
    ZELK_ASSERT(free.size() == r, "idempotents are independent");
    std::sort(free.begin(), free.end());
    // With C(i, k) = coefficient j_k of e_i, g_k = sum_i (C^-1)(k, i) e_i.
    // [C^T | I] reduces to [I | (C^-1)^T], whose entry (i, k) is g_k mod u_i.
    std::vector<std::uint64_t> a(r * 2 * r, 0);
    for (std::size_t k = 0; k < r; ++k) {
        for (std::size_t i = 0; i < r; ++i) a[k * 2 * r + i] = e[i * n + free[k]];
        a[k * 2 * r + r + k] = 1;
    }
    const std::size_t rank = zelk_poly::matrix::modular::gauss_jordan(field, r, r, 2 * r, a.data(), true);
    ZELK_ASSERT(rank == r, "idempotents are independent");
    auto value = [&](std::size_t i, std::size_t k) { return a[i * 2 * r + r + k]; };
    std::vector<std::size_t> order(r);
    for (std::size_t i = 0; i < r; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        for (std::size_t k = 0; k < r; ++k) {
            if (value(x, k) != value(y, k)) return value(x, k) < value(y, k);
        }
        return false;
    });
    std::vector<WPoly> out;
    out.reserve(r);
    for (std::size_t i : order) out.push_back(std::move(factors[i]));
    return out;
}

// The reordering holds two tables of (number of factors) x (degree) words;
// past this many words each it declines and Berlekamp splits as before.
constexpr std::size_t kOrderTableWords = std::size_t{1} << 25;

template <class D>
std::vector<Poly<D>> split_square_free(const Poly<D>& g) {
    if (prime_of(g.domain) > Integer(1000)) return cz(g);
    if constexpr (std::is_same_v<D, WordField>) {
        const auto n = static_cast<std::size_t>(g.degree());
        if (n > berlekamp_degree(g.domain.modulus())) {
            std::vector<WPoly> factors = cz(g);
            if (factors.size() <= kOrderTableWords / n) return berlekamp_order(g, std::move(factors));
        }
    }
    return berlekamp_split(g);
}

template <class D>
FactorList<Poly<D>> factor(const Poly<D>& f) {
    FactorList<Poly<D>> out;
    if (f.is_zero()) return out;
    const D& field = f.domain;
    const typename D::Element c = f.lcoeff();
    if (!field.is_zero(c) && !field.is_one(c)) out.emplace_back(Poly<D>::from_coeffs({c}, field), 1);
    for (auto& [g, m] : square_free(monic(f))) {
        if (g.degree() < 1) continue;
        for (Poly<D>& u : split_square_free(g)) out.emplace_back(std::move(u), m);
    }
    return out;
}

// ---------------------------------------------------------------------------
// FiniteField entries: on machine words when the field has a word form.

}  // namespace

// ---------------------------------------------------------------------------
// Residue vectors modulo a machine word

namespace words {

using zelk_domain::modular::u128;

void trim(Words& a) {
    while (!a.empty() && a.back() == 0) a.pop_back();
}

Words mul(const Words& a, const Words& b, const WordModulus& M) {
    Words c;
    mul_into(c, a, b, M);
    return c;
}

void mul_into(Words& c, const Words& a, const Words& b, const WordModulus& M) {
    if (a.empty() || b.empty()) {
        c.clear();
        return;
    }
    zelk_poly::dense::detail::word_product(M, a, b, c, true);
    trim(c);
}

std::uint64_t make_monic(Words& a, const WordModulus& M) {
    if (a.empty() || a.back() == 1) return 1;
    const std::optional<std::uint64_t> inv = M.inv(a.back());
    ZELK_ASSERT(inv.has_value(), "leading coefficient is a unit");
    for (std::uint64_t& c : a) c = M.mul(c, *inv);
    return *inv;
}

namespace {

// Dividends up to this length keep their 128-bit accumulators on the stack.
constexpr std::size_t kDelayedLength = 96;
// Below this divisor degree the final reductions cost more than they save.
constexpr std::size_t kDelayedDegree = 10;

// rem_monic for n < 2^62: each coefficient gathers its products c (n - g_j)
// < 2^124 unreduced in 128 bits and is reduced once, when it leads or at the
// end; fifteen such products and a residue stay below 2^128, so longer
// divisors fold the live window every fifteen steps.
void rem_monic_delayed(Words& a, const Words& g, const WordModulus& M, Words* q) {
    const std::size_t dg = g.size() - 1;
    const std::uint64_t n = M.modulus();
    constexpr std::size_t kFold = 15;
    // longer dividends (the linear Hensel steps' digits) on the heap
    u128 acc_small[kDelayedLength];
    std::uint64_t neg_small[kDelayedLength];
    std::vector<u128> acc_large;
    std::vector<std::uint64_t> neg_large;
    if (a.size() > kDelayedLength) {
        acc_large.resize(a.size());
        neg_large.resize(dg);
    }
    u128* acc = a.size() > kDelayedLength ? acc_large.data() : acc_small;
    std::uint64_t* neg = a.size() > kDelayedLength ? neg_large.data() : neg_small;
    for (std::size_t i = 0; i < a.size(); ++i) acc[i] = a[i];
    for (std::size_t j = 0; j < dg; ++j) neg[j] = g[j] == 0 ? 0 : n - g[j];
    std::size_t steps = 0;
    for (std::size_t k = a.size(); k-- > dg;) {
        const std::uint64_t c = M.reduce_wide(acc[k]);
        if (c == 0) continue;
        u128* row = acc + (k - dg);
        for (std::size_t j = 0; j < dg; ++j) row[j] += u128{c} * neg[j];
        if (q) (*q)[k - dg] = c;
        if (dg > kFold && ++steps == kFold) {
            for (std::size_t j = 0; j < dg; ++j) row[j] = M.reduce_wide(row[j]);
            steps = 0;
        }
    }
    a.resize(dg);
    for (std::size_t i = 0; i < dg; ++i) a[i] = M.reduce_wide(acc[i]);
    trim(a);
    if (q) trim(*q);
}

}  // namespace

// a mod g in place for a monic g; the quotient into q when asked.
void rem_monic(Words& a, const Words& g, const WordModulus& M, Words* q) {
    const std::size_t dg = g.size() - 1;
    if (q) q->assign(a.size() > dg ? a.size() - dg : 0, 0);
    if (a.size() <= dg) return;
    if (dg >= kDelayedDegree && M.modulus() < (std::uint64_t{1} << 62)) {
        rem_monic_delayed(a, g, M, q);
        return;
    }
    for (std::size_t k = a.size(); k-- > dg;) {
        const std::uint64_t c = a[k];
        if (c == 0) continue;
        for (std::size_t j = 0; j < dg; ++j) a[k - dg + j] = M.sub(a[k - dg + j], M.mul(c, g[j]));
        if (q) (*q)[k - dg] = c;
    }
    a.resize(dg);
    trim(a);
    if (q) trim(*q);
}

}  // namespace words

FactorList<GFPoly> factor_over_finite_field(const GFPoly& f) {
    if (const WordField* w = f.domain.word_field()) return from_words(factor(to_words(f, *w)), f.domain);
    return factor(f);
}
FactorList<WPoly> factor_over_finite_field(const WPoly& f) { return factor(f); }

FactorList<GFPoly> square_free_factorization_ff(const GFPoly& f) {
    if (const WordField* w = f.domain.word_field()) return from_words(square_free(to_words(f, *w)), f.domain);
    return square_free(f);
}
FactorList<WPoly> square_free_factorization_ff(const WPoly& f) { return square_free(f); }

GFPoly pth_root_prime(const GFPoly& f) { return pth_root(f); }
WPoly pth_root_prime(const WPoly& f) { return pth_root(f); }

std::vector<GFPoly> berlekamp(const GFPoly& f) {
    if (const WordField* w = f.domain.word_field()) return from_words(berlekamp_split(to_words(f, *w)), f.domain);
    return berlekamp_split(f);
}
std::vector<WPoly> berlekamp(const WPoly& f) { return berlekamp_split(f); }

std::vector<GFPoly> cantor_zassenhaus(const GFPoly& f) { return cz(f); }
std::vector<WPoly> cantor_zassenhaus(const WPoly& f) { return cz(f); }

namespace detail {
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
std::vector<WPoly> in_berlekamp_order(const WPoly& f, std::vector<WPoly> factors) {
    return berlekamp_order(f, std::move(factors));
}
}  // namespace detail

std::vector<GFPoly> equal_degree_factorization(const GFPoly& f, std::uint64_t d) { return edf(f, d); }
std::vector<WPoly> equal_degree_factorization(const WPoly& f, std::uint64_t d) { return edf(f, d); }

GFPoly random_candidate(const FiniteField& field, std::size_t n, std::uint64_t seed) {
    return candidate(field, n, seed);
}
WPoly random_candidate(const WordField& field, std::size_t n, std::uint64_t seed) {
    return candidate(field, n, seed);
}

GFPoly poly_pow_mod(const GFPoly& b, const Integer& e, const GFPoly& m) {
    if (const WordField* w = b.domain.word_field()) {
        return from_words(pow_mod(to_words(b, *w), e, to_words(m, *w)), b.domain);
    }
    return pow_mod(b, e, m);
}
WPoly poly_pow_mod(const WPoly& b, const Integer& e, const WPoly& m) { return pow_mod(b, e, m); }

GFPoly x_var(const FiniteField& field) { return x_of(field); }
WPoly x_var(const WordField& field) { return x_of(field); }

}  // namespace zelk_poly::factor::finite_field
