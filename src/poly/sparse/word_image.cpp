#include "poly/sparse/word_image.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "core/error.hpp"
#include "core/interrupt.hpp"

namespace zelk_poly::word_image {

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
    for (std::size_t k = 0; k < kAhead && ahead != terms.end(); ++k, ++ahead) __builtin_prefetch(ahead->first.data());
    for (const auto& [e, c] : terms) {
        if (ahead != terms.end()) {
            __builtin_prefetch(ahead->first.data());
            ++ahead;
        }
        zelk_core::interrupt::poll();
        for (std::uint64_t i = 0; i < n; ++i) r.degrees[i] = std::max<std::uint64_t>(r.degrees[i], e[i]);
        r.residues.push_back(field.from_integer(c));
        r.exps.insert(r.exps.end(), e.begin(), e.end());
    }
    return r;
}

Reduction reduce(const ZPolynomial::TermList& f, const WordField& field) {
    const std::uint64_t n = f.n_vars;
    // The exponents already lie back to back: one block copy.
    Reduction r{field.modulus(), n, std::vector<std::uint64_t>(n, 0), {}, f.plain_exps()};
    r.residues.reserve(f.size());
    for (const auto& c : f.coeffs) {
        zelk_core::interrupt::poll();
        r.residues.push_back(field.from_integer(c));
    }
    for (std::size_t t = 0; t < f.size(); ++t) {
        const std::uint64_t* e = r.exponents(t);
        for (std::uint64_t i = 0; i < n; ++i) r.degrees[i] = std::max<std::uint64_t>(r.degrees[i], e[i]);
    }
    return r;
}

WordImages::WordImages(const ZPolynomial& f, const WordField& field) : WordImages(reduce(f, field), field) {}

WordImages::WordImages(Reduction&& r, const WordField& field)
    : field_(field), own_(std::move(r)), r_(&own_), n_(own_.n_vars) {
    ZELK_ASSERT(own_.modulus == field.modulus(), "word images: the reduction is modulo another prime");
    init();
}

WordImages::WordImages(const Reduction& r, const WordField& field) : field_(field), r_(&r), n_(r.n_vars) {
    ZELK_ASSERT(r.modulus == field.modulus(), "word images: the reduction is modulo another prime");
    init();
}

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
    for (std::uint64_t i = 0; i < n_; ++i) start_[i + 1] = start_[i] + r_->degrees[i] + 1;
    powers_.resize(start_[n_]);
}

std::vector<WordImages::Word> WordImages::coeffs(std::uint64_t var, std::span<const Word> point) const {
    ZELK_ASSERT(point.size() >= n_, "evaluation point has " + std::to_string(point.size()) + " entries for " +
                                        std::to_string(n_) + " variables");
    ZELK_ASSERT(var < n_, "kept variable " + std::to_string(var) + " of " + std::to_string(n_));
    if (r_->size() == 0) return {};
    const std::vector<std::uint64_t>& degrees = r_->degrees;
    for (std::uint64_t i = 0; i < n_; ++i) {
        if (i == var) continue;
        Word* p = powers_.data() + start_[i];
        p[0] = 1;
        for (std::uint64_t k = 1; k <= degrees[i]; ++k) p[k] = field_.mul(p[k - 1], point[i]);
    }
    std::vector<Word> out(degrees[var] + 1, 0);
    for (std::size_t t = 0; t < r_->size(); ++t) {
        Word x = r_->residues[t];
        if (x == 0) continue;
        const std::uint64_t* e = r_->exponents(t);
        for (std::uint64_t i = 0; i < n_; ++i) {
            if (i != var && e[i] != 0) x = field_.mul(x, powers_[start_[i] + e[i]]);
        }
        field_.add_assign(out[e[var]], x);
    }
    return out;
}

std::vector<std::vector<WordImages::Word>> WordImages::all_coeffs(std::span<const Word> point) const {
    ZELK_ASSERT(point.size() >= n_, "evaluation point has " + std::to_string(point.size()) + " entries for " +
                                        std::to_string(n_) + " variables");
    std::vector<std::vector<Word>> out(n_);
    if (r_->size() == 0) return out;
    const std::vector<std::uint64_t>& degrees = r_->degrees;
    for (std::uint64_t i = 0; i < n_; ++i) {
        Word* p = powers_.data() + start_[i];
        p[0] = 1;
        for (std::uint64_t k = 1; k <= degrees[i]; ++k) p[k] = field_.mul(p[k - 1], point[i]);
        if (degrees[i] > 0) out[i].assign(degrees[i] + 1, 0);
    }
    std::vector<Word> suffix(n_ + 1);
    for (std::size_t t = 0; t < r_->size(); ++t) {
        const Word x = r_->residues[t];
        if (x == 0) continue;
        const std::uint64_t* e = r_->exponents(t);
        suffix[n_] = 1;
        for (std::uint64_t i = n_; i-- > 0;) suffix[i] = e[i] == 0 ? suffix[i + 1] : field_.mul(suffix[i + 1], powers_[start_[i] + e[i]]);
        Word prefix = x;
        for (std::uint64_t i = 0; i < n_; ++i) {
            if (degrees[i] > 0) field_.add_assign(out[i][e[i]], field_.mul(prefix, suffix[i + 1]));
            if (e[i] != 0) prefix = field_.mul(prefix, powers_[start_[i] + e[i]]);
        }
    }
    return out;
}

DenseUnivariatePolynomial<WordField> WordImages::image(std::uint64_t var, std::span<const Word> point) const {
    return DenseUnivariatePolynomial<WordField>::from_coeffs(coeffs(var, point), field_);
}

}  // namespace zelk_poly::word_image
