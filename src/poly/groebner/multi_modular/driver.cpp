#include "poly/groebner/multi_modular/driver.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <memory>
#include <string>
#include <utility>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "poly/groebner/multi_modular/acceptance.hpp"
#include "poly/groebner/multi_modular/batches.hpp"
#include "poly/groebner/multi_modular/candidate.hpp"
#include "poly/groebner/multi_modular/crt_acc.hpp"
#include "poly/groebner/multi_modular/images.hpp"
#include "poly/groebner/multi_modular/rur.hpp"
#include "poly/multivariate_gcd/primitive.hpp"
#include "poly/core/pool.hpp"

namespace zelk_poly::groebner::multi_modular {

using zelk_domain::rational::Rational;
using zelk_poly::sparse::ExponentVector;

namespace {

// The degree of h from which the carried form goes back by images modulo
// primes rather than by the exact inverse of h' (rur.hpp): at 8 and 16 the
// exact way was cheaper, at 32 the images (bench/groebner/groebner_q.py,
// rows quadrics-3, quadrics-4v4d, katsura-5, quadrics-5v1d; katsura-7 at
// 128 halved).
constexpr std::uint64_t kImagesWayBack = 32;
// Shape-position bases up to this degree of h are folded in the form of
// rur.hpp: the way back costs about d^2 products of numbers d times h's
// size, which still paid at d = 128 (bench/groebner/groebner_q.py, row
// katsura-7: 1,170 primes -> 20, the time slightly down); past it the
// images are folded as they come.
constexpr std::uint64_t kMaxRurDegree = 128;
// Past this estimate of its bytes the way back waits for one more image.
constexpr std::uint64_t kLongWayBack = std::uint64_t{1} << 20;

// The reference image since the last restart: its prime and basis (what the
// lifting starts from), its leading monomials, the accumulator, the images
// folded into it and the usable images classified against it (both counting
// itself). Only this is kept, not every folded basis.
struct Reference {
    std::int64_t prime = 0;
    std::vector<FpPoly> basis;
    LmSet lms;
    CrtAcc acc;
    std::size_t folded = 0;
    std::size_t count = 0;
    std::size_t terms = 0;  // of the accumulator, for the memory estimate
    std::size_t bits = 0;   // of the counted images' primes, 31 at least each
    // The images are folded in the form of rur.hpp.
    bool rur = false;

    Reference(std::int64_t p, std::vector<FpPoly> b, bool carry)
        : prime(p), basis(std::move(b)), lms(lm_set(basis)), acc(CrtAcc::new_(lms.size())), folded(1),
          rur(carry && rur_shape(basis, p, kMaxRurDegree)) {
        counted(p);
        fold(p, basis);
    }

    void counted(std::int64_t p) {
        ++count;
        bits += std::max<std::size_t>(31, std::bit_width(static_cast<std::uint64_t>(p)));
    }

    void fold(std::int64_t p, std::span<const FpPoly> b) {
        if (rur) {
            acc.fold(p, to_rur(b, p));
        } else {
            acc.fold(p, b);
        }
        terms = 0;
        for (const CrtAcc::Map& m : acc.maps) terms += m.size();
    }

