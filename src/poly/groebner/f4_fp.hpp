#pragma once
// Groebner bases modulo word primes (p < 2^63) by F4 in a chosen monomial
// order, and the fast road to the reduced Lex basis: F4 in grevlex, then
// FGLM for zero-dimensional ideals, else Lex F4 driven by the Hilbert series
// of the grevlex basis. Monomials are packed words for at most
// eight variables and exponents up to 0x7fff, exponent vectors otherwise;
// the matrix step and its row kernel are the word-size F5 engines' ones.
// Below 2^31 rows hold 32-bit residues and sums of products in a word;
// above, 64-bit residues and sums in 128 bits, at little more cost for
// twice the bits (bench/groebner/groebner_fp.py, row katsura6).
// The elimination, the tails of new elements, the random combinations of a
// step and the certificate's products and tests run on the pool in blocks
// whose results are exact, so bases do not depend on the thread count
// (bench/groebner/groebner_fp.py --threads-sweep).
#include <any>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "poly/groebner/fp_poly.hpp"
#include "poly/groebner/packed.hpp"

namespace zelk_poly::groebner::f4 {

using zelk_poly::groebner::packed::MonoOrder;

// How an F4 run went (for the tests): whether a step reduced random
// combinations, and whether the exact run had to follow; whether a run
// following a trace (see F4Trace) gave the basis, and how many of its
// certificate's matrices and of its steps were laid out as the trace's.
// Where a run's time went, for benchmarks: per phase the wall time, the
// process's CPU time and the CPU time the calling thread spent outside
// stages on the pool (the share more threads cannot shorten), in seconds.
struct F4Phases {
    enum Phase : std::uint8_t { Update, Symbolic, Build, Pivots, NewPivots, Tails, Reduced, Other, kCount };
    static constexpr const char* kNames[kCount] = {"update", "symbolic", "build", "pivots",
                                                   "new-pivots", "tails", "reduced", "other"};
    double wall[kCount] = {}, cpu[kCount] = {}, serial[kCount] = {};
    // The stages the calling thread sent to the pool: each costs a wake-up
    // and a join whatever its size.
    std::uint64_t stages[kCount] = {};
};

// A step whose matrix holds fewer entries than this is eliminated on the
// calling thread alone, whatever the pool's size: below it the wake-ups
// and joins of its stages cost more than the threads save. A benchmark may
// set it between computations to measure the rule; results never depend
// on it.
inline std::size_t f4_serial_step_entries = std::size_t{1} << 16;

struct F4Run {
    bool guessed = false;
    bool reran = false;
    bool followed = false;
    int layouts = 0;
    int laid_steps = 0;
    // The matrices built: rows, columns and entries summed over the steps.
    std::uint64_t rows = 0, columns = 0, entries = 0;
    // Filled when given (the run is timed by phase then).
    F4Phases* phases = nullptr;
    // Given to a run that follows a trace: it stops before the test the trace
    // names and leaves its elements' leading monomials here (empty: every
    // input was zero), for a count of standard monomials that needs no test.
    std::vector<ExponentVector>* leads_at_test = nullptr;
};

// The reduced Groebner basis in order o of the ideal of polys (all over
// GF(p), p < 2^63 prime): monic, terms strictly descending in o, elements
// ascending by leading monomial in o; empty when every input is zero.
//
// With guess, a matrix step with many rows to reduce may reduce random
// combinations of them instead; a basis reached that way is returned only
// once certified (zero-dimensional ideals: the inputs reduce to zero and
// the multiplication maps commute), otherwise the computation is redone
// with every row reduced. That pays on zero-dimensional ideals and costs
// about twice the time on the others (bench/groebner/groebner_fp.py, rows
// katsura9 and cyclic8-lex), so the route to the
// Lex basis guesses, and this entry does only when asked.
// How the run went goes to ran, if given.
std::vector<FpPoly> f4_fp(const std::vector<FpSparse>& polys, std::int64_t p, MonoOrder o, bool guess = false,
                          F4Run* ran = nullptr);

// F4 (and FGLM after it) holds its basis, the matrix of the step it is on
// (entries, rows, columns with their lookup) and the fill-in that step's
// elimination may reach within this many bytes by default; a step that
// would pass the budget is declined before it is built or reduced further,
// with MemoryBudgetError "F4 modulo p needs more than its memory budget of
// {budget} bytes" (Python's MemoryError). The signature engines
// (f5_fp_signature, f5_fp_packed_signature) keep the same budget, with
// pending pairs and syzygy monomials counted beside their basis, and
// decline with "F5 modulo p needs more ...".
inline constexpr std::uint64_t kF4MemoryBudget = std::uint64_t{4} << 30;

// Sets the budget of every F4 or signature run started from now on, in any thread (0:
// back to kF4MemoryBudget); returns the previous one.
std::uint64_t set_f4_memory_budget(std::uint64_t bytes);


// The reduced Lex basis of the ideal of polys by FGLM from its reduced
// grevlex basis `grevlex` (as f4_fp returns it); nothing when the ideal is
// not zero-dimensional or its quotient has more than max_dim monomials.
std::optional<std::vector<FpPoly>> fglm_fp(const std::vector<FpPoly>& grevlex, std::uint64_t n_vars,
                                           std::int64_t p, std::uint64_t max_dim);

// How lex_basis_fp reached its answer: grevlex F4 then FGLM, grevlex F4
// then the Lex F4 that its Hilbert series drives, the Lex engine, or
// Buchberger's algorithm in Lex (buchberger_fp.hpp).
enum class FpRoute { None, F4Fglm, F4Hilbert, Lex, Buchberger };

// A reduced Lex basis modulo a word prime p as the modular engines hand it
// on: word residues in [0, p), terms strictly descending in Lex, monic,
// elements ascending by leading monomial; the road that gave it and how
// its grevlex F4 run went. The multi-modular driver folds, compares and
// checks these as they are.
struct FpImage {
    std::int64_t p = 0;
    std::uint64_t n_vars = 0;
    FpRoute route = FpRoute::None;
    F4Run ran;
    std::vector<FpPoly> basis;

