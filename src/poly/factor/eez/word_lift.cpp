#include "poly/factor/eez/word_lift.hpp"

#include <algorithm>
#include <utility>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "domain/modular/word_field.hpp"
#include "poly/factor/eez/diophantine.hpp"
#include "poly/sparse_packed.hpp"

namespace zelk_poly::factor::eez::word {

namespace {

using zelk_domain::integer::Integer;
using zelk_domain::modular::WordField;
using WDense = DenseUnivariatePolynomial<WordField>;

struct Term {
    std::uint64_t key;
    std::uint64_t c;
};
// Keys strictly descending, no zero coefficient.
using Terms = std::vector<Term>;

// An exponent outgrew its bit field: the caller falls back to the generic code.
struct Declined {};

// The packing: w bits per variable, x_0 in the highest field. Exponents stay
// below 2^(w-1), so a key sum never carries between fields and a set top bit
// of a field reports an overflow.
class Ring {
public:
    Ring(const WordField& field, std::size_t n) : field_(field), n_(n), w_(static_cast<unsigned>(64 / n)) {
        mask_ = (std::uint64_t{1} << w_) - 1;
        for (std::size_t v = 0; v < n_; ++v) guard_ |= (std::uint64_t{1} << (w_ - 1)) << shift(v);
    }
    static bool fits(std::size_t n) { return n >= 1 && 64 / n >= 4; }

    const WordField& field() const { return field_; }
    std::size_t n_vars() const { return n_; }
    unsigned shift(std::size_t v) const { return static_cast<unsigned>((n_ - 1 - v) * w_); }
    std::uint64_t exp(std::uint64_t key, std::size_t v) const { return (key >> shift(v)) & mask_; }
    std::uint64_t limit() const { return std::uint64_t{1} << (w_ - 1); }
    unsigned width() const { return w_; }
    void check(std::uint64_t keys_or) const {
        if (keys_or & guard_) throw Declined{};
    }
    // The bits of the fields of x_v .. x_{n-1}.
    std::uint64_t fields_from(std::size_t v) const {
        return v >= n_ ? 0 : (shift(v) + w_ >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << (shift(v) + w_)) - 1);
    }

private:
    WordField field_;
    std::size_t n_;
    unsigned w_;
    std::uint64_t mask_ = 0;
    std::uint64_t guard_ = 0;
};

// Sorted descending, equal keys added, zeros dropped.
void normalize(const Ring& R, Terms& t) {
    std::sort(t.begin(), t.end(), [](const Term& a, const Term& b) { return a.key > b.key; });
    std::size_t out = 0;
    for (std::size_t i = 0; i < t.size();) {
        Term s = t[i++];
        while (i < t.size() && t[i].key == s.key) s.c = R.field().add(s.c, t[i++].c);
        if (s.c != 0) t[out++] = s;
    }
    t.resize(out);
}

// a + b, or a - b with negate.
Terms merge(const Ring& R, const Terms& a, const Terms& b, bool negate) {
    const WordField& f = R.field();
    Terms out;
    out.reserve(a.size() + b.size());
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].key > b[j].key) {
            out.push_back(a[i++]);
        } else if (a[i].key < b[j].key) {
            out.push_back({b[j].key, negate ? f.neg(b[j].c) : b[j].c});
            ++j;
        } else {
            const std::uint64_t c = negate ? f.sub(a[i].c, b[j].c) : f.add(a[i].c, b[j].c);
            if (c != 0) out.push_back({a[i].key, c});
            ++i, ++j;
        }
    }
    for (; i < a.size(); ++i) out.push_back(a[i]);
    for (; j < b.size(); ++j) out.push_back({b[j].key, negate ? f.neg(b[j].c) : b[j].c});
    return out;
}
Terms add(const Ring& R, const Terms& a, const Terms& b) {
    if (b.empty()) return a;
    if (a.empty()) return b;
    return merge(R, a, b, false);
}
Terms sub(const Ring& R, const Terms& a, const Terms& b) { return b.empty() ? a : merge(R, a, b, true); }

// The products a_i b_j appended to out, unsorted and uncombined.
void append_products(const Ring& R, const Terms& a, const Terms& b, Terms& out) {
    const WordField& f = R.field();
    std::uint64_t keys = 0;
    for (const Term& x : a) {
        for (const Term& y : b) {
            const std::uint64_t k = x.key + y.key;
            keys |= k;
            out.push_back({k, f.mul(x.c, y.c)});
        }
    }
    R.check(keys);
}

