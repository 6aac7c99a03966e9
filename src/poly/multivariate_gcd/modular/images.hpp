#pragma once
// The recursive images modulo 2^61 - 1 behind modular_gcd_image: the level
// recursion and its dense interpolation (level.cpp), the choice of a sparse
// form and its weights (form.cpp), the sparse images (sparse_image.cpp) and
// polynomials split in their last variable (split.cpp).
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/small_vector.hpp"
#include "domain/integer.hpp"
#include "domain/modular/word_field.hpp"
#include "poly/core/newton.hpp"
#include "poly/core/splitmix.hpp"
#include "poly/core/word_poly.hpp"
#include "poly/multivariate_gcd/modular.hpp"

namespace zelk_poly::multivariate_gcd::images {

using zelk_domain::integer::Integer;
using zelk_domain::modular::WordField;
using zelk_poly::sparse::ExponentVector;
using Word = std::uint64_t;
using Uni = DenseUnivariatePolynomial<WordField>;  // in the last variable
using zelk_poly::splitmix::SplitMix;

// Exponents stored inline up to 8 variables: building, splitting and
// interpolating images then allocates nothing per monomial. Exponents past
// 2^32 - 1 could not be interpolated densely anyway (the callers decline).
using Mono = boost::container::small_vector<std::uint32_t, 8>;

struct MonoLess {
    bool operator()(const Mono& a, const Mono& b) const {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
    }
};

struct Term {
    Mono e;
    Word c;
};
using WordTerms = std::vector<Term>;  // nonzero residues, in no particular order

constexpr MonoLess lex_less{};

using Interpolator = zelk_poly::newton::SparseNewton<WordField, Mono, MonoLess>;

// Unknowns of one sparse image's linear system at most (terms of the image
// and one scale per univariate gcd); larger images recurse densely.
constexpr std::size_t kMaxSparseUnknowns = 256;
// The images' prime, 2^61 - 1: the coprime test's, so they share reductions.
constexpr Word kMersenne61 = kGcdPrime;
// Interpolants kept apart for the shifts of a power gamma at most.
constexpr std::ptrdiff_t kMaxShifts = 16;
// The work of a point of the second variable in a bivariate image beyond its products
// (contents, interpolation, allocations), in products; with the other
// figures of the choice between images measured on bench/poly/multivariate_gcd.
constexpr std::uint64_t kPointOverhead = 1500;
// Terms of a level's f and g from which its sparse images are taken
// several at a time on the pool (fewer: one at a time, as the pool's wake-up
// would cost more than an image), and images taken together at most.
constexpr std::size_t kBatchTerms = std::size_t{1} << 13;
constexpr std::size_t kMaxBatch = 32;
// Coefficients of a dense bivariate image of an input at most.
constexpr std::uint64_t kMaxPairImage = std::uint64_t{1} << 16;

// Arithmetic modulo 2^61 - 1 in the loops over every term: a product
// folds its high bits onto its low ones (one multiplication, no
// precomputed quotient). Inputs below p.
inline Word mul61(Word a, Word b) {
    const unsigned __int128 x = static_cast<unsigned __int128>(a) * b;
    const Word r = (static_cast<Word>(x) & kMersenne61) + static_cast<Word>(x >> 61);
    return r >= kMersenne61 ? r - kMersenne61 : r;
}

inline Word add61(Word a, Word b) {
    const Word r = a + b;
    return r >= kMersenne61 ? r - kMersenne61 : r;
}

// u at a by Horner's rule.
inline Word value61(std::span<const Word> u, Word a) {
    Word r = 0;
    for (std::size_t i = u.size(); i-- > 0;) r = add61(mul61(r, a), u[i]);
    return r;
}

inline Word pow61(Word b, std::uint64_t e) {
    Word r = 1;
    for (; e != 0; e >>= 1, b = mul61(b, b)) {
        if (e & 1) r = mul61(r, b);
    }
    return r;
}

// A polynomial seen in the last variable: the coefficient of each monomial in
// the others, prefixes ascending, kept as its nonzero entries only
// (exponents ascending, end to end in one array): a level is evaluated at
// many points, and most entries of a sparse input's coefficients are zero.
struct Split {
    std::vector<Mono> prefix;
    std::vector<std::uint32_t> nz_exp;  // prefix i's nonzero entries: [nz_start[i], nz_start[i + 1])
    std::vector<Word> nz_value;
    std::vector<std::size_t> nz_start{0};
    std::uint32_t top = 0;  // the largest exponent

