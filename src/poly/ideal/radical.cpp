#include "poly/ideal/radical.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "poly/groebner/basis.hpp"
#include "domain/clear_denominators.hpp"
#include "poly/core/gcd.hpp"
#include "poly/core/gcd_modular.hpp"
#include "poly/groebner/dispatch.hpp"
#include "poly/groebner/hilbert.hpp"
#include "poly/ideal/dependence.hpp"
#include "poly/ideal/fglm_walk.hpp"
#include "poly/ideal/radical_pos_dim.hpp"
#include "poly/core/matrix_modular.hpp"
#include "poly/multivariate_gcd/gcd.hpp"
#include "poly/core/splitmix.hpp"
#include "poly/ideal/zero_dim.hpp"

namespace zelk_poly::ideal {

using zelk_domain::rational::Rational;
using zelk_poly::sparse::ExponentHash;
using zelk_poly::sparse::ExponentVector;
using zelk_poly::sparse::RationalDomain;

namespace {

// Normal forms as dense rows over the standard monomials met so far.
class DependenceFinder {
public:
    // Adds the row of nf tagged by unit vector `index` in the combination
    // space; returns the combination when the row reduces to zero.
    std::optional<std::vector<Rational>> add(const QPolynomial& nf, std::size_t index) {
        return add_row(nf, index, true);
    }

    // Adds nf to the span with no place in the combinations (the rows
    // every later combination may use for free).
    void add_free(const QPolynomial& nf) { (void)add_row(nf, 0, false); }

private:
    std::optional<std::vector<Rational>> add_row(const QPolynomial& nf, std::size_t index, bool tracked) {
        std::vector<Rational> v(columns_.size());
        for (const auto& [e, c] : nf.terms()) {
            auto [it, fresh] = columns_.try_emplace(e, columns_.size());
            if (fresh) v.emplace_back();
            v[it->second] = c;
        }
        std::vector<Rational> combo(tracked ? index + 1 : 0);
        if (tracked) combo[index] = Rational(1);
        return rows_.add(std::move(v), std::move(combo));
    }

