/*
 * Reduces an integer polynomial into a word field once, then evaluates every variable but one at a
 * given point to give a univariate image over that field. The constructor keeps the nonzero
 * residues with their exponent rows and each variable's highest degree, and lays out one power
 * table per variable in a single buffer. coeffs refills the tables of the evaluated variables on
 * each call and adds each term into the slot of its kept exponent; image wraps that vector as a
 * dense polynomial.
 */
#include "poly/word_image.hpp"

#include <algorithm>
#include <string>

#include "core/error.hpp"

namespace zelk_poly::word_image {

WordImages::WordImages(const ZPolynomial& f, const WordField& field)
    : field_(field), n_(f.n_vars()), zero_(f.is_zero()), degrees_(f.n_vars(), 0) {
    residues_.reserve(f.size());
    exps_.reserve(f.size() * n_);
    for (const auto& [e, c] : f.terms()) {
        // Degrees also count terms whose residue turns out zero, so table sizes and output length
        // follow f itself, not its image.
        for (std::uint64_t i = 0; i < n_; ++i) degrees_[i] = std::max<std::uint64_t>(degrees_[i], e[i]);
        const Word x = field_.from_integer(c);
        if (x == 0) continue;
        residues_.push_back(x);
        exps_.insert(exps_.end(), e.begin(), e.end());
    }
    start_.assign(n_ + 1, 0);
    // Degrees {2, 3} give start_ {0, 3, 7}: variable 0's powers sit in slots 0 to 2, variable 1's
    // in slots 3 to 6.
    for (std::uint64_t i = 0; i < n_; ++i) start_[i + 1] = start_[i] + degrees_[i] + 1;
    powers_.resize(start_[n_]);
}

std::vector<WordImages::Word> WordImages::coeffs(std::uint64_t var, std::span<const Word> point) const {
    ZELK_ASSERT(point.size() >= n_, "evaluation point has " + std::to_string(point.size()) + " entries for " +
                                        std::to_string(n_) + " variables");
    ZELK_ASSERT(var < n_, "kept variable " + std::to_string(var) + " of " + std::to_string(n_));
    if (zero_) return {};
    for (std::uint64_t i = 0; i < n_; ++i) {
        if (i == var) continue;
        Word* p = powers_.data() + start_[i];
        p[0] = 1;
        for (std::uint64_t k = 1; k <= degrees_[i]; ++k) p[k] = field_.mul(p[k - 1], point[i]);
    }
    std::vector<Word> out(degrees_[var] + 1, 0);
    for (std::size_t t = 0; t < residues_.size(); ++t) {
        const std::uint64_t* e = exps_.data() + t * n_;
        Word x = residues_[t];
        for (std::uint64_t i = 0; i < n_; ++i) {
            if (i != var && e[i] != 0) x = field_.mul(x, powers_[start_[i] + e[i]]);
        }
        field_.add_assign(out[e[var]], x);
    }
    return out;
}

DenseUnivariatePolynomial<WordField> WordImages::image(std::uint64_t var, std::span<const Word> point) const {
    return DenseUnivariatePolynomial<WordField>::from_coeffs(coeffs(var, point), field_);
}

}  // namespace zelk_poly::word_image