Terms mul(const Ring& R, const Terms& a, const Terms& b) {
    if (a.empty() || b.empty()) return {};
    const Terms& big = a.size() >= b.size() ? a : b;
    const Terms& small = a.size() >= b.size() ? b : a;
    Terms out;
    if (small.size() == 1) {
        // A monomial factor keeps the order, and over a field no term vanishes.
        out.reserve(big.size());
        append_products(R, big, small, out);
        return out;
    }
    if (big.size() * small.size() <= 4096) {
        out.reserve(big.size() * small.size());
        append_products(R, big, small, out);
        normalize(R, out);
        return out;
    }
    // Larger products go to the shared sparse kernel (heap or dense chunks),
    // the keys handed over as packed words of this packing.
    auto listed = [&](const Terms& t) {
        sparse_packed::TermList<std::uint64_t> l;
        l.n_vars = R.n_vars();
        for (std::size_t v = 0; v < R.n_vars(); ++v) {
            l.shift.push_back(R.shift(v));
            l.width.push_back(R.width());
        }
        l.exps.reserve(t.size());
        l.coeffs.reserve(t.size());
        for (const Term& x : t) {
            l.exps.push_back(x.key);
            l.coeffs.push_back(x.c);
        }
        return l;
    };
    const auto product = sparse_packed::mul(R.field(), listed(big), listed(small));
    ZELK_ASSERT(product.has_value(), "a product of packed words fits a packing");
    out.reserve(product->size());
    std::uint64_t keys = 0;
    for (std::size_t k = 0; k < product->size(); ++k) {
        std::uint64_t key = 0;
        for (std::size_t v = 0; v < R.n_vars(); ++v) key |= product->exponent(k, v) << R.shift(v);
        keys |= key;
        out.push_back({key, product->coeffs[k]});
    }
    R.check(keys);
    return out;
}

std::uint64_t degree(const Ring& R, const Terms& a, std::size_t v) {
    std::uint64_t d = 0;
    for (const Term& t : a) d = std::max(d, R.exp(t.key, v));
    return d;
}

// Calls group(rest, g) for each run of terms that differ only in x_v, with
// g[e] the coefficient of x_v^e (group may overwrite g). x_v must be the
// last variable a has, so such terms are adjacent and the runs come in
// descending order of the rest.
template <class Group>
void for_each_run(const Ring& R, const Terms& a, std::size_t v, Group&& group) {
    const unsigned s = R.shift(v);
    std::vector<std::uint64_t> g;
    for (std::size_t i = 0; i < a.size();) {
        const std::uint64_t e0 = R.exp(a[i].key, v);
        const std::uint64_t rest = a[i].key - (e0 << s);
        g.assign(e0 + 1, 0);
        for (; i < a.size() && a[i].key - (R.exp(a[i].key, v) << s) == rest; ++i) g[R.exp(a[i].key, v)] = a[i].c;
        group(rest, g);
    }
}

// a at x_v = alpha, x_v the last variable of a: each run of terms that
// differ only in x_v adds up to one term.
Terms eval_last(const Ring& R, const Terms& a, std::size_t v, std::uint64_t alpha) {
    const WordField& f = R.field();
    const unsigned s = R.shift(v);
    const std::uint64_t field_v = R.fields_from(v) & ~R.fields_from(v + 1);
    std::vector<std::uint64_t> power(degree(R, a, v) + 1, 1);
    for (std::size_t i = 1; i < power.size(); ++i) power[i] = f.mul(power[i - 1], alpha);
    Terms out;
    out.reserve(a.size());
    for (std::size_t i = 0; i < a.size();) {
        const std::uint64_t rest = a[i].key & ~field_v;
        std::uint64_t sum = 0;
        for (; i < a.size() && (a[i].key & ~field_v) == rest; ++i) {
            sum = f.add(sum, f.mul(a[i].c, power[(a[i].key & field_v) >> s]));
        }
        if (sum != 0) out.push_back({rest, sum});
    }
    return out;
}