    boost::unordered_flat_map<ExponentVector, std::size_t, ExponentHash> columns_;
    DependenceRows<RationalRows> rows_{RationalRows{}};
};

QPoly monic(QPoly p) {
    if (p.is_zero() || p.lcoeff().is_one()) return p;
    const Rational inv = p.lcoeff().inv();
    return p.mul_scalar(inv);
}

// The first basis element univariate in x_var of degree >= 1: in a reduced
// basis it is the only one whose leading monomial is a power of x_var, and
// so the generator of I meet Q[x_var].
const QPolynomial* univariate_element(std::span<const QPolynomial> basis, std::size_t var) {
    for (const auto& g : basis) {
        bool univariate = !g.is_zero();
        for (const auto& [e, c] : g.terms()) {
            for (std::size_t j = 0; j < e.size() && univariate; ++j) {
                if (j != var && e[j] != 0) univariate = false;
            }
            if (!univariate) break;
        }
        if (univariate && g.degree_in(var) >= 1) return &g;
    }
    return nullptr;
}

// The standard monomials of a zero-dimensional basis in depth-first order;
// past `limit` of them the walk stops (one more is listed, to show it).
std::vector<ExponentVector> standard_monomials(std::span<const QPolynomial> basis, std::size_t limit) {
    const std::uint64_t n = basis.front().n_vars();
    std::vector<ExponentVector> out;
    std::vector<ExponentVector> stack{ExponentVector(n, 0)};
    boost::unordered_flat_map<ExponentVector, bool, ExponentHash> seen;
    // Read once: leading_term scans an element's terms (cyclic-5: a tenth
    // of its radical went to these scans).
    std::vector<const ExponentVector*> leads;
    leads.reserve(basis.size());
    for (const QPolynomial& b : basis) leads.push_back(&b.leading_term()->first);
    while (!stack.empty() && out.size() <= limit) {
        zelk_core::interrupt::poll();
        ExponentVector m = std::move(stack.back());
        stack.pop_back();
        if (!seen.try_emplace(m, true).second) continue;
        if (std::any_of(leads.begin(), leads.end(), [&m](const ExponentVector* lead) {
                return zelk_poly::sparse::monomial_divides(*lead, m);
            })) {
            continue;
        }
        for (std::size_t i = 0; i < n; ++i) {
            ExponentVector next = m;
            ++next[i];
            stack.push_back(std::move(next));
        }
        out.push_back(std::move(m));
    }
    return out;
}

// v when f is the variable x_v itself.
std::optional<std::size_t> as_variable(const QPolynomial& f) {
    if (f.size() != 1) return std::nullopt;
    const auto lt = f.leading_term();
    if (!lt->second.is_one()) return std::nullopt;
    std::optional<std::size_t> v;
    for (std::size_t i = 0; i < lt->first.size(); ++i) {
        if (lt->first[i] == 0) continue;
        if (lt->first[i] != 1 || v) return std::nullopt;
        v = i;
    }
    return v;
}

}  // namespace

QPoly minimal_polynomial_mod(std::span<const QPolynomial> basis, const QPolynomial& f, std::size_t max_degree) {
    ZELK_ASSERT(!basis.empty(), "minimal_polynomial_mod: empty basis");
    // A variable's basis element in it alone generates I meet Q[x_v].
    if (const auto v = as_variable(f)) {
        if (const QPolynomial* p = univariate_element(basis, *v)) return monic(extract_univariate(*p, *v));
    }
    DependenceFinder finder;
    QPolynomial power = f.one().reduce(basis);
    for (std::size_t k = 0; k <= max_degree; ++k) {
        if (auto combo = finder.add(power, k)) return monic(QPoly::from_coeffs(std::move(*combo), RationalDomain{}));
        power = (power * f).reduce(basis);
    }
    zelk_core::panic("minimal_polynomial_mod: the quotient is not finite-dimensional");
}

QPoly square_free_part(const QPoly& u) {
    if (u.degree() < 1) return monic(u);
    // Over Z, where the gcd goes by word primes: the sequence over Q swells
    // (katsura-4's separating polynomial of degree 16: a quarter of its
    // decomposition).
    using zelk_poly::dense::ZPoly;
    const auto cleared = zelk_domain::rational::clear_denominators(u.coeffs);
    const ZPoly z = ZPoly::from_coeffs(cleared.numerators, zelk_poly::dense::IntegerDomain{});
    const ZPoly g = z.gcd(z.derivative());
    if (g.degree() < 1) return monic(u);
    const std::optional<ZPoly> q = zelk_poly::gcd::exact_quotient(z, g);
    ZELK_ASSERT(q.has_value(), "square_free_part: gcd does not divide");
    QPoly out(RationalDomain{});
    for (const auto& c : q->coeffs) out.coeffs.emplace_back(c);
    return monic(std::move(out));
}

QPolynomial eval_mod(const QPoly& p, const QPolynomial& f, std::span<const QPolynomial> basis) {
    // p(x_v) is one reduction, not one per degree.
    if (const auto v = as_variable(f)) return embed(p, *v, f.n_vars()).reduce(basis);
    QPolynomial r = f.zero();
    for (std::size_t k = p.coeffs.size(); k-- > 0;) {
        r = r * f;
        r.append_monomial(p.coeffs[k], ExponentVector(f.n_vars(), 0));
        r = r.reduce(basis);
    }
    return r;
}

std::vector<QPolynomial> zero_dim_with(std::span<const QPolynomial> basis, const QPolynomial& g) {
    ZELK_ASSERT(!basis.empty(), "zero_dim_with: empty basis");
    const std::uint64_t n = basis.front().n_vars();
    const QPolynomial one = basis.front().one();
    DependenceFinder finder;
    // (I + <g>) / I is spanned by g times the standard monomials of I.
    for (const ExponentVector& m : standard_monomials(basis, SIZE_MAX)) {
        zelk_core::interrupt::poll();
        finder.add_free(g.mul_monomial(m).reduce(basis));
    }
    // FGLM in the quotient by those rows: each monomial a new element of the
    // basis or a new standard monomial.
    std::vector<ExponentVector> standard;
    zelk_poly::groebner::GroebnerBasis<RationalDomain, zelk_poly::sparse::Lex> out;
    fglm_walk<QPolynomial>(
        n, [&] { return one.reduce(basis); },
        [&](const QPolynomial& below, std::size_t i) {
            ExponentVector x(n, 0);
            x[i] = 1;
            return below.mul_monomial(x).reduce(basis);
        },
        [&](const ExponentVector& m, const QPolynomial& nf) {
            const std::size_t index = standard.size();
            if (auto combo = finder.add(nf, index)) {
                std::vector<std::pair<ExponentVector, Rational>> terms{{m, Rational(1)}};
                for (std::size_t j = 0; j < index; ++j) {
                    if (!(*combo)[j].is_zero()) terms.emplace_back(standard[j], (*combo)[j]);
                }
                out.polys.push_back(QPolynomial::from_terms(n, std::move(terms)));
                return true;
            }
            standard.push_back(m);
            return false;
        });
    return zelk_poly::groebner::auto_reduce(zelk_poly::groebner::minimize(std::move(out))).polys;
}

std::uint64_t quotient_dimension(std::span<const QPolynomial> basis) {
    const auto d = zelk_poly::groebner::hilbert::hilbert_series(basis).degree().to_u64();
    ZELK_ASSERT(d.has_value(), "quotient_dimension: degree out of range");
    return *d;
}

std::optional<std::size_t> separating_variable(std::span<const QPolynomial> basis, std::uint64_t dimension) {
    if (basis.empty()) return std::nullopt;
    for (std::size_t i = 0; i < basis.front().n_vars(); ++i) {
        const QPolynomial* p = univariate_element(basis, i);
        if (p == nullptr || p->degree_in(i) != dimension) continue;
        const QPoly u = extract_univariate(*p, i);
        if (square_free_part(u).degree() == u.degree()) return i;
    }
    return std::nullopt;
}

namespace {

// 2^61 - 1.
constexpr std::uint64_t kCertificatePrime = 2305843009213693951ULL;

}  // namespace

std::optional<QuotientModPrime> quotient_mod_prime(std::span<const QPolynomial> basis, std::uint64_t dimension,
                                                  const zelk_domain::modular::WordField& wf) {
    if (basis.empty() || dimension == 0) return std::nullopt;
    const std::uint64_t n = basis.front().n_vars();
    if (!quotient_tables_fit(n, dimension)) return std::nullopt;
    const std::size_t d = dimension;
    QuotientModPrime out;
    out.standard = standard_monomials(basis, d);
    const std::vector<ExponentVector>& standard = out.standard;
    if (standard.size() != d) return std::nullopt;
    boost::unordered_flat_map<ExponentVector, std::size_t, ExponentHash> index;
    for (std::size_t j = 0; j < d; ++j) index.emplace(standard[j], j);
    // Normal forms modulo p of the border monomials x_i m_j, ascending, as in
    // FGLM: a leading monomial's is minus its element's tail; any other t is
    // x_k u for a smaller border monomial u, so NF(t) = sum NF(u)_s NF(x_k m_s)
    // with every x_k m_s below t.
    boost::unordered_flat_map<ExponentVector, const QPolynomial*, ExponentHash> leads;
    for (const QPolynomial& g : basis) leads.emplace(g.leading_term()->first, &g);
    std::set<ExponentVector, zelk_poly::sparse::Lex> border;
    for (const ExponentVector& m : standard) {
        for (std::size_t i = 0; i < n; ++i) {
            ExponentVector t = m;
            ++t[i];
            if (!index.contains(t)) border.insert(std::move(t));
        }
    }
    // Border monomials numbered ascending; place[i][j] says where x_i m_j
    // is: below d a standard monomial, else d + its border number.
    boost::unordered_flat_map<ExponentVector, std::size_t, ExponentHash> number;
    for (const ExponentVector& t : border) number.emplace(t, d + number.size());
    std::vector<std::vector<std::size_t>> place(n, std::vector<std::size_t>(d));
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < d; ++j) {
            ExponentVector t = standard[j];
            ++t[i];
            auto at = index.find(t);
            place[i][j] = at != index.end() ? at->second : number.at(t);
        }
    }
    std::vector<std::vector<std::uint64_t>> nf;
    nf.reserve(border.size());
    for (const ExponentVector& t : border) {
        zelk_core::interrupt::poll();
        std::vector<std::uint64_t> col(d, 0);
        if (auto g = leads.find(t); g != leads.end()) {
            for (const auto& [e, v] : g->second->terms()) {
                if (e == t) continue;
                const auto r = wf.from_rational(v);
                if (!r) return std::nullopt;
                auto at = index.find(e);
                ZELK_ASSERT(at != index.end(), "quotient_mod_prime: a tail off the staircase");
                col[at->second] = wf.neg(*r);
            }
        } else {
            std::size_t k = 0;
            std::size_t below = 0;
            ExponentVector u = t;
            for (; k < n; ++k) {
                if (t[k] == 0) continue;
                --u[k];
                if (auto at = number.find(u); at != number.end() && at->second - d < nf.size()) {
                    below = at->second - d;
                    break;
                }
                ++u[k];
            }
            ZELK_ASSERT(k < n, "quotient_mod_prime: a border monomial with no border divisor");
            // Every x_k m_s with NF(u)_s nonzero lies below t: done already.
            const std::vector<std::uint64_t>& from = nf[below];
            for (std::size_t s = 0; s < d; ++s) {
                if (from[s] == 0) continue;
                const std::size_t at = place[k][s];
                if (at < d) {
                    col[at] = wf.add(col[at], from[s]);
                } else {
                    ZELK_ASSERT(at - d < nf.size(), "quotient_mod_prime: a normal form not yet known");
                    wf.row_addmul(col, from[s], nf[at - d]);
                }
            }
        }
        nf.push_back(std::move(col));
    }
    out.times.assign(n, std::vector<std::uint64_t>(d * d, 0));
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < d; ++j) {
            const std::size_t at = place[i][j];
            if (at < d) {
                out.times[i][at * d + j] = 1;
                continue;
            }
            const std::vector<std::uint64_t>& col = nf[at - d];
            for (std::size_t r = 0; r < d; ++r) out.times[i][r * d + j] = col[r];
        }
    }
    return out;
}

