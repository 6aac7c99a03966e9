#include "poly/factor/finite_field.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <span>
#include <type_traits>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "poly/gcd.hpp"
#include "poly/matrix.hpp"
#include "poly/matrix_modular.hpp"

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

template <class D>
std::vector<Poly<D>> edf(const Poly<D>& f, std::uint64_t d) {
    const D& field = f.domain;
    const auto n0 = static_cast<std::uint64_t>(std::max<std::ptrdiff_t>(f.degree(), 0));
    if (f.degree() < 1 || d == 0 || n0 == d) return {monic(f)};
    const Integer p = prime_of(field);
    const bool trace = p == Integer(2);
    Integer e, half;
    if (!trace) {
        ZELK_ASSERT(d <= n0, "piece degree covers d");
        e = p.pow_u32(static_cast<std::uint32_t>(d)) - Integer(1);
        e >>= 1;
        half = (p - Integer(1)).fdiv_2exp(1);
    }
    auto splitter = [&](const Poly<D>& g, std::size_t n) {
        Reducer<D> reducer(g);
        // a^e = (a a^p ... a^(p^(d-1)))^((p-1)/2): d - 1 passes through the
        // table of x^(ip) mod g and as many products, in place of the
        // d log2 p products of the plain power, once the table pays.
        std::optional<Composition<D>> table;
        if (!trace && d >= 2 && n <= kTableDegreeLimit && 2 * (n + 2 * d) + 3 * p.bits() < 3 * d * p.bits()) {
            table.emplace(frobenius(reducer));
        }
        return [&, n, r = std::move(reducer), power_p = std::move(table)](
                   std::uint64_t seed) -> std::optional<std::pair<Poly<D>, Poly<D>>> {
            Poly<D> a = candidate(field, n, seed);
            if (a.degree() < 1) return std::nullopt;
            Poly<D> t(field);
            if (trace) {
                t = a;
                Poly<D> s = a;
                for (std::uint64_t i = 1; i < d; ++i) {
                    s = r.mul(s, s);
                    t = r.reduce(t.add(s));
                }
            } else if (power_p) {
                Poly<D> s = a, norm = a;
                for (std::uint64_t i = 1; i < d; ++i) {
                    s = (*power_p)(s);
                    norm = r.mul(norm, s);
                }
                t = pow_mod_bits(r, norm, half).sub(a.one());
            } else {
                t = pow_mod_bits(r, a, e).sub(a.one());
            }
            Poly<D> h = g.gcd(t);
            if (h.degree() < 1 || static_cast<std::size_t>(h.degree()) >= n) return std::nullopt;
            h = monic(h);
            Poly<D> rest = monic(quotient(g, h));
            return std::make_pair(std::move(h), std::move(rest));
        };
    };
    return equal_degree_passes(monic(f), d, [](const Poly<D>& g) { return g.degree(); }, splitter);
}

// Raising to the p-th power by squarings costs about log2 p products modulo
// g, the table one quadratic pass: the table wins from this size of p on.
constexpr std::uint64_t kFrobeniusTableBits = 3;
// From this degree on the distinct-degree stage takes baby and giant steps.
constexpr std::size_t kBabyGiantDegree = 64;

// The distinct-degree stage, degree by degree: (product of the irreducible
// factors of degree i, i) by increasing i, the last piece the irreducible
// rest, for a monic square-free g. h = x^(p^i) is kept modulo a multiple m of
// g (g's own degree from the start), and m follows g down when g has shrunk
// to three quarters of it. Ops gives the representation: prime(), x(),
// degree(a), reducer(m) (with reduce(a) and degree()), frobenius(reducer),
// pow(reducer, a, e), gcd_minus_x(g, h) (the monic gcd(g, h - x)) and
// quotient(g, d) (monic).
template <class P, class Ops>
std::vector<std::pair<P, std::uint64_t>> distinct_degree_steps(P g, const Ops& ops) {
    const Integer p = ops.prime();
    std::vector<std::pair<P, std::uint64_t>> pieces;
    P h = ops.x();
    std::optional<typename Ops::Reducer> r;
    std::optional<typename Ops::Frobenius> power_p;
    for (std::uint64_t i = 1;; ++i) {
        zelk_core::interrupt::poll();
        const std::ptrdiff_t n = ops.degree(g);
        if (static_cast<std::uint64_t>(n) < 2 * i) {
            if (n >= 1) pieces.emplace_back(std::move(g), static_cast<std::uint64_t>(n));
            break;
        }
        if (!r) {
            r.emplace(ops.reducer(g));
            h = r->reduce(h);
            if (p.bits() >= kFrobeniusTableBits && r->degree() <= kTableDegreeLimit) {
                power_p.emplace(ops.frobenius(*r));
            }
        }
        h = power_p ? (*power_p)(h) : ops.pow(*r, h, p);
        P d = ops.gcd_minus_x(g, h);
        if (ops.degree(d) >= 1) {
            g = ops.quotient(g, d);
            pieces.emplace_back(std::move(d), i);
            if (4 * static_cast<std::size_t>(ops.degree(g)) <= 3 * r->degree()) {
                r.reset();
                power_p.reset();
            }
        }
    }
    return pieces;
}

