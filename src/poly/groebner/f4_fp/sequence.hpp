#pragma once
// The scalar sequence u M^k e of a multiplication map M of a
// zero-dimensional quotient, u a fixed pseudo-random row and e the monomial
// 1: whether M is cyclic, and the Lex basis in shape position, from 2 dim
// products of a row by M alone (no dense elimination).

#include <optional>
#include <type_traits>
#include <vector>

#include "poly/groebner/f4_fp/rows.hpp"

namespace zelk_poly::groebner::f4::fp {

// The shortest linear recurrence of a sequence fed one term at a time
// (Berlekamp-Massey): c[0] = 1 and s[k] + sum_i c[i] s[k - i] = 0.
template <class C>
class Recurrence {
public:
    explicit Recurrence(std::uint64_t p) : arith_(p) {}

    void push(std::uint64_t x) {
        s_.push_back(x);
        const std::size_t k = s_.size() - 1;
        typename FpArith<C>::Acc acc = x;
        for (std::size_t i = 1; i <= length_ && i < c_.size(); ++i) acc = arith_.add_product(acc, c_[i], s_[k - i]);
        const std::uint64_t d = arith_.reduce(acc);
        if (d == 0) {
            ++gap_;
            return;
        }
        const std::uint64_t up = arith_.p;
        const std::uint64_t coef =
            arith_.mul(d, static_cast<std::uint64_t>(mod_inv(static_cast<std::int64_t>(b_d_), static_cast<std::int64_t>(up))));
        std::vector<std::uint64_t> before;
        const bool longer = 2 * length_ <= k;
        if (longer) before = c_;
        if (c_.size() < b_.size() + gap_) c_.resize(b_.size() + gap_, 0);
        for (std::size_t i = 0; i < b_.size(); ++i) {
            const std::uint64_t t = arith_.mul(coef, b_[i]);
            c_[i + gap_] = c_[i + gap_] >= t ? c_[i + gap_] - t : c_[i + gap_] + up - t;
        }
        if (longer) {
            length_ = k + 1 - length_;
            b_ = std::move(before);
            b_d_ = d;
            gap_ = 1;
        } else {
            ++gap_;
        }
    }
    std::size_t length() const { return length_; }
    std::size_t terms() const { return s_.size(); }
    // The monic polynomial of the recurrence, f[j] the coefficient of T^j.
    std::vector<std::uint64_t> polynomial() const {
        std::vector<std::uint64_t> f(length_ + 1, 0);
        for (std::size_t j = 0; j <= length_; ++j) f[j] = length_ - j < c_.size() ? c_[length_ - j] : 0;
        return f;
    }

private:
    FpArith<C> arith_;
    std::vector<std::uint64_t> s_, c_{1}, b_{1};
    std::uint64_t b_d_ = 1;
    std::size_t length_ = 0, gap_ = 1;
};

// What the sequence of the map of x_v tells: cyclic when its recurrence
// has length dim (then it is M's minimal polynomial f, monic, degree dim);
// t[i][k] = u M^k w_i for the normal form w_i of every other variable x_i,
// k < dim, when asked for.
struct KrylovSequence {
    std::size_t v = 0;
    bool cyclic = false;
    std::vector<std::uint64_t> s, f;
    std::vector<std::vector<std::uint64_t>> t;
};

// Terms past twice the recurrence's length that leave it unchanged before
// the map is taken for not cyclic: a cyclic map whose sequence so misleads
// has about p^-kSteadyTerms of the random rows.
inline constexpr std::size_t kSteadyTerms = 24;

// The sequence of the map of x_v (whose columns are filled) over q's
// quotient, q giving column(v, i), basis, n and p; vars: the dense normal
// forms w_i of the other variables (empty where not wanted). A "not
// cyclic" may be wrong, with probability about dim / p; a "cyclic" never is.
// On the pool in slices of M's columns when M is large, on the threads the
// caller's team allows (Quotient::sequence_of charges their scratch). Long by choice:
// the pass and the step between passes share the slices' state (row, col,
// parts, shares) and run in lockstep on one team.
template <class Q>
KrylovSequence krylov_sequence(const Q& q, std::size_t v, const std::vector<std::vector<std::uint64_t>>& vars) {
    using Coeff = typename Q::Coeff;
    using Arith = FpArith<Coeff>;
    using Acc = typename Arith::Acc;
    const std::size_t dim = q.basis.size();
    const Arith arith(static_cast<std::uint64_t>(q.p));
    const std::uint64_t up = arith.p;
    KrylovSequence seq;
    seq.v = v;
    seq.t.assign(vars.size(), {});
    SplitMix random{up ^ 0x6b72796c6f760001ULL};
    // Pass k holds row = u M^k and col = M^k e, and makes both next ones in
    // one read of M (the map streams from memory: a read per product took
    // twice as long, bench/groebner/groebner_fp.py, row katsura10); then
    // s_2k = row col and s_2k+1 = (row M) col.
    std::vector<std::uint64_t> row(dim), col(dim, 0), next_row(dim);
    for (auto& a : row) a = random.next() % up;
    std::size_t entries = 0;
    for (std::uint32_t i = 0; i < dim; ++i) entries += q.column(v, i).size();
    const auto work = static_cast<std::uint32_t>(entries / 32 + 1);
    // Each pass ends in a join of the whole team, so a thread joins only
    // for at least this many of a pass's entries: a busy machine holds
    // the team at every join for whichever thread lost its core, and
    // katsura-9's 512 passes of 70,000 entries on the whole pool came out
    // slower at 2 and 4 threads than at 1 (bench/groebner/groebner_fp.py
    // --threads-sweep --p=32003, row katsura9); it now takes two threads,
    // katsura-10's 270,000 take eight.
    constexpr std::size_t kEntriesPerThread = std::size_t{1} << 15;
    // The threads its stages run on (one within a SerialScope), as
    // Quotient::sequence_of charged: each holds four slices of two vectors.
    const std::size_t threads = std::min(zelk_poly::pool::stage_threads(), entries / kEntriesPerThread);
    const bool parallel = threads >= 2;
    // Slice s owns M's columns [s width, (s + 1) width): it sums M col into
    // its own part, and next pass merges the parts at its own indices and
    // takes its share of every dot product there, so that nothing of a pass
    // but adding the slices' shares runs on one thread (the merge and the
    // dot products on the calling thread took most of the sequence's time
    // at four threads, bench/groebner/groebner_fp.py, row katsura10
    // --threads-sweep).
    const std::size_t slices = parallel ? std::min<std::size_t>(4 * threads, dim) : 1;
    const std::size_t width = (dim + slices - 1) / slices;
    std::vector<Acc> parts(slices * dim, Acc{0}), next_parts(slices * dim);
    parts[0] = 1;  // col = e: basis[0] is the monomial 1
    // Per slice: its shares of s_2k, s_2k+1 and of u M^k w_i for each i.
    const std::size_t shares = 2 + vars.size();
    std::vector<Acc> share(slices * shares);
    auto merged = [&](std::size_t t) -> std::uint64_t {
        // Word sums stay below p^2 by a compare: one division per entry.
        if constexpr (std::is_same_v<Acc, std::uint64_t>) {
            Acc sum = 0;
            for (std::size_t s = 0; s < slices; ++s) {
                sum += parts[s * dim + t];
                if (sum >= arith.p2) sum -= arith.p2;
            }
            return arith.reduce(sum);
        } else {
            std::uint64_t sum = 0;
            for (std::size_t s = 0; s < slices; ++s) {
                sum += arith.reduce(parts[s * dim + t]);
                if (sum >= up) sum -= up;
            }
            return sum;
        }
    };
    auto pass = [&](std::size_t lo, std::size_t hi) {
        for (std::size_t s = lo; s < hi; ++s) {
            const std::size_t begin = s * width, end = std::min(dim, (s + 1) * width);
            Acc* mine = share.data() + s * shares;
            std::fill(mine, mine + shares, Acc{0});
            for (std::size_t i = begin; i < end; ++i) {
                col[i] = merged(i);
                if (col[i] != 0) mine[0] = arith.add_product(mine[0], row[i], col[i]);
            }
            for (std::size_t j = 0; j < vars.size(); ++j) {
                if (vars[j].empty()) continue;
                Acc acc = 0;
                for (std::size_t i = begin; i < end; ++i)
                    if (vars[j][i] != 0) acc = arith.add_product(acc, row[i], vars[j][i]);
                mine[2 + j] = acc;
            }
            Acc* part = next_parts.data() + s * dim;
            std::fill(part, part + dim, Acc{0});
            for (std::size_t i = begin; i < end; ++i) {
                Acc acc = 0;
                const std::uint64_t c_i = col[i];
                const auto& column = q.column(v, static_cast<std::uint32_t>(i));
                if (c_i == 0) {
                    for (const auto& [c, k] : column) acc = arith.add_product(acc, static_cast<std::uint64_t>(c), row[k]);
                } else {
                    for (const auto& [c, k] : column) {
                        const auto a = static_cast<std::uint64_t>(c);
                        acc = arith.add_product(acc, a, row[k]);
                        part[k] = arith.add_product(part[k], a, c_i);
                    }
                }
                next_row[i] = arith.reduce(acc);
                if (c_i != 0) mine[1] = arith.add_product(mine[1], next_row[i], c_i);
            }
        }
    };
    auto total = [&](std::size_t j) {
        std::uint64_t sum = 0;
        for (std::size_t s = 0; s < slices; ++s) {
            sum += arith.reduce(share[s * shares + j]);
            if (sum >= up) sum -= up;
        }
        return sum;
    };
    Recurrence<Coeff> rec(up);
    auto push = [&](std::uint64_t x) {
        rec.push(x);
        seq.s.push_back(x);
        return rec.terms() < 2 * dim && rec.terms() < 2 * rec.length() + kSteadyTerms;
    };
    // One team for all passes: a fork and join per pass left the workers
    // asleep through most of them (bench/groebner/groebner_fp.py, row
    // katsura10 --threads-sweep).
    std::size_t k = 0;
    auto between = [&] {
        for (std::size_t i = 0; i < vars.size(); ++i)
            if (!vars[i].empty()) seq.t[i].push_back(total(2 + i));
        if (!push(total(0)) || !push(total(1))) return false;
        row.swap(next_row);
        parts.swap(next_parts);
        return ++k < dim;
    };
    const zelk_poly::pool::TeamScope team(threads);
    if (dim > 0)
        lockstep(slices, static_cast<std::uint32_t>(work / slices + 1), [&](std::size_t s) { pass(s, s + 1); }, between);
    seq.cyclic = rec.terms() == 2 * dim && rec.length() == dim;
    if (seq.cyclic) seq.f = rec.polynomial();
    return seq;
}

// Univariate polynomials modulo p as coefficient vectors, lowest first.
namespace univariate {

using Poly = std::vector<std::uint64_t>;

inline void trim(Poly& a) {
    while (!a.empty() && a.back() == 0) a.pop_back();
}

// a mod b (b monic up to lead_inv, the inverse of its leading coefficient),
// and the quotient in q when given.
template <class C>
void divide(Poly& a, const Poly& b, std::uint64_t lead_inv, const FpArith<C>& arith, Poly* q) {
    const std::uint64_t up = arith.p;
    trim(a);
    if (q != nullptr) q->clear();
    if (a.size() < b.size()) return;
    if (q != nullptr) q->assign(a.size() - b.size() + 1, 0);
    for (std::size_t top = a.size(); top-- > b.size() - 1;) {
        const std::uint64_t c = arith.mul(a[top], lead_inv);
        if (q != nullptr) (*q)[top - (b.size() - 1)] = c;
        if (c == 0) continue;
        const std::size_t shift = top - (b.size() - 1);
        for (std::size_t j = 0; j < b.size(); ++j) {
            const std::uint64_t t = arith.mul(c, b[j]);
            a[shift + j] = a[shift + j] >= t ? a[shift + j] - t : a[shift + j] + up - t;
        }
    }
    trim(a);
}

// a b mod f for a monic f of degree d and a, b of degree below d.
template <class C>
Poly mul_mod(const Poly& a, const Poly& b, const Poly& f, const FpArith<C>& arith) {
    if (a.empty() || b.empty()) return {};
    std::vector<typename FpArith<C>::Acc> acc(a.size() + b.size() - 1, 0);
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] == 0) continue;
        for (std::size_t j = 0; j < b.size(); ++j) acc[i + j] = arith.add_product(acc[i + j], a[i], b[j]);
    }
    Poly r(acc.size());
    for (std::size_t k = 0; k < acc.size(); ++k) r[k] = arith.reduce(acc[k]);
    divide(r, f, 1, arith, nullptr);
    return r;
}

