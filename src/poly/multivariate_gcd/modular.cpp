#include "poly/multivariate_gcd/modular.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/interrupt.hpp"
#include "domain/integer.hpp"
#include "domain/modular/word_field.hpp"
#include "poly/gcd.hpp"
#include "poly/newton.hpp"
#include "poly/splitmix.hpp"

namespace zelk_poly::multivariate_gcd {
namespace {

using zelk_domain::integer::Integer;
using zelk_domain::modular::WordField;
using zelk_poly::sparse::ExponentVector;
using Word = std::uint64_t;
using Uni = DenseUnivariatePolynomial<WordField>;  // in the last variable

struct Term {
    ExponentVector e;
    Word c;
};
using WPoly = std::vector<Term>;  // nonzero residues, in no particular order

constexpr Lex lex_less{};

using Interpolator = zelk_poly::newton::SparseNewton<WordField, ExponentVector, Lex>;

// A polynomial seen in the last variable: the coefficient of each monomial in
// the others, prefixes ascending.
struct Split {
    std::vector<ExponentVector> prefix;
    std::vector<Uni> coeff;
};

class Images {
public:
    explicit Images(const WordField& field) : field_(field) {}

    // The monic gcd (Lex-leading coefficient 1) of f and g (nonzero, n variables).
    std::optional<WPoly> gcd(const WPoly& f, const WPoly& g, std::size_t n) {
        zelk_core::interrupt::poll();
        if (n == 1) return to_terms({ExponentVector{}}, {monic(to_uni(f).gcd(to_uni(g)))});
        const std::size_t v = n - 1;
        Split sf = split(f, v), sg = split(g, v);
        const Uni cf = content(sf), cg = content(sg);
        const Uni c = monic(cf.gcd(cg));
        divide(sf, cf);
        divide(sg, cg);
        auto only_last = [](const Split& s) {
            return s.prefix.size() == 1 && std::all_of(s.prefix[0].begin(), s.prefix[0].end(), [](Word x) { return x == 0; });
        };
        const WPoly constant_part = to_terms({ExponentVector(v, 0)}, {c});
        if (only_last(sf) || only_last(sg)) return constant_part;
        const Uni& lf = sf.coeff.back();
        const Uni& lg = sg.coeff.back();
        const Uni gamma = monic(lf.gcd(lg));
        auto degree = [](const Split& s) {
            std::ptrdiff_t d = 0;
            for (const Uni& u : s.coeff) d = std::max(d, u.degree());
            return static_cast<std::size_t>(d);
        };
        const std::size_t need = static_cast<std::size_t>(gamma.degree()) + std::min(degree(sf), degree(sg)) + 1;
        // The scaled images in Newton form.
        Interpolator newton(field_);
        ExponentVector best;
        for (std::size_t tries = 0; tries < 2 * need + 16; ++tries) {
            const Word a = point();
            if (value(lf, a) == 0 || value(lg, a) == 0) continue;
            std::optional<WPoly> h = gcd(at(sf, a), at(sg, a), n - 1);
            if (!h) return std::nullopt;
            const ExponentVector& lm = leading(*h).e;
            if (std::all_of(lm.begin(), lm.end(), [](Word x) { return x == 0; })) return constant_part;
            if (newton.size() == 0 || lex_less(lm, best)) {
                newton.clear();
                best = lm;
            } else if (lex_less(best, lm)) {
                continue;  // a proper multiple of the gcd's image
            }
            const Word scale = value(gamma, a);
            for (const Term& t : *h) newton.set(t.e, field_.mul(t.c, scale));
            // Early stop: the images so far predict this one, so their
            // interpolant is likely complete (the caller verifies).
            const bool stable = newton.add(a) && newton.size() < need;
            if (newton.size() == need || stable) return interpolate(newton, c);
        }
        return std::nullopt;
    }

private:
    const WordField& field_;
    zelk_poly::splitmix::SplitMix points_{0x6A09E667F3BCC909ULL};

    Word point() { return field_.cast_u64(points_.next()); }

    static const Term& leading(const WPoly& p) {
        return *std::max_element(p.begin(), p.end(), [](const Term& a, const Term& b) { return lex_less(a.e, b.e); });
    }

    Word value(const Uni& u, Word a) const {
        Word r = 0;
        for (std::size_t i = u.coeffs.size(); i-- > 0;) r = field_.add(field_.mul(r, a), u.coeffs[i]);
        return r;
    }

    Uni monic(Uni u) const {
        if (u.is_zero() || u.lcoeff() == 1) return u;
        return u.mul_scalar(*field_.inv(u.lcoeff()));
    }

    Uni to_uni(const WPoly& p) const {
        std::vector<Word> c;
        for (const Term& t : p) {
            if (c.size() <= t.e[0]) c.resize(t.e[0] + 1, 0);
            c[t.e[0]] = t.c;
        }
        return Uni::from_coeffs(std::move(c), field_);
    }

    // The terms of sum prefix[i] * v^k coeff[i]_k (prefix[i] extended by the exponent k).
    static WPoly to_terms(const std::vector<ExponentVector>& prefix, const std::vector<Uni>& coeff) {
        WPoly out;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            for (std::size_t k = 0; k < coeff[i].coeffs.size(); ++k) {
                if (coeff[i].coeffs[k] == 0) continue;
                ExponentVector e = prefix[i];
                e.push_back(k);
                out.push_back({std::move(e), coeff[i].coeffs[k]});
            }
        }
        return out;
    }

