#include "poly/multivariate_gcd/skeleton.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "core/interrupt.hpp"
#include "domain/modular/word_field.hpp"
#include "poly/multivariate_gcd/budget.hpp"
#include "poly/core/splitmix.hpp"
#include "poly/core/word_poly.hpp"

namespace zelk_poly::multivariate_gcd {
namespace {

using zelk_domain::modular::WordField;
using zelk_poly::word_image::Reduction;
using Word = std::uint64_t;

// Points tried (each with more spare equations) before the prime is given up.
constexpr int kAttempts = 3;
// Words the linear forms of one prime's solve may take; past them the
// prime is declined (the caller's other route decides).
constexpr std::size_t kMaxFormWords = std::size_t{1} << 25;

// The gcd's monomials grouped by their exponent of the kept variable v.
struct Groups {
    std::size_t v = 0;
    std::vector<std::vector<std::size_t>> at;  // at[d]: the monomials with exponent d
    std::size_t top() const { return at.size() - 1; }
};

// The kept variable: one in which the gcd has two degrees with monomials,
// the fewest at the top degree (their coefficients are the unknowns left
// after each degree's own system), then the smallest largest group.
// Variables in which an input's dense image would be far longer than its
// terms are passed over.
std::optional<Groups> choose_variable(std::span<const std::uint64_t> mono, std::size_t n_vars, const Reduction& f,
                                      const Reduction& g) {
    ZELK_ASSERT(f.n_vars == n_vars && g.n_vars == n_vars, "gcd_on_monomials: reductions of another ring");
    const std::uint64_t longest = 16 * (f.size() + g.size()) + 1024;
    const std::size_t count = mono.size() / n_vars;
    std::optional<Groups> best;
    auto key = [](const Groups& groups) {
        std::size_t largest = 0;
        for (const auto& x : groups.at) largest = std::max(largest, x.size());
        return std::make_pair(groups.at.back().size(), largest);
    };
    for (std::size_t v = 0; v < n_vars; ++v) {
        std::uint64_t top = 0;
        for (std::size_t t = 0; t < count; ++t) top = std::max(top, mono[t * n_vars + v]);
        if (top == 0 || std::max(f.degrees[v], g.degrees[v]) > longest) continue;
        Groups groups;
        groups.v = v;
        groups.at.resize(top + 1);
        for (std::size_t t = 0; t < count; ++t) groups.at[mono[t * n_vars + v]].push_back(t);
        const std::size_t nonempty = static_cast<std::size_t>(
                std::count_if(groups.at.begin(), groups.at.end(), [](const auto& x) { return !x.empty(); }));
        if (nonempty < 2) continue;
        if (!best || key(groups) < key(*best)) best = std::move(groups);
    }
    return best;
}

// prod over i != v of beta_i^e_i, from the tables of each beta_i's powers
// (up to the inputs' degrees, which bound the gcd's).
class Weights {
public:
    Weights(const WordField& F, const std::vector<Word>& beta, const std::vector<std::uint64_t>& degrees, std::size_t v)
        : F_(F), v_(v), start_(beta.size() + 1, 0) {
        for (std::size_t i = 0; i < beta.size(); ++i) start_[i + 1] = start_[i] + (i == v ? 0 : degrees[i] + 1);
        power_.resize(start_.back());
        for (std::size_t i = 0; i < beta.size(); ++i) {
            if (i == v) continue;
            Word x = 1;
            for (std::size_t k = start_[i]; k < start_[i + 1]; ++k, x = F.mul(x, beta[i])) power_[k] = x;
        }
    }
    Word operator()(const std::uint64_t* e) const {
        Word w = 1;
        for (std::size_t i = 0; i + 1 < start_.size(); ++i) {
            if (i != v_ && e[i] != 0) w = F_.mul(w, power_[start_[i] + e[i]]);
        }
        return w;
    }

private:
    const WordField& F_;
    std::size_t v_;
    std::vector<std::size_t> start_;
    std::vector<Word> power_;
};

// A reduction's images in x_v at the points beta^1, beta^2, ...: each term's
// value runs through the powers of its weight.
class PointImages {
public:
    PointImages(const WordField& F, Residues p, std::size_t v, const Weights& weight)
        : F_(F), r_(p.terms), v_(v), top_(p.terms.degrees[v]) {
        step_.reserve(r_.size());
        value_.reserve(r_.size());
        for (std::size_t t = 0; t < r_.size(); ++t) {
            if (p.values[t] == 0) continue;
            step_.push_back(weight(r_.exponents(t)));
            value_.push_back(p.values[t]);
            exp_.push_back(static_cast<std::uint32_t>(r_.exponents(t)[v]));
        }
    }
    // The next image; nothing when it loses degree.
    std::optional<std::vector<Word>> next() {
        std::vector<Word> c(top_ + 1, 0);
        for (std::size_t t = 0; t < value_.size(); ++t) {
            value_[t] = F_.mul(value_[t], step_[t]);
            Word& x = c[exp_[t]];
            x = F_.add(x, value_[t]);
        }
        if (c.back() == 0) return std::nullopt;
        return c;
    }

private:
    const WordField& F_;
    const Reduction& r_;
    std::size_t v_;
    std::uint64_t top_;
    std::vector<Word> step_, value_;
    std::vector<std::uint32_t> exp_;
};

// Solves sum_t c_t w_t^k = b_k (k = 1 .. n) for distinct nonzero weights:
// with Q_t = M / (z - w_t), M the monic polynomial with the weights for
// roots, c_t = (sum_m [Q_t]_m b_(m+1)) / (w_t Q_t(w_t)).
class Vandermonde {
public:
    Vandermonde(const WordField& F, std::vector<Word> w) : F_(F), w_(std::move(w)), m_{1} {
        for (const Word x : w_) {
            m_.push_back(0);
            for (std::size_t i = m_.size() - 1; i > 0; --i) m_[i] = F_.sub(m_[i - 1], F_.mul(x, m_[i]));
            m_[0] = F_.neg(F_.mul(x, m_[0]));
        }
    }
    std::size_t size() const { return w_.size(); }
    // Q_t's coefficients (low first) and 1 / (w_t Q_t(w_t)); nothing when not invertible.
    std::optional<Word> quotient(std::size_t t, std::vector<Word>& q) const {
        const std::size_t n = w_.size();
        q.assign(n, 0);
        q[n - 1] = 1;
        for (std::size_t m = n - 1; m > 0; --m) q[m - 1] = F_.add(m_[m], F_.mul(w_[t], q[m]));
        Word at = 0;
        for (std::size_t m = n; m-- > 0;) at = F_.add(F_.mul(at, w_[t]), q[m]);
        return F_.inv(F_.mul(at, w_[t]));
    }

private:
    const WordField& F_;
    std::vector<Word> w_;
    std::vector<Word> m_;  // low first, m_[n] = 1
};

// z with z[ref] = 1 and rows * z = 0, the only one; nothing otherwise.
std::optional<std::vector<Word>> solve_homogeneous(const WordField& F, std::vector<std::vector<Word>> rows, std::size_t cols,
                                                   std::size_t ref) {
    std::vector<Word> z(cols, 0);
    z[ref] = 1;
    if (cols == 1) {
        for (const auto& r : rows) {
            if (r[0] != 0) return std::nullopt;
        }
        return z;
    }
    // Columns other than ref, then the right side -row[ref].
    std::vector<std::size_t> col;
    for (std::size_t i = 0; i < cols; ++i) {
        if (i != ref) col.push_back(i);
    }
    const std::size_t u = col.size();
    std::vector<std::vector<Word>> a;
    a.reserve(rows.size());
    for (const auto& r : rows) {
        std::vector<Word> x(u + 1);
        for (std::size_t i = 0; i < u; ++i) x[i] = r[col[i]];
        x[u] = F.neg(r[ref]);
        a.push_back(std::move(x));
    }
    std::size_t rank = 0;
    for (std::size_t c = 0; c < u; ++c) {
        zelk_core::interrupt::poll();
        std::size_t p = rank;
        while (p < a.size() && a[p][c] == 0) ++p;
        if (p == a.size()) return std::nullopt;  // not determined
        std::swap(a[p], a[rank]);
        const Word inv = *F.inv(a[rank][c]);
        for (std::size_t k = c; k <= u; ++k) a[rank][k] = F.mul(a[rank][k], inv);
        for (std::size_t r = 0; r < a.size(); ++r) {
            if (r == rank || a[r][c] == 0) continue;
            const Word m = a[r][c];
            for (std::size_t k = c; k <= u; ++k) a[r][k] = F.sub(a[r][k], F.mul(m, a[rank][k]));
        }
        ++rank;
    }
    for (std::size_t r = rank; r < a.size(); ++r) {
        if (a[r][u] != 0) return std::nullopt;  // inconsistent: the monomials do not fit
    }
    for (std::size_t i = 0; i < u; ++i) z[col[i]] = a[i][u];
    return z;
}

// Whether the weights are distinct within each degree's group; else that
// degree's system is singular.
bool distinct_in_groups(const Groups& groups, const std::vector<Word>& w) {
    for (const auto& at : groups.at) {
        std::vector<Word> x;
        for (const std::size_t t : at) x.push_back(w[t]);
        std::sort(x.begin(), x.end());
        if (std::adjacent_find(x.begin(), x.end()) != x.end()) return false;
    }
    return true;
}

// K points: every lower degree's system and a spare equation each, and
// enough spares beside them to fix the top degree's coefficients; two more
// at each later attempt.
std::size_t points_needed(const Groups& groups, std::size_t n_top, int attempt) {
    const std::size_t top = groups.top();
    std::size_t largest = 0;
    for (std::size_t d = 0; d < top; ++d) largest = std::max(largest, groups.at[d].size());
    std::size_t points = largest + 1 + static_cast<std::size_t>(attempt) * 2;
    auto spares = [&](std::size_t k) {
        std::size_t s = 0;
        for (std::size_t d = 0; d < top; ++d) {
            if (!groups.at[d].empty()) s += k - groups.at[d].size();
        }
        return s;
    };
    while (spares(points) < n_top + 1) ++points;
    return points;
}

enum class Images { taken, unlucky, wrong_form };

// u[k][d]: the monic gcd's coefficient of x_v^d at beta^(k + 1), for k up to
// points. unlucky: a point lost a degree or gave a multiple of the gcd's
// image; wrong_form: an image gcd below the form's degree.
Images images_at_points(const WordField& F, Residues fr, Residues gr, std::size_t v, const Weights& weight,
                        std::size_t points, std::size_t top, std::vector<std::vector<Word>>& u) {
    PointImages fi(F, fr, v, weight), gi(F, gr, v, weight);
    u.clear();
    for (std::size_t k = 0; k < points; ++k) {
        zelk_core::interrupt::poll();
        std::optional<std::vector<Word>> a = fi.next(), b = gi.next();
        if (!a || !b) return Images::unlucky;
        std::vector<Word> h = zelk_poly::word_poly::gcd(std::move(*a), std::move(*b), F);
        if (h.size() < top + 1) return Images::wrong_form;  // the gcd is smaller than its form
        if (h.size() > top + 1) return Images::unlucky;     // a multiple of the gcd's image
        u.push_back(std::move(h));
    }
    return Images::taken;
}

// Per lower degree d, its coefficients as linear forms in the top degree's
// (forms[d][i][t]: column i), from the first |at[d]| points; the later
// points give the equations of the top degree's coefficients (rows).
struct Forms {
    std::vector<std::vector<std::vector<Word>>> forms;
    std::vector<std::vector<Word>> rows;
};
std::optional<Forms> linear_forms(const WordField& F, const Groups& groups, const std::vector<Word>& w,
                                  const std::vector<std::vector<Word>>& u, std::size_t points) {
    const std::size_t top = groups.top();
    const std::vector<std::size_t>& at_top = groups.at[top];
    const std::size_t n_top = at_top.size();
    // Powers w^k, k = 1 .. points.
    auto powers = [&](Word x) {
        std::vector<Word> p(points);
        p[0] = x;
        for (std::size_t k = 1; k < points; ++k) p[k] = F.mul(p[k - 1], x);
        return p;
    };
    std::vector<std::vector<Word>> top_pow;
    for (const std::size_t t : at_top) top_pow.push_back(powers(w[t]));
    Forms out;
    out.forms.resize(top);
    std::vector<Word> q, b(points);
    for (std::size_t d = 0; d < top; ++d) {
        const std::vector<std::size_t>& at = groups.at[d];
        const std::size_t m = at.size();
        std::vector<std::vector<Word>> x(n_top, std::vector<Word>(m, 0));
        if (m > 0) {
            std::vector<Word> wd;
            for (const std::size_t t : at) wd.push_back(w[t]);
            const Vandermonde vm(F, wd);
            for (std::size_t t = 0; t < m; ++t) {
                zelk_core::interrupt::poll();
                const std::optional<Word> inv = vm.quotient(t, q);
                if (!inv) return std::nullopt;
                for (std::size_t i = 0; i < n_top; ++i) {
                    for (std::size_t k = 0; k < m; ++k) b[k] = F.mul(u[k][d], top_pow[i][k]);
                    x[i][t] = F.mul(F.dot(q, std::span<const Word>(b.data(), m)), *inv);
                }
            }
        }
        // Row k (k >= m): sum_i z_i (sum_t x[i][t] w_t^k - u_k[d] w_i^k) = 0.
        std::vector<std::vector<Word>> pw;
        for (const std::size_t t : at) pw.push_back(powers(w[t]));
        for (std::size_t k = m; k < points; ++k) {
            zelk_core::interrupt::poll();
            std::vector<Word> row(n_top);
            for (std::size_t i = 0; i < n_top; ++i) {
                Word r = F.neg(F.mul(u[k][d], top_pow[i][k]));
                for (std::size_t t = 0; t < m; ++t) r = F.add(r, F.mul(x[i][t], pw[t][k]));
                row[i] = r;
            }
            out.rows.push_back(std::move(row));
        }
        out.forms[d] = std::move(x);
    }
    return out;
}

// Every monomial's coefficient from the top degree's (z), scaled so that
// the first is 1; nothing when it is 0.
std::optional<std::vector<Word>> monic_coefficients(const WordField& F, const Groups& groups, const Forms& forms,
                                                    const std::vector<Word>& z, std::size_t count) {
    const std::size_t top = groups.top();
    const std::vector<std::size_t>& at_top = groups.at[top];
    const std::size_t n_top = at_top.size();
    std::vector<Word> c(count, 0);
    for (std::size_t i = 0; i < n_top; ++i) c[at_top[i]] = z[i];
    for (std::size_t d = 0; d < top; ++d) {
        const std::vector<std::size_t>& at = groups.at[d];
        for (std::size_t t = 0; t < at.size(); ++t) {
            Word s = 0;
            for (std::size_t i = 0; i < n_top; ++i) s = F.add(s, F.mul(z[i], forms.forms[d][i][t]));
            c[at[t]] = s;
        }
    }
    if (c[0] == 0) return std::nullopt;
    const Word inv = *F.inv(c[0]);
    for (Word& x : c) x = F.mul(x, inv);
    return c;
}

}  // namespace

std::optional<std::vector<std::uint64_t>> gcd_on_monomials(std::uint64_t prime, Residues fr, Residues gr,
                                                           std::span<const std::uint64_t> monomials, std::uint64_t seed) {
    const Reduction& f = fr.terms;
    const Reduction& g = gr.terms;
    ZELK_ASSERT(fr.values.size() == f.size() && gr.values.size() == g.size(), "gcd_on_monomials: residues of other terms");
    const std::size_t n = f.n_vars;
    const std::size_t count = monomials.size() / n;
    if (count == 1) return std::vector<Word>{1};
    const std::optional<Groups> groups = choose_variable(monomials, n, f, g);
    if (!groups) return std::nullopt;
    const std::size_t v = groups->v, top = groups->top();
    if (f.degrees[v] < top || g.degrees[v] < top) return std::nullopt;
    const std::size_t n_top = groups->at[top].size();
    const std::size_t form_words = n_top * (count + 2 * (f.degrees[v] + 2) * groups->at.size());
    if (form_words > kMaxFormWords) return std::nullopt;
    GcdBytes held;
    held.set(8 * form_words);
    const WordField F(prime);
    std::vector<std::uint64_t> degrees(n);
    for (std::size_t i = 0; i < n; ++i) degrees[i] = std::max(f.degrees[i], g.degrees[i]);
    for (std::size_t k = 0; k < monomials.size(); ++k) {
        if (monomials[k] > degrees[k % n]) return std::nullopt;  // not a divisor's monomial
    }
    zelk_poly::splitmix::SplitMix rng(seed);
    std::vector<std::vector<Word>> u;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::vector<Word> beta(n, 0);
        for (std::size_t i = 0; i < n; ++i) {
            while (beta[i] == 0) beta[i] = F.cast_u64(rng.next());
        }
        const Weights weight(F, beta, degrees, v);
        std::vector<Word> w(count);
        for (std::size_t t = 0; t < count; ++t) w[t] = weight(monomials.data() + t * n);
        if (!distinct_in_groups(*groups, w)) continue;
        const std::size_t points = points_needed(*groups, n_top, attempt);
        const Images taken = images_at_points(F, fr, gr, v, weight, points, top, u);
        if (taken == Images::wrong_form) return std::nullopt;
        if (taken == Images::unlucky) continue;
        std::optional<Forms> forms = linear_forms(F, *groups, w, u, points);
        if (!forms) return std::nullopt;
        const std::optional<std::vector<Word>> z = solve_homogeneous(F, std::move(forms->rows), n_top, 0);
        // Too few independent equations at this point, or a wrong form.
        if (!z) continue;
        return monic_coefficients(F, *groups, *forms, *z, count);
    }
    return std::nullopt;
}

}  // namespace zelk_poly::multivariate_gcd
