#pragma once
// The reduced Lex Groebner basis over Q from bases modulo word primes
// 2^61 < p < 2^62, or 2^30 < p < 2^31 once the first image shows a route
// other than grevlex: images with equal leading monomials are combined by CRT,
// coefficients recovered by rational reconstruction after every image (the
// first included), and a candidate is returned only once it matches the
// next usable images (primes its reconstruction did not use; the cheap
// test), so that three primes agree with it, and passes the exact tests
// over Q. A check prime that follows the trace of an earlier image needs
// no image of its own when the count of standard monomials settles it
// (see agrees_by_staircase). The p-adic
// lifting can be tried once after 17 usable images since the last change of
// reference; the default engine does not try it (measured on the benchmark
// systems it never paid: bench/groebner/groebner_padic.py, and rows eco-7
// and katsura-5 of bench/groebner/groebner_q.py). Primes are
// taken for as long as the leading monomials stay stable: each
// reconstruction costs what the answer's size costs, so there is no count
// after which computing over Q pays. Only past the image budget below is the
// basis computed over Q, by F4; past the byte budget it is declined.
//
// The images of one batch (as many primes as the pool has threads) are
// computed in parallel and taken in prime order. The calling thread
// computes the first image and takes part in batches of small ones (that
// work answers to its host's Ctrl-C); otherwise, under a host, it polls
// while a batch runs. A stop reaches the workers through their own polls. The
// folds and tests run on the calling thread, image by image in prime order,
// the exact tests beside the check images; in batches of small images each
// is taken as soon as it is ready, beside the images still computed; for
// large images the next batch is computed beside the folds of one (two
// batches of images held at most). No decision depends on hash
// order, timing or the thread count, so the course is fixed.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "poly/groebner/basis.hpp"
#include "poly/groebner/f4_fp.hpp"
#include "poly/groebner/memory.hpp"
#include "poly/sparse/sparse.hpp"