// The coefficients of a in powers of (x_v - alpha), at least `size` of them,
// x_v the last variable of a; each keeps the order of the runs.
std::vector<Terms> taylor_columns(const Ring& R, const Terms& a, std::size_t v, std::uint64_t alpha,
                                  std::size_t size) {
    std::vector<Terms> cols(std::max<std::size_t>(size, degree(R, a, v) + 1));
    for_each_run(R, a, v, [&](std::uint64_t rest, std::vector<std::uint64_t>& g) {
        zelk_poly::sparse::taylor_shift(R.field(), std::span<std::uint64_t>(g), alpha);
        for (std::size_t m = 0; m < g.size(); ++m) {
            if (g[m] != 0) cols[m].push_back({rest, g[m]});
        }
    });
    return cols;
}

// sum_m cols[m] (x_v - alpha)^m, the columns free of x_v and of every later
// variable.
Terms from_taylor(const Ring& R, const std::vector<Terms>& cols, std::size_t v, std::uint64_t alpha) {
    const WordField& f = R.field();
    const unsigned s = R.shift(v);
    Terms out;
    if (cols.size() == 1) return cols[0];
    // Each term with its column as x_v's exponent, then runs as usual.
    Terms all;
    for (std::size_t m = 0; m < cols.size(); ++m) {
        for (const Term& x : cols[m]) all.push_back({x.key + (std::uint64_t{m} << s), x.c});
    }
    std::sort(all.begin(), all.end(), [](const Term& x, const Term& y) { return x.key > y.key; });
    const std::uint64_t neg = f.neg(alpha);
    for_each_run(R, all, v, [&](std::uint64_t rest, std::vector<std::uint64_t>& g) {
        zelk_poly::sparse::taylor_shift(f, std::span<std::uint64_t>(g), neg);
        for (std::size_t e = g.size(); e-- > 0;) {
            if (g[e] != 0) out.push_back({rest + (std::uint64_t{e} << s), g[e]});
        }
    });
    return out;
}

Terms pack(const Ring& R, const FPolynomial& p) {
    Terms out;
    out.reserve(p.size());
    for (const auto& [e, c] : p.terms()) {
        std::uint64_t key = 0;
        for (std::size_t v = 0; v < R.n_vars() && v < e.size(); ++v) {
            if (e[v] >= R.limit()) throw Declined{};
            key |= e[v] << R.shift(v);
        }
        out.push_back({key, *c.value.to_u64()});
    }
    std::sort(out.begin(), out.end(), [](const Term& x, const Term& y) { return x.key > y.key; });
    return out;
}

FPolynomial unpack(const Ring& R, const FiniteField& field, const Terms& a) {
    const std::size_t n = R.n_vars();
    std::vector<std::pair<ExponentVector, FiniteFieldElement>> terms;
    terms.reserve(a.size());
    for (const Term& t : a) {
        ExponentVector e(n, 0);
        for (std::size_t v = 0; v < n; ++v) e[v] = R.exp(t.key, v);
        terms.emplace_back(std::move(e), FiniteFieldElement(Integer(t.c)));
    }
    return FPolynomial::from_terms(field, n, std::move(terms));
}

// sum sigma_i B_i = c for fixed images f_i in x_0 .. x_{k-1}, at the point 0:
// the images of every level and their cofactors (as coefficients of the
// level's last variable) and the Bezout cofactors at the bottom are made once.
class Solver {
public:
    Solver(const Ring& R, std::vector<Terms> images, std::span<const std::uint64_t> alpha, std::size_t k)
        : R_(R), alpha_(alpha.begin(), alpha.end()), k_(k), levels_(k + 1) {
        levels_[k].images = std::move(images);
        const std::size_t r = levels_[k].images.size();
        for (std::size_t l = k; l >= 2; --l) {
            Level& level = levels_[l];
            const std::vector<Terms>& f = level.images;
            // prefix[i] is the product of the images before i.
            std::vector<Terms> prefix(r);
            prefix[0] = Terms{{0, 1}};
            for (std::size_t i = 1; i < r; ++i) prefix[i] = mul(R_, prefix[i - 1], f[i - 1]);
            Terms suffix{{0, 1}};
            level.cofactors.resize(r);
            for (std::size_t i = r; i-- > 0;) {
                level.cofactors[i] = taylor_columns(R_, mul(R_, prefix[i], suffix), l - 1, alpha_[l - 1], 0);
                if (i > 0) suffix = mul(R_, suffix, f[i]);
            }
            levels_[l - 1].images.reserve(r);
            for (const Terms& g : f) levels_[l - 1].images.push_back(eval_last(R_, g, l - 1, alpha_[l - 1]));
        }
        std::vector<WDense> bottom;
        bottom.reserve(r);
        for (const Terms& g : levels_[1].images) bottom.push_back(to_dense(g));
        base_.emplace(std::move(bottom));
    }