    std::size_t size() const { return prefix.size(); }
    void reserve(std::size_t prefixes, std::size_t terms) {
        prefix.reserve(prefixes);
        nz_exp.reserve(terms);
        nz_value.reserve(terms);
        nz_start.reserve(prefixes + 1);
    }
    std::size_t entries(std::size_t i) const { return nz_start[i + 1] - nz_start[i]; }
    // Prefix i's coefficient, low degrees first, the last nonzero.
    std::vector<Word> coeff(std::size_t i) const {
        std::vector<Word> out(std::size_t{nz_exp[nz_start[i + 1] - 1]} + 1, 0);
        for (std::size_t k = nz_start[i]; k < nz_start[i + 1]; ++k) out[nz_exp[k]] = nz_value[k];
        return out;
    }
    // Ends the prefix whose nonzero entries (at least one), exponents
    // ascending, were listed last.
    void close() {
        top = std::max(top, nz_exp.back());
        nz_start.push_back(nz_value.size());
    }
    // Appends a prefix's nonzero entries from its coefficients.
    void push(std::span<const Word> c) {
        for (std::size_t j = 0; j < c.size(); ++j) {
            if (c[j] == 0) continue;
            nz_exp.push_back(static_cast<std::uint32_t>(j));
            nz_value.push_back(c[j]);
        }
        close();
    }
    // Prefix i's coefficient at the point whose powers are pa: a product
    // per nonzero entry, not one per degree in a chain.
    Word value(std::size_t i, const std::vector<Word>& pa) const {
        Word r = 0;
        for (std::size_t k = nz_start[i]; k < nz_start[i + 1]; ++k) r = add61(r, mul61(nz_value[k], pa[nz_exp[k]]));
        return r;
    }
    std::size_t degree() const { return top; }
};

class Images {
public:
    Images(const WordField& field, SparseImages route) : field_(field), route_(route) {
        ZELK_ASSERT(field.modulus() == kMersenne61, "multivariate gcd: images are taken modulo 2^61 - 1");
    }
    std::optional<WordTerms> gcd(const WordTerms& f, const WordTerms& g, std::size_t n);
    std::optional<WordTerms> gcd(Split sf, Split sg, std::size_t n);
    // Terms as (exponents packed bits to a variable, the first highest;
    // coefficient), keys distinct, split in variable v (the last packed).
    static Split split_keyed(std::vector<std::pair<std::uint64_t, Word>> keyed, std::size_t v, std::size_t bits);

private:
    // A gcd image's monomials (Lex-leading first), their indices grouped
    // by key (the exponent of x_0, or with pairs e_0 stride + e_1); the
    // points one sparse image needs.
    struct Form {
        std::vector<Mono> monomials;
        std::vector<std::vector<std::size_t>> members;
        std::uint64_t top = 0;  // the largest exponent of x_0
        std::size_t rounds = 0;
        bool pairs = false;  // images bivariate in x_0 and a second variable
        // Univariate images scaled by a lone monomial other than the
        // leading one: blocks as with pairs instead of one system.
        bool anchored = false;
        std::size_t second = 1;  // pairs: the variable kept beside x_0
        std::uint32_t stride = 1;  // pairs: the largest exponent of the second variable plus one
        // The key whose lone monomial fixes the images' scales (with
        // univariate images the top degree's, used when that is alone).
        std::size_t anchor = 0;

        std::size_t key(const Mono& e) const { return pairs ? std::size_t{e[0]} * stride + e[second] : e[0]; }
        // Whether variable i is set to powers of beta.
        bool at_beta(std::size_t i) const { return i >= 1 && !(pairs && i == second); }
    };
    static std::optional<Form> univariate_form(std::vector<Mono> monomials, const std::vector<std::uint32_t>& degree,
                                               bool anchored);
    static std::vector<Mono> sorted_monomials(const WordTerms& h);

    // A level's size for the choice of images: its terms at a point of the
    // last variable (each costs a product per round) and the degrees of a
    // dense bivariate image.
    struct Level {
        SparseImages route;
        std::uint64_t terms = 0;
        std::vector<std::uint64_t> degree;  // per variable of the prefixes