// distinct_degree_steps on the polynomial type.
template <class D>
struct PolyOps {
    using Reducer = finite_field::Reducer<D>;
    using Frobenius = Composition<D>;
    const D& field;

    Integer prime() const { return prime_of(field); }
    Poly<D> x() const { return x_of(field); }
    static std::ptrdiff_t degree(const Poly<D>& a) { return a.degree(); }
    static Reducer reducer(const Poly<D>& m) { return Reducer(m); }
    static Frobenius frobenius(const Reducer& r) { return finite_field::frobenius(r); }
    static Poly<D> pow(const Reducer& r, const Poly<D>& a, const Integer& e) { return pow_mod_bits(r, a, e); }
    Poly<D> gcd_minus_x(const Poly<D>& g, const Poly<D>& h) const { return monic_gcd(g, h.sub(x())); }
    static Poly<D> quotient(const Poly<D>& g, const Poly<D>& d) { return monic(finite_field::quotient(g, d)); }
};

// The same pieces with one gcd per interval of l degrees: baby steps
// b_i = x^(p^i), i < l, giant steps H_j = x^(p^(l j)) (a composition with b_l),
// and gcd(g, prod_i (H_j - b_i)) collects the factors of degree in
// (l (j - 1), l j], since a factor of degree e divides H_j - b_i exactly when
// e divides l j - i. Inside an interval the degrees come out increasing, each
// once the smaller ones are divided out.
template <class D>
std::vector<std::pair<Poly<D>, std::uint64_t>> distinct_degree_intervals(Poly<D> g) {
    const D& field = g.domain;
    const Integer p = prime_of(field);
    const auto n = static_cast<std::size_t>(g.degree());
    std::size_t l = 1;
    while (2 * l * l < n) ++l;
    const Reducer<D> rf(g);
    // Baby steps by the table, or by powering when l powers are cheaper than n products.
    std::optional<Composition<D>> power_p;
    if (3 * l * p.bits() >= 2 * n) power_p.emplace(frobenius(rf));
    std::vector<Poly<D>> baby{rf.reduce(x_of(field))};
    for (std::size_t i = 1; i <= l; ++i) {
        baby.push_back(power_p ? (*power_p)(baby.back()) : pow_mod_bits(rf, baby.back(), p));
    }
    // Giant steps as l passes through the p-th power table when there is one
    // (building another table costs n products), else by their own table.
    std::optional<Composition<D>> giant;
    if (!power_p) giant.emplace(rf, baby[l]);
    Poly<D> big_h = baby[l];
    std::vector<std::pair<Poly<D>, std::uint64_t>> pieces;
    std::optional<Reducer<D>> r;
    std::vector<Poly<D>> baby_g;  // the baby steps modulo the current g
    for (std::uint64_t j = 1;; ++j) {
        zelk_core::interrupt::poll();
        const std::uint64_t low = l * (j - 1) + 1;
        if (static_cast<std::uint64_t>(g.degree()) < 2 * low) {
            if (g.degree() >= 1) pieces.emplace_back(g, static_cast<std::uint64_t>(g.degree()));
            break;
        }
        for (std::size_t i = 0; j > 1 && i < (giant ? 1 : l); ++i) big_h = giant ? (*giant)(big_h) : (*power_p)(big_h);
        if (!r) {
            r.emplace(g);
            baby_g.clear();
            for (std::size_t i = 0; i < l; ++i) baby_g.push_back(r->reduce(baby[i]));
        }
        const Poly<D> h = r->reduce(big_h);
        Poly<D> product = g.one();
        for (std::size_t i = 0; i < l; ++i) product = r->mul(product, h.sub(baby_g[i]));
        Poly<D> c = monic_gcd(g, product);
        if (c.degree() < 1) continue;
        for (std::size_t i = l; i-- > 0 && c.degree() >= 1;) {
            Poly<D> t = monic_gcd(c, h.sub(baby_g[i]));
            if (t.degree() < 1) continue;
            c = monic(quotient(c, t));
            g = monic(quotient(g, t));
            pieces.emplace_back(std::move(t), l * j - i);
        }
        r.reset();
    }
    return pieces;
}