    std::optional<std::vector<Terms>> solve(const Terms& c) const { return solve(k_, c); }

private:
    struct Level {
        std::vector<Terms> images;
        std::vector<std::vector<Terms>> cofactors;
    };

    WDense to_dense(const Terms& g) const {
        const WordField& wf = R_.field();
        WDense::Coeffs c;
        for (const Term& t : g) {
            const std::size_t e = R_.exp(t.key, 0);
            if (c.size() <= e) c.resize(e + 1, 0);
            c[e] = wf.add(c[e], t.c);
        }
        return WDense::from_coeffs(std::move(c), wf);
    }

    // sigma_i = c s_i mod f_i by the shared base case, read back as terms.
    std::optional<std::vector<Terms>> base(const Terms& c) const {
        auto rems = base_->solve(to_dense(c));
        if (!rems) return std::nullopt;
        const unsigned s = R_.shift(0);
        std::vector<Terms> sigma(rems->size());
        for (std::size_t i = 0; i < rems->size(); ++i) {
            const auto& rem = (*rems)[i].coeffs;
            for (std::size_t e = rem.size(); e-- > 0;) {
                if (rem[e] != 0) sigma[i].push_back({std::uint64_t{e} << s, rem[e]});
            }
        }
        return sigma;
    }

    // x_{k-1} evaluated away, the smaller problem solved, then the error
    // corrected one coefficient of x_{k-1} at a time.
    std::optional<std::vector<Terms>> solve(std::size_t k, const Terms& c) const {
        if (k == 1) return base(c);
        const std::size_t v = k - 1;
        auto sigma = solve(k - 1, eval_last(R_, c, v, alpha_[v]));
        if (!sigma) return std::nullopt;
        const std::uint64_t d = degree(R_, c, v);
        if (d == 0) return sigma;
        const std::vector<std::vector<Terms>>& cof = levels_[k].cofactors;
        const std::size_t r = cof.size();
        std::vector<Terms> e = taylor_columns(R_, c, v, alpha_[v], d + 1);
        // Only the coefficients m = 1 .. d of the error are read.
        auto subtract = [&](const Terms& s, std::size_t i, std::uint64_t m) {
            for (std::uint64_t j = 1; m + j <= d && j < cof[i].size(); ++j) {
                if (!cof[i][j].empty()) e[m + j] = sub(R_, e[m + j], mul(R_, s, cof[i][j]));
            }
        };
        std::vector<std::vector<Terms>> cols(r, std::vector<Terms>(d + 1));
        for (std::size_t i = 0; i < r; ++i) {
            subtract((*sigma)[i], i, 0);
            cols[i][0] = std::move((*sigma)[i]);
        }
        for (std::uint64_t m = 1; m <= d; ++m) {
            zelk_core::interrupt::poll();
            if (e[m].empty()) continue;
            auto delta = solve(k - 1, e[m]);
            if (!delta) return std::nullopt;
            for (std::size_t i = 0; i < r; ++i) {
                subtract((*delta)[i], i, m);
                cols[i][m] = std::move((*delta)[i]);
            }
        }
        std::vector<Terms> out;
        out.reserve(r);
        for (const std::vector<Terms>& col : cols) out.push_back(from_taylor(R_, col, v, alpha_[v]));
        return out;
    }

    const Ring& R_;
    std::vector<std::uint64_t> alpha_;
    std::size_t k_;
    std::vector<Level> levels_;
    std::optional<detail::BaseCase<WordField>> base_;
};

// u keeps its terms below its top power of x_0 and gets x_0^top * lc instead.
Terms impose_leading(const Ring& R, const Terms& u, const Terms& lc) {
    const std::uint64_t top = degree(R, u, 0);
    const unsigned s = R.shift(0);
    Terms out;
    out.reserve(u.size() + lc.size());
    for (const Term& t : u) {
        if (R.exp(t.key, 0) != top) out.push_back(t);
    }
    for (const Term& t : lc) out.push_back({t.key - (R.exp(t.key, 0) << s) + (top << s), t.c});
    normalize(R, out);
    return out;
}

