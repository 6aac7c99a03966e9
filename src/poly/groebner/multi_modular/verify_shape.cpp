#include "poly/groebner/multi_modular/verify_shape.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/interrupt.hpp"
#include "poly/core/dense.hpp"

namespace zelk_poly::groebner::multi_modular {

using zelk_domain::integer::Integer;
using zelk_poly::sparse::ExponentVector;

namespace {

using u128 = unsigned __int128;

// One value may hold this many bits; past it the term-by-term route runs.
constexpr u128 kValueBits = u128{1} << 31;
// Larger exponents in an input are left to the term-by-term route.
constexpr std::uint64_t kMaxExponent = std::uint64_t{1} << 24;
// The checks running side by side hold at most about this many bytes of
// values: each holds P(2^k) and a few numbers of its size (katsura-8: 9
// checks of 42 MB values; all at once on 8 threads peaked at 2.1 GiB,
// three at once at 1.9 GiB).
constexpr u128 kCheckBytes = u128{512} << 20;
constexpr u128 kValuesPerCheck = 4;

std::uint64_t ceil_log2(std::uint64_t x) { return x <= 1 ? 0 : std::bit_width(x - 1); }

// x_u = n_u(t) / c with n_u dense in t and c common to all.
struct Substitution {
    std::vector<Integer> n;  // coefficients of t^0, t^1, ...
    std::uint64_t norm_bits = 0;  // |n|_1 < 2^norm_bits
    std::uint64_t degree = 0;
};

struct Term {
    ExponentVector e;
    const Integer* c;
};

// What one input needs: its terms from the top down in Lex, its degree in
// each variable, and the bounds on the numerator P of f(g, t).
struct Input {
    std::vector<Term> terms;
    std::vector<std::uint64_t> degree;
    std::uint64_t total = 0;  // degree in all variables but t
    u128 p_bits = 0;    // |P|_inf < 2^p_bits
    u128 p_degree = 0;  // deg P <= p_degree
    u128 q_bits = 0;    // when h | P, |P / h|_inf < 2^q_bits
};

// The values at t = 2^k.
struct Point {
    std::uint64_t k = 0;
    Integer h;
    std::vector<Integer> n;  // n_u(2^k)
};

enum class Verdict { no, yes, unsure };

class ShapeCheck {
public:
    std::vector<Substitution> subs;  // one per variable but the last
    Integer c = Integer(1);          // the common denominator
    std::vector<Integer> h;          // dense in t
    std::uint64_t h_bits = 0, h_terms = 0;
    std::vector<Input> inputs;

    Point at(std::uint64_t k) const {
        Point p;
        p.k = k;
        p.h = zelk_poly::dense::detail::kronecker_pack(h, k);
        for (const Substitution& g : subs) {
            zelk_core::interrupt::poll();
            p.n.push_back(zelk_poly::dense::detail::kronecker_pack(g.n, k));
        }
        return p;
    }

    // c^D f(n_1 / c, ..., n_{n-1} / c, 2^k), D the input's degree in the
    // substituted variables, on the terms [lo, hi) that share their first i
    // exponents (`used` their sum): S = sum_j E_j n_i^j over the groups by
    // exponent j of variable i, by Horner's rule, so a dense quadric costs
    // about one large product per variable.
    Integer eval(const Input& in, const Point& p, std::size_t lo, std::size_t hi, std::size_t i,
                 std::uint64_t used) const {
        const std::size_t n = subs.size() + 1;
        if (i == n) {
            Integer s;
            for (std::size_t a = lo; a < hi; ++a) s += *in.terms[a].c;
            if (in.total > used) s *= c.pow_u32(static_cast<std::uint32_t>(in.total - used));
            return s;
        }
        zelk_core::interrupt::poll();
        const bool last = i + 1 == n;
        const std::uint64_t top = in.degree[i];
        Integer s;
        std::uint64_t at = top;
        auto lower = [&](std::uint64_t to) {
            const std::uint64_t gap = at - to;
            at = to;
            if (gap == 0 || s.is_zero()) return;
            if (last) {
                s = s.mul_2exp(p.k * gap);
            } else {
                s *= gap == 1 ? p.n[i] : p.n[i].pow_u32(static_cast<std::uint32_t>(gap));
            }
        };
        for (std::size_t a = lo; a < hi;) {
            const std::uint64_t j = in.terms[a].e[i];
            std::size_t b = a + 1;
            while (b < hi && in.terms[b].e[i] == j) ++b;
            lower(j);
            s += eval(in, p, a, b, i + 1, last ? used : used + j);
            a = b;
        }
        lower(0);
        return s;
    }