    // Residue and modulus of every term, each at most the counted primes'
    // bits, and the reconstructed fraction (at most as long as the two
    // together).
    std::size_t acc_bytes() const { return terms * 3 * ((bits + 63) / 64) * 8; }
};

// The last set of discarded images, if they agree: a reference from a bad
// prime (one that no later image matches and no later image restarts) is
// given up once its rival has been seen more often than it.
struct Rival {
    std::int64_t prime = 0;
    std::vector<FpPoly> basis;
    LmSet lms;
    std::size_t count = 0;
};

// Whether g is its own reduced basis: monic, ascending by leading
// monomial, no term but its own leading one divisible by a leading
// monomial. A reconstructed candidate always is (each image is reduced,
// with the accumulator's leading monomials, and its leading coefficients
// are 1 modulo every prime), so the check replaces the reduction over Q,

// A candidate is returned once this many primes agree with it (those it
// came from and its check images).
constexpr std::size_t kAgreeing = 3;

// batch that cannot give a candidate costs one reconstruction, not one per
// term of the answer.
struct Miss {
    std::size_t position = 0;
    ExponentVector monomial;
};

bool still_misses(CrtAcc& acc, const std::optional<Miss>& miss) {
    if (!miss || miss->position >= acc.maps.size()) return false;
    auto it = acc.maps[miss->position].find(miss->monomial);
    return it != acc.maps[miss->position].end() && reconstructed(it->second, *acc.moduli) == nullptr;
}

// With spread (a small accumulator of short numbers, see reconstruct), the
// positions are reconstructed side by side, the calling thread taking part
// (see on_workers), each stopping once one has missed: a candidate that
// comes waits less for its last reconstructions (katsura-4 with five
// linear equations; bench/groebner/groebner_q.py, row katsura-4+lin). The miss
// kept is the first position's that missed; which of them are found may
// vary, but it only orders the next attempt.
std::optional<std::vector<QPolynomial>> candidate_from_acc(CrtAcc& acc, std::uint64_t n_vars,
                                                           std::optional<Miss>* miss,
                                                           const Engine* spread = nullptr) {
    const std::size_t n = acc.maps.size();
    std::vector<std::optional<QPolynomial>> polys(n);
    std::vector<std::optional<Miss>> missed(n);
    std::atomic<bool> failed{false};
    auto one = [&](std::size_t i) {
        CrtAcc::Map& map = acc.maps[i];
        std::vector<std::pair<ExponentVector, Rational>> terms;
        terms.reserve(map.size());
        for (auto& [e, entry] : map) {
            zelk_core::interrupt::poll();
            if (failed.load(std::memory_order_relaxed)) return;
            const Rational* c = reconstructed(entry, *acc.moduli);
            if (c == nullptr) {
                missed[i] = Miss{i, e};
                failed.store(true, std::memory_order_relaxed);
                return;
            }
            terms.emplace_back(e, *c);
        }
        polys[i] = QPolynomial::from_terms(n_vars, std::move(terms));
    };
    if (spread != nullptr) {
        on_workers(n, *spread, one, false, true);
    } else {
        for (std::size_t i = 0; i < n && !failed.load(std::memory_order_relaxed); ++i) one(i);
    }
    if (failed.load()) {
        if (miss != nullptr) *miss = *std::ranges::find_if(missed, [](const auto& m) { return m.has_value(); });
        return std::nullopt;
    }
    std::vector<QPolynomial> out;
    out.reserve(n);
    for (std::optional<QPolynomial>& f : polys) out.push_back(std::move(*f));
    return out;
}

using Image = std::optional<FpImage>;

// One call of the driver. run() is a loop over its phases, each a batch of
// images taken in prime order: the first batch (whose first image settles
// the primes), the check images of a waiting candidate beside its exact
// tests, batches of small images taken in turn, and full batches with the
// next one computed beside their folds. Every image goes through take(),
// which decides the course: fold or restart, reconstruct, check, lift, give
// up to the last resort.
class Driver {
public:
    Driver(std::span<const ZPolynomial> inputs, const Engine& engine, Course& course)
        : inputs_(inputs), engine_(engine), c_(course), n_vars_(inputs.front().n_vars()),
          batch_size_(std::max<std::size_t>(engine.batch_size, 1)),
          this_batch_(std::min<std::size_t>(2, batch_size_)) {}

    QBasis run();

private:
    // A reconstructed candidate waits for the next usable image: a prime
    // its reconstruction did not use, the image the stopping test would
    // take anyway, so the check costs no image of its own. A candidate that
    // failed the exact tests is not tried again (it would fail again).
    struct Waiting {
        QBasis g;
        // The exact tests' verdict when they ran beside the check image;
        // used only once the check passes, as if run after it.
        std::optional<bool> verified;
        // Check images still to match.
        std::size_t checks = 1;
        // Standard monomials of g, when finitely many and a check may go
        // by staircase (see check_image).
        std::optional<zelk_domain::integer::Integer> staircase;
        // Which candidate this is, for the checks computed for it.
        std::size_t id = 0;
    };

    // A check prime's outcome: its image, or only the verdict that the
    // waiting candidate `agreed` agrees with it (0: see the image).
    struct Checked {
        std::size_t agreed = 0;
        Image image;
    };
    Checked check_image(std::int64_t p) const;
    std::optional<QBasis> take_checked(std::int64_t p, Checked& checked);
    std::optional<QBasis> agreed();

    std::optional<QBasis> take_first_batch(std::span<const std::int64_t> primes);
    std::optional<QBasis> check_waiting();
    std::optional<QBasis> take_in_turn(std::span<const std::int64_t> primes);
    std::optional<QBasis> take_batch(std::span<const std::int64_t> primes);