// The inverse of a modulo f (extended Euclid), or nothing when they share a factor.
template <class C>
std::optional<Poly> inverse_mod(Poly a, const Poly& f, const FpArith<C>& arith) {
    const std::uint64_t up = arith.p;
    const auto p = static_cast<std::int64_t>(up);
    Poly r0 = f, r1 = std::move(a), t0, t1{1}, q;
    trim(r1);
    while (r1.size() > 1) {
        zelk_core::interrupt::poll(static_cast<std::uint32_t>(r0.size() / 64 + 1));
        const auto lead_inv = static_cast<std::uint64_t>(mod_inv(static_cast<std::int64_t>(r1.back()), p));
        divide(r0, r1, lead_inv, arith, &q);
        // t0 - q t1
        Poly next(std::max(t0.size(), q.size() + t1.size()), 0);
        std::copy(t0.begin(), t0.end(), next.begin());
        for (std::size_t i = 0; i < q.size(); ++i) {
            if (q[i] == 0) continue;
            for (std::size_t j = 0; j < t1.size(); ++j) {
                const std::uint64_t t = arith.mul(q[i], t1[j]);
                next[i + j] = next[i + j] >= t ? next[i + j] - t : next[i + j] + up - t;
            }
        }
        trim(next);
        std::swap(r0, r1);  // r1 is now the remainder
        t0 = std::move(t1);
        t1 = std::move(next);
    }
    if (r1.empty()) return std::nullopt;
    const auto inv = static_cast<std::uint64_t>(mod_inv(static_cast<std::int64_t>(r1[0]), p));
    for (auto& c : t1) c = arith.mul(c, inv);
    return t1;
}