        Level(const Split& sf, const Split& sg, SparseImages r) : route(r) {
            for (const Split* sp : {&sf, &sg}) {
                terms += sp->prefix.size();
                for (const Mono& e : sp->prefix) {
                    if (degree.size() < e.size()) degree.resize(e.size(), 0);
                    for (std::size_t i = 0; i < e.size(); ++i) degree[i] = std::max<std::uint64_t>(degree[i], e[i]);
                }
            }
        }
    };
    static std::optional<Form> form_of(const WordTerms& h, std::size_t m, const Level& level);

    // One of the level's polynomials laid out flat for evaluation: per
    // prefix (ascending, so by key) its key in the images, the end of
    // its nonzero terms in x_m in `exps` and `coeffs` (times the weight),
    // and its weight.
    struct Flat {
        std::vector<std::uint32_t> key, exps, end;
        std::vector<Word> coeffs, weight;
        std::uint32_t top = 0;  // the largest exponent of x_m
        std::uint32_t keys = 0;  // the largest key plus one
        // Per distinct pair (key, exponent of x_m), when few beside the
        // prefixes (see project): the key, the exponent and per round r
        // the sum over the pair's terms of coefficient times weight^(r+1),
        // pair_rounds of them in a row. An image then costs a product per
        // pair and round, not one per term and one per prefix and round.
        std::vector<std::uint32_t> pair_key, pair_exp;
        std::vector<Word> pair_sum;
        std::size_t pair_rounds = 0;
    };

    // What the sparse images of one level share: the form, a random point
    // beta for x_1 .. x_{m-1}, and the weights (monomials at beta) of the
    // form's monomials and of the prefixes of the level's f and g.
    struct Weights {
        Form form;
        std::vector<Word> monomial;
        Flat f, g;
        std::uint32_t stride = 1;  // pairs: the images' largest exponent of the second variable plus one
        // Whether an image has fit the form at these weights, spare round
        // included: later ones then skip the spare round wherever the other
        // rounds still fix every unknown (anchored ones always; see
        // sparse_image). An image that no longer fits is then a point with
        // probability about deg / p, and the caller's division rejects the
        // candidate.
        bool checked = false;
        // The line through beta: beta_i per variable at beta (0 elsewhere),
        // and with pairs the second variable's value.
        std::vector<Word> beta;
        Word y = 0;
        // The images after which line_check runs: the level gcd's degree
        // in x_m plus one (see weights), or 0 for none.
        std::size_t check_at = 0;
        // Per key with k > 0 members of distinct nonzero weights, the
        // inverse of its shifted transposed Vandermonde matrix (k by k,
        // row j giving the coefficient of member j from k values): every
        // image of the level solves with the same one.
        std::vector<std::vector<Word>> inverse = {};
    };
    Weights weights(Form form, const Split& sf, const Split& sg);
    static Flat by_key(Flat fl);
    static void project(Flat& fl, std::size_t rounds);
    Uni on_line_of(const Flat& fl, const std::vector<Word>& at_key) const;

    using Line = zelk_poly::newton::NewtonInterpolator<WordField>;
    static std::vector<Word> line_values(const Weights& s, const WordTerms& h, std::uint32_t top);
    std::size_t line_check(const Weights& s, const std::vector<Line>& line, const Uni& lf, const Uni& lg);

    // A level polynomial at x_m = a: per prefix of its Flat the value times
    // its weight's current power (one product a round; kept only while
    // rounds are left for a later pass); the rounds still
    // wanted, and those computed ahead (width coefficients each, by key).
    struct Terms {
        const Flat* flat = nullptr;
        std::vector<Word> value;
        std::uint64_t top = 0;  // the largest key of a nonzero value
        bool empty = true;      // no nonzero value
        std::size_t left = 0, width = 0;
        std::vector<Word> ahead;
        std::size_t used = 0, count = 0;
    };
    static std::vector<Word> powers_of(const Weights& s, Word a);
    Terms at_point(const Flat& fl, const std::vector<Word>& pa, std::size_t rounds, std::uint32_t stride) const;
    template <std::size_t R, bool Keep>
    static void next_images(Terms& t, const std::vector<Word>* pa, Word* out);
    template <bool Keep>
    static void dispatch(Terms& t, const std::vector<Word>* pa, std::size_t count);
    static void pass(Terms& t, const std::vector<Word>* pa);
    static void projected(Terms& t, const std::vector<Word>& pa, std::size_t rounds);
    std::span<const Word> next_image(Terms& t, std::size_t size) const;