    void first_step(std::int64_t p, Image& image, const Release& release);
    std::optional<QBasis> take(std::int64_t p, Image& image);
    void classify(std::int64_t p, std::vector<FpPoly>& image);
    void restart(std::int64_t p, std::vector<FpPoly> b);
    void reconstruct();
    std::optional<QBasis> passes(std::int64_t p, const std::vector<FpPoly>& image);
    std::optional<QBasis> try_lifting();
    std::optional<QBasis> accept(std::vector<QPolynomial> candidate);
    void within_budget();
    QBasis fallback();
    std::optional<std::int64_t> draw();
    std::vector<std::int64_t> draw_batch(std::size_t want);

    // The next batch's images, computed beside this thread's folds (see
    // take_batch), and the batch being folded; a pass's batch goes when the
    // next pass starts.
    std::unique_ptr<BatchBeside> ahead_;
    std::unique_ptr<BatchBeside> batch_;
    std::span<const ZPolynomial> inputs_;
    const Engine& engine_;
    Course& c_;
    std::uint64_t n_vars_;
    std::optional<Waiting> pending_;
    std::size_t last_id_ = 0;
    std::optional<QBasis> refuted_;
    // The last carried candidate and the basis it gave back (see rur.hpp):
    // a refuted one comes again at every image until a coefficient
    // changes, and its way back costs far more than its reconstruction.
    std::optional<std::pair<std::vector<QPolynomial>, std::optional<std::vector<QPolynomial>>>> carried_back_;
    // Whether that basis came by the exact way back, not by images.
    bool carried_exact_ = false;
    // A carried candidate with a long way back and the images folded when
    // it first came.
    std::optional<std::pair<std::vector<QPolynomial>, std::size_t>> carried_seen_;
    std::optional<Reference> ref_;
    // Set once a carried candidate's way back would pass the byte budget:
    // the images are folded as they come from then on.
    bool raw_ = false;
    // Set when the first reference settles primes other than those its
    // batch drew after it: the rest of that batch is dropped, uncounted.
    bool redraw_ = false;
    std::optional<Rival> rival_;
    std::optional<Miss> miss_;
    // Whether the first image took less than kSmallImage (see run).
    bool small_ = false;
    // Primes of the first batch that first_step left to the next, in order.
    std::vector<std::int64_t> carried_;
    std::size_t batch_size_;
    std::size_t this_batch_;
    bool first_batch_ = true;
};

// Batches side by side from the start: three primes (see first_images),
// then growing 4, 8, ... up to one per thread when the engine asks, else
// one per thread at once. The images of a batch are taken one by one in
// prime order, each followed by the tests, so every decision, and the
// answer, is the one of a batch per prime: the thread count changes only
// what is computed in vain past the answer. On a loaded machine full
// batches after the first lost to growing ones on cyclic-6 (images past the
// answer compete for the cores); small images, taken in turn with those
// past the answer given up once it comes, go one per thread at once
// (katsura-4 with five linear equations: its eleven images in two rounds
// instead of three); handing each image over as it is ready, from a helper
// thread, lost to a batch (the calling thread no longer computed and
// waited to be scheduled again). Defended by
// bench/groebner/groebner_multi_modular.py and bench/groebner/groebner_q.py,
// rows cyclic-6 and katsura-4+lin.
QBasis Driver::run() {
    for (;;) {
        batch_.reset();
        engine_.poll();
        std::optional<QBasis> answer;
        // A waiting candidate most often passes its check: one image, not a
        // batch of images past the answer, with the exact tests beside it.
        if (pending_ && batch_size_ > 1 && !ahead_) {
            if ((answer = check_waiting())) return std::move(*answer);
            continue;
        }
        // The images of the batch: from the one in flight, else computed now.
        batch_ = std::move(ahead_);
        std::vector<std::int64_t> primes;
        if (batch_) {
            primes.assign(batch_->primes().begin(), batch_->primes().end());
        } else {
            primes = draw_batch(first_batch_ ? std::min(kAgreeing, batch_size_) : small_ ? batch_size_ : this_batch_);
            first_batch_ = false;
            if (primes.empty()) return fallback();
        }
        if (!ref_ && primes.size() >= 2) {
            answer = take_first_batch(primes);
        } else if (small_ && primes.size() > 1) {
            answer = take_in_turn(primes);
        } else {
            answer = take_batch(primes);
        }
        if (answer) return std::move(*answer);
    }
}

// The first image of the first batch: the driver's step, then the exact
// tests of a quick candidate while the others are computed beside them
// (their verdict waits with the candidate). They are on the path to the
// answer, and the first batch leaves threads idle: the reductions are
// spread over the pool (bench/groebner/groebner_q.py, row cyclic-5).
void Driver::first_step(std::int64_t p, Image& image, const Release& release) {
    (void)take(p, image);
    release(pending_.has_value());
    if (!pending_ || pending_->verified) return;
    if (quick_tests(inputs_, pending_->g.polys))
        pending_->verified = exact_tests_pass(inputs_, pending_->g.polys, engine_, true, engine_.batch_size > 1);
}

std::optional<QBasis> Driver::take_first_batch(std::span<const std::int64_t> primes) {
    const FirstStep first = [this](std::int64_t p, Image& image, const Release& release) {
        first_step(p, image, release);
    };
    FirstImages got = first_images(primes, engine_, small_, first);
    if (std::exchange(redraw_, false)) return std::nullopt;
    carried_ = std::move(got.carried);
    for (std::size_t i = 1; i + carried_.size() < primes.size(); ++i) {
        if (std::optional<QBasis> g = take(primes[i], got.rest[i - 1])) return g;
        if (std::exchange(redraw_, false)) {
            carried_.clear();
            break;
        }
    }
    return std::nullopt;
}

std::optional<QBasis> Driver::check_waiting() {
    std::vector<std::int64_t> checks;
    while (checks.size() < std::min(pending_->checks, batch_size_)) {
        const std::optional<std::int64_t> p = draw();
        if (!p) break;
        checks.push_back(*p);
    }
    if (checks.empty()) return fallback();
    std::vector<Checked> images(checks.size());
    const bool verify = !pending_->verified;
    const bool quick = !verify || quick_tests(inputs_, pending_->g.polys);
    bool verified = false;
    on_workers(checks.size() + (verify ? 1 : 0), engine_, [&](std::size_t k) {
        if (k < checks.size()) {
            // Small images each on one thread (see images_of).
            std::optional<zelk_poly::pool::SerialScope> alone;
            if (small_) alone.emplace();
            images[k] = check_image(checks[k]);
        } else {
            // The tests take the threads the images leave idle.
            verified = exact_tests_pass(inputs_, pending_->g.polys, engine_, quick, true);
        }
    }, false, small_ && quick);
    if (verify) pending_->verified = verified;
    for (std::size_t i = 0; i < checks.size(); ++i) {
        if (std::optional<QBasis> g = take_checked(checks[i], images[i])) return g;
    }
    return std::nullopt;
}

// A check image costs a full image while the staircase cannot settle it:
// no trace yet, a candidate of infinitely many standard monomials, a run
// off the trace, or a candidate that does not agree (whose image is then
// folded as any other). Agreeing, it costs the trace's grevlex steps alone,
// without the test after them or FGLM (bench/groebner/groebner_q.py, row
// cyclic-5: two of its three images are checks).
Driver::Checked Driver::check_image(std::int64_t p) const {
    if (pending_ && pending_->staircase && engine_.leads) {
        const std::optional<std::vector<ExponentVector>> leads = engine_.leads(p);
        if (leads && agrees_by_staircase(pending_->g.polys, *pending_->staircase, *leads, p))
            return Checked{pending_->id, std::nullopt};
    }
    return Checked{0, engine_.image(p)};
}

std::optional<QBasis> Driver::take_checked(std::int64_t p, Checked& checked) {
    if (checked.agreed == 0) return take(p, checked.image);
    ++c_.primes;
    // Agreeing with a candidate since refuted, the prime is spent: there is
    // no image to fold.
    if (!pending_ || pending_->id != checked.agreed) return std::nullopt;
    ++c_.images;
    ++c_.check_primes;
    ++c_.staircase_checks;
    std::optional<QBasis> g = agreed();
    if (g) c_.end = Course::End::Candidate;
    return g;
}

std::optional<QBasis> Driver::take_in_turn(std::span<const std::int64_t> primes) {
    std::optional<QBasis> answer;
    images_in_turn(primes, engine_, [&](std::size_t i, Image& image) {
        answer = take(primes[i], image);
        return answer.has_value() || std::exchange(redraw_, false);
    });
    return answer;
}

std::optional<QBasis> Driver::take_batch(std::span<const std::int64_t> primes) {
    // Leaving early (the answer, an error), the batch in flight is given
    // up before this one is joined.
    struct GiveUpAhead {
        std::unique_ptr<BatchBeside>& ahead;
        bool keep = false;
        ~GiveUpAhead() {
            if (!keep && ahead) ahead->give_up();
        }
    } leaving{ahead_};
    std::vector<Image> images;
    // One thread: a check's prime comes alone (see run).
    if (!batch_ && pending_ && primes.size() == 1) {
        Checked checked = check_image(primes.front());
        if (checked.agreed != 0) return take_checked(primes.front(), checked);
        images.push_back(std::move(checked.image));
    } else if (!batch_) {
        images = images_of(primes, engine_, small_);
    }
    // The next batch starts on the workers before this one is folded, so
    // that the folds and reconstruction attempts on this thread no longer
    // leave them idle; not while a candidate waits (its check image most
    // often ends the course). The images are taken in prime order all the
    // same, so the course is the one without it. At most two batches of
    // images are held: the one folded (each image freed once folded) and
    // the one in flight.
    if (batch_size_ > 1 && !small_ && ref_ && !pending_) {
        if (std::vector<std::int64_t> following = draw_batch(this_batch_); !following.empty())
            ahead_ = std::make_unique<BatchBeside>(std::move(following), engine_, false);
    }
    for (std::size_t i = 0; i < primes.size(); ++i) {
        Image& image = batch_ ? batch_->at(i) : images[i];
        if (std::optional<QBasis> g = take(primes[i], image)) return g;
        image.reset();
        if (std::exchange(redraw_, false)) break;
    }
    leaving.keep = true;
    return std::nullopt;
}

// What follows one more image (or an unusable prime) in prime order: the
// basis once found, or the last resort once the budget is spent.
std::optional<QBasis> Driver::take(std::int64_t p, Image& image) {
    // Primes count once their image is looked at: those a batch took past
    // the answer do not.
    ++c_.primes;
    if (!ref_) {
        if (image) {
            ++c_.images;
            ref_.emplace(p, std::move(image->basis), !raw_);
            redraw_ = engine_.settle && !engine_.settle(p);
            reconstruct();
        }
        return std::nullopt;
    }
    if (image) {
        ++c_.images;
        if (pending_) {
            if (std::optional<QBasis> g = passes(p, image->basis)) {
                c_.end = Course::End::Candidate;
                return g;
            }
        }
        classify(p, image->basis);
    }
    reconstruct();
    if (std::optional<QBasis> g = try_lifting()) return g;
    within_budget();
    if (ref_->count > engine_.max_images) return fallback();
    return std::nullopt;
}

// Folded when its leading monomials are the reference's; a new reference
// when they lie in the reference's monomial ideal; else discarded.
void Driver::classify(std::int64_t p, std::vector<FpPoly>& image) {
    LmSet lms = lm_set(image);
    if (lms == ref_->lms) {
        ref_->fold(p, image);
        ++ref_->folded;
        ref_->counted(p);
    } else if (!ref_->lms.empty() && lm_subset(lms, ref_->lms)) {
        restart(p, std::move(image));
    } else {
        // Discarded, but counted: a reference no later image matches must
        // not keep the lifting from ever being tried.
        ref_->counted(p);
        if (!rival_ || rival_->lms != lms) rival_ = Rival{0, {}, std::move(lms), 0};
        rival_->prime = p;
        rival_->basis = std::move(image);
        if (++rival_->count > ref_->folded) restart(rival_->prime, std::move(rival_->basis));
    }
}

void Driver::restart(std::int64_t p, std::vector<FpPoly> b) {
    ref_.emplace(p, std::move(b), !raw_);
    rival_.reset();
    miss_.reset();
    pending_.reset();
    ++c_.restarts;
}

// The candidate from the images folded so far, tried from the reference on
// (cyclic-5's answer, of 37 bits, comes from one image), waits for as many
// check images as make three primes agree with it. Two are not enough:
// both may divide a denominator of the true basis and agree on a larger
// ideal that passes the exact tests (the unit ideal).
void Driver::reconstruct() {
    // Set only when no usable image came since: the accumulator is as the
    // waiting candidate found it.
    if (pending_) return;
    if (still_misses(ref_->acc, miss_)) return;
    miss_.reset();
    // Side by side directly only while the numbers are short (see
    // kQuickReconstructBits): each fraction has at most its modulus's bits.
    const bool quick = ref_->terms < kSmallCandidate && ref_->terms * ref_->bits < kQuickReconstructBits;
    const Engine* spread = engine_.batch_size > 1 && quick ? &engine_ : nullptr;
    // Long ones on the pool first, at any thread count (see
    // reconstruct_ahead); a miss there leaves no candidate.
    if (!quick) {
        if (auto m = reconstruct_ahead(ref_->acc, [&](std::size_t count, const std::function<void(std::size_t)>& f) {
                on_workers(count, engine_, f);
            })) {
            miss_ = Miss{m->first, std::move(m->second)};
            return;
        }
    }
    std::optional<std::vector<QPolynomial>> candidate = candidate_from_acc(ref_->acc, n_vars_, &miss_, spread);
    // An early reconstruction of h may leave h' without an inverse: no
    // candidate yet.
    if (candidate && ref_->rur && from_rur_bytes(*candidate) > engine_.max_acc_bytes) {
        // Its numbers, not the answer's, are past the budget: the images
        // that follow are folded as they come.
        raw_ = true;
        std::vector<FpPoly> basis = std::move(ref_->basis);
        const std::int64_t p = ref_->prime;
        ref_.emplace(p, std::move(basis), false);
        miss_.reset();
        return;
    }
    if (candidate && ref_->rur) {
        if (!carried_back_ || carried_back_->first != *candidate) {
            // A long way back waits until one more image agrees with the
            // carried candidate (its entries kept their values through that
            // fold): an early reconstruction then costs an image, not a
            // conversion (bench/groebner/groebner_q.py, row katsura-7).
            if (from_rur_bytes(*candidate) > kLongWayBack &&
                (!carried_seen_ || carried_seen_->first != *candidate || carried_seen_->second == ref_->folded)) {
                if (!carried_seen_ || carried_seen_->first != *candidate) carried_seen_.emplace(*candidate, ref_->folded);
                return;
            }
            // From degree kImagesWayBack on by images first: their candidate
            // goes through the same tests.
            std::optional<std::vector<QPolynomial>> back;
            if (rur_degree(*candidate) >= kImagesWayBack) back = from_rur_modular(*candidate);
            carried_exact_ = !back;
            if (!back) back = from_rur(*candidate);
            carried_back_.emplace(std::move(*candidate), std::move(back));
        } else if (!carried_exact_ && refuted_ && carried_back_->second &&
                   reduced(*carried_back_->second).polys == refuted_->polys) {
            // The images' way back gave a basis the tests refuted, while
            // the carried form stands: the exact way decides.
            carried_exact_ = true;
            carried_back_->second = from_rur(carried_back_->first);
        }
        candidate = carried_back_->second;
    }
    if (candidate) {
        QBasis g = reduced(std::move(*candidate));
        if (!refuted_ || refuted_->polys != g.polys) {
            ++c_.candidates;
            std::optional<zelk_domain::integer::Integer> staircase;
            if (engine_.leads) {
                std::vector<ExponentVector> lms;
                for (const QPolynomial& f : g.polys) lms.push_back(f.leading_term()->first);
                staircase = staircase_size(lms, n_vars_);
            }
            pending_ = Waiting{std::move(g), std::nullopt,
                               ref_->folded >= kAgreeing - 1 ? 1 : kAgreeing - ref_->folded, std::move(staircase),
                               ++last_id_};
        }
    }
}

std::optional<QBasis> Driver::passes(std::int64_t p, const std::vector<FpPoly>& image) {
    const std::optional<bool> match = matches_mod_p(pending_->g.polys, image, p);
    if (match) ++c_.check_primes;  // else p divides a denominator: says nothing
    if (!match || !*match) {
        pending_.reset();
        return std::nullopt;
    }
    return agreed();
}

// The waiting candidate agreed with one more check prime: once it needs no
// more, the exact tests decide.
std::optional<QBasis> Driver::agreed() {
    if (pending_->checks > 1) {
        --pending_->checks;
        return std::nullopt;
    }
    QBasis g = std::move(pending_->g);
    const std::optional<bool> verified = pending_->verified;
    pending_.reset();
    // Spread: the images past this one are not needed unless it fails, so
    // the threads are idle or soon free; or, taken in turn (see
    // images_in_turn), busy with those images, and then the thread that
    // starts the tests runs most of them itself.
    if (verified ? *verified
                 : exact_tests_pass(inputs_, g.polys, engine_, quick_tests(inputs_, g.polys), engine_.batch_size > 1))
        return g;
    refuted_ = std::move(g);
    return std::nullopt;
}

std::optional<QBasis> Driver::try_lifting() {
    if (c_.lifting_tried || ref_->count < engine_.lift_after) return std::nullopt;
    c_.lifting_tried = true;
    std::optional<std::vector<ZPolynomial>> lifted = engine_.lift(ref_->prime, ref_->basis);
    if (!lifted) return std::nullopt;
    std::vector<QPolynomial> q;
    q.reserve(lifted->size());
    for (const ZPolynomial& f : *lifted) q.push_back(zmpoly_to_qmpoly(f));
    std::optional<QBasis> g = accept(std::move(q));
    if (g) c_.end = Course::End::Lifted;
    return g;
}

// A lifted candidate passes the check at a fresh prime and the exact tests
// over Q. The check goes first: an early reconstruction that is wrong costs
// one image instead of a verification.
std::optional<QBasis> Driver::accept(std::vector<QPolynomial> candidate) {
    ++c_.candidates;
    QBasis g = reduced(std::move(candidate));
    if (!matches_check_image(g, engine_, c_)) return std::nullopt;
    if (!exact_tests_pass(inputs_, g.polys, engine_, quick_tests(inputs_, g.polys))) return std::nullopt;
    return g;
}

void Driver::within_budget() {
    if (ref_->acc_bytes() <= engine_.max_acc_bytes) return;
    // The answer's coefficients alone are past a third of the bytes by now;
    // F4 over Q would hold far more on its way to them.
    if (batch_) batch_->give_up();
    ahead_.reset();
    throw zelk_core::MemoryBudgetError("Groebner basis over Q needs more than its memory budget of " +
                                       std::to_string(engine_.max_acc_bytes) + " bytes");
}

QBasis Driver::fallback() {
    c_.end = Course::End::Fallback;
    // Not reset: the image being folded may still be in use.
    if (batch_) batch_->give_up();
    ahead_.reset();
    return engine_.fallback();
}

std::optional<std::int64_t> Driver::draw() {
    if (carried_.empty()) return engine_.next_prime();
    const std::int64_t p = carried_.front();
    carried_.erase(carried_.begin());
    return p;
}

// Up to want primes; the size of the batch after the first grows.
std::vector<std::int64_t> Driver::draw_batch(std::size_t want) {
    std::vector<std::int64_t> primes;
    for (std::optional<std::int64_t> p = draw(); p; p = primes.size() < want ? draw() : std::nullopt) {
        primes.push_back(*p);
    }
    this_batch_ = engine_.grow_batches ? std::min(2 * this_batch_, batch_size_) : batch_size_;
    return primes;
}

}  // namespace

std::optional<std::vector<QPolynomial>> candidate_from_acc(CrtAcc& acc, std::uint64_t n_vars) {
    return candidate_from_acc(acc, n_vars, nullptr);
}

QBasis run_multi_modular(std::span<const ZPolynomial> inputs, const Engine& engine, Course* course) {
    Course local;
    Course& c = course != nullptr ? *course : local;
    c = Course{};
    struct Tally {
        const Engine& engine;
        Course& c;
        ~Tally() {
            if (!engine.account) return;
            c.image_bytes = engine.account->peak();
            c.images_redone = engine.account->redone();
        }
    } tally{engine, c};
    return Driver(inputs, engine, c).run();
}

QBasis groebner_basis_multi_modular(std::span<const QPolynomial> polys, Course* course, Images images) {
    std::vector<ZPolynomial> inputs;
    for (const QPolynomial& f : polys) {
        if (!f.is_zero()) inputs.push_back(zelk_poly::multivariate_gcd::qmpoly_to_primitive_zmpoly(f));
    }
    if (inputs.empty()) {
        if (course != nullptr) *course = Course{};
        return QBasis{};
    }
    return run_multi_modular(inputs, default_engine(inputs, polys, images), course);
}

std::vector<QPolynomial> groebner_basis_mm(std::span<const QPolynomial> polys) {
    return groebner_basis_multi_modular(polys).polys;
}

}  // namespace zelk_poly::groebner::multi_modular
