#include <algorithm>
#include <cstdint>
#include <numeric>
#include <optional>
#include <vector>

#include "core/interrupt.hpp"
#include "poly/core/splitmix.hpp"
#include "poly/core/word_poly.hpp"
#include "poly/multivariate_gcd/gcd/parts.hpp"
#include "poly/sparse/sparse_packed.hpp"
#include "poly/sparse/word_image.hpp"

namespace zelk_poly::multivariate_gcd::detail {

ExponentVector low_exponents(const ZPolynomial& p) {
    ExponentVector low = p.terms().begin()->first;
    std::size_t positive = std::count_if(low.begin(), low.end(), [](std::uint64_t x) { return x != 0; });
    for (const auto& [e, c] : p.terms()) {
        if (positive == 0) break;  // all zero already
        for (std::size_t i = 0; i < low.size(); ++i) {
            if (low[i] != 0 && e[i] < low[i]) {
                low[i] = e[i];
                positive -= e[i] == 0;
            }
        }
    }
    return low;
}

bool is_zero_vector(const ExponentVector& e) {
    return std::all_of(e.begin(), e.end(), [](std::uint64_t x) { return x == 0; });
}

ZPolynomial shift_down(const ZPolynomial& p, const ExponentVector& low) {
    if (is_zero_vector(low)) return p;
    ZTerms terms;
    terms.reserve(p.size());
    for (const auto& [e, c] : p.terms()) {
        ExponentVector d = e;
        for (std::size_t i = 0; i < d.size(); ++i) d[i] -= low[i];
        terms.emplace_back(std::move(d), c);
    }
    return make_z(p.n_vars(), std::move(terms));
}

ExponentVector exponent_strides(const ZPolynomial& f, const ZPolynomial& g) {
    const std::size_t n = f.n_vars();
    ExponentVector s(n, 0);
    std::size_t open = n;  // variables whose stride is not 1 yet
    for (const ZPolynomial* p : {&f, &g}) {
        for (const auto& [e, c] : p->terms()) {
            if (open == 0) return s;
            for (std::size_t i = 0; i < n; ++i) {
                if (s[i] == 1 || e[i] == 0) continue;
                s[i] = std::gcd(s[i], e[i]);
                open -= s[i] == 1;
            }
        }
    }
    for (std::uint64_t& x : s) x = std::max<std::uint64_t>(x, 1);  // absent variables
    return s;
}

bool is_unit_stride(const ExponentVector& s) {
    return std::all_of(s.begin(), s.end(), [](std::uint64_t x) { return x == 1; });
}

ZPolynomial scale_exponents(const ZPolynomial& p, const ExponentVector& s, bool down) {
    ZTerms terms;
    terms.reserve(p.size());
    for (const auto& [e, c] : p.terms()) {
        ExponentVector d = e;
        for (std::size_t i = 0; i < d.size(); ++i) d[i] = down ? d[i] / s[i] : d[i] * s[i];
        terms.emplace_back(std::move(d), c);
    }
    return make_z(p.n_vars(), std::move(terms));
}

// A monomial's divisors are monomials: the gcd takes the least exponent of
// each variable over the terms of both.
ZPolynomial monomial_gcd(const ZPolynomial& f, const ZPolynomial& g) {
    ExponentVector low = low_exponents(f);
    const ExponentVector lg = low_exponents(g);
    for (std::size_t i = 0; i < low.size(); ++i) low[i] = std::min(low[i], lg[i]);
    return make_z(f.n_vars(), ZTerms{{std::move(low), Integer(1)}});
}

bool divides_listed(const ZPolynomial& a, const ZTermList& la, const ZPolynomial& b, const ZTermList& lb,
                    WordReduction* quotient, const zelk_domain::modular::WordField& field) {
    auto q = zelk_poly::sparse_packed::div_exact(la, lb);
    switch (q.status) {
        case zelk_poly::sparse_packed::Division::kExact:
            if (quotient) *quotient = zelk_poly::word_image::reduce(q.quotient, field);
            return true;
        case zelk_poly::sparse_packed::Division::kInexact: return false;
        case zelk_poly::sparse_packed::Division::kDeclined: break;
    }
    std::optional<ZPolynomial> p = a.checked_div_exact(b);
    if (p && quotient) *quotient = zelk_poly::word_image::reduce(*p, field);
    return p.has_value();
}

Lead list_lead(const ZTermList& t) {
    const std::size_t n = t.n_vars;
    std::size_t best = 0;
    if (t.packed() && !t.wide()) {
        // Word order is Lex.
        best = std::size_t(std::max_element(t.exps.begin(), t.exps.end()) - t.exps.begin());
    } else if (t.packed()) {
        for (std::size_t k = 1; k < t.size(); ++k) {
            if (t.word(k) > t.word(best)) best = k;
        }
    } else {
        for (std::size_t k = 1; k < t.size(); ++k) {
            const std::uint64_t *e = t.exps.data() + k * n, *b = t.exps.data() + best * n;
            if (std::lexicographical_compare(b, b + n, e, e + n)) best = k;
        }
    }
    Lead l{std::vector<std::uint64_t>(n), &t.coeffs[best]};
    for (std::size_t i = 0; i < n; ++i) l.exps[i] = t.exponent(best, i);
    return l;
}

namespace {

// Powers of the point's coordinates held at most, and the largest degree
// in x_0 of an image: past them the image test is not made.
constexpr std::uint64_t kImagePowers = std::uint64_t{1} << 16;

// The list's image in GF(p)[x_0] with x_i at pw[i] (powers by exponent).
std::vector<std::uint64_t> image_in_x0(const ZTermList& t, const std::vector<std::vector<std::uint64_t>>& pw,
                                       std::uint64_t top, const zelk_domain::modular::WordField& field) {
    std::vector<std::uint64_t> u(top + 1, 0);
    for (std::size_t k = 0; k < t.size(); ++k) {
        zelk_core::interrupt::poll();
        std::uint64_t w = field.from_integer(t.coeffs[k]);
        for (std::size_t i = 1; i < t.n_vars && w != 0; ++i) w = field.mul(w, pw[i][t.exponent(k, i)]);
        const std::uint64_t e = t.exponent(k, 0);
        u[e] = field.add(u[e], w);
    }
    zelk_poly::word_poly::trim(u);
    return u;
}

// False when a (degrees da) surely does not divide b (degrees db, each at
// least a's): their images in GF(p)[x_0] at a fixed point of the other
// variables come from a map of rings, so a | b over Z makes a's image
// divide b's wherever a's is not zero. Inputs of one size and leading term
// (dense ones always) reach the trial division over Z, whose failure
// costs a division; this costs an evaluation of both lists.
bool image_may_divide(const ZTermList& ta, const std::vector<std::uint64_t>& da, const ZTermList& tb,
                      const std::vector<std::uint64_t>& db, const zelk_domain::modular::WordField& field) {
    // Summed with a check per step: exponents near 2^63 would wrap the sum.
    std::uint64_t powers = 0;
    for (const std::uint64_t d : db) {
        if (d > kImagePowers - powers) return true;
        powers += d;
    }
    zelk_poly::splitmix::SplitMix points(0x243F6A8885A308D3ULL);
    std::vector<std::vector<std::uint64_t>> pw(db.size());
    for (std::size_t i = 1; i < db.size(); ++i) {
        std::uint64_t x;
        do x = field.cast_u64(points.next());
        while (x == 0);
        pw[i].assign(db[i] + 1, 1);
        for (std::uint64_t e = 1; e <= db[i]; ++e) pw[i][e] = field.mul(pw[i][e - 1], x);
    }
    const std::vector<std::uint64_t> ua = image_in_x0(ta, pw, da[0], field);
    if (ua.empty()) return true;
    const std::vector<std::uint64_t> ub = image_in_x0(tb, pw, db[0], field);
    if (ub.empty()) return true;
    const std::vector<std::uint64_t> r = zelk_poly::word_poly::div_rem(ub, ua, field).second;
    return std::all_of(r.begin(), r.end(), [](std::uint64_t x) { return x == 0; });
}

}  // namespace

// Whether a divides b (both nonzero, la and lb their leading terms, ta and
// tb their term lists); the leading terms (which multiply under Lex) and the
// degrees in each variable rule most cases out before a division.
bool divides(const ZPolynomial& a, const ZTermList& ta, const Lead& la, const ZPolynomial& b, const ZTermList& tb,
             const Lead& lb, const zelk_domain::modular::WordField& field) {
    if (a.size() > b.size()) return false;
    for (std::size_t i = 0; i < a.n_vars(); ++i) {
        if (la.exps[i] > lb.exps[i]) return false;
    }
    if (!lb.coeff->divisible_by(*la.coeff)) return false;
    // The degrees from the term lists in one pass each: degree_in walks the
    // map once per variable.
    auto degrees = [](const ZTermList& t) {
        std::vector<std::uint64_t> d(t.n_vars, 0);
        for (std::size_t k = 0; k < t.size(); ++k) {
            for (std::size_t i = 0; i < t.n_vars; ++i) d[i] = std::max(d[i], t.exponent(k, i));
        }
        return d;
    };
    const std::vector<std::uint64_t> da = degrees(ta), db = degrees(tb);
    for (std::size_t i = 0; i < a.n_vars(); ++i) {
        if (da[i] > db[i]) return false;
    }
    if (da == db) {
        // A quotient would have degree 0 in every variable: b is
        // lc(b) / lc(a) times a or a is no divisor, read term by term
        // (inputs of one shape, as gcd(g a, g b) mostly: the first
        // term settles it, where an image reads every term).
        if (a.size() != b.size()) return false;
        const Integer q = Integer::divexact(*lb.coeff, *la.coeff);
        for (const auto& [e, c] : a.terms()) {
            const auto it = b.terms().find(e);
            if (it == b.terms().end() || it->second != c * q) return false;
        }
        return true;
    }
    if (!image_may_divide(ta, da, tb, db, field)) return false;
    return divides_listed(b, tb, a, ta, nullptr, field);
}

}  // namespace zelk_poly::multivariate_gcd::detail