template <class D>
std::vector<std::pair<Poly<D>, std::uint64_t>> distinct_degree(const Poly<D>& f) {
    Poly<D> g = monic(f);
    if (prime_of(f.domain).bits() >= kFrobeniusTableBits && g.len() > kBabyGiantDegree &&
        g.len() <= kTableDegreeLimit) {
        return distinct_degree_intervals(std::move(g));
    }
    return distinct_degree_steps(std::move(g), PolyOps<D>{f.domain});
}

template <class D>
std::vector<Poly<D>> cz(const Poly<D>& f) {
    if (f.degree() < 1) return {};
    std::vector<Poly<D>> out;
    for (const auto& [q, d] : distinct_degree(f)) {
        for (Poly<D>& u : edf(q, d)) out.push_back(std::move(u));
    }
    return out;
}

// ---------------------------------------------------------------------------
// Cantor-Zassenhaus for small degrees on flat word vectors: the same
// distinct-degree pieces and the same equal-degree candidates as above, so the
// same factors in the same order, without the polynomial objects' overhead.

namespace flat {

using zelk_domain::modular::u128;
using zelk_domain::modular::WordModulus;
using W = std::vector<std::uint64_t>;

// Up to this degree cz runs here.
constexpr std::size_t kMaxDegree = 40;

using words::make_monic;
using words::rem_monic;
using words::trim;

std::ptrdiff_t degree(const W& a) { return static_cast<std::ptrdiff_t>(a.size()) - 1; }

using words::mul;

W mul_mod(const W& a, const W& b, const W& g, const WordModulus& M) {
    W c = mul(a, b, M);
    rem_monic(c, g, M);
    return c;
}

// The monic gcd; gcd(a, 0) is a made monic.
W gcd(W a, W b, const WordModulus& M) {
    while (!b.empty()) {
        make_monic(b, M);
        rem_monic(a, b, M);
        std::swap(a, b);
    }
    make_monic(a, M);
    return a;
}

// a / d for a monic d that divides a.
W quotient(W a, const W& d, const WordModulus& M) {
    W q;
    rem_monic(a, d, M, &q);
    return q;
}

// b^e mod g (e >= 1), the bits of e from the top.
W pow_mod(const W& b, const Integer& e, const W& g, const WordModulus& M) {
    W base = b;
    rem_monic(base, g, M);
    std::vector<std::uint64_t> limbs;
    e.limbs_into(limbs);
    W result = base;
    for (std::uint64_t bit = e.bits() - 1; bit-- > 0;) {
        result = mul_mod(result, result, g, M);
        if ((limbs[bit / 64] >> (bit % 64)) & 1) result = mul_mod(result, base, g, M);
    }
    return result;
}

// h(q) mod g from the table of q^i mod g, i < deg g.
class Frobenius {
public:
    Frobenius(const W& q, const W& g, const WordModulus& M) : M_(M), g_(g) {
        W row{1};
        const std::size_t n = g.size() - 1;
        for (std::size_t i = 0; i < n; ++i) {
            if (i == 1) row = q;
            else if (i > 1) row = mul_mod(row, q, g, M);
            rows_.push_back(row);
        }
    }
    W operator()(const W& h) const {
        const std::size_t n = g_.size() - 1;
        std::vector<u128> acc(n, 0);
        const std::uint64_t p = M_.modulus();
        const int fold = p < (std::uint64_t{1} << 32) ? 1 << 30 : p < (std::uint64_t{1} << 62) ? 8 : 2;
        int pending = 0;
        for (std::size_t i = 0; i < h.size(); ++i) {
            if (h[i] == 0) continue;
            const W& row = rows_[i];
            for (std::size_t k = 0; k < row.size(); ++k) acc[k] += u128{h[i]} * row[k];
            if (++pending == fold) {
                for (u128& x : acc) x = M_.reduce_wide(x);
                pending = 0;
            }
        }
        W out(n);
        for (std::size_t k = 0; k < n; ++k) out[k] = M_.reduce_wide(acc[k]);
        trim(out);
        return out;
    }

private:
    const WordModulus& M_;
    W g_;
    std::vector<W> rows_;
};

// distinct_degree_steps on flat words.
struct WordOps {
    // Remainders modulo a fixed monic m.
    struct Reducer {
        W m;
        const WordModulus* M;
        W reduce(W a) const {
            rem_monic(a, m, *M);
            return a;
        }
        std::size_t degree() const { return m.size() - 1; }
    };
    using Frobenius = flat::Frobenius;
    const WordModulus& M;

