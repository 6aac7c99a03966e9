// Berlekamp's algorithm: the null space of Q - I and the splitting by gcds
// with g - s, and the order it lists factors in, recovered for factors that
// Cantor-Zassenhaus found.
#include "poly/factor/finite_field.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <functional>
#include <optional>
#include <span>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "poly/factor/finite_field/internal.hpp"
#include "poly/core/matrix.hpp"
#include "poly/core/matrix_modular.hpp"
#include "poly/core/word_poly.hpp"

namespace zelk_poly::factor::finite_field::detail {

namespace {

using zelk_poly::matrix::Matrix;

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
    if constexpr (WordResidueField<D>) {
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
        if constexpr (WordResidueField<D>) {
            std::vector<FiniteField::Element> data;
            data.reserve(table.size());
            for (std::uint64_t c : table) data.emplace_back(Integer(c));
            big.emplace(n, n, std::move(data), FiniteField(prime_of(field)));
        } else {
            big.emplace(n, n, std::move(table), field);
        }
        pivots = eliminate(*big);
        entry = [&](std::size_t r, std::size_t j) -> typename D::Element {
            if constexpr (WordResidueField<D>) return *big->at(r, j).value.to_u64();
            else return big->at(r, j);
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
        values.push_back(residue(s));
    }
    std::sort(values.begin(), values.end());
    return values;
}

}  // namespace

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

template std::vector<Poly<WordField>> berlekamp_split(const Poly<WordField>& f0);
template std::vector<Poly<FiniteField>> berlekamp_split(const Poly<FiniteField>& f0);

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

std::vector<WPoly> in_berlekamp_order(const WPoly& f, std::vector<WPoly> factors) {
    return berlekamp_order(f, std::move(factors));
}

}  // namespace zelk_poly::factor::finite_field::detail

namespace zelk_poly::factor::finite_field {

std::vector<GFPoly> berlekamp(const GFPoly& f) {
    if (const WordField* w = f.domain.word_field()) {
        return detail::from_words(detail::berlekamp_split(detail::to_words(f, *w)), f.domain);
    }
    return detail::berlekamp_split(f);
}
std::vector<WPoly> berlekamp(const WPoly& f) { return detail::berlekamp_split(f); }

}  // namespace zelk_poly::factor::finite_field