std::vector<std::uint64_t> linear_matrix(const zelk_domain::modular::WordField& wf, const QuotientModPrime& quotient,
                                         std::span<const std::uint64_t> c) {
    const std::size_t d = quotient.standard.size();
    std::vector<std::uint64_t> mat(d * d, 0);
    for (std::size_t i = 0; i < c.size(); ++i) wf.row_addmul(mat, c[i], quotient.times[i]);
    return mat;
}

void krylov_columns(const zelk_domain::modular::WordField& wf, std::size_t d, std::size_t cols, std::size_t width,
                    const std::vector<std::uint64_t>& lmat, std::vector<std::uint64_t>& table) {
    std::vector<std::uint64_t> vec(d, 0);
    std::vector<std::uint64_t> nxt(d);
    vec[0] = 1;  // the origin is standard monomial 0
    for (std::size_t c = 0; c < cols; ++c) {
        zelk_core::interrupt::poll();
        for (std::size_t r = 0; r < d; ++r) table[r * width + c] = vec[r];
        if (c + 1 < cols) {
            zelk_poly::matrix::modular::mul(wf, d, d, 1, lmat.data(), vec.data(), nxt.data());
            vec.swap(nxt);
        }
    }
}

std::optional<KrylovSolution> solve_krylov(const zelk_domain::modular::WordField& wf, const QuotientModPrime& quotient,
                                           const std::vector<std::uint64_t>& lmat, std::size_t vars) {
    const std::size_t d = quotient.standard.size();
    // Beside the Krylov columns 1, l, ..., l^(d-1): l^d and the variables'
    // normal forms; solving gives mu and each g_i.
    const std::size_t width = d + vars + 1;
    std::vector<std::uint64_t> table(d * width, 0);
    krylov_columns(wf, d, d + 1, width, lmat, table);
    for (std::size_t r = 0; r < d; ++r) {
        for (std::size_t i = 0; i < vars; ++i) table[r * width + d + 1 + i] = quotient.times[i][r * d];
    }
    if (zelk_poly::matrix::modular::gauss_jordan(wf, d, d, width, table.data(), false) < d) return std::nullopt;
    zelk_poly::matrix::modular::back_substitute(wf, d, width, table.data());
    KrylovSolution out{std::vector<std::uint64_t>(d + 1),
                       std::vector<std::vector<std::uint64_t>>(vars, std::vector<std::uint64_t>(d))};
    for (std::size_t r = 0; r < d; ++r) {
        out.mu[r] = wf.neg(table[r * width + d]);
        for (std::size_t i = 0; i < vars; ++i) out.g[i][r] = table[r * width + d + 1 + i];
    }
    out.mu[d] = 1;
    return out;
}

