/*
 * Computes a gcd image of two integer polynomials modulo the word prime kMersenne61 and lifts it
 * to an integer candidate. modular_gcd_image permutes the variables so the highest degrees come
 * first, reduces each input to the images' word form (packed keys when all exponents fit one word,
 * else per-term monomials), records the gcd of the integer leading coefficients as a scale, and
 * hands both to Images::gcd. The result is unpermuted back to the callers' variable order.
 * modular_gcd_candidate multiplies that image by the scale, lifts each residue symmetrically and
 * takes the primitive part, giving a candidate that this file does not check by division.
 */
#include "poly/multivariate_gcd/modular.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/interrupt.hpp"
#include "domain/integer.hpp"
#include "domain/modular/word_field.hpp"
#include "poly/multivariate_gcd/modular/images.hpp"

namespace zelk_poly::multivariate_gcd {
namespace {

using zelk_domain::integer::Integer;
using zelk_domain::modular::WordField;
using zelk_poly::sparse::ExponentVector;
using images::Images;
using images::kMersenne61;
using images::lex_less;
using images::Mono;
using images::Term;
using images::Word;
using images::WordTerms;

}  // namespace

std::optional<ZPolynomial> modular_gcd_candidate(const ZPolynomial& f, const ZPolynomial& g, SparseImages route) {
    const WordField field(kMersenne61);
    return modular_gcd_candidate(f, g, zelk_poly::word_image::reduce(f, field), zelk_poly::word_image::reduce(g, field),
                                 route);
}

std::optional<WordGcdImage> modular_gcd_image(const ZPolynomial& f, const ZPolynomial& g, const WordReduction& rf,
                                             const WordReduction& rg, SparseImages route) {
    const WordField field(kMersenne61);
    ZELK_ASSERT(rf.modulus == kMersenne61 && rg.modulus == kMersenne61, "multivariate gcd: reductions modulo another prime");
    ZELK_ASSERT(rf.size() == f.size() && rg.size() == g.size(), "multivariate gcd: the reductions are of other polynomials");
    const std::size_t n = f.n_vars();
    // Variables of high degree innermost: the outer levels, which multiply
    // the number of images, then need few of them.
    std::vector<std::uint64_t> degree(n, 0);
    for (std::size_t i = 0; i < n; ++i) degree[i] = std::max(rf.degrees[i], rg.degrees[i]);
    // Mono entries are 32-bit and the permutation casts each exponent to std::uint32_t, so larger
    // degrees make the image decline rather than truncate.
    if (*std::max_element(degree.begin(), degree.end()) > UINT32_MAX) return std::nullopt;
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    // Descending degree, stable, so variables of equal degree keep their index order: degrees (2,
    // 7, 7) give the order (1, 2, 0).
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return degree[a] > degree[b]; });
    // p's integer coefficient at the monomial of r's term t.
    auto coeff_of = [n](const WordReduction& r, const ZPolynomial& p, std::size_t t) -> const Integer& {
        const std::uint64_t* e = r.exponents(t);
        const auto it = p.terms().find(ExponentVector(e, e + n));
        ZELK_ASSERT(it != p.terms().end(), "multivariate gcd: the reductions are of other polynomials");
        return it->second;
    };
    // The nonzero residues with permuted exponents, and the integer leading
    // coefficient in that order (its residue may be zero).
    auto permute = [&](const WordReduction& r, const ZPolynomial& p, const Integer*& lc) {
        WordTerms out;
        out.reserve(r.size());
        Mono best;
        std::size_t lead = 0;
        for (std::size_t t = 0; t < r.size(); ++t) {
            zelk_core::interrupt::poll();
            const std::uint64_t* e = r.exponents(t);
            Mono pe(n);
            for (std::size_t k = 0; k < n; ++k) pe[k] = static_cast<std::uint32_t>(e[order[k]]);
            // The lead is found over every term, including those whose residue is zero, so lc is
            // the true integer leading coefficient in the permuted Lex order.
            if (t == 0 || lex_less(best, pe)) {
                lead = t;
                best = pe;
            }
            if (r.residues[t] != 0) out.push_back({std::move(pe), r.residues[t]});
        }
        // The leading coefficient is read from p itself, not from the residue, because the scale
        // below must be an integer.
        if (r.size() > 0) lc = &coeff_of(r, p, lead);
        return out;
    };
    // Exponents that fit a word packed (the order's first highest): the
    // inputs go straight to the images' split form, sorted as the words,
    // with no monomial per term (rows terms=150 and variables=9 of
    // bench/poly/multivariate_gcd_sweep).
    const std::size_t bits = std::max<std::size_t>(
        1, static_cast<std::size_t>(std::bit_width(*std::max_element(degree.begin(), degree.end()))));
    using Keyed = std::vector<std::pair<std::uint64_t, Word>>;
    auto packed = [&](const WordReduction& r, const ZPolynomial& p, const Integer*& lc) {
        Keyed out;
        out.reserve(r.size());
        std::uint64_t best = 0;
        std::size_t lead = 0;
        for (std::size_t t = 0; t < r.size(); ++t) {
            if (t % 65536 == 0) zelk_core::interrupt::poll();
            const std::uint64_t* e = r.exponents(t);
            std::uint64_t key = 0;
            // order[0] takes the highest bits, so comparing keys as integers is Lex comparison in
            // the permuted order. With bits = 3 and permuted exponents (2, 1, 0), the key is 2·64
            // + 1·8 + 0 = 136.
            for (std::size_t k = 0; k < n; ++k) key = (key << bits) | e[order[k]];
            if (t == 0 || key > best) {
                lead = t;
                best = key;
            }
            if (r.residues[t] != 0) out.emplace_back(key, r.residues[t]);
        }
        if (r.size() > 0) lc = &coeff_of(r, p, lead);
        return out;
    };
    const Integer* lf = nullptr;
    const Integer* lg = nullptr;
    std::optional<WordTerms> h;
    WordGcdImage out;
    Images images(field, route);
    // The packed path needs every key to fit 64 bits: a largest degree of 5 gives bit_width 3, so
    // up to 21 variables pack.
    if (n >= 2 && bits * n <= 64) {
        Keyed fk = packed(rf, f, lf), gk = packed(rg, g, lg);
        // An empty list means every residue vanished modulo the prime, and no image of that input
        // exists.
        if (fk.empty() || gk.empty()) return std::nullopt;  // else lf and lg are set
        out.scale = Integer::gcd(*lf, *lg);
        // A scale divisible by the prime would scale the image to zero, so the call declines.
        if (field.from_integer(out.scale) == 0) return std::nullopt;
        zelk_core::interrupt::poll();
        h = images.gcd(Images::split_keyed(std::move(fk), n - 1, bits), Images::split_keyed(std::move(gk), n - 1, bits), n);
    } else {
        const WordTerms fp = permute(rf, f, lf), gp = permute(rg, g, lg);
        if (fp.empty() || gp.empty()) return std::nullopt;  // else lf and lg are set
        out.scale = Integer::gcd(*lf, *lg);
        if (field.from_integer(out.scale) == 0) return std::nullopt;
        h = images.gcd(fp, gp, n);
    }
    if (!h) return std::nullopt;
    // The leading term (coefficient 1) first.
    const auto lead = std::max_element(h->begin(), h->end(), [](const Term& a, const Term& b) { return lex_less(a.e, b.e); });
    std::iter_swap(h->begin(), lead);
    out.monomials.resize(h->size() * n);
    out.residues.reserve(h->size());
    for (std::size_t t = 0; t < h->size(); ++t) {
        // The permuted position k goes back to variable order[k]. With order (2, 0, 1), the
        // permuted exponents (a, b, c) become x_0 = b, x_1 = c, x_2 = a.
        for (std::size_t k = 0; k < n; ++k) out.monomials[t * n + order[k]] = (*h)[t].e[k];
        out.residues.push_back((*h)[t].c);
    }
    return out;
}

std::optional<ZPolynomial> modular_gcd_candidate(const ZPolynomial& f, const ZPolynomial& g, const WordReduction& rf,
                                                 const WordReduction& rg, SparseImages route) {
    const std::optional<WordGcdImage> h = modular_gcd_image(f, g, rf, rg, route);
    if (!h) return std::nullopt;
    const WordField field(kMersenne61);
    const std::size_t n = f.n_vars();
    const Word scale = field.from_integer(h->scale);
    std::vector<std::pair<ExponentVector, Integer>> terms;
    terms.reserve(h->residues.size());
    for (std::size_t t = 0; t < h->residues.size(); ++t) {
        const std::uint64_t* e = h->monomials.data() + t * n;
        // Each residue times the scale is lifted into the symmetric range, so small negative
        // integer coefficients come back with their sign; the lead term, whose image coefficient
        // is 1, lifts to the scale's residue.
        terms.emplace_back(ExponentVector(e, e + n), Integer(field.to_symmetric(field.mul(h->residues[t], scale))));
    }
    // The primitive part removes whatever integer content the scaling added.
    return ZPolynomial::from_terms(IntegerDomain{}, n, std::move(terms)).primitive_part();
}

}  // namespace zelk_poly::multivariate_gcd
