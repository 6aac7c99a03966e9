/*
 * Decides whether a candidate basis over Q is accepted. is_reduced and reduced put it in reduced
 * form, and quick_tests sizes its exact tests, which exact_tests_pass runs through
 * verify_candidate on the calling thread or across workers. matches_mod_p, agrees_by_staircase and
 * matches_check_image compare the candidate with a basis modulo a further prime. The staircase
 * route compares counts of standard monomials from a Hilbert series instead of computing an image.
 */
#include "poly/groebner/multi_modular/acceptance.hpp"

#include <algorithm>
#include <atomic>
#include <functional>

#include "domain/integer.hpp"
#include "poly/groebner/multi_modular/batches.hpp"
#include "poly/groebner/f4.hpp"
#include "poly/groebner/hilbert.hpp"
#include "poly/groebner/multi_modular/candidate.hpp"

namespace zelk_poly::groebner::multi_modular {

using zelk_poly::sparse::ExponentVector;
using zelk_poly::sparse::Lex;

namespace {

template <class P>
std::size_t terms_of(std::span<const P> g) {
    // Sums the term counts of all polynomials, inputs or candidate alike.
    std::size_t terms = 0;
    for (const P& f : g) terms += f.size();
    return terms;
}

}  // namespace

bool is_reduced(std::span<const QPolynomial> g) {
    std::vector<const ExponentVector*> lms;
    lms.reserve(g.size());
    for (const QPolynomial& f : g) {
        const auto lead = f.leading_term();
        if (!lead || !lead->second.is_one()) return false;
        // Each leading monomial must follow the previous one by Lex; the stored pointers stay
        // valid because g is only read.
        if (!lms.empty() && !Lex{}(*lms.back(), lead->first)) return false;
        lms.push_back(&lead->first);
    }
    // The tails are checked against the leading monomials collected above.
    return tails_reduced(g, lms);
}

QBasis reduced(std::vector<QPolynomial> polys) {
    QBasis g;
    for (QPolynomial& f : polys) {
        if (!f.is_zero()) g.polys.push_back(std::move(f));
    }
    // A candidate already reduced skips minimize and auto_reduce over Q.
    if (is_reduced(g.polys)) return g;
    return auto_reduce(minimize(std::move(g)));
}

bool quick_tests(std::span<const ZPolynomial> inputs, std::span<const QPolynomial> g) {
    // The term counts are checked first, so coefficient bits are only summed for small sets.
    if (terms_of(g) >= kSmallCandidate || terms_of(inputs) >= kSmallCandidate) return false;
    std::uint64_t bits = 0;
    for (const ZPolynomial& f : inputs) {
        for (const auto& [e, c] : f.terms()) bits += c.bits();
    }
    for (const QPolynomial& f : g) {
        for (const auto& [e, c] : f.terms()) bits += c.bits();
    }
    return bits < kQuickBits;
}

bool exact_tests_pass(std::span<const ZPolynomial> inputs, std::span<const QPolynomial> g, const Engine& engine,
                      bool quick, bool spread) {
    // Quick and not spread: verify_candidate runs without a callback, on this thread.
    if (quick && !spread) return verify_candidate(inputs, g);
    // The callback runs count checks through on_workers, the caller taking part when quick; after
    // one fails, the rest skip their check.
    return verify_candidate(inputs, g, [&engine, quick](std::size_t count, const std::function<bool(std::size_t)>& check) {
        std::atomic<bool> failed{false};
        on_workers(count, engine, [&](std::size_t k) {
            if (!failed.load(std::memory_order_relaxed) && !check(k)) failed.store(true, std::memory_order_relaxed);
        }, false, quick);
        return !failed.load();
    });
}

std::optional<bool> matches_mod_p(std::span<const QPolynomial> g, std::span<const FpPoly> image, std::int64_t p) {
    const zelk_domain::integer::Integer pz(p);
    const auto up = static_cast<std::uint64_t>(p);
    // mod_floor yields a residue in [0, p), so to_u64 always holds a value.
    auto residue = [&](const zelk_domain::integer::Integer& x) { return *x.mod_floor(pz).to_u64(); };
    // A size mismatch still walks every denominator, so a denominator divisible by p returns
    // nothing rather than false.
    bool equal = g.size() == image.size();
    // The image's coefficient at e (its terms descend in Lex); 0 when absent.
    auto at = [](const FpPoly& f, const ExponentVector& e) -> std::uint64_t {
        // Terms descend, so the comparator holds while a term's monomial is greater than e.
        const auto it = std::lower_bound(f.terms.begin(), f.terms.end(), e, [](const auto& t, const zelk_poly::sparse::ExponentVector& m) {
            return zelk_poly::sparse::Lex::compare(t.first, m) > 0;
        });
        return it != f.terms.end() && it->first == e ? static_cast<std::uint64_t>(it->second) : 0;
    };
    for (std::size_t i = 0; i < g.size(); ++i) {
        std::size_t kept = 0;
        for (const auto& [e, c] : g[i].terms()) {
            const std::uint64_t d = residue(c.denom());
            if (d == 0) return std::nullopt;
            if (!equal) continue;
            const std::uint64_t n = residue(c.numer());
            if (n == 0) continue;  // vanishes modulo p
            ++kept;
            // Both factors are below p, and the 128-bit product cannot overflow. For example, 3/2
            // modulo 5 matches an image coefficient of 4, since 4·2 mod 5 = 3.
            equal = static_cast<std::uint64_t>(static_cast<unsigned __int128>(at(image[i], e)) * d % up) == n;
        }
        // Only terms with nonzero residues are counted, so an image with extra terms fails here.
        equal = equal && kept == image[i].terms.size();
    }
    return equal;
}

std::optional<zelk_domain::integer::Integer> staircase_size(std::span<const ExponentVector> monomials,
                                                            std::uint64_t n_vars) {
    const hilbert::HilbertSeries hs = hilbert::hilbert_series(monomials, n_vars);
    // A nonzero dimension leaves infinitely many standard monomials.
    if (hs.dimension() != 0) return std::nullopt;
    return hs.degree();
}

bool agrees_by_staircase(std::span<const QPolynomial> g, const zelk_domain::integer::Integer& staircase,
                         std::span<const ExponentVector> leads, std::int64_t p) {
    if (g.empty()) return false;
    const zelk_domain::integer::Integer pz(p);
    for (const QPolynomial& f : g) {
        for (const auto& [e, c] : f.terms()) {
            if (c.denom().mod_floor(pz).is_zero()) return false;
        }
    }
    // g is nonempty here, so front() is valid.
    const std::optional<zelk_domain::integer::Integer> count = staircase_size(leads, g.front().n_vars());
    return count && *count == staircase;
}

bool matches_check_image(const QBasis& g, const Engine& engine, Course& course) {
    for (;;) {
        const std::optional<std::int64_t> q = engine.next_check_prime();
        if (!q) return true;  // tens of millions of checks spent: nothing left to test against
        ++course.check_primes;
        std::optional<FpImage> image = image_of(*q, engine);
        // No image at this prime: the next one is drawn.
        if (!image) continue;
        // Nothing when q divides a denominator; then another prime is tried.
        if (const std::optional<bool> m = matches_mod_p(g.polys, image->basis, *q)) return *m;
    }
}

}  // namespace zelk_poly::groebner::multi_modular