    Split split(const WPoly& p, std::size_t v) const {
        std::vector<const Term*> order;
        order.reserve(p.size());
        for (const Term& t : p) order.push_back(&t);
        auto prefix_less = [v](const Term* a, const Term* b) {
            return std::lexicographical_compare(a->e.begin(), a->e.begin() + v, b->e.begin(), b->e.begin() + v);
        };
        std::sort(order.begin(), order.end(), prefix_less);
        Split s;
        for (std::size_t lo = 0; lo < order.size();) {
            std::size_t hi = lo;
            std::vector<Word> c;
            for (; hi < order.size() && !prefix_less(order[lo], order[hi]); ++hi) {
                const std::uint64_t k = order[hi]->e[v];
                if (c.size() <= k) c.resize(k + 1, 0);
                c[k] = order[hi]->c;
            }
            s.prefix.emplace_back(order[lo]->e.begin(), order[lo]->e.begin() + v);
            s.coeff.push_back(Uni::from_coeffs(std::move(c), field_));
            lo = hi;
        }
        return s;
    }

    // The monic gcd of the coefficients, low degrees first.
    Uni content(const Split& s) const {
        std::vector<const Uni*> order;
        for (const Uni& u : s.coeff) order.push_back(&u);
        std::sort(order.begin(), order.end(), [](const Uni* a, const Uni* b) { return a->degree() < b->degree(); });
        Uni acc = monic(*order[0]);
        for (std::size_t i = 1; i < order.size() && acc.degree() > 0; ++i) acc = monic(acc.gcd(*order[i]));
        return acc;
    }

    static void divide(Split& s, const Uni& c) {
        if (c.degree() <= 0) return;
        for (Uni& u : s.coeff) u = u.div_rem(c)->first;
    }

    WPoly at(const Split& s, Word a) const {
        WPoly out;
        out.reserve(s.prefix.size());
        for (std::size_t i = 0; i < s.prefix.size(); ++i) {
            const Word x = value(s.coeff[i], a);
            if (x != 0) out.push_back({s.prefix[i], x});
        }
        return out;
    }

    // The interpolant of the images, made primitive in the last variable,
    // times c, made monic.
    WPoly interpolate(const Interpolator& newton, const Uni& c) const {
        Split s;
        newton.for_each([&](const ExponentVector& e, std::vector<Word> values) {
            Uni u = Uni::from_coeffs(std::move(values), field_);
            if (u.is_zero()) return;
            s.prefix.push_back(e);
            s.coeff.push_back(std::move(u));
        });
        divide(s, content(s));
        for (Uni& u : s.coeff) u = u.mul(c);
        WPoly out = to_terms(s.prefix, s.coeff);
        const Word lc_inv = *field_.inv(leading(out).c);
        for (Term& t : out) t.c = field_.mul(t.c, lc_inv);
        return out;
    }
};

}  // namespace

std::optional<ZPoly> modular_gcd_candidate(const ZPoly& f, const ZPoly& g) {
    const WordField field((std::uint64_t{1} << 61) - 1);
    const std::size_t n = f.n_vars();
    // Variables of high degree innermost: the outer levels, which multiply
    // the number of images, then need few of them.
    std::vector<std::uint64_t> degree(n, 0);
    for (const ZPoly* p : {&f, &g}) {
        for (std::size_t i = 0; i < n; ++i) degree[i] = std::max(degree[i], p->degree_in(i));
    }
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return degree[a] > degree[b]; });
    // The residues with permuted exponents, and the leading coefficient in that order.
    auto reduce = [&](const ZPoly& p, const Integer*& lc) {
        WPoly out;
        out.reserve(p.size());
        ExponentVector best;
        for (const auto& [e, c] : p.terms()) {
            ExponentVector pe(n);
            for (std::size_t k = 0; k < n; ++k) pe[k] = e[order[k]];
            if (!lc || lex_less(best, pe)) {
                lc = &c;
                best = pe;
            }
            const Word x = field.from_integer(c);
            if (x != 0) out.push_back({std::move(pe), x});
        }
        return out;
    };
    const Integer* lf = nullptr;
    const Integer* lg = nullptr;
    const WPoly fp = reduce(f, lf), gp = reduce(g, lg);
    const Word scale = field.from_integer(Integer::gcd(*lf, *lg));
    if (scale == 0 || fp.empty() || gp.empty()) return std::nullopt;
    Images images(field);
    std::optional<WPoly> h = images.gcd(fp, gp, n);
    if (!h) return std::nullopt;
    std::vector<std::pair<ExponentVector, Integer>> terms;
    terms.reserve(h->size());
    for (const Term& t : *h) {
        ExponentVector e(n);
        for (std::size_t k = 0; k < n; ++k) e[order[k]] = t.e[k];
        terms.emplace_back(std::move(e), Integer(field.to_symmetric(field.mul(t.c, scale))));
    }
    return ZPoly::from_terms(IntegerDomain{}, n, std::move(terms)).primitive_part();
}

}  // namespace zelk_poly::multivariate_gcd