bool radical_modulo_prime(std::span<const QPolynomial> basis, std::uint64_t dimension) {
    using zelk_poly::sparse::FiniteField;
    const FiniteField field{zelk_domain::integer::Integer(kCertificatePrime)};
    const zelk_domain::modular::WordField& wf = *field.word_field();
    const std::optional<QuotientModPrime> quotient = quotient_mod_prime(basis, dimension, wf);
    if (!quotient) return false;
    const std::uint64_t n = basis.front().n_vars();
    const std::size_t d = dimension;
    // The matrix of multiplication by l = sum c_i x_i, row-major (fixed
    // pseudo-random c_i: the same course on every run).
    zelk_poly::splitmix::SplitMix rng(0x7261646963616cULL);
    std::vector<std::uint64_t> c(n);
    for (auto& ci : c) ci = rng.next() % kCertificatePrime;
    const std::vector<std::uint64_t> mat = linear_matrix(wf, *quotient, c);
    // l's minimal polynomial has degree d exactly when 1, l, ..., l^(d-1)
    // are independent.
    const std::optional<KrylovSolution> krylov = solve_krylov(wf, *quotient, mat, 0);
    if (!krylov) return false;
    std::vector<FiniteField::Element> mu;
    mu.reserve(d + 1);
    for (const std::uint64_t coeff : krylov->mu) mu.push_back(field.cast_u64(coeff));
    const auto poly = zelk_poly::dense::GFPoly::from_coeffs(std::move(mu), field);
    return poly.gcd(poly.derivative()).degree() == 0;
}

