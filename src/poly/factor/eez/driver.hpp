#pragma once
// Factorisation of sparse integer polynomials in several variables by the
// extended Zassenhaus method: square-free parts (content in x_0, then
// Musser's loop), and for each part a search for evaluation points whose
// univariate images factor the same way, handed to the candidate stage.
// Variable 0 is the main variable; variables are never reordered.
//
// An answer is given only when it is proved: a factor list is checked by its
// product, and a single factor comes back only when some image of full degree
// was irreducible, or the part is linear in x_0 (and primitive there).
// Anything unproved is nothing, never f whole.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "poly/factor/eez/candidates.hpp"

namespace zelk_poly::factor::eez {

// The irreducible factors of f with multiplicities, after the positive
// integer content is divided out; no constant is listed (zero and constants
// give the empty list), and the product is f up to sign and content. Nothing
// when some step could not be completed.
std::optional<FactorList> multivariate_factor_z(const ZPolynomial& f);

// Square-free parts with multiplicities: the parts of the content in x_0
// first, then those of the primitive part by increasing multiplicity.
// Nothing when a gcd or an exact division inside fails.
std::optional<FactorList> sff_z(const ZPolynomial& f);

// The evaluation bounds of the three tiers.
inline constexpr int kTiers[3] = {7, 15, 25};
// The largest value a lone leading-coefficient factor's coordinate takes
// (point keys hold a byte per coordinate; the prime table ends at 63).
inline constexpr int kMaxLoneBound = 63;
inline constexpr std::size_t kTuplesPerTier = 4000;
inline constexpr std::size_t kAcceptedPerTier = 200;
inline constexpr std::size_t kKeptSamples = 16;

// The irreducible factors of a square-free f without factors free of x_0
// (the empty list for zero and constants); nothing when the tiers end with
// neither a verified factorisation nor a proof that f is irreducible.
std::optional<std::vector<ZPolynomial>> factor_square_free_z(const ZPolynomial& f);

// One tier's search: the samples kept (at most 16, by number of factors,
// then content), and whether an image proved f irreducible (the search stops
// there). lc_factors are the non-constant factors of f's leading
// coefficient in x_1 .. x_{n-1}; with none, stop_early ends the search once
// two samples are kept and the best has two factors or more. With some,
// stop_early first finds the tier's usable points, then factors their images
// by increasing content until three are kept and the two best have the same
// number of factors (two or more).
struct SampleSearch {
    std::vector<EvaluationSample> samples;
    bool irreducible = false;
    bool stopped_early = false;  // cut short by the early stop, before the tier's end
};
SampleSearch find_sample_z(const ZPolynomial& f, std::span<const ZPolynomial> lc_factors, int bound,
                           bool stop_early = true);

namespace detail {
// Whether u and u' share a root among 0, 1 and -1, so that u is not
// square-free: the search's first points repeat small coordinates, which
// gives a monic f like (x_0 - x_1)(x_0 - x_2)... such images by the
// hundred, settled here before the modular gcd with the same verdict.
bool has_double_root_at_small_integer(const ZPoly& u);

// The irreducible factors of a primitive square-free u of positive degree,
// positive leading coefficients, in no fixed order: first x - r for its
// integer roots up to kImageRootBound in absolute value (the images of
// (x_1 - x_0)(x_2 - x_0)... at small points split so, and a root test is far
// cheaper than the modular factorisation), then those of what is left: a
// quadratic by its discriminant, anything larger the modular way.
inline constexpr std::int64_t kImageRootBound = 32;
std::vector<ZPoly> image_factors(const ZPoly& u);

// Whether u's factor degrees modulo a few small word primes leave it no
// proper factor: a proof that u is irreducible for the cost of their
// distinct-degree splits, without the lift of its modular factors. False
// says nothing (u reducible, or its degrees agree by chance).
bool irreducible_by_degrees(const ZPoly& u);

// a % d for a fixed small d by two multiplications (Lemire's fastmod, exact
// for every 64-bit a): the drawn walk reduces a hash per digit this way.
class SmallModulus {
    __extension__ typedef unsigned __int128 u128;

public:
    explicit SmallModulus(std::uint64_t d) : d_(d), m_(~u128(0) / d + 1) {}
    std::uint64_t operator()(std::uint64_t a) const {
        const u128 low = m_ * a;
        const u128 bottom = (static_cast<u128>(static_cast<std::uint64_t>(low)) * d_) >> 64;
        return static_cast<std::uint64_t>((bottom + static_cast<u128>(static_cast<std::uint64_t>(low >> 64)) * d_) >>
                                          64);
    }

private:
    std::uint64_t d_;
    u128 m_;
};

// The primes of 0 <= v < 64 as bits (the walk's values stay within 63), so
// that two values are coprime exactly when their bits are disjoint.
std::uint64_t prime_bits(std::int64_t v);
}  // namespace detail

}  // namespace zelk_poly::factor::eez