    Integer prime() const { return Integer(M.modulus()); }
    static W x() { return W{0, 1}; }
    static std::ptrdiff_t degree(const W& a) { return flat::degree(a); }
    Reducer reducer(const W& m) const { return Reducer{m, &M}; }
    Frobenius frobenius(const Reducer& r) const { return Frobenius(pow_mod(x(), prime(), r.m, M), r.m, M); }
    W pow(const Reducer& r, const W& a, const Integer& e) const { return pow_mod(a, e, r.m, M); }
    W gcd_minus_x(const W& g, W h) const {
        if (h.size() < 2) h.resize(2, 0);
        h[1] = M.sub(h[1], 1);
        trim(h);
        return gcd(g, std::move(h), M);
    }
    W quotient(const W& g, const W& d) const { return flat::quotient(g, d, M); }
};

std::vector<W> equal_degree(const W& f, std::uint64_t d, const WordField& field) {
    const WordModulus& M = field.engine();
    const auto n0 = static_cast<std::uint64_t>(std::max<std::ptrdiff_t>(degree(f), 0));
    W monic_f = f;
    make_monic(monic_f, M);
    if (degree(f) < 1 || d == 0 || n0 == d) return {std::move(monic_f)};
    const Integer p(M.modulus());
    const bool trace = M.modulus() == 2;
    Integer e;
    if (!trace) {
        e = p.pow_u32(static_cast<std::uint32_t>(d)) - Integer(1);
        e >>= 1;
    }
    auto splitter = [&](const W& g, std::size_t n) {
        return [&, n](std::uint64_t seed) -> std::optional<std::pair<W, W>> {
            W a = candidate(field, n, seed).coeffs;
            if (degree(a) < 1) return std::nullopt;
            W t;
            if (trace) {
                t = a;
                W s = a;
                for (std::uint64_t i = 1; i < d; ++i) {
                    s = mul_mod(s, s, g, M);
                    if (t.size() < s.size()) t.resize(s.size(), 0);
                    for (std::size_t c = 0; c < s.size(); ++c) t[c] = M.add(t[c], s[c]);
                    trim(t);
                }
            } else {
                t = pow_mod(a, e, g, M);
                if (t.empty()) t.push_back(0);
                t[0] = M.sub(t[0], 1);
                trim(t);
            }
            W h = gcd(g, std::move(t), M);
            if (degree(h) < 1 || static_cast<std::size_t>(degree(h)) >= n) return std::nullopt;
            W rest = quotient(g, h, M);
            return std::make_pair(std::move(h), std::move(rest));
        };
    };
    return equal_degree_passes(std::move(monic_f), d, [](const W& g) { return degree(g); }, splitter);
}

std::vector<WPoly> cz(const WPoly& f) {
    const WordModulus& M = f.domain.engine();
    std::vector<WPoly> out;
    W g = f.coeffs;
    make_monic(g, M);
    for (const auto& [q, d] : distinct_degree_steps(std::move(g), WordOps{M})) {
        for (W& u : equal_degree(q, d, f.domain)) out.push_back(WPoly::from_coeffs(std::move(u), f.domain));
    }
    return out;
}

}  // namespace flat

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

template <class D>
FactorList<Poly<D>> factor(const Poly<D>& f) {
    FactorList<Poly<D>> out;
    if (f.is_zero()) return out;
    const D& field = f.domain;
    const typename D::Element c = f.lcoeff();
    if (!field.is_zero(c) && !field.is_one(c)) out.emplace_back(Poly<D>::from_coeffs({c}, field), 1);
    const bool small = prime_of(field) <= Integer(1000);
    for (auto& [g, m] : square_free(monic(f))) {
        if (g.degree() < 1) continue;
        for (Poly<D>& u : small ? berlekamp_split(g) : cz(g)) out.emplace_back(std::move(u), m);
    }
    return out;
}