    // A point of x_m and the sparse image there, taken ahead.
    struct Ahead {
        Word a;
        std::optional<WordTerms> h;
    };
    std::vector<Ahead> batch(const Weights& s, Word a, std::size_t count, const Uni& lf, const Uni& lg, std::size_t& tries,
                             std::size_t limit);
    std::optional<WordTerms> sparse_image(const Weights& s, Word a, SplitMix& points) const;
    bool scales(const Form& form, const std::vector<Word>& w, const std::vector<std::vector<Word>>& u,
                std::size_t rounds, std::vector<Word>& s) const;
    static WordTerms terms_of(const Form& form, const std::vector<Word>& c);

    // The coefficients c from values[k][j] = sum over the group k of
    // c_i w_i^(j+1), for each key k but the anchor's: each block is a
    // shifted transposed Vandermonde system in its weights. Rounds
    // 0 .. size - 1 fix the coefficients, the later ones check them, as the
    // elimination of the whole block would. False when a block is singular
    // (equal weights) or inconsistent.
    static constexpr std::size_t kNoKey = ~std::size_t{0};
    bool solve_blocks(const Weights& s, const std::vector<std::vector<Word>>& values, std::vector<Word>& c,
                      std::size_t skip) const;
    std::vector<std::vector<Word>> block_inverses(const Form& form, const std::vector<Word>& w) const;
    std::optional<WordTerms> anchored_image(const Weights& s, Word a, SplitMix& points) const;
    std::optional<std::vector<Uni>> pair_gcd(std::vector<Uni> a, std::vector<Uni> b, std::size_t d0,
                                             std::size_t d1, std::size_t e1, SplitMix& points) const;

    const WordField& field_;
    const SparseImages route_;
    SplitMix points_{0x6A09E667F3BCC909ULL};

    Word point() { return field_.cast_u64(points_.next()); }
    static const Term& leading(const WordTerms& p);

    static Word value(const Uni& u, Word a) { return value61(u.coeffs, a); }
    static std::vector<Word> powers(const Split& s, Word a);

    // The monic gcd by the word kernel (the generic gcd settles the
    // subresultant's scale first).
    Uni monic_gcd(const Uni& a, const Uni& b) const {
        return Uni::from_coeffs(zelk_poly::word_poly::gcd(a.coeffs, b.coeffs, field_), field_);
    }
    Uni monic(Uni u) const;
    Uni to_uni(const WordTerms& p) const;
    static WordTerms to_terms(const std::vector<Mono>& prefix, const std::vector<Uni>& coeff);
    Split split(const WordTerms& p, std::size_t v) const;
    static Split split_packed(const WordTerms& p, std::size_t v, std::size_t bits);
    Split split_at(const Split& s, Word a) const;

    Uni uni(std::span<const Word> c) const { return Uni::from_coeffs(std::vector<Word>(c.begin(), c.end()), field_); }
    Uni content(const Split& s) const;
    Uni content(const std::vector<Uni>& coeff) const;
    Uni content(const std::vector<std::span<const Word>>& coeff) const;

    // The monic gcd of n coefficients (n >= 1), the lowest degrees first
    // (the gcd drops fastest), stopping at 1.
    template <class Degree, class Coeff>
    Uni fold_content(std::size_t n, Degree degree, Coeff coeff) const {
        std::vector<std::size_t> order(n);
        for (std::size_t i = 0; i < n; ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return degree(a) < degree(b); });
        Uni acc = monic(coeff(order[0]));
        for (std::size_t i = 1; i < n && acc.degree() > 0; ++i) acc = monic_gcd(acc, coeff(order[i]));
        return acc;
    }
    void divide(Split& s, const Uni& c) const;
    static void divide(std::vector<Uni>& coeff, const Uni& c);
    Uni at(const Split& s, Word a) const;
    WordTerms interpolate(const Interpolator& newton, const Uni& c) const;
};

}  // namespace zelk_poly::multivariate_gcd::images