    // h | P exactly when h(2^k) divides P(2^k) with a quotient whose base
    // 2^k digits Q make Q h and P agree coefficient by coefficient: both
    // below 2^(k-1) in size, equal at 2^k, hence equal. With `safe` k, when
    // h | P the digits are the quotient's coefficients (within q_bits), so
    // the answer is always yes or no; else large digits leave it unsure.
    Verdict reduces_to_zero(const Input& in, const Point& p, bool safe) const {
        if (in.terms.empty()) return Verdict::yes;
        const Integer x = eval(in, p, 0, in.terms.size(), 0, 0);
        zelk_core::interrupt::poll();
        if (x.is_zero()) return Verdict::yes;
        auto [y, r] = x.div_rem(p.h);
        if (!r.is_zero()) return Verdict::no;  // h | P would make h(2^k) | P(2^k)
        const std::uint64_t k = p.k;
        std::vector<Integer> q(y.bits() / k + 2);
        zelk_poly::dense::detail::kronecker_unpack(y, k, q);
        const Verdict not_shown = safe ? Verdict::no : Verdict::unsure;
        if (zelk_poly::dense::detail::kronecker_pack(q, k) != y) return not_shown;
        std::uint64_t q_bits = 0;
        for (const Integer& d : q) q_bits = std::max(q_bits, d.bits());
        if (safe) return q_bits <= in.q_bits ? Verdict::yes : Verdict::no;
        const bool shown = u128{q_bits} + h_bits + ceil_log2(h_terms) + 1 <= k && in.p_bits + 1 <= k;
        return shown ? Verdict::yes : Verdict::unsure;
    }
};

// The substitutions and h when the basis is in shape position.
bool read_shape(std::span<const ZPolynomial> basis, ShapeCheck& s) {
    if (basis.empty()) return false;
    const std::size_t n = basis.front().n_vars();
    if (n == 0 || basis.size() != n) return false;
    const std::size_t t = n - 1;
    s.subs.assign(t, Substitution{});
    std::vector<Integer> leads(t);
    std::vector<bool> seen(n, false);
    for (const ZPolynomial& f : basis) {
        if (f.n_vars() != n) return false;
        const auto lt = f.leading_term();
        if (!lt) return false;
        const ExponentVector lm = f.normalize_exp(lt->first);
        std::size_t u = n;
        for (std::size_t i = 0; i < n; ++i) {
            if (lm[i] == 0) continue;
            if (u != n) return false;
            u = i;
        }
        if (u == n || seen[u]) return false;
        seen[u] = true;
        if (u == t) {
            // Lex: every term of a polynomial led by a power of t is one.
            if (lm[t] >= kMaxExponent) return false;
            s.h.assign(lm[t] + 1, Integer());
            for (const auto& [e, c] : f.terms()) {
                const ExponentVector x = f.normalize_exp(e);
                for (std::size_t i = 0; i < t; ++i) {
                    if (x[i] != 0) return false;
                }
                s.h[x[t]] = c;
                s.h_bits = std::max(s.h_bits, c.bits());
            }
            s.h_terms = f.size();
            continue;
        }
        if (lm[u] != 1) return false;
        Substitution& g = s.subs[u];
        leads[u] = lt->second;
        std::uint64_t max_bits = 0;
        for (const auto& [e, c] : f.terms()) {
            const ExponentVector x = f.normalize_exp(e);
            if (x == lm) continue;
            for (std::size_t i = 0; i < t; ++i) {
                if (x[i] != 0) return false;
            }
            if (x[t] >= kMaxExponent) return false;
            if (g.n.size() <= x[t]) g.n.resize(x[t] + 1);
            g.n[x[t]] = -c;
            max_bits = std::max(max_bits, c.bits());
            g.degree = std::max(g.degree, x[t]);
        }
        g.norm_bits = max_bits + ceil_log2(f.size());
    }
    // One denominator for all: the leading coefficients of a reconstructed
    // basis mostly share it, and then c^D, not a product of one power per
    // variable, scales the inputs.
    for (const Integer& a : leads) s.c = Integer::lcm(s.c, a);
    for (std::size_t u = 0; u < t; ++u) {
        const Integer scale = Integer::divexact(s.c, leads[u]);
        if (scale.is_one()) continue;
        Substitution& g = s.subs[u];
        std::uint64_t max_bits = 0, terms = 0;
        for (Integer& x : g.n) {
            x *= scale;
            max_bits = std::max(max_bits, x.bits());
            terms += x.is_zero() ? 0 : 1;
        }
        g.norm_bits = max_bits + ceil_log2(terms);
    }
    return true;
}

// The bounds on P for f; false when f's exponents are past the range.
bool read_input(const ZPolynomial& f, const ShapeCheck& s, Input& in) {
    const std::size_t n = s.subs.size() + 1, t = n - 1;
    const std::uint64_t d = s.h.size() - 1;
    in.degree.assign(n, 0);
    in.terms.reserve(f.size());
    for (const auto& [e, c] : f.terms()) {
        ExponentVector x = f.normalize_exp(e);
        for (std::size_t i = 0; i < n; ++i) {
            if (x[i] >= kMaxExponent) return false;
            in.degree[i] = std::max(in.degree[i], x[i]);
        }
        in.terms.push_back(Term{std::move(x), &c});
    }
    std::sort(in.terms.begin(), in.terms.end(), [](const Term& a, const Term& b) {
        return std::lexicographical_compare(b.e.begin(), b.e.end(), a.e.begin(), a.e.end());
    });
    for (const Term& m : in.terms) {
        std::uint64_t total = 0;
        for (std::size_t u = 0; u < t; ++u) total += m.e[u];
        in.total = std::max(in.total, total);
    }
    if (in.total >= kMaxExponent) return false;
    for (const Term& m : in.terms) {
        u128 bits = m.c->bits(), degree = m.e[t], total = 0;
        for (std::size_t u = 0; u < t; ++u) {
            const Substitution& g = s.subs[u];
            bits += u128{m.e[u]} * g.norm_bits;
            degree += u128{m.e[u]} * g.degree;
            total += m.e[u];
        }
        bits += (in.total - total) * u128{s.c.bits()};
        in.p_bits = std::max(in.p_bits, bits);
        in.p_degree = std::max(in.p_degree, degree);
    }
    in.p_bits += ceil_log2(in.terms.size());
    if (in.p_degree >= kValueBits || in.p_bits >= kValueBits) return false;
    // Landau-Mignotte: a factor Q of P of degree m has |Q|_inf <= 2^m |P|_2.
    const u128 m = in.p_degree > d ? in.p_degree - d : 0;
    in.q_bits = in.p_bits + m + ceil_log2(static_cast<std::uint64_t>(in.p_degree) + 1) + 1;
    return true;
}

}  // namespace

std::optional<bool> verify_shape(std::span<const ZPolynomial> inputs, std::span<const ZPolynomial> basis,
                                 const AllOf& all_of) {
    ShapeCheck s;
    if (!read_shape(basis, s)) return std::nullopt;
    s.inputs.resize(inputs.size());
    // |Q h|_inf < h_terms 2^(q_bits + h_bits) <= 2^(k - 1), and |P|_inf too.
    // Every entry packed must also stay below 2^(k - 1). The safe k holds
    // any quotient within its bound; the first try takes k just past P's
    // bound (about 2/3 of the safe one when h is as large as the g_u),
    // which decides as soon as the quotient is as small as P / h suggests.
    u128 pack = s.h_bits + 2;
    for (const Substitution& g : s.subs) pack = std::max<u128>(pack, g.norm_bits + 2);
    u128 safe_k = pack, first_k = pack;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (inputs[i].n_vars() != basis.front().n_vars()) return std::nullopt;
        if (!read_input(inputs[i], s, s.inputs[i])) return std::nullopt;
        const Input& in = s.inputs[i];
        safe_k = std::max(safe_k, in.q_bits + s.h_bits + ceil_log2(s.h_terms) + 2);
        first_k = std::max(first_k, in.p_bits + 2 * ceil_log2(s.h_terms) + 32);
    }
    first_k = std::min(first_k, safe_k);
    for (const Input& in : s.inputs) {
        if ((in.p_degree + 1) * safe_k >= kValueBits) return std::nullopt;
    }
    if (u128{s.h.size()} * safe_k >= kValueBits) return std::nullopt;
    for (const Substitution& g : s.subs) {
        if (u128{g.n.size()} * safe_k >= kValueBits) return std::nullopt;
    }
    std::vector<Verdict> verdicts(s.inputs.size(), Verdict::unsure);
    {
        const Point first = s.at(static_cast<std::uint64_t>(first_k));
        u128 most = 1;
        for (const Input& in : s.inputs) most = std::max(most, (in.p_degree + 1) * first_k / 8 * kValuesPerCheck);
        const auto slots = static_cast<std::size_t>(std::max<u128>(1, std::min<u128>(kCheckBytes / most, s.inputs.size())));
        auto check = [&](std::size_t i) {
            verdicts[i] = s.reduces_to_zero(s.inputs[i], first, first_k == safe_k);
            return verdicts[i] != Verdict::no;
        };
        bool all = true;
        if (all_of) {
            // `slots` tasks take the inputs in turn, so no more checks than
            // that run at once and no thread waits for a turn.
            std::atomic<std::size_t> next{0};
            std::atomic<bool> failed{false};
            all = all_of(slots, [&](std::size_t) {
                for (std::size_t i; !failed && (i = next++) < s.inputs.size();) {
                    if (!check(i)) {
                        failed = true;
                        return false;
                    }
                }
                return true;
            });
        } else {
            for (std::size_t i = 0; i < s.inputs.size() && all; ++i) all = check(i);
        }
        if (!all) return false;
    }
    if (std::find(verdicts.begin(), verdicts.end(), Verdict::unsure) == verdicts.end()) return true;
    const Point safe = s.at(static_cast<std::uint64_t>(safe_k));
    for (std::size_t i = 0; i < s.inputs.size(); ++i) {
        if (verdicts[i] == Verdict::unsure && s.reduces_to_zero(s.inputs[i], safe, true) == Verdict::no) return false;
    }
    return true;
}

}  // namespace zelk_poly::groebner::multi_modular