std::vector<std::uint64_t> residues(const FiniteField& field, std::span<const FiniteFieldElement> point,
                                    std::size_t n) {
    std::vector<std::uint64_t> alpha(n, 0);
    for (std::size_t j = 1; j < n; ++j) alpha[j] = *field.element(point[j].value).value.to_u64();
    return alpha;
}

}  // namespace

std::optional<LiftOutcome> lift_imposed(const FPolynomial& f, std::span<const FiniteFieldElement> point,
                                        std::span<const FPolynomial> factors, std::span<const FPolynomial> lcs,
                                        bool want_misses) {
    const FiniteField& field = f.domain();
    const WordField* wf = field.word_field();
    const std::size_t n = f.n_vars();
    if (wf == nullptr || !Ring::fits(n) || n < 2 || point.size() != n) return std::nullopt;
    const std::size_t r = factors.size();
    try {
        const Ring R(*wf, n);
        const std::vector<std::uint64_t> alpha = residues(field, point, n);
        // targets[b] and lc[b][i]: f and the imposed coefficients at x_j = a_j
        // for j > b, each from the next by evaluating its last variable.
        std::vector<Terms> targets(n);
        std::vector<std::vector<Terms>> lc(n, std::vector<Terms>(r));
        targets[n - 1] = pack(R, f);
        for (std::size_t i = 0; i < r; ++i) lc[n - 1][i] = pack(R, lcs[i]);
        for (std::size_t b = n - 1; b-- > 1;) {
            targets[b] = eval_last(R, targets[b + 1], b + 1, alpha[b + 1]);
            for (std::size_t i = 0; i < r; ++i) lc[b][i] = eval_last(R, lc[b + 1][i], b + 1, alpha[b + 1]);
        }
        std::vector<Terms> u(r);
        const std::uint64_t beyond_x0 = R.fields_from(1);
        for (std::size_t i = 0; i < r; ++i) {
            u[i] = pack(R, factors[i]);
            for (const Term& x : u[i]) {
                if (x.key & beyond_x0) throw Declined{};
            }
        }

        for (std::size_t b = 1; b < n; ++b) {
            for (std::size_t i = 0; i < r; ++i) u[i] = impose_leading(R, u[i], lc[b][i]);
            const Terms& target = targets[b];
            const std::uint64_t d = degree(R, target, b);
            const std::vector<Terms> t = taylor_columns(R, target, b, alpha[b], d + 1);
            std::vector<std::uint64_t> target_deg(b + 1);
            for (std::size_t v = 0; v <= b; ++v) target_deg[v] = degree(R, target, v);

            std::vector<std::vector<Terms>> uc(r);
            for (std::size_t i = 0; i < r; ++i) uc[i] = taylor_columns(R, u[i], b, alpha[b], d + 1);
            // part[k][m]: coefficient m of u_0 ... u_k, for k >= 1.
            std::vector<std::vector<Terms>> part(r, std::vector<Terms>(d + 1));
            auto partial = [&](std::size_t k, std::uint64_t m) -> const Terms& {
                return k == 0 ? uc[0][m] : part[k][m];
            };
            auto update = [&](std::uint64_t m) {
                for (std::size_t k = 1; k < r; ++k) {
                    Terms acc;
                    for (std::uint64_t j = 0; j <= m; ++j) append_products(R, partial(k - 1, j), uc[k][m - j], acc);
                    normalize(R, acc);
                    part[k][m] = std::move(acc);
                }
            };
            // col_deg[i][m][v]: the degree of uc[i][m] in x_v, v < b, kept
            // up to date as the columns change.
            std::vector<std::vector<std::vector<std::uint64_t>>> col_deg(r);
            auto note_degrees = [&](std::size_t i, std::size_t m) {
                std::vector<std::uint64_t>& dg = col_deg[i][m];
                dg.assign(b, 0);
                for (const Term& x : uc[i][m]) {
                    for (std::size_t v = 0; v < b; ++v) dg[v] = std::max(dg[v], R.exp(x.key, v));
                }
            };
            if (want_misses) {
                for (std::size_t i = 0; i < r; ++i) {
                    col_deg[i].resize(uc[i].size());
                    for (std::size_t m = 0; m < uc[i].size(); ++m) note_degrees(i, m);
                }
            }
            auto fits = [&] {
                for (std::size_t v = 0; v <= b; ++v) {
                    std::uint64_t sum = 0;
                    for (std::size_t i = 0; i < r; ++i) {
                        std::uint64_t dv = 0;
                        for (std::size_t m = 0; m < uc[i].size(); ++m) {
                            if (uc[i][m].empty()) continue;
                            dv = std::max(dv, v == b ? std::uint64_t{m} : col_deg[i][m][v]);
                        }
                        sum += dv;
                    }
                    if (sum > target_deg[v]) return false;
                }
                return true;
            };

            std::optional<Solver> solver;
            update(0);
            for (std::uint64_t m = 1; m <= d; ++m) {
                zelk_core::interrupt::poll();
                update(m);
                const Terms cm = sub(R, t[m], partial(r - 1, m));
                if (cm.empty()) continue;
                if (!solver) {
                    std::vector<Terms> images;
                    images.reserve(r);
                    for (std::size_t i = 0; i < r; ++i) images.push_back(uc[i][0]);
                    solver.emplace(R, std::move(images), alpha, b);
                }
                auto sigma = solver->solve(cm);
                if (!sigma) return LiftOutcome{};
                for (std::size_t i = 0; i < r; ++i) {
                    uc[i][m] = add(R, uc[i][m], (*sigma)[i]);
                    if (want_misses) note_degrees(i, m);
                }
                // Coefficient m of u_0 ... u_k grows by
                // delta_k = delta_{k-1} u_k[0] + (u_0 ... u_{k-1})[0] sigma_k.
                Terms delta = (*sigma)[0];
                for (std::size_t k = 1; k < r; ++k) {
                    Terms acc;
                    append_products(R, delta, uc[k][0], acc);
                    append_products(R, partial(k - 1, 0), (*sigma)[k], acc);
                    normalize(R, acc);
                    part[k][m] = add(R, part[k][m], acc);
                    delta = std::move(acc);
                }
                // Degrees only grow from here on (see the generic lift).
                if (want_misses && !fits()) return LiftOutcome{std::nullopt, true};
            }
            if (want_misses) {
                // Degrees in x_b add up, so within the target's the product is
                // known from its coefficients 0 .. d.
                bool equal = fits();
                for (std::uint64_t m = 0; equal && m <= d; ++m) {
                    const Terms& pm = partial(r - 1, m);
                    equal = pm.size() == t[m].size() &&
                            std::equal(pm.begin(), pm.end(), t[m].begin(), [](const Term& x, const Term& y) {
                                return x.key == y.key && x.c == y.c;
                            });
                }
                if (!equal) return LiftOutcome{std::nullopt, true};
            }
            for (std::size_t i = 0; i < r; ++i) u[i] = from_taylor(R, uc[i], b, alpha[b]);
        }

        std::vector<FPolynomial> out;
        out.reserve(r);
        for (const Terms& g : u) out.push_back(unpack(R, field, g));
        return LiftOutcome{std::move(out), false};
    } catch (const Declined&) {
        return std::nullopt;
    }
}

