#include "poly/factor/algebraic.hpp"

#include <array>
#include <utility>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "domain/clear_denominators.hpp"
#include "domain/number_theory/modular.hpp"
#include "domain/number_theory/primes.hpp"
#include "poly/factor/finite_field.hpp"
#include "poly/factor/hensel.hpp"
#include "poly/gcd.hpp"
#include "poly/rational_reconstruction.hpp"
#include "poly/resultant.hpp"

namespace zelk_poly::factor::algebraic {

namespace {

using zelk_poly::dense::GFPoly;

constexpr std::size_t kMaxPrimes = 1000;
constexpr std::uint64_t kMaxShift = 100;
constexpr std::array<std::int64_t, 8> kNormPrimes = {101, 103, 107, 109, 113, 127, 131, 137};

QPoly as_qpoly(const std::vector<Rational>& c) { return QPoly::from_coeffs(c, RationalDomain{}); }

// The same polynomial over Z when every coefficient is an integer.
std::optional<ZPoly> integral(const std::vector<Rational>& c) {
    std::vector<Integer> z;
    z.reserve(c.size());
    for (const Rational& r : c) {
        if (!r.is_integer()) return std::nullopt;
        z.push_back(r.numer());
    }
    return ZPoly::from_coeffs(std::move(z), IntegerDomain{});
}

// The primitive integer polynomial of a rational one (content and sign as the
// integer primitive part leaves them).
ZPoly primitive_integer_form(const std::vector<Rational>& coeffs) {
    ZPoly z = ZPoly::from_coeffs(zelk_domain::rational::clear_denominators(coeffs).numerators, IntegerDomain{});
    return z.primitive_part();
}

// f's minimal polynomial must be the m the caller names.
void require_field(const MinPoly& m, const AnfPoly& f) {
    ZELK_ASSERT(f.domain.min_poly() == m, "polynomial carries the minimal polynomial");
}

// The coefficients of t^0 .. t^(d-1) of every coefficient of h, each in [0, p).
using ResidueMatrix = std::vector<std::vector<Integer>>;
ResidueMatrix residues(const ImagePoly& h, std::size_t d) {
    ResidueMatrix rows(h.coeffs.size(), std::vector<Integer>(d));
    for (std::size_t i = 0; i < h.coeffs.size(); ++i) {
        const auto& c = h.coeffs[i].coeffs;
        for (std::size_t j = 0; j < c.size(); ++j) rows[i][j] = c[j].value;
    }
    return rows;
}

// The Chinese-remainder state of one modular gcd.
struct CrtState {
    ResidueMatrix rows;
    Integer modulus;
    std::size_t degree() const { return rows.size() - 1; }
};

// Folds an image of the state's degree into it.
void combine(CrtState& s, const ResidueMatrix& image, const Integer& p) {
    for (std::size_t i = 0; i < s.rows.size(); ++i) {
        for (std::size_t j = 0; j < s.rows[i].size(); ++j) {
            auto x = zelk_domain::number_theory::crt::crt(s.rows[i][j], s.modulus, image[i][j], p);
            ZELK_ASSERT(x.has_value(), "coprime moduli");
            s.rows[i][j] = std::move(x->first);
        }
    }
    s.modulus *= p;
}

// The candidate gcd from the state's rationals; nothing when an entry does not reconstruct.
std::optional<AnfPoly> candidate(const CrtState& s, const NumberField& k) {
    std::vector<NumberField::Element> coeffs;
    coeffs.reserve(s.rows.size());
    for (const std::vector<Integer>& row : s.rows) {
        std::vector<Rational> c;
        c.reserve(row.size());
        for (const Integer& a : row) {
            std::optional<Rational> r = zelk_poly::rational_reconstruction(a, s.modulus);
            if (!r) return std::nullopt;
            c.push_back(std::move(*r));
        }
        coeffs.push_back(k.element(std::move(c)));
    }
    return AnfPoly::from_coeffs(std::move(coeffs), k);
}

// The monic gcd over E_p by plain Euclid (the remainders need no content
// removed); nothing when a leading coefficient is a zero divisor, which E_p,
// a product of fields when m mod p splits, can hold.
std::optional<ImagePoly> euclid_gcd(ImagePoly a, ImagePoly b) {
    while (!b.is_zero()) {
        zelk_core::interrupt::poll();
        auto qr = a.div_rem(b);
        if (!qr) return std::nullopt;
        a = std::move(b);
        b = std::move(qr->second);
    }
    if (!a.domain.inv(a.coeffs.back())) return std::nullopt;
    return monic_over(a);
}

bool divides(const AnfPoly& h, const AnfPoly& f) {
    auto qr = f.div_rem(h);
    return qr && qr->second.is_zero();
}

// Square-free by the test modulo 101 .. 137: one prime that keeps the degree
// and gives a constant gcd with the derivative settles it.
bool square_free_modular(const QPoly& n) {
    for (std::int64_t q : kNormPrimes) {
        FiniteField f{Integer(q)};
        std::vector<FiniteFieldElement> c;
        c.reserve(n.coeffs.size());
        bool ok = true;
        for (const Rational& r : n.coeffs) {
            std::optional<FiniteFieldElement> x = map_rational_fp(r, f);
            if (!x) {
                ok = false;
                break;
            }
            c.push_back(std::move(*x));
        }
        if (!ok) continue;
        GFPoly image = GFPoly::from_coeffs(std::move(c), f);
        if (image.is_zero() || image.coeffs.size() < n.coeffs.size()) continue;
        if (image.gcd(image.derivative()).coeffs.size() == 1) return true;
    }
    return false;
}

bool square_free_exact(const QPoly& n) { return n.gcd(n.derivative()).degree() == 0; }

}  // namespace

std::optional<FiniteFieldElement> map_rational_fp(const Rational& r, const FiniteField& f) {
    return f.from_rational(r);
}

std::optional<ImageField::Element> map_element_gf(const std::vector<Rational>& coeffs, const ImageField& e) {
    std::vector<FiniteFieldElement> c;
    c.reserve(coeffs.size());
    for (const Rational& r : coeffs) {
        std::optional<FiniteFieldElement> x = map_rational_fp(r, e.base());
        if (!x) return std::nullopt;
        c.push_back(std::move(*x));
    }
    return e.element(std::move(c));
}

std::optional<ImagePoly> map_poly_gf(const std::vector<NumberField::Element>& coeffs, const ImageField& e) {
    std::vector<ImageField::Element> c;
    c.reserve(coeffs.size());
    for (const NumberField::Element& a : coeffs) {
        std::optional<ImageField::Element> x = map_element_gf(a.coeffs, e);
        if (!x) return std::nullopt;
        c.push_back(std::move(*x));
    }
    return ImagePoly::from_coeffs(std::move(c), e);
}

namespace detail {

std::optional<ImageField> image_ring(const MinPoly& m, const Integer& p) {
    FiniteField f(p);
    std::vector<FiniteFieldElement> c;
    c.reserve(m.size());
    for (const Rational& r : m) {
        std::optional<FiniteFieldElement> x = map_rational_fp(r, f);
        if (!x) return std::nullopt;
        c.push_back(std::move(*x));
    }
    GFPoly image = GFPoly::from_coeffs(c, f);
    if (image.coeffs.size() != m.size()) return std::nullopt;
    if (image.gcd(image.derivative()).coeffs.size() != 1) return std::nullopt;
    return ImageField(std::move(f), std::move(image.coeffs));
}

bool is_irreducible_over_q(const MinPoly& m) {
    ZPoly z = primitive_integer_form(m);
    auto factors = zelk_poly::factor::hensel::factor_primitive(z);
    return factors.size() == 1 && factors[0].second == 1 && factors[0].first.coeffs.size() == m.size();
}

void require_irreducible(const MinPoly& m) {
    if (!is_irreducible_over_q(m)) throw zelk_core::UserError("minimal polynomial is not irreducible over Q");
}

AnfPoly gcd_anf_unchecked(const MinPoly& m, const AnfPoly& f, const AnfPoly& g, GcdTrace* trace) {
    require_field(m, f);
    require_field(m, g);
    if (f.is_zero()) return monic_over(g);
    if (g.is_zero()) return monic_over(f);
    if (f.degree() == 0 || g.degree() == 0) return f.one();
    const NumberField& k = f.domain;
    const std::size_t d = m.size() - 1;

    std::optional<CrtState> state;
    auto primes = zelk_domain::number_theory::primes_from(Integer(1));
    for (std::size_t drawn = 0; drawn < kMaxPrimes; ++drawn) {
        zelk_core::interrupt::poll();
        std::optional<Integer> p = primes.next();
        ZELK_ASSERT(p.has_value(), "infinite prime iterator");
        std::optional<ImageField> e = image_ring(m, *p);
        if (!e) continue;
        std::optional<ImageField::Element> lf = map_element_gf(f.coeffs.back().coeffs, *e);
        std::optional<ImageField::Element> lg = map_element_gf(g.coeffs.back().coeffs, *e);
        if (!lf || !lg || !e->inv(*lf) || !e->inv(*lg)) continue;
        std::optional<ImagePoly> fp = map_poly_gf(f.coeffs, *e);
        std::optional<ImagePoly> gp = map_poly_gf(g.coeffs, *e);
        if (!fp || !gp) continue;
        std::optional<ImagePoly> image_gcd = euclid_gcd(std::move(*fp), std::move(*gp));
        if (!image_gcd) continue;  // a zero divisor: the prime tells nothing
        if (trace) trace->usable_primes.push_back(*p->to_u64());
        const ImagePoly& h = *image_gcd;
        ResidueMatrix image = residues(h, d);
        if (!state || h.degree() < static_cast<std::ptrdiff_t>(state->degree())) {
            state = CrtState{std::move(image), *p};  // the earlier primes were unlucky
        } else if (h.degree() > static_cast<std::ptrdiff_t>(state->degree())) {
            continue;  // this prime is unlucky
        } else {
            combine(*state, image, *p);
        }
        ZELK_ASSERT(state.has_value(), "CRT state present");

        std::optional<AnfPoly> cand = candidate(*state, k);
        if (!cand || cand->coeffs.size() != state->rows.size()) continue;
        if (divides(*cand, f) && divides(*cand, g)) return std::move(*cand);
    }
    if (trace) trace->fallback = true;
    return monic_over(f.gcd(g));
}

std::vector<std::int64_t> evaluation_points(std::size_t n) {
    std::vector<std::int64_t> xs(n);
    for (std::size_t h = 0; h < n; ++h) {
        const auto half = static_cast<std::int64_t>((h + 1) / 2);
        xs[h] = h % 2 == 0 ? half : -half;
    }
    return xs;
}

QPoly norm(const MinPoly& m, const AnfPoly& g) {
    const NumberField& k = g.domain;
    const std::size_t d = m.size() - 1;
    const std::size_t n = d * (g.coeffs.empty() ? 0 : g.coeffs.size() - 1) + 1;
    const QPoly mq = as_qpoly(m);
    // Over Z when m and a value are integral: the same determinant without fractions.
    const std::optional<ZPoly> mz = integral(m);
    const std::vector<std::int64_t> xs = evaluation_points(n);
    std::vector<Rational> ys(n);
    for (std::size_t h = 0; h < n; ++h) {
        zelk_core::interrupt::poll();
        NumberField::Element e = zelk_poly::evaluate::evaluate(g, k.element({Rational(xs[h])}));
        std::optional<ZPoly> ez = mz ? integral(e.coeffs) : std::nullopt;
        ys[h] = ez ? Rational(zelk_poly::resultant::resultant(*mz, *ez))
                   : zelk_poly::resultant::resultant(mq, as_qpoly(e.coeffs));
    }
    // Divided differences in place.
    for (std::size_t j = 1; j < n; ++j) {
        for (std::size_t i = n - 1; i >= j; --i) {
            const std::int64_t dx = xs[i] - xs[i - j];
            ZELK_ASSERT(dx != 0, "distinct interpolation points");
            ys[i] -= ys[i - 1];
            ys[i] /= Rational(dx);
        }
    }
    // The Newton form expanded: c = c * (x - x_k) + y_k from the top down.
    std::vector<Rational> c(n);
    c[0] = ys[n - 1];
    for (std::size_t len = 1, kk = n - 1; kk-- > 0; ++len) {
        const Rational xk(xs[kk]);
        c[len] = c[len - 1];
        for (std::size_t j = len - 1; j > 0; --j) c[j] = c[j - 1] - xk * c[j];
        c[0] = ys[kk] - xk * c[0];
    }
    return as_qpoly(c);
}

}  // namespace detail

AnfPoly gcd_anf(const MinPoly& m, const AnfPoly& f, const AnfPoly& g) {
    detail::require_irreducible(m);
    return detail::gcd_anf_unchecked(m, f, g);
}

std::optional<NormWithShift> norm_with_shift(const MinPoly& m, const AnfPoly& f) {
    require_field(m, f);
    const NumberField& k = f.domain;
    std::vector<NormWithShift> tried;
    tried.reserve(kMaxShift);
    for (std::uint64_t s = 0; s < kMaxShift; ++s) {
        NumberField::Element c = k.element({Rational(0), Rational(-static_cast<std::int64_t>(s))});
        AnfPoly g = compose_linear(f, c);
        QPoly n = detail::norm(m, g);
        if (n.coeffs.size() < 3 || square_free_modular(n)) return NormWithShift{s, std::move(g), std::move(n)};
        tried.push_back(NormWithShift{s, std::move(g), std::move(n)});
    }
    // No prime showed it: decide over Q before calling f not square-free.
    for (NormWithShift& t : tried) {
        if (square_free_exact(t.norm)) return std::move(t);
    }
    return std::nullopt;
}

std::vector<QPoly> factor_square_free_rationals(const std::vector<Rational>& coeffs) {
    std::vector<QPoly> out;
    QPoly f = as_qpoly(coeffs);
    if (f.coeffs.size() < 2) return out;
    ZPoly z = primitive_integer_form(f.coeffs);
    for (const ZPoly& h : zelk_poly::factor::hensel::factor_square_free(z)) {
        std::vector<Rational> c(h.coeffs.begin(), h.coeffs.end());
        out.push_back(as_qpoly(c));
    }
    return out;
}

namespace detail {

std::vector<AnfPoly> recover_factors(const MinPoly& m, NormWithShift nws, const std::vector<QPoly>& factors) {
    const NumberField k = nws.shifted.domain;  // a handle; g takes the polynomial below
    const NumberField::Element back = k.element({Rational(0), Rational(static_cast<std::int64_t>(nws.shift))});
    AnfPoly g = std::move(nws.shifted);
    std::vector<AnfPoly> out;
    for (const QPoly& h : factors) {
        if (g.coeffs.size() < 2) break;
        std::vector<NumberField::Element> hc;
        hc.reserve(h.coeffs.size());
        for (const Rational& r : h.coeffs) hc.push_back(k.element({r}));
        AnfPoly d = gcd_anf_unchecked(m, AnfPoly::from_coeffs(std::move(hc), k), g);
        if (d.coeffs.size() < 2) continue;
        if (auto qr = g.div_rem(d)) g = std::move(qr->first);
        out.push_back(monic_over(compose_linear(d, back)));
    }
    // With m irreducible and f square-free the norm factors cover g.
    ZELK_ASSERT(g.coeffs.size() < 2, "norm factors do not account for the polynomial");
    return out;
}

}  // namespace detail

std::vector<AnfPoly> factor_square_free_anf(const MinPoly& m, const AnfPoly& f) {
    detail::require_irreducible(m);
    require_field(m, f);
    if (f.coeffs.size() < 3) return {monic_over(f)};
    std::optional<NormWithShift> nws = norm_with_shift(m, f);
    if (!nws) throw zelk_core::UserError("polynomial is not square-free");
    std::vector<QPoly> factors = factor_square_free_rationals(nws->norm.coeffs);
    if (factors.size() < 2) return {monic_over(f)};

    return detail::recover_factors(m, std::move(*nws), factors);
}

namespace {

// q with a = q * b; b is monic here, so the division fails only on a broken field.
AnfPoly quotient(const AnfPoly& a, const AnfPoly& b) {
    auto qr = a.div_rem(b);
    if (!qr) zelk_poly::dense::throw_leading_coefficient_not_invertible();
    return std::move(qr->first);
}

// Every coefficient reduced modulo m. Coefficients may come unreduced (taken
// from a field of higher degree); a leading one that vanishes modulo m has no inverse.
AnfPoly reduced(const AnfPoly& f) {
    AnfPoly r(f.domain);
    r.coeffs.reserve(f.coeffs.size());
    for (const NumberField::Element& c : f.coeffs) r.coeffs.push_back(f.domain.element(c.coeffs));
    if (!r.coeffs.empty() && r.coeffs.back().coeffs.empty()) zelk_poly::dense::throw_leading_coefficient_not_invertible();
    return r;
}

}  // namespace

std::vector<std::pair<AnfPoly, std::uint64_t>> factor_anf(const MinPoly& m, const AnfPoly& f) {
    std::vector<std::pair<AnfPoly, std::uint64_t>> out;
    if (f.coeffs.size() < 2) return out;
    detail::require_irreducible(m);
    require_field(m, f);
    const NumberField& k = f.domain;
    auto split = [&](const AnfPoly& part, std::uint64_t mult) {
        for (AnfPoly& h : factor_square_free_anf(m, part)) out.emplace_back(std::move(h), mult);
    };
    bool rational = true;
    for (const NumberField::Element& c : f.coeffs) rational = rational && c.coeffs.size() <= 1;
    if (rational) {
        std::vector<Rational> q;
        q.reserve(f.coeffs.size());
        for (const NumberField::Element& c : f.coeffs) q.push_back(c.coeffs.empty() ? Rational(0) : c.coeffs[0]);
        for (const auto& [g, mult] : zelk_poly::factor::hensel::factor_primitive(primitive_integer_form(q))) {
            std::vector<NumberField::Element> c;
            c.reserve(g.coeffs.size());
            for (const Integer& a : g.coeffs) c.push_back(k.element({Rational(a)}));
            split(AnfPoly::from_coeffs(std::move(c), k), mult);
        }
        return out;
    }
    // Musser: w collects the factors of multiplicity >= i, g the rest of the repeated part.
    const AnfPoly u = monic_over(reduced(f));
    AnfPoly g = detail::gcd_anf_unchecked(m, u, u.derivative());
    AnfPoly w = quotient(u, g);
    for (std::uint64_t i = 1; w.coeffs.size() >= 2; ++i) {
        zelk_core::interrupt::poll();
        AnfPoly y = detail::gcd_anf_unchecked(m, w, g);
        AnfPoly z = quotient(w, y);
        if (z.coeffs.size() >= 2) split(monic_over(z), i);
        g = quotient(g, y);
        w = std::move(y);
    }
    return out;
}

}  // namespace zelk_poly::factor::algebraic