// The polynomial part of f(T) S(T) for S = sum_k s_k T^-(k+1): coefficient
// r is sum_{j > r} f_j s_{j - r - 1}.
template <class C>
Poly numerator(const Poly& f, const std::vector<std::uint64_t>& s, const FpArith<C>& arith) {
    const std::size_t d = f.size() - 1;
    Poly out(d);
    for (std::size_t r = 0; r < d; ++r) {
        typename FpArith<C>::Acc acc = 0;
        for (std::size_t j = r + 1; j <= d; ++j) acc = arith.add_product(acc, f[j], s[j - r - 1]);
        out[r] = arith.reduce(acc);
    }
    return out;
}

}  // namespace univariate

// The reduced Lex basis in shape position from the cyclic sequence of the
// last variable x_v: f(x_v) and x_i - g_i(x_v) for i < v, in ascending
// order. With S and S_i the series of s and t[i], S = N / f in lowest terms
// (f is the minimal polynomial of the sequence) and S_i = g_i(T) S up to a
// polynomial, so N_i = g_i N modulo f and g_i = N_i / N modulo f. Nothing
// when N and f share a factor (they cannot when f is the sequence's own).
template <class C>
std::optional<std::vector<FpPoly>> shape_basis(const KrylovSequence& seq, std::uint64_t n, std::uint64_t p) {
    using namespace univariate;
    const FpArith<C> arith(p);
    const std::uint64_t up = arith.p;
    const Poly& f = seq.f;
    const std::size_t d = f.size() - 1;
    const std::size_t v = seq.v;
    if (v + 1 != n || seq.t.size() != n) return std::nullopt;
    const auto inv = inverse_mod(numerator(f, seq.s, arith), f, arith);
    if (!inv) return std::nullopt;
    std::vector<FpPoly> out;
    ExponentVector e(n, 0);
    {
        FpPoly g{{}, n};
        for (std::size_t j = d + 1; j-- > 0;) {
            if (f[j] == 0) continue;
            e[v] = j;
            g.terms.emplace_back(e, static_cast<std::int64_t>(f[j]));
        }
        out.push_back(std::move(g));
    }
    for (std::size_t i = v; i-- > 0;) {
        zelk_core::interrupt::poll_now();
        if (seq.t[i].size() != d) return std::nullopt;
        const Poly g_i = mul_mod(numerator(f, seq.t[i], arith), *inv, f, arith);
        FpPoly g{{}, n};
        std::fill(e.begin(), e.end(), 0);
        e[i] = 1;
        g.terms.emplace_back(e, 1);
        e[i] = 0;
        for (std::size_t j = g_i.size(); j-- > 0;) {
            if (g_i[j] == 0) continue;
            e[v] = j;
            g.terms.emplace_back(e, static_cast<std::int64_t>(up - g_i[j]));
        }
        out.push_back(std::move(g));
    }
    return out;
}

}  // namespace zelk_poly::groebner::f4::fp