namespace zelk_poly::groebner::multi_modular {

using zelk_poly::groebner::f4::FpImage;
using zelk_poly::groebner::f4::FpPoly;
using zelk_poly::sparse::QPolynomial;
using zelk_poly::sparse::ZPolynomial;
using QBasis = GroebnerBasis<zelk_poly::sparse::RationalDomain, zelk_poly::sparse::Lex>;

// Lifting starts once this many usable images agree since the last restart.
inline constexpr std::size_t kLiftImages = 17;
inline constexpr std::size_t kNeverLift = static_cast<std::size_t>(-1);
// The budget: past this many images counted against one reference (moduli
// of 2-4 million bits) the basis is computed over Q instead; the count is
// set far past any answer whose images still pay (katsura-8 needs about
// 6,500, and F4 over Q would not finish it). An accumulator estimated above
// this many bytes is declined with MemoryBudgetError "Groebner basis over Q
// needs more than its memory budget of {bytes} bytes": the answer is then
// too large for any road (the Lex basis of cyclic-7 without its last
// generator).
inline constexpr std::size_t kMaxImages = 65536;
inline constexpr std::size_t kMaxAccBytes = std::size_t{1} << 30;

// How a call went, for benchmarks and tests.
struct Course {
    enum class End { Empty, Candidate, Lifted, Fallback };
    End end = End::Empty;
    std::size_t primes = 0;        // looked at, rejected ones included (not those past the answer)
    std::size_t images = 0;        // usable images computed
    std::size_t restarts = 0;      // changes of the reference
    std::size_t candidates = 0;    // reconstructed candidates offered to the tests
    std::size_t check_primes = 0;  // checks of a candidate (the next image, or a fresh prime after lifting)
    std::size_t staircase_checks = 0;  // of those, passed by staircase without their image
    bool lifting_tried = false;
    std::uint64_t image_bytes = 0;  // the most the images held together (see SharedAccount)
    std::size_t images_redone = 0;  // images computed again alone to keep to the budget
};

// What the driver calls. image runs on pool workers (and on the calling
// thread for the first one), so it must only read shared data.
struct Engine {
    // The primes in increasing order; nothing at the end.
    std::function<std::optional<std::int64_t>()> next_prime;
    // Fresh primes for the check of a lifted candidate, from 2^31 down.
    std::function<std::optional<std::int64_t>()> next_check_prime;
    // The reduced basis modulo p (ascending, monic); nothing when p is unusable.
    std::function<std::optional<FpImage>(std::int64_t)> image;
    // The leading monomials of a run modulo p that follows the latest trace
    // up to its test (see traced_leads), for a check prime; nothing without
    // a trace or off it. Empty: checks take the image. Runs on pool workers.
    std::function<std::optional<std::vector<zelk_poly::sparse::ExponentVector>>(std::int64_t)> leads;
    // The budget image's runs share, if any.
    std::shared_ptr<const zelk_poly::groebner::f4::SharedAccount> account;
    std::function<std::optional<std::vector<ZPolynomial>>(std::int64_t, std::span<const FpPoly>)> lift;
    // Called with the prime of the first reference: whether the primes
    // next_prime gave after it are still the ones to take (when not, the
    // driver drops them and draws again). Empty: always.
    std::function<bool(std::int64_t)> settle;
    // What settle(p) would answer, without settling; empty: always true.
    std::function<bool(std::int64_t)> keeps;
    // The basis computed over Q by other means: the last resort (F4).
    std::function<QBasis()> fallback;
    // On the calling thread, between batches and while a batch runs; throws
    // to cancel.
    std::function<void()> poll;
    std::size_t batch_size = 1;
    // The first batch is three primes (at most batch_size); the next ones
    // grow 4, 8, ... up to batch_size when set, else take batch_size at once
    // (as they do after a small first image).
    bool grow_batches = false;
    // Usable images since the last restart before the lifting is tried;
    // kNeverLift leaves it out.
    std::size_t lift_after = kLiftImages;
    std::size_t max_images = kMaxImages;
    std::size_t max_acc_bytes = kMaxAccBytes;
};

// The primes 2^30 < p < 2^31, increasing.
std::function<std::optional<std::int64_t>()> gb_primes();
// The primes 2^61 < p < 2^62, decreasing.
std::function<std::optional<std::int64_t>()> gb_wide_primes();

// Which engine computes the images: the default road's (modular_image) or
// F5's (f5_image), for the "f5" choice over Q.
enum class Images { Default, F5 };

// The real engine for these integer inputs; polys is the caller's list, for
// the last resort. Both spans must outlive the engine. The batch size is the
// pool's thread count. Unless traced is false, images after the first follow
// the trace of an earlier image's F4 run (the same bases at less cost).
Engine default_engine(std::span<const ZPolynomial> inputs, std::span<const QPolynomial> polys,
                      Images images = Images::Default, bool traced = true);

// The rational candidate from the accumulated residues, one polynomial per
// position; nothing when a coefficient has no reconstruction. Keeps the
// reconstructed coefficients in the accumulator.
struct CrtAcc;
std::optional<std::vector<QPolynomial>> candidate_from_acc(CrtAcc& acc, std::uint64_t n_vars);

// The driver on the primitive integer forms of the nonzero inputs (inputs
// nonempty, all nonzero). Past max_acc_bytes: MemoryBudgetError (above).
QBasis run_multi_modular(std::span<const ZPolynomial> inputs, const Engine& engine, Course* course = nullptr);

QBasis groebner_basis_multi_modular(std::span<const QPolynomial> polys, Course* course = nullptr,
                                    Images images = Images::Default);

// The engine's entry: the reduced basis, ascending by leading monomial and
// monic; empty for an empty list or one of zeros.
std::vector<QPolynomial> groebner_basis_mm(std::span<const QPolynomial> polys);

}  // namespace zelk_poly::groebner::multi_modular
