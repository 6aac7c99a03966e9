#include "poly/groebner/multi_modular/driver.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "core/interrupt.hpp"
#include "domain/modular/prime_stream.hpp"
#include "poly/groebner/f5.hpp"
#include "poly/groebner/f5_fp.hpp"
#include "poly/groebner/multi_modular/candidate.hpp"
#include "poly/groebner/multi_modular/crt_acc.hpp"
#include "poly/groebner/multi_modular/hensel.hpp"
#include "poly/groebner/multi_modular/images.hpp"
#include "poly/multivariate_gcd/primitive.hpp"
#include "poly/pool.hpp"
#include "poly/rational_reconstruction.hpp"

namespace zelk_poly::groebner::multi_modular {

using zelk_domain::modular::PrimeStream;
using zelk_domain::rational::Rational;
using zelk_poly::sparse::ExponentVector;

namespace {

constexpr std::int64_t kPrimeFloor = std::int64_t{1} << 30;
constexpr std::int64_t kPrimeCeiling = std::int64_t{1} << 31;

std::function<std::optional<std::int64_t>()> stream_below_ceiling(PrimeStream s) {
    auto shared = std::make_shared<PrimeStream>(std::move(s));
    return [shared]() -> std::optional<std::int64_t> {
        const std::optional<std::uint64_t> p = shared->next();
        if (!p || *p >= static_cast<std::uint64_t>(kPrimeCeiling) || *p <= static_cast<std::uint64_t>(kPrimeFloor)) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(*p);
    };
}

// The reference image since the last restart: its prime and basis (what the
// lifting starts from), its leading monomials, the accumulator, and the
// number of usable images classified against it, itself included. Only this
// is kept, not every folded basis.
struct Reference {
    std::int64_t prime = 0;
    std::vector<FPolynomial> basis;
    LmSet lms;
    CrtAcc acc;
    std::size_t count = 0;

