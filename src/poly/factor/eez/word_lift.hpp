#pragma once
// The one kernel of the GF(p) Hensel lift and the dense Diophantine solver.
//
// Polynomials are sorted term lists in Lex order, their monomials one packed
// 64-bit word (a bit field per variable, x_0 highest) where the variables
// and degrees fit, else exponent vectors; coefficients are residues in
// [0, p) where p fits a word, else field elements. The variable being lifted
// or solved for is always the last one a polynomial has, so its terms with
// equal other exponents lie together and a Taylor expansion at a_j is a pass
// over them. Per variable the images at each level, their cofactors (as
// Taylor coefficients) and the Bezout cofactors are made once, and the lift
// keeps the Taylor coefficients of the partial products instead of expanding
// the product afresh. The solver of one variable grows into the next one's
// (its lower levels are the same), and its bottom answers are sums of rows
// x_0^e s_i mod f_i (at most 2^16 entries a factor, else a product and a
// division). Every form takes the same steps, so the answers agree.
//
// The word entries here answer nothing when the packing does not apply (no
// word field, too many variables, an exponent past its field), and the
// caller runs the same kernel on exponent vectors (detail::lift_imposed_generic,
// detail::diophantine_generic).
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "domain/modular/word_field.hpp"
#include "poly/factor/eez/diophantine.hpp"
#include "poly/sparse/sparse_images.hpp"

namespace zelk_poly::factor::eez::word {

struct LiftOutcome {
    std::optional<std::vector<FPolynomial>> lifted;
    bool misses = false;
};

// eez_lift_imposed's answer for n >= 2, a point of exactly n entries and
// factors in x_0 alone.
std::optional<LiftOutcome> lift_imposed(const FPolynomial& f, std::span<const FiniteFieldElement> point,
                                        std::span<const FPolynomial> factors, std::span<const FPolynomial> lcs,
                                        bool want_misses);

// diophantine<FiniteField>'s answer, with its panics.
std::optional<std::optional<std::vector<FPolynomial>>> diophantine(std::span<const FPolynomial> factors,
                                                                   const FPolynomial& rhs,
                                                                   std::span<const FiniteFieldElement> point,
                                                                   std::size_t k);

// Whether the lift would miss, told without lifting for most wrong
// distributions of the leading coefficients. With every variable but x_0
// and x_v at its point, in t = x_v - a_v, a factor lifted with imposed
// leading coefficient L_i is L_i times the monic factor lifted from the same
// image (Hensel lifts are unique once the leading coefficients are fixed),
// so the monic lifts, made once per point and prime for each v, give every
// distribution's factors of that image by one product each. Where their
// degrees in t add up to more than f's there, no lift with those
// coefficients can multiply to f, and the lift would miss. Made only where
// the lift runs on words. Memory: for each variable, deg_{x_0} f words per
// power of t up to f's degree there, besides f packed once while made.
class LiftCheck {
public:
    // f (n >= 2 variables) over a word prime, the point (entry 0 unread)
    // and the image factors in x_0 alone; nothing when the images are not
    // coprime modulo p or the packing does not apply.
    static std::optional<LiftCheck> make(const FPolynomial& f, std::span<const FiniteFieldElement> point,
                                         std::span<const FPolynomial> images);
    // true only when eez_lift_imposed(f', point, factors, lcs, &misses)
    // sets misses, for f' a nonzero multiple of f, factors nonzero multiples
    // of the images (made_from) and lcs (one per image, free of x_0) whose
    // values at the point are the factors' leading coefficients and whose
    // product is f''s leading coefficient in x_0.
    // Each variable's monic lifts are made on first need.
    bool misses(std::span<const FPolynomial> lcs);
    // Whether the factors are nonzero multiples of the images it was made
    // from, in the same order.
    bool made_from(std::span<const FPolynomial> factors) const;

private:
    explicit LiftCheck(const zelk_domain::modular::WordField& f) : field_(f) {}
    struct Image {
        std::uint64_t d = 0;  // f's degree in x_v there
        // monic[i][m]: coefficient m in t of monic lifted factor i below
        // its top power of x_0, dense in x_0 (m = 0: the image's).
        std::vector<std::vector<std::vector<std::uint64_t>>> monic;
    };
    void make_image(std::size_t v);

    zelk_domain::modular::WordField field_;
    std::vector<std::uint64_t> alpha_;  // the point's residues, entry 0 unread
    std::vector<std::vector<std::uint64_t>> powers_;  // powers_[j][e] = a_j^e up to f's degree
    std::vector<std::vector<std::uint64_t>> images_;  // monic, below the top power
    std::optional<zelk_poly::factor::eez::detail::BaseCase<zelk_domain::modular::WordField>> base_;
    std::vector<std::uint64_t> keys_, coeffs_;  // f packed, one word a term
    std::size_t d0_ = 0;
    std::vector<std::optional<Image>> checks_;  // by variable, once made
    std::vector<bool> made_;
};

}  // namespace zelk_poly::factor::eez::word

namespace zelk_poly::factor::eez::word::detail {
// The monic image, dense in x_0 (its terms read by their x_0 exponent);
// empty for zero or over a prime past a word.
std::vector<std::uint64_t> monic_dense(const FPolynomial& g);

}  // namespace zelk_poly::factor::eez::word
