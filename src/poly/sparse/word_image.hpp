#pragma once
// Images of an integer polynomial modulo a word prime in one kept variable:
// every other variable put to a residue, read as a dense polynomial.
#include <cstdint>
#include <span>
#include <vector>

#include "domain/modular/word_field.hpp"
#include "poly/core/dense.hpp"
#include "poly/sparse/sparse.hpp"

namespace zelk_poly::word_image {

using zelk_domain::modular::WordField;
using zelk_poly::dense::DenseUnivariatePolynomial;
using zelk_poly::sparse::ZPolynomial;

// f's residues modulo a word prime with their exponents, n_vars per term, in
// the order of f.terms() (zero residues kept, so the terms stay whole), and
// f's degrees over the integers: one reduction for every user of the prime.
struct Reduction {
    std::uint64_t modulus = 0;
    std::uint64_t n_vars = 0;
    std::vector<std::uint64_t> degrees;
    std::vector<WordField::Element> residues;
    std::vector<std::uint64_t> exps;

    std::size_t size() const { return residues.size(); }
    const std::uint64_t* exponents(std::size_t t) const { return exps.data() + t * n_vars; }
};
Reduction reduce(const ZPolynomial& f, const WordField& field);
// The words WordImages over r holds for the powers of a point (the sum of
// degree + 1 over the variables), UINT64_MAX when that passes 64 bits.
std::uint64_t power_words(const Reduction& r);
// The same from f's term list (either form), its residues in the list's order.
Reduction reduce(const ZPolynomial::TermList& f, const WordField& field);

// f's terms reduced once, for images at many points; the powers of each
// coordinate are computed once per point. Not shared between threads.
class WordImages {
public:
    using Word = WordField::Element;

    WordImages(const ZPolynomial& f, const WordField& field);
    // Images from a reduction modulo field's prime, which must outlive them.
    WordImages(const Reduction& r, const WordField& field);
    // The same keeping the reduction: a temporary would not outlive them.
    WordImages(Reduction&& r, const WordField& field);
    WordImages(const WordImages&) = delete;  // r_ may point into own_
    WordImages& operator=(const WordImages&) = delete;

    std::uint64_t n_vars() const { return n_; }
    // f's degree in x_var (over the integers: the image may have less).
    std::uint64_t degree_in(std::uint64_t var) const { return r_->degrees[var]; }

    // The coefficients in x_var, lowest first, of f with point[i] put for
    // every other x_i (point[var] is not read): degree_in(var) + 1 of them
    // (none for f = 0), the last zero when the image loses degree.
    std::vector<Word> coeffs(std::uint64_t var, std::span<const Word> point) const;
    // coeffs(var, point) for every variable var at once (empty for a
    // variable of degree 0): one pass over the terms, each term's value at
    // the point without x_var from its prefix and suffix products.
    std::vector<std::vector<Word>> all_coeffs(std::span<const Word> point) const;
    // The same image as a polynomial.
    DenseUnivariatePolynomial<WordField> image(std::uint64_t var, std::span<const Word> point) const;

private:
    void init();

    WordField field_;
    Reduction own_;                      // when built from f or a moved reduction
    const Reduction* r_;
    std::uint64_t n_;
    std::vector<std::uint64_t> start_;  // where each variable's powers begin in powers_
    mutable std::vector<Word> powers_;   // scratch for the current point
};

}  // namespace zelk_poly::word_image