std::optional<std::optional<std::vector<FPolynomial>>> diophantine(std::span<const FPolynomial> factors,
                                                                   const FPolynomial& rhs,
                                                                   std::span<const FiniteFieldElement> point,
                                                                   std::size_t k) {
    const FiniteField& field = rhs.domain();
    const WordField* wf = field.word_field();
    const std::size_t n = rhs.n_vars();
    if (wf == nullptr || !Ring::fits(n) || factors.empty() || k < 2 || k > n || point.size() < k) {
        return std::nullopt;
    }
    for (const FPolynomial& g : factors) {
        if (g.n_vars() != n) return std::nullopt;
    }
    try {
        const Ring R(*wf, n);
        const std::vector<std::uint64_t> alpha = residues(field, point, k);
        const std::uint64_t outside = R.fields_from(k);
        auto load = [&](const FPolynomial& g) {
            Terms t = pack(R, g);
            for (const Term& x : t) {
                if (x.key & outside) throw Declined{};
            }
            return t;
        };
        std::vector<Terms> images;
        images.reserve(factors.size());
        for (const FPolynomial& g : factors) images.push_back(load(g));
        const Terms c = load(rhs);
        const Solver solver(R, std::move(images), alpha, k);
        auto sigma = solver.solve(c);
        if (!sigma) return std::optional<std::vector<FPolynomial>>{};
        std::vector<FPolynomial> out;
        out.reserve(sigma->size());
        for (const Terms& s : *sigma) out.push_back(unpack(R, field, s));
        return out;
    } catch (const Declined&) {
        return std::nullopt;
    }
}

}  // namespace zelk_poly::factor::eez::word
