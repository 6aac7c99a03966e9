/*
 * Reduces an integer polynomial modulo a word prime into a Reduction: residues, back-to-back
 * exponents and the largest exponent of each variable. It then evaluates that reduction at points,
 * keeping one variable or each in turn, into dense coefficient vectors in the kept variable. The
 * arithmetic is chosen per call: a bit fold for the prime 2^61 - 1, otherwise the WordField's own
 * operations. A WordImages either owns its Reduction or borrows one. Its init sizes a power table
 * that every evaluation refills for the point it is given, so calls on one object write the same
 * table.
 */
#include "poly/sparse/word_image.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "core/error.hpp"
#include "core/interrupt.hpp"

namespace zelk_poly::word_image {

namespace {

// Products in the loops over every term: modulo 2^61 - 1 (the gcd's
// prime) a fold of the high bits onto the low ones, about a third of a
// general reduction (row terms=100 of bench/poly/multivariate_gcd_sweep).
struct Mersenne61 {
    static constexpr std::uint64_t p = (std::uint64_t{1} << 61) - 1;
    const WordField& field;
    // Since 2^61 ≡ 1 mod p, the product hi·2^61 + lo reduces to lo + hi. With a and b below p, hi
    // is below 2^61, so the sum is below 2p and one subtraction finishes the reduction.
    std::uint64_t mul(std::uint64_t a, std::uint64_t b) const {
        const unsigned __int128 x = static_cast<unsigned __int128>(a) * b;
        const std::uint64_t r = (static_cast<std::uint64_t>(x) & p) + static_cast<std::uint64_t>(x >> 61);
        return r >= p ? r - p : r;
    }
    // Both operands are below p, so the sum is below 2p < 2^64: no wrap, and one subtraction
    // suffices.
    void add_assign(std::uint64_t& a, std::uint64_t b) const {
        a += b;
        if (a >= p) a -= p;
    }
    // Inline values (below 2^62 in size) by a fold too.
    std::uint64_t from_integer(const zelk_domain::integer::Integer& c) const {
        // Values that are not inline go through the field's general reduction.
        const std::optional<std::int64_t> v = c.inline_value();
        if (!v) return field.from_integer(c);
        // Taking the magnitude by unsigned negation also covers INT64_MIN. The fold adds at most 3
        // (u >> 61) to a value of at most p, so one subtraction suffices. A negative input takes p
        // - r, for example -1 gives p - 1, and zero stays zero.
        const std::uint64_t u = *v < 0 ? std::uint64_t(0) - std::uint64_t(*v) : std::uint64_t(*v);
        std::uint64_t r = (u & p) + (u >> 61);
        if (r >= p) r -= p;
        return *v < 0 && r != 0 ? p - r : r;
    }
};

// Any other word prime through its field.
struct General {
    const WordField& field;
    std::uint64_t mul(std::uint64_t a, std::uint64_t b) const { return field.mul(a, b); }
    void add_assign(std::uint64_t& a, std::uint64_t b) const { field.add_assign(a, b); }
    std::uint64_t from_integer(const zelk_domain::integer::Integer& c) const { return field.from_integer(c); }
};

// Both branches are instantiated, so f must return the same type for both arithmetic structs.
template <class F>
auto with_arithmetic(const WordField& field, F&& f) {
    return field.modulus() == Mersenne61::p ? f(Mersenne61{field}) : f(General{field});
}

}  // namespace

Reduction reduce(const ZPolynomial& f, const WordField& field) {
    const std::uint64_t n = f.n_vars();
    Reduction r{field.modulus(), n, std::vector<std::uint64_t>(n, 0), {}, {}};
    r.residues.reserve(f.size());
    r.exps.reserve(f.size() * n);
    // The exponents past a few variables live on the heap, one block per
    // term in no order: fetched some terms ahead, they arrive in time.
    constexpr std::size_t kAhead = 8;
    const auto& terms = f.terms();
    auto ahead = terms.begin();
    // Primes the first kAhead terms. Each loop step then prefetches the term kAhead places past
    // the current one.
    for (std::size_t k = 0; k < kAhead && ahead != terms.end(); ++k, ++ahead) __builtin_prefetch(ahead->first.data());
    for (const auto& [e, c] : terms) {
        if (ahead != terms.end()) {
            __builtin_prefetch(ahead->first.data());
            ++ahead;
        }
        zelk_core::interrupt::poll();
        // The degrees are the per-variable maxima over all terms. They size the power table in
        // WordImages::init.
        for (std::uint64_t i = 0; i < n; ++i) r.degrees[i] = std::max<std::uint64_t>(r.degrees[i], e[i]);
        r.residues.push_back(field.from_integer(c));
        r.exps.insert(r.exps.end(), e.begin(), e.end());
    }
    return r;
}

// plain_exps unpacks a packed list, so exps is always n_vars words per term.
Reduction reduce(const ZPolynomial::TermList& f, const WordField& field) {
    const std::uint64_t n = f.n_vars;
    // The exponents already lie back to back: one block copy.
    Reduction r{field.modulus(), n, std::vector<std::uint64_t>(n, 0), {}, f.plain_exps()};
    r.residues.reserve(f.size());
    with_arithmetic(field, [&](auto F) {
        for (const auto& c : f.coeffs) {
            zelk_core::interrupt::poll();
            r.residues.push_back(F.from_integer(c));
        }
        // Returns a dummy value so that both of with_arithmetic's branches yield the same type.
        return 0;
    });
    for (std::size_t t = 0; t < f.size(); ++t) {
        const std::uint64_t* e = r.exponents(t);
        for (std::uint64_t i = 0; i < n; ++i) r.degrees[i] = std::max<std::uint64_t>(r.degrees[i], e[i]);
    }
    return r;
}

WordImages::WordImages(const ZPolynomial& f, const WordField& field) : WordImages(reduce(f, field), field) {}

// r_ points at own_, so the owning and borrowing constructors read the reduction the same way. The
// borrowed reduction in the other constructor must outlive this object.
WordImages::WordImages(Reduction&& r, const WordField& field)
    : field_(field), own_(std::move(r)), r_(&own_), n_(own_.n_vars) {
    ZELK_ASSERT(own_.modulus == field.modulus(), "word images: the reduction is modulo another prime");
    init();
}

WordImages::WordImages(const Reduction& r, const WordField& field) : field_(field), r_(&r), n_(r.n_vars) {
    ZELK_ASSERT(r.modulus == field.modulus(), "word images: the reduction is modulo another prime");
    init();
}

// Sums degree + 1 over the variables, saturating at UINT64_MAX instead of wrapping. For degrees
// {2, 0, 5} the sum is 3 + 1 + 6 = 10.
std::uint64_t power_words(const Reduction& r) {
    std::uint64_t words = 0;
    for (const std::uint64_t d : r.degrees) {
        if (d >= UINT64_MAX - words) return UINT64_MAX;
        words += d + 1;
    }
    return words;
}

void WordImages::init() {
    // Exponents near 2^63 would wrap the starts below and index past the table.
    if (power_words(*r_) > (std::uint64_t{1} << 28)) {
        throw zelk_core::MemoryBudgetError("word images: the powers of a point would pass 2 GiB");
    }
    start_.assign(n_ + 1, 0);
    // These are prefix sums, so variable i's power k sits at start_[i] + k. For degrees {2, 0, 5},
    // start_ is {0, 3, 4, 10}.
    for (std::uint64_t i = 0; i < n_; ++i) start_[i + 1] = start_[i] + r_->degrees[i] + 1;
    powers_.resize(start_[n_]);
}


// Each term's residue is multiplied by the other variables' powers at the point and added into
// out[e[var]]. The result has degrees[var] + 1 entries, and point entries past n_ are not read.
std::vector<WordImages::Word> WordImages::coeffs(std::uint64_t var, std::span<const Word> point) const {
    ZELK_ASSERT(point.size() >= n_, "evaluation point has " + std::to_string(point.size()) + " entries for " +
                                        std::to_string(n_) + " variables");
    ZELK_ASSERT(var < n_, "kept variable " + std::to_string(var) + " of " + std::to_string(n_));
    if (r_->size() == 0) return {};
    const std::vector<std::uint64_t>& degrees = r_->degrees;
    return with_arithmetic(field_, [&](auto F) {
        for (std::uint64_t i = 0; i < n_; ++i) {
            if (i == var) continue;
            Word* p = powers_.data() + start_[i];
            p[0] = 1;
            for (std::uint64_t k = 1; k <= degrees[i]; ++k) p[k] = F.mul(p[k - 1], point[i]);
        }
        std::vector<Word> out(degrees[var] + 1, 0);
        // Every other variable's power taken, x^0 = 1 included: no branch
        // on the exponents, which come in no order.
        for (std::size_t t = 0; t < r_->size(); ++t) {
            Word x = r_->residues[t];
            // A coefficient divisible by the prime contributes nothing.
            if (x == 0) continue;
            const std::uint64_t* e = r_->exponents(t);
            for (std::uint64_t i = 0; i < var; ++i) x = F.mul(x, powers_[start_[i] + e[i]]);
            for (std::uint64_t i = var + 1; i < n_; ++i) x = F.mul(x, powers_[start_[i] + e[i]]);
            F.add_assign(out[e[var]], x);
        }
        return out;
    });
}

// For every variable i at once, this gives the coefficients in i with all other variables
// evaluated. Per term, suffix[i] is the product of the powers of variables i..n-1 and prefix
// carries the residue times the powers before i. Their product over suffix[i + 1] skips variable
// i's own power, costing about 3n multiplications per term instead of n².
std::vector<std::vector<WordImages::Word>> WordImages::all_coeffs(std::span<const Word> point) const {
    ZELK_ASSERT(point.size() >= n_, "evaluation point has " + std::to_string(point.size()) + " entries for " +
                                        std::to_string(n_) + " variables");
    std::vector<std::vector<Word>> out(n_);
    if (r_->size() == 0) return out;
    const std::vector<std::uint64_t>& degrees = r_->degrees;
    with_arithmetic(field_, [&](auto F) {
        for (std::uint64_t i = 0; i < n_; ++i) {
            Word* p = powers_.data() + start_[i];
            p[0] = 1;
            for (std::uint64_t k = 1; k <= degrees[i]; ++k) p[k] = F.mul(p[k - 1], point[i]);
            // Variables of degree 0 keep an empty vector and receive no additions.
            if (degrees[i] > 0) out[i].assign(degrees[i] + 1, 0);
        }
        std::vector<Word> suffix(n_ + 1);
        for (std::size_t t = 0; t < r_->size(); ++t) {
            const Word x = r_->residues[t];
            if (x == 0) continue;
            const std::uint64_t* e = r_->exponents(t);
            suffix[n_] = 1;
            for (std::uint64_t i = n_; i-- > 0;) suffix[i] = F.mul(suffix[i + 1], powers_[start_[i] + e[i]]);
            Word prefix = x;
            for (std::uint64_t i = 0; i < n_; ++i) {
                if (degrees[i] > 0) F.add_assign(out[i][e[i]], F.mul(prefix, suffix[i + 1]));
                prefix = F.mul(prefix, powers_[start_[i] + e[i]]);
            }
        }
        return 0;
    });
    return out;
}

// Wraps coeffs' vector, index k holding the coefficient of var^k, as a dense polynomial over the
// same field.
DenseUnivariatePolynomial<WordField> WordImages::image(std::uint64_t var, std::span<const Word> point) const {
    return DenseUnivariatePolynomial<WordField>::from_coeffs(coeffs(var, point), field_);
}

}  // namespace zelk_poly::word_image
