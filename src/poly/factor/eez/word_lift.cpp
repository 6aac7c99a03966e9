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

// Lifts the factors u from x_0 .. x_{b-1} to x_b: nothing when it succeeded,
// else the outcome that ends the lift (no solution, or a miss). Its steps
// share their per-level columns and partial products, hence the length.
// With guessed, the corrections come from the sparse solver, and any
// failure only sets *guessed to false: the caller lifts x_b again densely.
// A guessed lift is kept only when its product is the target exactly, and
// then it is the dense one (the lift with these images and leading
// coefficients is unique).
template <class R>
std::optional<word::LiftOutcome> lift_variable(LiftState<R>& s, std::size_t b, bool* guessed = nullptr) {
    using Terms = TermsOf<R>;
    const R& ring = s.ring;
    const auto& K = ring.keys();
    const std::size_t r = s.r;
    const bool want_misses = s.want_misses;
    const auto& alpha = s.alpha;
    const auto& lc = s.lc;
    auto& u = s.u;
    auto& solver = s.solver;
    auto& sigma = s.sigma;
    auto& cm = s.cm;
    auto& sum = s.sum;
    auto& acc = s.acc;
    auto& delta = s.delta;
    auto& prod = s.prod;

    for (std::size_t i = 0; i < r; ++i) u[i] = impose_leading(ring, u[i], lc[b][i]);
    const Terms& target = s.targets[b];
    const std::uint64_t d = degree(ring, target, b);
    const std::vector<Terms> t = taylor_columns(ring, target, b, alpha[b], d + 1);
    std::vector<std::uint64_t> target_deg(b + 1);
    for (std::size_t v = 0; v <= b; ++v) target_deg[v] = degree(ring, target, v);

    std::vector<std::vector<Terms>> uc(r);
    for (std::size_t i = 0; i < r; ++i) uc[i] = taylor_columns(ring, u[i], b, alpha[b], d + 1);
    // Degrees add in a product over GF(p), and evaluating x_b (or dropping
    // all but the leading part in x_0) never raises a degree: so a factor
    // of the target has degree in x_v at most the target's less the other
    // images' (v < b; the imposed coefficients' for x_b). The corrections
    // are coefficients of the factors, so the solver works out none past
    // that, and the coefficients of (x_b - a_b)^m past it need no solve:
    // a lift that would need them cannot multiply to the target.
    std::vector<std::uint64_t> tops(b + 1, 0);
    for (std::size_t v = 1; v <= b; ++v) {
        std::uint64_t all = 0;
        std::vector<std::uint64_t> own(r);
        for (std::size_t i = 0; i < r; ++i) all += own[i] = degree(ring, v == b ? lc[b][i] : uc[i][0], v);
        for (std::size_t i = 0; i < r; ++i) {
            const std::uint64_t others = all - own[i];
            tops[v] = std::max(tops[v], target_deg[v] > others ? target_deg[v] - others : 0);
        }
    }
    // part[k][m]: coefficient m of u_0 ... u_k, for k >= 1.
    std::vector<std::vector<Terms>> part(r, std::vector<Terms>(d + 1));
    auto partial = [&](std::size_t k, std::uint64_t m) -> const Terms& { return k == 0 ? uc[0][m] : part[k][m]; };
    // Each product sorted on its own and merged in: one sort of all
    // of them (millions of terms on large inputs) runs long past any
    // poll.
    auto update = [&](std::uint64_t m) {
        for (std::size_t k = 1; k < r; ++k) {
            Terms& pk = part[k][m];
            pk.clear();
            for (std::uint64_t j = 0; j <= m; ++j) {
                mul_into(ring, partial(k - 1, j), uc[k][m - j], prod);
                if (prod.empty()) continue;
                merge_into(ring, pk, prod, false, sum);
                std::swap(pk, sum);
            }
        }
    };
    // col_deg[i][m][v]: the degree of uc[i][m] in x_v, v < b, kept
    // up to date as the columns change.
    std::vector<std::vector<std::vector<std::uint64_t>>> col_deg(r);
    auto note_degrees = [&](std::size_t i, std::size_t m) {
        std::vector<std::uint64_t>& dg = col_deg[i][m];
        dg.assign(b, 0);
        for (const auto& x : uc[i][m]) {
            for (std::size_t v = 0; v < b; ++v) dg[v] = std::max(dg[v], K.exp(x.key, v));
        }
    };
    if (want_misses) {
        for (std::size_t i = 0; i < r; ++i) {
            col_deg[i].resize(uc[i].size());
            for (std::size_t m = 0; m < uc[i].size(); ++m) note_degrees(i, m);
        }
    }
    // Written in powers of (x_b - a_b), a factor only gains coefficients,
    // so its degree in each variable never drops; degrees add in a
    // product over GF(p), and a sum above the target's cannot come back.
    auto fits = [&] {
        for (std::size_t v = 0; v <= b; ++v) {
            std::uint64_t total = 0;
            for (std::size_t i = 0; i < r; ++i) {
                std::uint64_t dv = 0;
                for (std::size_t m = 0; m < uc[i].size(); ++m) {
                    if (uc[i][m].empty()) continue;
                    dv = std::max(dv, v == b ? std::uint64_t{m} : col_deg[i][m][v]);
                }
                total += dv;
            }
            if (total > target_deg[v]) return false;
        }
        return true;
    };

    std::optional<SparseSolver<R>> sparse;
    auto wrong_guess = [&] {
        *guessed = false;
        return std::nullopt;
    };
    if (guessed) {
        std::vector<Terms> images;
        for (std::size_t i = 0; i < r; ++i) images.push_back(uc[i][0]);
        sparse = SparseSolver<R>::make(ring, images, b, 0x5eed0000 + b);
        if (!sparse) return wrong_guess();
    }

    update(0);
    for (std::uint64_t m = 1; m <= d; ++m) {
        zelk_core::interrupt::poll();
        update(m);
        merge_into(ring, t[m], partial(r - 1, m), true, cm);
        if (cm.empty() || m > tops[b]) continue;
        if (sparse) {
            if (!sparse->solve(cm, sigma)) return wrong_guess();
        } else if (!solver || solver->live() != b) {
            std::vector<Terms> images;
            images.reserve(r);
            for (std::size_t i = 0; i < r; ++i) images.push_back(uc[i][0]);
            // Below x_b the images are the factors lifted so far, so the
            // last solver grows to x_b instead of being made again.
            if (!solver || !solver->extend(images, b)) {
                solver.emplace(ring, std::move(images), alpha, b);
            }
        }
        if (!sparse && !solver->solve(cm, sigma, std::span<const std::uint64_t>(tops).first(b))) {
            return word::LiftOutcome{};
        }
        for (std::size_t i = 0; i < r; ++i) {
            merge_into(ring, uc[i][m], sigma[i], false, sum);
            std::swap(uc[i][m], sum);
            if (want_misses) note_degrees(i, m);
        }
        // Coefficient m of u_0 ... u_k grows by
        // delta_k = delta_{k-1} u_k[0] + (u_0 ... u_{k-1})[0] sigma_k.
        delta = sigma[0];
        for (std::size_t k = 1; k < r; ++k) {
            mul_into(ring, delta, uc[k][0], prod);
            mul_into(ring, partial(k - 1, 0), sigma[k], sum);
            merge_into(ring, prod, sum, false, acc);
            merge_into(ring, part[k][m], acc, false, sum);
            std::swap(part[k][m], sum);
            std::swap(delta, acc);
        }
        if (want_misses && !fits()) {
            if (sparse) return wrong_guess();
            return word::LiftOutcome{std::nullopt, true};
        }
    }
    if (sparse) {
        // Within degree d in x_b the product is known from its
        // coefficients 0 .. d.
        std::uint64_t degrees = 0;
        for (std::size_t i = 0; i < r; ++i) {
            std::uint64_t top = 0;
            for (std::uint64_t m = 0; m < uc[i].size(); ++m) top = uc[i][m].empty() ? top : m;
            degrees += top;
        }
        bool equal = degrees <= d;
        for (std::uint64_t m = 0; equal && m <= d; ++m) equal = partial(r - 1, m) == t[m];
        if (!equal) return wrong_guess();
    }
    // Later variables keep this product at their point, so a miss here
    // is final; lifting on would only grow the factors.
    if (want_misses) {
        // Degrees in x_b add up, so within the target's the product is
        // known from its coefficients 0 .. d.
        bool equal = fits();
        for (std::uint64_t m = 0; equal && m <= d; ++m) {
            equal = partial(r - 1, m) == t[m];
        }
        if (!equal) return word::LiftOutcome{std::nullopt, true};
    }
    for (std::size_t i = 0; i < r; ++i) u[i] = from_taylor(ring, uc[i], b, alpha[b]);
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