// ---------------------------------------------------------------------------
// FiniteField entries: on machine words when the field has a word form.

WPoly to_words(const FPoly& a, const WordField& w) {
    WPoly r(w);
    r.coeffs.reserve(a.len());
    for (const auto& c : a.coeffs) r.coeffs.push_back(*c.value.to_u64());
    return r;
}

FPoly from_words(const WPoly& a, const FiniteField& f) {
    FPoly r(f);
    r.coeffs.reserve(a.len());
    for (std::uint64_t c : a.coeffs) r.coeffs.emplace_back(Integer(c));
    return r;
}

std::vector<FPoly> from_words(const std::vector<WPoly>& v, const FiniteField& f) {
    std::vector<FPoly> out;
    out.reserve(v.size());
    for (const WPoly& a : v) out.push_back(from_words(a, f));
    return out;
}

FactorList<FPoly> from_words(const FactorList<WPoly>& v, const FiniteField& f) {
    FactorList<FPoly> out;
    out.reserve(v.size());
    for (const auto& [a, m] : v) out.emplace_back(from_words(a, f), m);
    return out;
}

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
    c.resize(a.size() + b.size() - 1);
    zelk_poly::dense::detail::word_schoolbook(M, a, b, c.data());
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
    u128 acc[kDelayedLength];
    std::uint64_t neg[kDelayedLength];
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
    if (dg >= kDelayedDegree && a.size() <= kDelayedLength && M.modulus() < (std::uint64_t{1} << 62)) {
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

FactorList<FPoly> factor_over_finite_field(const FPoly& f) {
    if (const WordField* w = f.domain.word_field()) return from_words(factor(to_words(f, *w)), f.domain);
    return factor(f);
}
FactorList<WPoly> factor_over_finite_field(const WPoly& f) { return factor(f); }

FactorList<FPoly> square_free_factorization_ff(const FPoly& f) {
    if (const WordField* w = f.domain.word_field()) return from_words(square_free(to_words(f, *w)), f.domain);
    return square_free(f);
}
FactorList<WPoly> square_free_factorization_ff(const WPoly& f) { return square_free(f); }

FPoly pth_root_prime(const FPoly& f) { return pth_root(f); }
WPoly pth_root_prime(const WPoly& f) { return pth_root(f); }

std::vector<FPoly> berlekamp(const FPoly& f) {
    if (const WordField* w = f.domain.word_field()) return from_words(berlekamp_split(to_words(f, *w)), f.domain);
    return berlekamp_split(f);
}
std::vector<WPoly> berlekamp(const WPoly& f) { return berlekamp_split(f); }

std::vector<FPoly> cantor_zassenhaus(const FPoly& f) {
    if (const WordField* w = f.domain.word_field()) return from_words(cantor_zassenhaus(to_words(f, *w)), f.domain);
    return cz(f);
}
std::vector<WPoly> cantor_zassenhaus(const WPoly& f) {
    if (f.degree() < 1) return {};
    if (static_cast<std::size_t>(f.degree()) <= flat::kMaxDegree) return flat::cz(f);
    return cz(f);
}

std::vector<FPoly> equal_degree_factorization(const FPoly& f, std::uint64_t d) {
    if (const WordField* w = f.domain.word_field()) return from_words(edf(to_words(f, *w), d), f.domain);
    return edf(f, d);
}
std::vector<WPoly> equal_degree_factorization(const WPoly& f, std::uint64_t d) { return edf(f, d); }

namespace detail {
std::vector<WPoly> cantor_zassenhaus_generic(const WPoly& f) { return cz(f); }
}  // namespace detail

FPoly random_candidate(const FiniteField& field, std::size_t n, std::uint64_t seed) {
    return candidate(field, n, seed);
}
WPoly random_candidate(const WordField& field, std::size_t n, std::uint64_t seed) {
    return candidate(field, n, seed);
}

FPoly poly_pow_mod(const FPoly& b, const Integer& e, const FPoly& m) {
    if (const WordField* w = b.domain.word_field()) {
        return from_words(pow_mod(to_words(b, *w), e, to_words(m, *w)), b.domain);
    }
    return pow_mod(b, e, m);
}
WPoly poly_pow_mod(const WPoly& b, const Integer& e, const WPoly& m) { return pow_mod(b, e, m); }

FPoly x_var(const FiniteField& field) { return x_of(field); }
WPoly x_var(const WordField& field) { return x_of(field); }

}  // namespace zelk_poly::factor::finite_field