    // Whether the basis came by grevlex F4 (then FGLM or the Hilbert-driven Lex F4).
    bool grevlex() const { return route == FpRoute::F4Fglm || route == FpRoute::F4Hilbert; }
    // basis (a reduced Lex basis, ascending) as an image of no road.
    static FpImage from_sparse(std::span<const FpSparse> basis, std::int64_t p, std::uint64_t n_vars);
    std::vector<FpSparse> to_sparse() const;
};

// What the grevlex F4 run of one image did, so that runs on images of the
// same ideal modulo other primes can leave out the rows that reduced to
// zero: per matrix step, which of the rows to reduce (the halves of the
// pairs that do not stand as pivots) gave a new element, and the leading
// monomials of the new elements; and the step after which the basis was
// certified (zero-dimensional ideals only, see f4_fp). A run that follows a
// trace certifies its basis after that step and is redone in full whenever
// a step departs from the trace or the test fails, so a trace changes only
// the cost. Its test of the multiplication maps runs on random vectors: a
// wrong basis passes with probability below 2^-120, so a caller that does
// not trust a replayed image's answer must test it again, as the
// multi-modular driver's exact tests over Q and its check prime do.
struct F4Trace {
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    struct Step {
        bool all = true;         // a step that reduced random combinations keeps every row
        std::vector<char> keep;  // per row to reduce, in the step's order
        std::vector<ExponentVector> leads;
    };
    std::vector<Step> steps;
    std::size_t certify_after = kNone;
    // The layouts of the matrices of the first run that followed the trace
    // to its end (see f4_fp/reduce_fully.hpp), offered to the runs that follow it after:
    // where their elements have the same monomials they copy their
    // coefficients into those matrices. A copy of a trace starts without,
    // since its steps may be changed.
    class Layouts {
    public:
        Layouts() = default;
        Layouts(const Layouts&) {}
        Layouts& operator=(const Layouts&) {
            shelf_ = std::make_shared<Shelf>();
            return *this;
        }
        Layouts(Layouts&&) noexcept = default;
        Layouts& operator=(Layouts&&) noexcept = default;
        ~Layouts() = default;
        std::any get() const {
            if (!shelf_) return {};
            std::lock_guard lock(shelf_->mutex);
            return shelf_->held;
        }
        // Keeps a unless some layouts are kept already.
        void offer(std::any a) const {
            if (!shelf_) return;
            std::lock_guard lock(shelf_->mutex);
            if (!shelf_->held.has_value()) shelf_->held = std::move(a);
        }

    private:
        struct Shelf {
            std::mutex mutex;
            std::any held;
        };
        std::shared_ptr<Shelf> shelf_ = std::make_shared<Shelf>();
    };
    Layouts layouts;
    bool usable() const { return certify_after != kNone; }
};

// The reduced Lex basis of the ideal of polys over GF(p), p < 2^63 prime,
// by the fastest route: ascending by leading monomial, empty when every
// input is zero. The same basis as f5_fp and f5_fp_packed (which hold
// 31-bit residues: from 2^31 on, the rare inputs that need the Lex engine
// go to the generic F5). When the grevlex F4 run goes in full, its trace is
// written to record (if given), and with a usable trace replay (recorded
// modulo another prime) the run follows it first. With checked, for a
// caller that tests the answer again (the multi-modular driver), the run
// in full certifies its basis on random vectors as a replay does: a wrong
// pass, below 2^-120, is an unlucky prime to that caller, and a trace
// recorded from it cannot make a replay wrong, since each replay's basis
// passes its own test (else it is redone in full). The road taken goes to
// route, if given; how the grevlex F4 run went to ran, if given.
std::vector<FpSparse> lex_basis_fp(const std::vector<FpSparse>& polys, std::int64_t p, F4Trace* record = nullptr,
                                   const F4Trace* replay = nullptr, bool checked = false, FpRoute* route = nullptr,
                                   F4Run* ran = nullptr);

// The same as an image, from generators modulo p in n_vars variables
// (residues in [0, p), any term order; zeros allowed).
FpImage lex_image_fp(const std::vector<FpPoly>& polys, std::int64_t p, std::uint64_t n_vars,
                     F4Trace* record = nullptr, const F4Trace* replay = nullptr, bool checked = false);

// The same basis by grevlex F4 and the Hilbert-driven Lex F4 whatever the
// dimension (lex_basis_fp takes this road where FGLM does not apply).
std::vector<FpSparse> lex_basis_fp_hilbert(const std::vector<FpSparse>& polys, std::int64_t p,
                                           FpRoute* route = nullptr);

}  // namespace zelk_poly::groebner::f4
