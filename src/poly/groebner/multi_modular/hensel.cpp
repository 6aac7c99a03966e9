#include "poly/groebner/multi_modular/hensel.hpp"

#include <algorithm>
#include <utility>

#include <boost/unordered/unordered_flat_map.hpp>

#include "domain/number_theory/modular.hpp"
#include "poly/groebner/multi_modular/candidate.hpp"
#include "poly/groebner/multi_modular/residuals.hpp"
#include "poly/groebner/multi_modular/solve_fp.hpp"
#include "poly/multivariate_gcd/primitive.hpp"

namespace zelk_poly::groebner::multi_modular {

using zelk_domain::integer::Integer;
using zelk_domain::number_theory::symmetric_mod;
using zelk_poly::sparse::ExponentHash;
using zelk_poly::sparse::ExponentVector;
using zelk_poly::sparse::FPolynomial;
using zelk_poly::sparse::Lex;
using zelk_poly::sparse::QPolynomial;
using zelk_poly::sparse::ZPolynomial;

namespace {

struct Slot {
    std::size_t poly;
    ExponentVector mono;
};

// Residual index and monomial of one equation.
struct RowKey {
    std::size_t r;
    ExponentVector e;
    friend bool operator==(const RowKey&, const RowKey&) = default;
};
struct RowKeyHash {
    ExponentHash h;
    std::size_t operator()(const RowKey& k) const { return h(k.e) ^ (k.r * 0x9e3779b97f4a7c15ULL); }
};

// Every coefficient divisible by y: the lifted basis is a basis modulo y.
bool all_divisible(const std::vector<ZPolynomial>& rs, const Integer& y) {
    for (const ZPolynomial& r : rs) {
        for (const auto& [e, c] : r.terms()) {
            if (!c.divisible_by(y)) return false;
        }
    }
    return true;
}

// (a / y) mod p for a divisible by y, as a word.
std::int64_t scaled_residue(const Integer& a, const Integer& y, const Integer& p_big) {
    return *Integer::divexact(a, y).mod_floor(p_big).to_i64();
}

// Building one correction system: the rows keyed by equation, filled one
// column at a time so that every row stays sorted by column, and the
// right-hand side last.
class System {
public:
    System(std::int64_t p, std::size_t max_entries) : p_(p), p_big_(p), max_entries_(max_entries) {}

    bool add_column(std::size_t u, const std::vector<ZPolynomial>& base, const std::vector<ZPolynomial>& moved,
                    const Integer& y) {
        for (std::size_t r = 0; r < base.size(); ++r) {
            for (const auto& [e, c] : moved[r].terms()) {
                if (!put(r, e, u, c - base[r].coeff(e), y)) return false;
            }
            for (const auto& [e, c] : base[r].terms()) {
                if (!moved[r].terms().contains(e) && !put(r, e, u, -c, y)) return false;
            }
        }
        return true;
    }

    // The right-hand side -R_0 / y.
    bool add_rhs(std::size_t n, const std::vector<ZPolynomial>& base, const Integer& y) {
        for (std::size_t r = 0; r < base.size(); ++r) {
            for (const auto& [e, c] : base[r].terms()) {
                const std::int64_t b = scaled_residue(c, y, p_big_);
                if (b != 0 && !push(row_of(r, e), {p_ - b, n})) return false;
            }
        }
        return true;
    }

    std::vector<FpRow> take() { return std::move(rows_); }

private:
    bool put(std::size_t r, const ExponentVector& e, std::size_t u, const Integer& diff, const Integer& y) {
        const std::int64_t a = scaled_residue(diff, y, p_big_);
        return a == 0 || push(row_of(r, e), {a, u});
    }
    std::size_t row_of(std::size_t r, const ExponentVector& e) {
        auto [it, fresh] = index_.try_emplace(RowKey{r, e}, rows_.size());
        if (fresh) rows_.emplace_back();
        return it->second;
    }
    bool push(std::size_t row, std::pair<std::int64_t, std::size_t> entry) {
        if (++entries_ > max_entries_) return false;
        rows_[row].push_back(entry);
        return true;
    }

