#pragma once
// The common factors of a product's coefficients with their window
// denominators (see product_denominator.hpp), found without a gcd of
// coefficient size when every denominator of both factors is a word: the
// denominators are split over a base of pairwise coprime words (primes
// below 2^10, or 2^14 for long inputs, then the rests, refined where two
// rests share a factor). A base element q in one denominator only decides its share of
// each coefficient from the partner coefficient's numerator; any other q
// takes the product modulo q^E (E its exponent in da db) from the inputs
// reduced modulo q^E, which has the same common factor with q^E as the
// coefficient.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "domain/integer.hpp"
#include "domain/rational.hpp"

namespace zelk_domain::rational {

class WordDenominators {
public:
    // Nothing when a denominator exceeds a word, a modulus q^E would reach
    // 2^63, too many rests share factors, or the residue tables would pass
    // their budget: the caller takes the gcd route.
    // Nothing either when the word operations it would take pass `budget`
    // (the caller's estimate of the gcd route).
    static std::optional<WordDenominators> of(std::span<const Rational> a, std::span<const Rational> b,
                                              std::size_t budget);

    // Empties both windows.
    void clear_windows();
    // Entry i of a (side 0) or b (side 1) joins its window.
    void absorb(int side, std::size_t i);
    // Entry i, in the window, lies outside the range coefficient k sums
    // over from here on: its single elements cancel in full.
    void drop(int side, std::size_t i);
    // g = gcd(c, LA LB) for coefficient k written c / (LA LB) over the
    // windows' lcms.
    void common(std::size_t k, zelk_domain::integer::Integer& g) const;

private:
    struct Build;  // of()'s phases

    struct Element {
        std::uint64_t q = 0;
        bool prime = false;
        std::uint32_t ea = 0, eb = 0;   // largest exponent in a's and b's denominators
        std::uint64_t modulus = 0;      // q^(ea + eb) for a shared element
        std::size_t residues = 0;       // its row in residues_
    };
    using Factors = std::vector<std::pair<std::uint32_t, std::uint32_t>>;  // (element, exponent)

    std::vector<Element> elements_;
    std::vector<Factors> factors_[2];            // per entry of a, b
    std::vector<std::uint32_t> shared_;          // elements in more than one denominator
    std::vector<std::uint64_t> residues_;        // per shared element, the product modulo its modulus
    std::size_t length_ = 0;                     // coefficients of the product
    std::vector<std::pair<std::size_t, std::uint64_t>> single_;  // (k, factor) for the single elements, by k
    std::vector<std::size_t> single_at_;         // first entry of single_ for each k
    std::vector<std::uint32_t> window_[2];       // largest exponent per element in each window
    std::vector<std::uint64_t> single_part_[2];  // per entry, the product of its single elements' powers
    zelk_domain::integer::Integer dropped_{1};   // the product of the dropped entries' single parts
};

}  // namespace zelk_domain::rational