std::vector<QPolynomial> radical_zero_dim(std::span<const QPolynomial> basis) {
    std::vector<QPolynomial> gens(basis.begin(), basis.end());
    if (basis.empty()) return gens;
    const std::uint64_t n = basis.front().n_vars();
    // x_i taking dim Q[x]/I distinct values means as many points as the
    // dimension allows: the ideal is radical already.
    // A dimension past 2^64 - 1 has no univariate element of that degree.
    const auto dimension = zelk_poly::groebner::hilbert::hilbert_series(basis).degree().to_u64();
    if (dimension && (separating_variable(basis, *dimension) || radical_modulo_prime(basis, *dimension))) {
        return gens;
    }
    bool grew = false;
    for (std::size_t i = 0; i < n; ++i) {
        ExponentVector e(n, 0);
        e[i] = 1;
        const QPoly mu = minimal_polynomial_mod(basis, QPolynomial::from_terms(n, {{e, Rational(1)}}));
        QPoly s = square_free_part(mu);
        // mu lies in I already: only a proper square-free part adds anything.
        if (s.degree() == mu.degree()) continue;
        gens.push_back(embed(s, i, n));
        grew = true;
    }
    if (!grew) return gens;
    return zelk_poly::groebner::groebner_basis(gens).polys;
}

bool linear_irreducible(const QPolynomial& f) {
    if (f.is_zero() || f.total_degree().value_or(0) == 0) return false;
    const std::uint64_t n = f.n_vars();
    for (std::size_t v = 0; v < n; ++v) {
        if (f.degree_in(v) != 1) continue;
        std::vector<std::pair<ExponentVector, Rational>> a, b;
        for (const auto& [e, c] : f.terms()) {
            ExponentVector rest = e;
            rest[v] = 0;
            (e[v] == 1 ? a : b).emplace_back(std::move(rest), c);
        }
        const QPolynomial pa = QPolynomial::from_terms(n, std::move(a));
        if (pa.total_degree().value_or(1) == 0) return true;
        if (b.empty()) continue;
        const std::optional<QPolynomial> g =
            zelk_poly::multivariate_gcd::multivariate_gcd_field(pa, QPolynomial::from_terms(n, std::move(b)));
        if (g && g->total_degree().value_or(1) == 0) return true;
    }
    return false;
}

std::vector<QPolynomial> ideal_radical(std::span<const QPolynomial> polys) {
    if (polys.empty()) return {};
    zelk_poly::groebner::require_same_n_vars(polys);
    // A prime principal ideal is its own radical; x^n + y needs no
    // square-free part of a polynomial of degree n.
    if (std::count_if(polys.begin(), polys.end(), [](const QPolynomial& f) { return !f.is_zero(); }) == 1) {
        const QPolynomial& f = *std::find_if(polys.begin(), polys.end(), [](const QPolynomial& p) { return !p.is_zero(); });
        if (linear_irreducible(f)) return reduced_basis(std::span(&f, 1));
    }
    // Square-free parts of the generators: the same radical, often a far
    // smaller basis.
    std::vector<QPolynomial> parts;
    for (QPolynomial& p : square_free_generators(polys)) {
        if (!p.is_zero()) parts.push_back(std::move(p));
    }
    // A factor all generators share splits the radical before any basis of
    // theirs (bench/groebner/ideal_radical.py, row minors*quadric).
    if (std::optional<std::vector<QPolynomial>> r = radical_by_common_factor(parts)) return std::move(*r);
    std::vector<QPolynomial> g = reduced_basis(parts);
    if (g.empty()) return g;
    // The unit ideal is its own radical.
    if (g.size() == 1 && g.front().total_degree() == 0) return g;
    if (!is_zero_dimensional(g)) return radical_pos_dim(g);
    return radical_zero_dim(g);
}

}  // namespace zelk_poly::ideal
