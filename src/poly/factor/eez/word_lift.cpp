#include "poly/factor/eez/word_lift.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "poly/factor/eez/sparse_solver.hpp"
#include "poly/factor/eez/word_ring.hpp"
#include "poly/factor/eez/word_solver.hpp"

namespace zelk_poly::factor::eez {

namespace kernel {
namespace {

// u keeps its terms below its top power of x_0 and gets x_0^top * lc instead.
template <class R>
TermsOf<R> impose_leading(const R& ring, const TermsOf<R>& u, const TermsOf<R>& lc) {
    const auto& K = ring.keys();
    const std::uint64_t top = degree(ring, u, 0);
    TermsOf<R> out;
    out.reserve(u.size() + lc.size());
    for (const auto& t : u) {
        if (K.exp(t.key, 0) != top) out.push_back(t);
    }
    for (const auto& t : lc) out.push_back({K.raise(K.without(t.key, 0), 0, top), t.c});
    normalize(ring, out);
    return out;
}

// What the lift of one variable reads and writes: the targets and imposed
// coefficients of every level, the factors lifted so far, the solver that
// grows from one variable to the next, and the scratch of the corrections.
template <class R>
struct LiftState {
    using Terms = TermsOf<R>;
    const R& ring;
    std::size_t r;
    bool want_misses;
    std::vector<typename R::E> alpha;
    std::vector<Terms> targets;
    std::vector<std::vector<Terms>> lc;
    std::vector<Terms> u;
    std::optional<Solver<R>> solver = std::nullopt;
    // Scratch of the corrections, reused for every coefficient.
    std::vector<Terms> sigma = {};
    Terms cm = {}, sum = {}, acc = {}, delta = {}, prod = {};
};

// Degrees add in a product over GF(p), and evaluating x_b (or dropping all
// but the leading part in x_0) never raises a degree: so a factor of the
// target has degree in x_v at most the target's less the other images'
// (v < b; the imposed coefficients' for x_b). The corrections are
// coefficients of the factors, so the solver works out none past that, and
// the coefficients of (x_b - a_b)^m past it need no solve: a lift that would
// need them cannot multiply to the target. tops[v] for v = 1 .. b.
template <class R>
std::vector<std::uint64_t> correction_tops(const R& ring, const std::vector<TermsOf<R>>& lc_b,
                                           const std::vector<std::vector<TermsOf<R>>>& uc,
                                           std::span<const std::uint64_t> target_deg, std::size_t b) {
    const std::size_t r = uc.size();
    std::vector<std::uint64_t> tops(b + 1, 0);
    for (std::size_t v = 1; v <= b; ++v) {
        std::uint64_t all = 0;
        std::vector<std::uint64_t> own(r);
        for (std::size_t i = 0; i < r; ++i) all += own[i] = degree(ring, v == b ? lc_b[i] : uc[i][0], v);
        for (std::size_t i = 0; i < r; ++i) {
            const std::uint64_t others = all - own[i];
            tops[v] = std::max(tops[v], target_deg[v] > others ? target_deg[v] - others : 0);
        }
    }
    return tops;
}

// The degrees of the factors' Taylor columns in x_0 .. x_{b-1}, kept up to
// date as the columns change, for telling early that a lift misses.
// Written in powers of (x_b - a_b), a factor only gains coefficients, so
// its degree in each variable never drops; degrees add in a product over
// GF(p), and a sum above the target's cannot come back.
template <class R>
class DegreeWatch {
public:
    DegreeWatch(const R& ring, const std::vector<std::vector<TermsOf<R>>>& uc, std::size_t b)
        : ring_(ring), uc_(uc), b_(b), deg_(uc.size()) {
        for (std::size_t i = 0; i < uc.size(); ++i) {
            deg_[i].resize(uc[i].size());
            for (std::size_t m = 0; m < uc[i].size(); ++m) note(i, m);
        }
    }
    void note(std::size_t i, std::size_t m) {
        std::vector<std::uint64_t>& dg = deg_[i][m];
        dg.assign(b_, 0);
        for (const auto& x : uc_[i][m]) {
            for (std::size_t v = 0; v < b_; ++v) dg[v] = std::max(dg[v], ring_.keys().exp(x.key, v));
        }
    }
    bool fits(std::span<const std::uint64_t> target_deg) const {
        for (std::size_t v = 0; v <= b_; ++v) {
            std::uint64_t total = 0;
            for (std::size_t i = 0; i < uc_.size(); ++i) {
                std::uint64_t dv = 0;
                for (std::size_t m = 0; m < uc_[i].size(); ++m) {
                    if (uc_[i][m].empty()) continue;
                    dv = std::max(dv, v == b_ ? std::uint64_t{m} : deg_[i][m][v]);
                }
                total += dv;
            }
            if (total > target_deg[v]) return false;
        }
        return true;
    }

private:
    const R& ring_;
    const std::vector<std::vector<TermsOf<R>>>& uc_;
    std::size_t b_;
    std::vector<std::vector<std::vector<std::uint64_t>>> deg_;  // [i][m][v], v < b
};

// The Taylor coefficients part[k][m] of the partial products u_0 ... u_k
// (k >= 1; k = 0 reads the factor's own columns).
template <class R>
class PartialProducts {
public:
    using Terms = TermsOf<R>;
    PartialProducts(LiftState<R>& s, const std::vector<std::vector<Terms>>& uc, std::uint64_t d)
        : s_(s), uc_(uc), part_(s.r, std::vector<Terms>(d + 1)) {}
    const Terms& operator()(std::size_t k, std::uint64_t m) const { return k == 0 ? uc_[0][m] : part_[k][m]; }
    // Coefficient m from the columns up to m. Each product is sorted on
    // its own and merged in: one sort of all of them (millions of terms on
    // large inputs) runs long past any poll.
    void make(std::uint64_t m) {
        for (std::size_t k = 1; k < s_.r; ++k) {
            Terms& pk = part_[k][m];
            pk.clear();
            for (std::uint64_t j = 0; j <= m; ++j) {
                mul_into(s_.ring, (*this)(k - 1, j), uc_[k][m - j], s_.prod);
                if (s_.prod.empty()) continue;
                merge_into(s_.ring, pk, s_.prod, false, s_.sum);
                std::swap(pk, s_.sum);
            }
        }
    }
    // Coefficient m after the corrections sigma to the factors' m-th
    // columns: delta_k = delta_{k-1} u_k[0] + (u_0 ... u_{k-1})[0] sigma_k.
    void correct(std::uint64_t m, const std::vector<Terms>& sigma) {
        s_.delta = sigma[0];
        for (std::size_t k = 1; k < s_.r; ++k) {
            mul_into(s_.ring, s_.delta, uc_[k][0], s_.prod);
            mul_into(s_.ring, (*this)(k - 1, 0), sigma[k], s_.sum);
            merge_into(s_.ring, s_.prod, s_.sum, false, s_.acc);
            merge_into(s_.ring, part_[k][m], s_.acc, false, s_.sum);
            std::swap(part_[k][m], s_.sum);
            std::swap(s_.delta, s_.acc);
        }
    }

private:
    LiftState<R>& s_;
    const std::vector<std::vector<Terms>>& uc_;
    std::vector<std::vector<Terms>> part_;
};

// Whether the factors' product is the target, from its Taylor coefficients
// 0 .. d: exact once the factors' degrees in x_b add up to at most d.
template <class R>
bool product_is_target(const std::vector<std::vector<TermsOf<R>>>& uc, const PartialProducts<R>& partial,
                       const std::vector<TermsOf<R>>& t, std::uint64_t d) {
    std::uint64_t degrees = 0;
    for (const auto& cols : uc) {
        std::uint64_t top = 0;
        for (std::uint64_t m = 0; m < cols.size(); ++m) top = cols[m].empty() ? top : m;
        degrees += top;
    }
    for (std::uint64_t m = 0; degrees <= d && m <= d; ++m) {
        if (!(partial(uc.size() - 1, m) == t[m])) return false;
    }
    return degrees <= d;
}

// The dense solver for x_0 .. x_{b-1} at the factors' images: below x_b the
// images are the factors lifted so far, so the last solver grows to x_b
// instead of being made again.
template <class R>
Solver<R>& dense_solver(LiftState<R>& s, const std::vector<std::vector<TermsOf<R>>>& uc, std::size_t b) {
    if (!s.solver || s.solver->live() != b) {
        std::vector<TermsOf<R>> images;
        images.reserve(s.r);
        for (std::size_t i = 0; i < s.r; ++i) images.push_back(uc[i][0]);
        if (!s.solver || !s.solver->extend(images, b)) s.solver.emplace(s.ring, std::move(images), s.alpha, b);
    }
    return *s.solver;
}

// The sparse solver is tried only where the dense one would make more
// univariate solves per coefficient than this: below it, its points cost
// more (bench/factor/multivariate_factor.py, rows "Vandermonde 4" and
// "Vandermonde 5" and the 8-variable family defend the value).
inline constexpr std::uint64_t kSparseFrom = 8;

// Lifts the factors u from x_0 .. x_{b-1} to x_b: nothing when it succeeded,
// else the outcome that ends the lift (no solution, or a miss).
// With guessed, the corrections come from the sparse solver, and any
// failure only sets *guessed to false: the caller lifts x_b again densely.
// A guessed lift is kept only when its product is the target exactly, and
// then it is the dense one (the lift with these images and leading
// coefficients is unique).
template <class R>
std::optional<word::LiftOutcome> lift_variable(LiftState<R>& s, std::size_t b, bool* guessed = nullptr) {
    using Terms = TermsOf<R>;
    const R& ring = s.ring;
    const std::size_t r = s.r;
    for (std::size_t i = 0; i < r; ++i) s.u[i] = impose_leading(ring, s.u[i], s.lc[b][i]);
    const Terms& target = s.targets[b];
    const std::uint64_t d = degree(ring, target, b);
    const std::vector<Terms> t = taylor_columns(ring, target, b, s.alpha[b], d + 1);
    std::vector<std::uint64_t> target_deg(b + 1);
    for (std::size_t v = 0; v <= b; ++v) target_deg[v] = degree(ring, target, v);
    std::vector<std::vector<Terms>> uc(r);
    for (std::size_t i = 0; i < r; ++i) uc[i] = taylor_columns(ring, s.u[i], b, s.alpha[b], d + 1);
    const std::vector<std::uint64_t> tops = correction_tops(ring, s.lc[b], uc, target_deg, b);
    PartialProducts<R> partial(s, uc, d);
    std::optional<DegreeWatch<R>> watch;
    if (s.want_misses) watch.emplace(ring, uc, b);

    std::optional<SparseSolver<R>> sparse;
    auto wrong_guess = [&] {
        *guessed = false;
        return std::nullopt;
    };
    // The dense solver makes up to prod (tops[v] + 1) univariate solves a
    // coefficient; few of them (linear factors, the first variables) cost
    // less than the sparse solver's points. Where it cannot be made, the
    // dense one lifts here.
    std::uint64_t dense_solves = 1;
    for (std::size_t v = 1; v < b; ++v) dense_solves = std::min<std::uint64_t>(dense_solves * (tops[v] + 1), 1 << 20);
    if (guessed && dense_solves > kSparseFrom) {
        std::vector<Terms> images;
        for (std::size_t i = 0; i < r; ++i) images.push_back(uc[i][0]);
        sparse = SparseSolver<R>::make(ring, images, b, 0x5eed0000 + b);
    }

    partial.make(0);
    for (std::uint64_t m = 1; m <= d; ++m) {
        zelk_core::interrupt::poll();
        partial.make(m);
        merge_into(ring, t[m], partial(r - 1, m), true, s.cm);
        if (s.cm.empty() || m > tops[b]) continue;
        if (sparse) {
            if (!sparse->solve(s.cm, s.sigma)) return wrong_guess();
        } else if (!dense_solver(s, uc, b).solve(s.cm, s.sigma, std::span<const std::uint64_t>(tops).first(b))) {
            return word::LiftOutcome{};
        }
        for (std::size_t i = 0; i < r; ++i) {
            merge_into(ring, uc[i][m], s.sigma[i], false, s.sum);
            std::swap(uc[i][m], s.sum);
            if (watch) watch->note(i, m);
        }
        partial.correct(m, s.sigma);
        if (watch && !watch->fits(target_deg)) {
            if (sparse) return wrong_guess();
            return word::LiftOutcome{std::nullopt, true};
        }
    }
    if (sparse && !product_is_target(uc, partial, t, d)) return wrong_guess();
    // Later variables keep this product at their point, so a miss here
    // is final; lifting on would only grow the factors.
    if (watch) {
        // Degrees in x_b add up, so within the target's the product is
        // known from its coefficients 0 .. d.
        bool equal = watch->fits(target_deg);
        for (std::uint64_t m = 0; equal && m <= d; ++m) equal = partial(r - 1, m) == t[m];
        if (!equal) return word::LiftOutcome{std::nullopt, true};
    }
    for (std::size_t i = 0; i < r; ++i) s.u[i] = from_taylor(ring, uc[i], b, s.alpha[b]);
    return std::nullopt;
}

// The lift on one kernel instance; throws Declined when the keys overflow.
template <class R>
word::LiftOutcome lift_on(const R& ring, const FPolynomial& f, std::span<const FiniteFieldElement> point,
                          std::span<const FPolynomial> factors, std::span<const FPolynomial> lcs, bool want_misses) {
    using Terms = TermsOf<R>;
    const auto& K = ring.keys();
    const FiniteField& field = f.domain();
    const std::size_t n = f.n_vars();
    const std::size_t r = factors.size();
    LiftState<R> s{ring, r, want_misses, residues(ring.field(), field, point, n), std::vector<Terms>(n),
                   std::vector<std::vector<Terms>>(n, std::vector<Terms>(r)), std::vector<Terms>(r)};
    // targets[b] and lc[b][i]: f and the imposed coefficients at x_j = a_j
    // for j > b, each from the next by evaluating its last variable.
    s.targets[n - 1] = pack(ring, f);
    for (std::size_t i = 0; i < r; ++i) s.lc[n - 1][i] = pack(ring, lcs[i]);
    for (std::size_t b = n - 1; b-- > 1;) {
        s.targets[b] = eval_last(ring, s.targets[b + 1], b + 1, s.alpha[b + 1]);
        for (std::size_t i = 0; i < r; ++i) s.lc[b][i] = eval_last(ring, s.lc[b + 1][i], b + 1, s.alpha[b + 1]);
    }
    for (std::size_t i = 0; i < r; ++i) {
        s.u[i] = pack(ring, factors[i]);
        for (const auto& x : s.u[i]) ZELK_ASSERT(K.free_from(x.key, 1), "factor images must be in x_0 alone");
    }
    for (std::size_t b = 1; b < n; ++b) {
        if constexpr (R::kWords) {
            if (b >= 2) {
                const std::vector<Terms> before = s.u;
                bool guessed = true;
                auto end = lift_variable(s, b, &guessed);
                if (guessed) {
                    if (end) return std::move(*end);
                    continue;
                }
                s.u = before;
            }
        }
        if (auto end = lift_variable(s, b)) return std::move(*end);
    }
    std::vector<FPolynomial> out;
    out.reserve(r);
    for (const Terms& g : s.u) out.push_back(unpack(ring, field, g));
    return word::LiftOutcome{std::move(out), false};
}

}  // namespace
}  // namespace kernel

using kernel::Declined;
using kernel::lift_on;
using kernel::PackedKeys;
using kernel::Ring;
using kernel::VectorKeys;
using zelk_domain::modular::WordField;

static_assert(Ring<WordField, PackedKeys>::kWords && !Ring<WordField, VectorKeys>::kWords &&
              !Ring<FiniteField, VectorKeys>::kWords);

namespace word {

std::optional<LiftOutcome> lift_imposed(const FPolynomial& f, std::span<const FiniteFieldElement> point,
                                        std::span<const FPolynomial> factors, std::span<const FPolynomial> lcs,
                                        bool want_misses) {
    const WordField* wf = f.domain().word_field();
    const std::size_t n = f.n_vars();
    if (wf == nullptr || !PackedKeys::fits(n) || n < 2 || point.size() < n) return std::nullopt;
    try {
        return lift_on(Ring<WordField, PackedKeys>(*wf, PackedKeys(n)), f, point, factors, lcs, want_misses);
    } catch (const Declined&) {
        return std::nullopt;
    }
}

}  // namespace word

namespace detail {

std::optional<std::vector<FPolynomial>> lift_imposed_generic(const FPolynomial& f,
                                                             std::span<const FiniteFieldElement> point,
                                                             std::span<const FPolynomial> factors,
                                                             std::span<const FPolynomial> lcs, bool* misses) {
    const std::size_t n = f.n_vars();
    if (n <= 1) return std::vector<FPolynomial>(factors.begin(), factors.end());
    const bool want = misses != nullptr;
    auto answer = [&](word::LiftOutcome w) {
        if (misses && w.misses) *misses = true;
        return std::move(w.lifted);
    };
    if (const WordField* wf = f.domain().word_field()) {
        return answer(lift_on(Ring<WordField, VectorKeys>(*wf, VectorKeys(n)), f, point, factors, lcs, want));
    }
    return answer(lift_on(Ring<FiniteField, VectorKeys>(f.domain(), VectorKeys(n)), f, point, factors, lcs, want));
}

}  // namespace detail

}  // namespace zelk_poly::factor::eez