    Reference(std::int64_t p, std::vector<FPolynomial> b)
        : prime(p), basis(std::move(b)), lms(lm_set(basis)), acc(CrtAcc::new_(lms.size())), count(1) {
        acc.fold(prime, basis);
    }
};

QBasis reduced(std::vector<QPolynomial> polys) {
    QBasis g;
    for (QPolynomial& f : polys) {
        if (!f.is_zero()) g.polys.push_back(std::move(f));
    }
    return auto_reduce(minimize(std::move(g)));
}

// The reduced candidate equals the basis modulo a prime no image used: the
// exact tests show a Groebner basis whose ideal holds the inputs, not one
// lying in the inputs' ideal, and early primes that all divide a leading
// coefficient of the true basis can agree on a smaller ideal's basis.
bool matches_check_image(const QBasis& g, const Engine& engine, Course& course) {
    for (;;) {
        const std::optional<std::int64_t> q = engine.next_check_prime();
        if (!q) return true;  // tens of millions of checks spent: nothing left to test against
        ++course.check_primes;
        std::optional<std::vector<FPolynomial>> mod_q = qmpolys_mod_p(g.polys, *q);
        if (!mod_q) continue;
        std::optional<std::vector<FPolynomial>> image = engine.image(*q);
        if (!image) continue;
        return lm_set(*image) == lm_set(*mod_q) && *image == *mod_q;
    }
}

}  // namespace

std::function<std::optional<std::int64_t>()> gb_primes() {
    return stream_below_ceiling(PrimeStream::ascending(static_cast<std::uint64_t>(kPrimeFloor)));
}

Engine default_engine(std::span<const ZPolynomial> inputs, std::span<const QPolynomial> polys) {
    Engine e;
    e.next_prime = gb_primes();
    e.next_check_prime = stream_below_ceiling(PrimeStream::descending(static_cast<std::uint64_t>(kPrimeCeiling)));
    e.image = [inputs](std::int64_t p) -> std::optional<std::vector<FPolynomial>> {
        std::optional<std::vector<FPolynomial>> img = ideal_mod_p(inputs, p);
        if (!img) return std::nullopt;
        // Every prime here is below 2^31: the word-size engine directly.
        return zelk_poly::groebner::f5::f5_fp(*img, p);
    };
    e.lift = [inputs](std::int64_t p, std::span<const FPolynomial> basis) {
        return hensel_lift_groebner(inputs, p, basis);
    };
    e.fallback = [polys] {
        return QBasis{zelk_poly::groebner::f5::f5<zelk_poly::sparse::RationalDomain, zelk_poly::sparse::Lex>(polys)};
    };
    e.poll = [] { zelk_core::interrupt::poll_now(); };
    e.batch_size = std::max<std::size_t>(zelk_poly::pool::thread_count(), 1);
    return e;
}

std::optional<std::vector<QPolynomial>> candidate_from_acc(const CrtAcc& acc, std::uint64_t n_vars) {
    std::vector<QPolynomial> out;
    out.reserve(acc.maps.size());
    for (const CrtAcc::Map& map : acc.maps) {
        std::vector<std::pair<ExponentVector, Rational>> terms;
        terms.reserve(map.size());
        for (const auto& [e, entry] : map) {
            std::optional<Rational> c = zelk_poly::rational_reconstruction(entry.residue, entry.modulus);
            if (!c) return std::nullopt;
            terms.emplace_back(e, std::move(*c));
        }
        out.push_back(QPolynomial::from_terms(n_vars, std::move(terms)));
    }
    return out;
}

QBasis run_multi_modular(std::span<const ZPolynomial> inputs, const Engine& engine, Course* course) {
    Course local;
    Course& c = course != nullptr ? *course : local;
    c = Course{};
    const std::uint64_t n_vars = inputs.front().n_vars();
    auto take = [&] {
        std::optional<std::int64_t> p = engine.next_prime();
        if (p) ++c.primes;
        return p;
    };
    auto fallback = [&] {
        c.end = Course::End::Fallback;
        return engine.fallback();
    };
    // Passes the exact tests over Q and the check at a fresh prime.
    auto accept = [&](std::vector<QPolynomial> candidate) -> std::optional<QBasis> {
        ++c.candidates;
        if (!verify_candidate(inputs, candidate)) return std::nullopt;
        QBasis g = reduced(std::move(candidate));
        if (!matches_check_image(g, engine, c)) return std::nullopt;
        return g;
    };

    std::optional<Reference> ref;
    while (!ref) {
        const std::optional<std::int64_t> p = take();
        if (!p) return fallback();
        if (std::optional<std::vector<FPolynomial>> b = engine.image(*p)) {
            ++c.images;
            ref.emplace(*p, std::move(*b));
        }
    }
    const std::size_t batch_size = std::max<std::size_t>(engine.batch_size, 1);
    std::vector<std::int64_t> batch;
    for (;;) {
        engine.poll();
        batch.clear();
        for (std::optional<std::int64_t> p = take(); p; p = batch.size() < batch_size ? take() : std::nullopt) {
            batch.push_back(*p);
        }
        if (batch.empty()) return fallback();
        std::vector<std::optional<std::vector<FPolynomial>>> images =
            zelk_poly::pool::parallel_map(std::span<const std::int64_t>(batch), engine.image);
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (!images[i]) continue;
            ++c.images;
            LmSet lms = lm_set(*images[i]);
            if (lms == ref->lms) {
                ref->acc.fold(batch[i], *images[i]);
                ++ref->count;
            } else if (!ref->lms.empty() && lm_subset(lms, ref->lms)) {
                ref.emplace(batch[i], std::move(*images[i]));
                ++c.restarts;
            } else {
                // Discarded, but counted: a reference no later image matches
                // must not keep the thresholds from ever being reached.
                ++ref->count;
            }
        }
        if (std::optional<std::vector<QPolynomial>> candidate = candidate_from_acc(ref->acc, n_vars)) {
            if (std::optional<QBasis> g = accept(std::move(*candidate))) {
                c.end = Course::End::Candidate;
                return std::move(*g);
            }
        }
        if (c.lifting_tried) {
            if (ref->count > kFallbackImages) return fallback();
            continue;
        }
        if (ref->count < kLiftImages) continue;
        c.lifting_tried = true;
        if (std::optional<std::vector<ZPolynomial>> lifted = engine.lift(ref->prime, ref->basis)) {
            std::vector<QPolynomial> q;
            q.reserve(lifted->size());
            for (const ZPolynomial& f : *lifted) q.push_back(zmpoly_to_qmpoly(f));
            if (std::optional<QBasis> g = accept(std::move(q))) {
                c.end = Course::End::Lifted;
                return std::move(*g);
            }
        }
        if (ref->count > kFallbackImages) return fallback();
    }
}

QBasis groebner_basis_multi_modular(std::span<const QPolynomial> polys, Course* course) {
    std::vector<ZPolynomial> inputs;
    for (const QPolynomial& f : polys) {
        if (!f.is_zero()) inputs.push_back(zelk_poly::multivariate_gcd::qmpoly_to_primitive_zmpoly(f));
    }
    if (inputs.empty()) {
        if (course != nullptr) *course = Course{};
        return QBasis{};
    }
    return run_multi_modular(inputs, default_engine(inputs, polys), course);
}

std::vector<QPolynomial> groebner_basis_mm(std::span<const QPolynomial> polys) {
    return groebner_basis_multi_modular(polys).polys;
}

}  // namespace zelk_poly::groebner::multi_modular