    std::int64_t p_;
    Integer p_big_;
    boost::unordered_flat_map<RowKey, std::size_t, RowKeyHash> index_;
    std::vector<FpRow> rows_;
    std::size_t max_entries_;
    std::size_t entries_ = 0;
};

}  // namespace

std::optional<std::vector<ZPolynomial>> hensel_lift_groebner(std::span<const ZPolynomial> inputs, std::int64_t p,
                                                             std::span<const zelk_poly::groebner::f4::FpPoly> basis,
                                                             const std::function<void()>& poll, LiftSettings settings) {
    const zelk_poly::sparse::FiniteField field{Integer(p)};
    std::vector<FPolynomial> sparse;
    sparse.reserve(basis.size());
    for (const auto& f : basis) sparse.push_back(zelk_poly::groebner::f4::FpPoly::to_sparse(f, field));
    return hensel_lift_groebner(inputs, p, std::span<const FPolynomial>(sparse), poll, settings);
}

std::optional<std::vector<ZPolynomial>> hensel_lift_groebner(std::span<const ZPolynomial> inputs, std::int64_t p,
                                                             std::span<const FPolynomial> basis,
                                                             const std::function<void()>& poll, LiftSettings settings) {
    if (basis.empty()) return std::nullopt;
    const std::uint64_t n_vars = basis.front().n_vars();
    std::vector<ZPolynomial> g;
    std::vector<Slot> slots;
    g.reserve(basis.size());
    for (std::size_t i = 0; i < basis.size(); ++i) {
        const FPolynomial& b = basis[i];
        const auto lt = b.leading_term();
        if (!lt) return std::nullopt;
        std::vector<std::pair<ExponentVector, Integer>> terms;
        std::vector<ExponentVector> rest;
        for (const auto& [e, c] : b.terms()) {
            terms.emplace_back(e, c.value);
            if (e != lt->first) rest.push_back(e);
        }
        // Slots by basis index, then by descending monomial: the same course every run.
        std::sort(rest.begin(), rest.end(), [](const auto& x, const auto& y) { return Lex::compare(x, y) > 0; });
        for (ExponentVector& e : rest) slots.push_back({i, std::move(e)});
        g.push_back(ZPolynomial::from_terms(n_vars, std::move(terms)));
    }
    if (slots.size() > settings.slots) return std::nullopt;

    const Integer p_big(p);
    Integer y = p_big;
    std::optional<std::vector<QPolynomial>> previous;
    std::optional<System> jacobian;
    for (int k = 1; k <= kMaxLiftSteps; ++k) {
        if (poll) poll();
        const Integer z = y * p_big;
        std::optional<std::vector<ZPolynomial>> base = residuals(g, inputs, z);
        if (!base || !all_divisible(*base, y)) return std::nullopt;

        // The columns are (R(G + y e_u) - R(G)) / y mod p. As y^2 vanishes
        // modulo z, that is the derivative of R at G mod p, which every step
        // shares: measured at the first step, the columns serve them all and
        // each later step only adds its right-hand side. Measured again at
        // every step (settings.remeasure), they come out the same.
        if (k == 1 || settings.remeasure) {
            // One column at a time: a perturbed residual vector is dropped as
            // soon as its column is in, so memory holds two vectors, not N + 1.
            jacobian.emplace(p, settings.entries);
            for (std::size_t u = 0; u < slots.size(); ++u) {
                std::vector<ZPolynomial> moved_g = g;
                ZPolynomial& gi = moved_g[slots[u].poly];
                gi.set_term(slots[u].mono, gi.coeff(slots[u].mono) + y);
                std::optional<std::vector<ZPolynomial>> moved = residuals(moved_g, inputs, z);
                if (!moved || !all_divisible(*moved, y)) return std::nullopt;
                if (!jacobian->add_column(u, *base, *moved, y)) return std::nullopt;
            }
        }
        System system = *jacobian;
        if (!system.add_rhs(slots.size(), *base, y)) return std::nullopt;
        base.reset();
        const std::optional<std::vector<std::int64_t>> delta = solve_fp(system.take(), slots.size(), p);
        if (!delta) return std::nullopt;

        for (std::size_t u = 0; u < slots.size(); ++u) {
            if ((*delta)[u] == 0) continue;
            ZPolynomial& gi = g[slots[u].poly];
            gi.set_term(slots[u].mono, symmetric_mod(gi.coeff(slots[u].mono) + y * Integer((*delta)[u]), z));
        }
        for (ZPolynomial& gi : g) {
            std::vector<std::pair<ExponentVector, Integer>> terms;
            terms.reserve(gi.size());
            for (const auto& [e, c] : gi.terms()) terms.emplace_back(e, symmetric_mod(c, z));
            gi = ZPolynomial::from_terms(n_vars, std::move(terms));
        }

        if (k >= 2) {
            std::optional<std::vector<QPolynomial>> candidate = rr_candidate(g, z);
            if (!candidate) {
                previous.reset();
            } else if (previous && *previous == *candidate && verify_candidate(inputs, *candidate)) {
                std::vector<ZPolynomial> out;
                out.reserve(candidate->size());
                for (const QPolynomial& q : *candidate) {
                    out.push_back(zelk_poly::multivariate_gcd::qmpoly_to_primitive_zmpoly(q));
                }
                return out;
            } else {
                previous = std::move(candidate);
            }
        }
        y = z;
    }
    return std::nullopt;
}

}  // namespace zelk_poly::groebner::multi_modular
