#include "poly/multivariate_gcd/modular.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/interrupt.hpp"
#include "core/small_vector.hpp"
#include "domain/integer.hpp"
#include "domain/modular/word_field.hpp"
#include "poly/core/gcd.hpp"
#include "poly/core/matrix_modular.hpp"
#include "poly/multivariate_gcd/budget.hpp"
#include "poly/core/newton.hpp"
#include "poly/core/pool.hpp"
#include "poly/core/splitmix.hpp"
#include "poly/core/word_poly.hpp"

namespace zelk_poly::multivariate_gcd {
namespace {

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

    // The monic gcd (Lex-leading coefficient 1) of f and g (nonzero, n variables).
    std::optional<WordTerms> gcd(const WordTerms& f, const WordTerms& g, std::size_t n) {
        zelk_core::interrupt::poll();
        if (n == 1) return to_terms({Mono{}}, {monic_gcd(to_uni(f), to_uni(g))});
        return gcd(split(f, n - 1), split(g, n - 1), n);
    }

    // The same on f and g split in their last variable (n >= 2).
    std::optional<WordTerms> gcd(Split sf, Split sg, std::size_t n) {
        const std::size_t v = n - 1;
        const Uni cf = content(sf), cg = content(sg);
        const Uni c = monic_gcd(cf, cg);
        divide(sf, cf);
        divide(sg, cg);
        auto only_last = [](const Split& s) {
            return s.prefix.size() == 1 && std::all_of(s.prefix[0].begin(), s.prefix[0].end(), [](Word x) { return x == 0; });
        };
        const WordTerms constant_part = to_terms({Mono(v, 0)}, {c});
        if (only_last(sf) || only_last(sg)) return constant_part;
        const Uni lf = Uni::from_coeffs(sf.coeff(sf.size() - 1), field_);
        const Uni lg = Uni::from_coeffs(sg.coeff(sg.size() - 1), field_);
        const Uni gamma = monic_gcd(lf, lg);
        const std::size_t need = static_cast<std::size_t>(gamma.degree()) + std::min(sf.degree(), sg.degree()) + 1;
        // The scaled images in Newton form. With gamma a power x^k (sparse
        // inputs mostly) the gcd's leading coefficient is a constant times
        // x^k' for some k' <= k unknown, and the images times a^(k - j)
        // (j = 0 .. k) lie on a polynomial of the gcd's own degree in x at
        // j = k - k': each shift interpolated apart, the first whose images
        // agree stops the level deg + 2 images in, not deg + k - k' + 2.
        const bool power = std::count_if(gamma.coeffs.begin(), gamma.coeffs.end(), [](Word x) { return x != 0; }) == 1;
        // (Each shift keeps its own copy of the images: a few only.)
        const std::size_t shifts =
            power && gamma.degree() <= kMaxShifts ? static_cast<std::size_t>(gamma.degree()) : 0;
        std::vector<Interpolator> newton;
        for (std::size_t j = 0; j <= shifts; ++j) newton.emplace_back(field_);
        Mono best;
        // The form of the image the interpolation started from, when its
        // terms need fewer points than the dense recursion (Zippel).
        std::optional<Weights> sparse;
        // The images on the line of sparse's weights, per shift, while
        // every image came with those weights (see line_check); else empty.
        std::vector<Line> line;
        // Sparse images of a large level taken ahead together (see batch),
        // with sparse's weights; dropped whenever those change.
        std::vector<Ahead> ahead;
        std::size_t next = 0;
        // The interpolations' images (per shift: the coefficient and its
        // Newton value per monomial and image, about) and those ahead.
        GcdBytes held;
        std::size_t image_words = 0;
        const bool large = sf.nz_value.size() + sg.nz_value.size() >= kBatchTerms;
        const std::size_t limit = 2 * need + 16;
        for (std::size_t tries = 0; tries < limit; ++tries) {
            Word a;
            std::optional<WordTerms> h;
            if (next < ahead.size()) {
                a = ahead[next].a;
                h = std::move(ahead[next++].h);
            } else {
                a = point();
                if (value(lf, a) == 0 || value(lg, a) == 0) continue;
                ahead.clear();
                next = 0;
                if (sparse) {
                    // Once checked, the images up to the next check still
                    // ahead (or all the level needs) together; else one.
                    std::size_t target = need;
                    if (!line.empty()) {
                        const std::size_t second =
                            shifts == 0 && gamma.degree() > 0 ? sparse->check_at + static_cast<std::size_t>(gamma.degree()) : 0;
                        for (const std::size_t at : {sparse->check_at, second}) {
                            if (at > newton[0].size()) {
                                target = std::min(target, at);
                                break;
                            }
                        }
                    }
                    const std::size_t want = target > newton[0].size() ? target - newton[0].size() : 1;
                    if (large && sparse->checked && want >= 2) {
                        ahead = batch(*sparse, a, std::min(want, kMaxBatch), lf, lg, tries, limit);
                        h = std::move(ahead[0].h);
                        next = 1;
                    } else {
                        h = sparse_image(*sparse, a, points_);
                    }
                }
            }
            if (sparse) {
                // Perhaps an unlucky beta: another one for the next point.
                if (h) {
                    sparse->checked = true;
                } else {
                    sparse = weights(std::move(sparse->form), sf, sg);
                    line.clear();
                    ahead.clear();
                    next = 0;
                }
            }
            if (!h) h = n > 2 ? gcd(split_at(sf, a), split_at(sg, a), n - 1) : gcd(at(sf, a), at(sg, a), n - 1);
            if (!h) return std::nullopt;
            const Mono& lm = leading(*h).e;
            if (std::all_of(lm.begin(), lm.end(), [](Word x) { return x == 0; })) return constant_part;
            if (newton[0].size() == 0 || lex_less(lm, best)) {
                for (Interpolator& x : newton) x.clear();
                image_words = 0;
                best = lm;
                sparse.reset();
                ahead.clear();
                next = 0;
                if (auto form = form_of(*h, n - 1, Level(sf, sg, route_))) sparse = weights(std::move(*form), sf, sg);
                line.assign(sparse && sparse->check_at > 0 ? shifts + 1 : 0, Line(field_));
            } else if (lex_less(best, lm)) {
                continue;  // a proper multiple of the gcd's image
            }
            const std::size_t line_words = line.empty() ? 0 : std::size_t{best[0]} + 1;
            image_words += (shifts + 1) * (2 * h->size() + line_words);
            std::size_t ahead_words = 0;
            for (std::size_t k = next; k < ahead.size(); ++k) ahead_words += ahead[k].h ? ahead[k].h->size() * n : 0;
            held.set(8 * (image_words + ahead_words));
            // (a is not 0 when shifts > 0: gamma(0) = 0 divides lf(0).)
            Word scale = value(gamma, a);
            const Word a_inv = shifts > 0 ? *field_.inv(a) : 1;
            std::size_t done = newton.size();
            const std::vector<Word> seen = !line.empty() ? line_values(*sparse, *h, best[0]) : std::vector<Word>{};
            std::vector<Word> scaled(seen.size());
            for (std::size_t j = 0; j <= shifts; ++j, scale = field_.mul(scale, a_inv)) {
                for (const Term& t : *h) newton[j].set(t.e, field_.mul(t.c, scale));
                // Early stop: the images so far predict this one, so their
                // interpolant is likely complete (the caller verifies).
                const bool stable = newton[j].add(a) && newton[j].size() < need;
                if (done == newton.size() && ((j == 0 && newton[0].size() == need) || stable)) done = j;
                if (!line.empty()) {
                    for (std::size_t d = 0; d < seen.size(); ++d) scaled[d] = mul61(seen[d], scale);
                    line[j].add(a, scaled);
                }
            }
            // Without shifts the scaled images have up to gamma's degree
            // more than the gcd's (none when the gcd's leading coefficient
            // is gamma): a second check that many images later.
            const std::size_t images = newton[0].size();
            const bool check = !line.empty() &&
                               (images == sparse->check_at ||
                                (shifts == 0 && gamma.degree() > 0 &&
                                 images == sparse->check_at + static_cast<std::size_t>(gamma.degree())));
            if (done == newton.size() && check) {
                done = line_check(*sparse, line, lf, lg);
            }
            if (done < newton.size()) return interpolate(newton[done], c);
        }
        return std::nullopt;
    }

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

    // h's form, when sparse interpolation needs fewer univariate gcds per
    // image than the dense recursion over x_1 .. x_{m-1} (their degrees in
    // h plus one, multiplied), and h has two exponents of x_0 or more (one
    // alone cannot fix the images' scales).
    // anchored: when the leading monomial is not alone at its degree but
    // another is at its own, that one fixes the scales.
    // degree: h's degree in each variable.
    static std::optional<Form> univariate_form(std::vector<Mono> monomials, const std::vector<std::uint32_t>& degree,
                                               bool anchored) {
        const std::size_t m = degree.size();
        Form form;
        form.monomials = std::move(monomials);
        form.top = form.monomials[0][0];
        const std::size_t t = form.monomials.size();
        form.members.resize(form.top + 1);
        for (std::size_t i = 0; i < t; ++i) form.members[form.monomials[i][0]].push_back(i);
        std::size_t groups = 0, largest = 0;
        for (const auto& g : form.members) {
            groups += !g.empty();
            largest = std::max(largest, g.size());
        }
        if (groups < 2) return std::nullopt;
        // Unknowns: the coefficients but the leading one (1) and a scale per
        // round; each round gives an equation per group. One round spare.
        form.rounds = std::max((t + groups - 2) / (groups - 1), largest) + 1;
        form.anchor = form.top;
        if (anchored && form.members[form.top].size() > 1) {
            for (std::size_t d = form.top; d-- > 0;) {
                if (form.members[d].size() == 1) {
                    form.anchor = d;
                    form.anchored = true;
                    form.rounds = largest + 1;
                    break;
                }
            }
        }
        // The system is solved densely: its cube, and its size, must stay
        // small beside the images (at most about 2^24 products, 2 MB).
        if (t - 1 + form.rounds > kMaxSparseUnknowns) return std::nullopt;
        std::uint64_t dense = 1;
        for (std::size_t i = 1; i < m && dense <= form.rounds; ++i) dense *= std::uint64_t{degree[i]} + 1;
        if (dense <= form.rounds) return std::nullopt;
        return form;
    }

    // h's monomials, Lex-leading first.
    static std::vector<Mono> sorted_monomials(const WordTerms& h) {
        std::vector<Mono> out;
        out.reserve(h.size());
        for (const Term& t : h) out.push_back(t.e);
        std::sort(out.begin(), out.end(), [](const Mono& a, const Mono& b) { return lex_less(b, a); });
        return out;
    }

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

    static std::optional<Form> form_of(const WordTerms& h, std::size_t m, const Level& level) {
        if (m < 2) return std::nullopt;
        const std::vector<Mono> sorted = sorted_monomials(h);
        std::vector<std::uint32_t> degree(m, 0);  // one scan for every choice below
        for (const Mono& e : sorted) {
            for (std::size_t i = 0; i < m; ++i) degree[i] = std::max(degree[i], e[i]);
        }
        std::optional<Form> single = univariate_form(sorted, degree, level.route != SparseImages::Univariate);
        if (level.route == SparseImages::Univariate || m < 3) return single;
        // Bivariate images (x_1 .. x_{m-1} but the second variable at powers
        // of beta, a dense gcd in x_0 and it per point): only the monomials
        // sharing both exponents
        // share an equation, so far fewer rounds, each dearer by the dense
        // gcd. Taken when a pair holds one monomial alone (its coefficient
        // fixes the scales) and the estimated work falls.
        // The second variable: the one whose pairs with x_0 hold the fewest
        // monomials at most (the rounds), the first of equals.
        Form form;
        std::uint32_t d1 = 0;
        std::size_t largest = 0;
        const std::uint32_t top = sorted[0][0];
        for (std::size_t v = 1; v < m; ++v) {
            const std::uint32_t dv = degree[v];
            if ((std::uint64_t{top} + 1) * (std::uint64_t{dv} + 1) > kMaxPairImage) continue;
            Form trial;
            trial.monomials = sorted;
            trial.pairs = true;
            trial.second = v;
            trial.top = top;
            trial.stride = dv + 1;
            trial.members.resize((trial.top + 1) * trial.stride);
            for (std::size_t i = 0; i < trial.monomials.size(); ++i) {
                trial.members[trial.key(trial.monomials[i])].push_back(i);
            }
            // The anchor: the highest key holding one monomial.
            std::size_t most = 0;
            bool anchored = false;
            for (std::size_t k = 0; k < trial.members.size(); ++k) {
                most = std::max(most, trial.members[k].size());
                if (trial.members[k].size() == 1) {
                    trial.anchor = k;
                    anchored = true;
                }
            }
            if (!anchored || (form.pairs && most >= largest)) continue;
            form = std::move(trial);
            largest = most;
            d1 = dv;
        }
        if (!form.pairs) return single;
        // Bivariate images too wide to lay out densely: the univariate ones.
        if ((level.degree[0] + 1) * (level.degree[form.second] + 1) > kMaxPairImage) return single;
        form.rounds = largest + 1;
        if (level.route == SparseImages::Bivariate) return form;
        // Products per round: a term each, plus per point of the second
        // variable (about the gcd's degree in it) the images' values, a gcd
        // in x_0 and the point's overhead.
        const std::uint64_t gcd_x0 = 3 * level.degree[0] * level.degree[0] + 100;
        const std::uint64_t d0 = level.degree[0], dv = level.degree[form.second];
        const std::uint64_t per_pair = level.terms + (d1 + 1) * (2 * (d0 + 1) * (dv + 1) + gcd_x0 + kPointOverhead);
        if (single) {
            // Univariate images with no lone monomial to anchor them: the
            // elimination of their scales, up to groups * rounds^2 row
            // updates per round, eight to a product (they run in vector
            // lanes), and the blocks, about a product per monomial.
            std::uint64_t per_single = level.terms + gcd_x0;
            if (!single->anchored && single->members[single->top].size() > 1) {
                std::uint64_t groups = 0;
                for (const auto& g : single->members) groups += !g.empty();
                per_single += groups * single->rounds * single->rounds / 8 + single->monomials.size();
            }
            if (single->rounds * per_single <= form.rounds * per_pair) return single;
        }
        std::uint64_t dense = 1;
        for (std::size_t i = 1; i < m && dense <= form.rounds; ++i) {
            if (form.at_beta(i)) dense *= std::uint64_t{degree[i]} + 1;
        }
        if (dense <= form.rounds) return single;
        return form;
    }

    // One of the level's polynomials laid out flat for evaluation: per
    // prefix (ascending, so by key) its key in the images, the end of
    // its nonzero terms in x_m in `exps` and `coeffs` (times the weight),
    // and its weight.
    struct Flat {
        std::vector<std::uint32_t> key, exps, end;
        std::vector<Word> coeffs, weight;
        std::uint32_t top = 0;  // the largest exponent of x_m
        std::uint32_t keys = 0;  // the largest key plus one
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
    };

    // With pairs, form_of has checked that the images fit kMaxPairImage.
    Weights weights(Form form, const Split& sf, const Split& sg) {
        const std::size_t m = form.monomials[0].size();
        std::uint32_t stride = 1;
        if (form.pairs) {
            for (const Split* sp : {&sf, &sg}) {
                for (const Mono& e : sp->prefix) stride = std::max(stride, e[form.second] + 1);
            }
        }
        std::vector<std::vector<Word>> powers(m);  // beta_i^0, beta_i^1, ...
        for (std::size_t i = 1; i < m; ++i) {
            if (!form.at_beta(i)) continue;
            Word b;
            do b = point();
            while (b == 0);
            powers[i] = {1, b};
        }
        std::vector<std::size_t> beta_vars;
        for (std::size_t i = 1; i < m; ++i) {
            if (form.at_beta(i)) beta_vars.push_back(i);
        }
        // Each monomial's weight on its own, no product shared with the one
        // before: the chains of products of successive prefixes overlap.
        auto weight = [&](const Mono& e) {
            Word w = 1;
            for (const std::size_t v : beta_vars) {
                std::vector<Word>& p = powers[v];
                while (p.size() <= e[v]) p.push_back(mul61(p.back(), p[1]));
                w = mul61(w, p[e[v]]);
            }
            return w;
        };
        auto flat = [&](const Split& sp) {
            Flat out;
            const std::size_t k = sp.size();
            out.exps.reserve(sp.nz_value.size());
            out.coeffs.reserve(sp.nz_value.size());
            out.key.reserve(k);
            out.end.reserve(k);
            out.weight.reserve(k);
            for (std::size_t i = 0; i < k; ++i) {
                const Mono& e = sp.prefix[i];
                out.key.push_back(form.pairs ? e[0] * stride + e[form.second] : e[0]);  // below kMaxPairImage
                const Word w = weight(e);
                out.weight.push_back(w);
                // The coefficients times the weight: at a point, one
                // product per term gives the weighted value.
                for (std::size_t j = sp.nz_start[i]; j < sp.nz_start[i + 1]; ++j) {
                    out.exps.push_back(sp.nz_exp[j]);
                    out.coeffs.push_back(mul61(sp.nz_value[j], w));
                    out.top = std::max(out.top, sp.nz_exp[j]);
                }
                ZELK_ASSERT(out.coeffs.size() <= UINT32_MAX, "multivariate gcd: a level has too many terms");
                out.end.push_back(static_cast<std::uint32_t>(out.coeffs.size()));
                out.keys = std::max(out.keys, out.key.back() + 1);
            }
            return by_key(std::move(out));
        };
        Weights out{std::move(form), {}, {}, {}, stride, false, {}, 0, 0};
        for (const Mono& e : out.form.monomials) out.monomial.push_back(weight(e));
        out.f = flat(sf);
        out.g = flat(sg);
        out.beta.assign(m, 0);
        for (std::size_t i = 1; i < m; ++i) {
            if (out.form.at_beta(i)) out.beta[i] = powers[i][1];
        }
        out.y = out.form.pairs ? point() : 0;
        // The level's gcd G divides f, so its leading coefficient in x_m
        // does not vanish where f's does not: then G on a line through beta
        // (x_0 and with pairs the second variable at random points, x_m
        // free) keeps its degree in x_m, and the gcd of f and g there
        // bounds it (equal but at unlucky lines).
        const Word r = point();
        std::vector<Word> at_key(std::max(out.f.keys, out.g.keys));
        for (std::size_t k = 0; k < at_key.size(); ++k) {
            at_key[k] = mul61(pow61(r, k / stride), pow61(out.y, k % stride));
        }
        const Uni lf = on_line_of(out.f, at_key), lg = on_line_of(out.g, at_key);
        if (lf.degree() == static_cast<std::ptrdiff_t>(out.f.top) && lg.degree() == static_cast<std::ptrdiff_t>(out.g.top)) {
            out.check_at = static_cast<std::size_t>(monic_gcd(lf, lg).degree()) + 1;
        }
        return out;
    }

    // fl's prefixes grouped by key, in their order within a key: the
    // rounds sum each key's run in registers, and pairs' keys come in
    // no order otherwise. (Sums modulo p: the order changes no value.)
    static Flat by_key(Flat fl) {
        const std::size_t k = fl.key.size();
        if (std::is_sorted(fl.key.begin(), fl.key.end())) return fl;
        std::vector<std::uint32_t> first(std::size_t{fl.keys} + 1, 0);
        for (std::uint32_t x : fl.key) ++first[x + 1];
        for (std::size_t x = 1; x < first.size(); ++x) first[x] += first[x - 1];
        std::vector<std::uint32_t> place(k);
        for (std::size_t i = 0; i < k; ++i) place[first[fl.key[i]]++] = static_cast<std::uint32_t>(i);
        Flat out;
        out.top = fl.top;
        out.keys = fl.keys;
        out.key.reserve(k);
        out.end.reserve(k);
        out.weight.reserve(k);
        out.exps.reserve(fl.exps.size());
        out.coeffs.reserve(fl.coeffs.size());
        for (const std::uint32_t i : place) {
            out.key.push_back(fl.key[i]);
            out.weight.push_back(fl.weight[i]);
            for (std::uint32_t j = i == 0 ? 0 : fl.end[i - 1]; j < fl.end[i]; ++j) {
                out.exps.push_back(fl.exps[j]);
                out.coeffs.push_back(fl.coeffs[j]);
            }
            out.end.push_back(static_cast<std::uint32_t>(out.coeffs.size()));
        }
        return out;
    }

    // fl with x_0 .. x_{m-1} on the line: each prefix times at_key of its key.
    Uni on_line_of(const Flat& fl, const std::vector<Word>& at_key) const {
        std::vector<Word> out(fl.top + std::size_t{1}, 0);
        std::size_t begin = 0;
        for (std::size_t i = 0; i < fl.key.size(); ++i) {
            const Word x = at_key[fl.key[i]];
            for (std::size_t j = begin; j < fl.end[i]; ++j) out[fl.exps[j]] = add61(out[fl.exps[j]], mul61(fl.coeffs[j], x));
            begin = fl.end[i];
        }
        return Uni::from_coeffs(std::move(out), field_);
    }

    using Line = zelk_poly::newton::NewtonInterpolator<WordField>;

    // An image on the line through s's beta, x_0 left free: its
    // coefficients in x_0 (top + 1 of them).
    static std::vector<Word> line_values(const Weights& s, const WordTerms& h, std::uint32_t top) {
        std::vector<Word> out(top + std::size_t{1}, 0);
        for (const Term& t : h) {
            Word w = t.c;
            for (std::size_t i = 1; i < t.e.size(); ++i) {
                if (t.e[i] == 0) continue;
                if (s.beta[i] != 0) {
                    w = mul61(w, pow61(s.beta[i], t.e[i]));
                } else if (s.form.pairs && i == s.form.second) {
                    w = mul61(w, pow61(s.y, t.e[i]));
                }
            }
            out[t.e[0]] = add61(out[t.e[0]], w);
        }
        return out;
    }

    // The shift whose interpolant, on the line through s's beta at a new
    // point of x_m, is a multiple of the gcd of f and g there (in x_0);
    // line.size() for none. One round of an image instead of a whole
    // image to confirm the interpolant: on that line the images reproduce
    // the gcd's exactly whatever their form, as the whole image would.
    std::size_t line_check(const Weights& s, const std::vector<Line>& line, const Uni& lf, const Uni& lg) {
        Word a;
        do a = point();
        while (value(lf, a) == 0 || value(lg, a) == 0);
        const std::vector<Word> pa = powers_of(s, a);
        Terms tf = at_point(s.f, pa, 1, s.stride), tg = at_point(s.g, pa, 1, s.stride);
        if (tf.empty || tg.empty) return line.size();
        const std::uint32_t stride = s.stride;
        auto in_x0 = [&](Terms& t) {
            const std::size_t d = t.top / stride;
            const std::span<const Word> c = next_image(t, (d + 1) * stride);
            std::vector<Word> u(d + 1);
            for (std::size_t e0 = 0; e0 <= d; ++e0) u[e0] = value61(c.subspan(e0 * stride, stride), s.y);
            return Uni::from_coeffs(std::move(u), field_);
        };
        const Uni fa = in_x0(tf), ga = in_x0(tg);
        if (fa.is_zero() || ga.is_zero()) return line.size();
        const Uni u = monic_gcd(fa, ga);
        const std::size_t top = s.form.top;
        if (u.degree() != static_cast<std::ptrdiff_t>(top)) return line.size();
        std::vector<Word> q(top + 1);
        for (std::size_t j = 0; j < line.size(); ++j) {
            for (std::size_t d = 0; d <= top; ++d) q[d] = value61(line[j].monomial(d), a);
            bool same = q[top] != 0;
            for (std::size_t d = 0; d < top && same; ++d) same = q[d] == mul61(u.coeffs[d], q[top]);
            if (same) return j;
        }
        return line.size();
    }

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

    // a^0 .. a^top for the exponents of x_m in s's f and g.
    static std::vector<Word> powers_of(const Weights& s, Word a) {
        std::vector<Word> pa{1};
        for (std::uint32_t k = 1; k <= std::max(s.f.top, s.g.top); ++k) pa.push_back(mul61(pa.back(), a));
        return pa;
    }

    // fl at x_m = a (pa its powers) and its first rounds (of the given
    // number) in the same pass: the values are not read back for them.
    Terms at_point(const Flat& fl, const std::vector<Word>& pa, std::size_t rounds, std::uint32_t stride) const {
        Terms t;
        t.flat = &fl;
        t.left = rounds;
        t.width = (std::size_t{fl.keys} / stride + 1) * stride;
        pass(t, &pa);
        return t;
    }

    // Rounds of eight at most per pass over the terms: each value runs
    // through its powers in registers, and a level too large for the cache
    // is read once per pass, not once per round. The keys come in runs
    // (long with univariate images): each run sums in registers. The first
    // pass (pa given) computes the values at the point too.
    // Keep: rounds are left after these, so the values are kept at the
    // next power (else neither that product nor the store is made).
    template <std::size_t R, bool Keep>
    static void next_images(Terms& t, const std::vector<Word>* pa, Word* out) {
        const Flat& fl = *t.flat;
        const std::size_t k = fl.key.size(), size = t.width;
        const std::uint32_t* key = fl.key.data();
        const std::uint32_t* end = fl.end.data();
        const std::uint32_t* exps = fl.exps.data();
        const Word* coeffs = fl.coeffs.data();
        const Word* weight = fl.weight.data();
        Word* value = t.value.data();
        if (k == 0) return;
        std::uint32_t run = key[0], top = 0;
        bool any = false;
        Word acc[R] = {};
        std::uint32_t begin = 0;
        for (std::size_t i = 0; i < k; ++i) {
            if (key[i] != run) {
#pragma GCC unroll 8
                for (std::size_t r = 0; r < R; ++r) {
                    out[r * size + run] = add61(out[r * size + run], acc[r]);
                    acc[r] = 0;
                }
                run = key[i];
            }
            Word v;
            if (pa) {
                v = 0;
                for (std::uint32_t j = begin; j < end[i]; ++j) v = add61(v, mul61(coeffs[j], (*pa)[exps[j]]));
                begin = end[i];
                // No branch on v.
                top = v != 0 ? std::max(top, key[i]) : top;
                any = any || v != 0;
            } else {
                v = value[i];
            }
            const Word w = weight[i];
            // Unrolled: the sums stay in registers.
#pragma GCC unroll 8
            for (std::size_t r = 0; r < R; ++r) {
                acc[r] = add61(acc[r], v);
                if (Keep || r + 1 < R) v = mul61(v, w);
            }
            if constexpr (Keep) value[i] = v;
        }
#pragma GCC unroll 8
        for (std::size_t r = 0; r < R; ++r) out[r * size + run] = add61(out[r * size + run], acc[r]);
        if (pa) {
            t.top = top;
            t.empty = !any;
        }
    }

    template <bool Keep>
    static void dispatch(Terms& t, const std::vector<Word>* pa, std::size_t count) {
        switch (count) {
            case 1: next_images<1, Keep>(t, pa, t.ahead.data()); break;
            case 2: next_images<2, Keep>(t, pa, t.ahead.data()); break;
            case 3: next_images<3, Keep>(t, pa, t.ahead.data()); break;
            case 4: next_images<4, Keep>(t, pa, t.ahead.data()); break;
            case 5: next_images<5, Keep>(t, pa, t.ahead.data()); break;
            case 6: next_images<6, Keep>(t, pa, t.ahead.data()); break;
            case 7: next_images<7, Keep>(t, pa, t.ahead.data()); break;
            default: next_images<8, Keep>(t, pa, t.ahead.data()); break;
        }
    }

    // The next rounds into t.ahead (pa: the first pass, see next_images).
    static void pass(Terms& t, const std::vector<Word>* pa) {
        // At most 2^18 coefficients ahead (2 MB).
        const std::size_t count =
            std::max<std::size_t>(1, std::min({t.left, std::size_t{8}, (std::size_t{1} << 18) / std::max<std::size_t>(t.width, 1)}));
        t.ahead.assign(count * t.width, 0);
        if (t.left > count) {
            t.value.resize(t.flat->key.size());
            dispatch<true>(t, pa, count);
        } else {
            dispatch<false>(t, pa, count);
        }
        t.used = 0;
        t.count = count;
        t.left -= std::min(t.left, count);
    }

    // The next round's image: its first size coefficients by key (size at
    // most the width, the keys past it zero), the values moved on to the
    // next power of their weights.
    std::span<const Word> next_image(Terms& t, std::size_t size) const {
        ZELK_ASSERT(size <= t.width, "multivariate gcd: an image is wider than its level");
        ZELK_ASSERT(t.used < t.count || t.left > 0, "multivariate gcd: more rounds than asked for");
        if (t.used == t.count) pass(t, nullptr);
        return {t.ahead.data() + t.used++ * t.width, size};
    }

    // A point of x_m and the sparse image there, taken ahead.
    struct Ahead {
        Word a;
        std::optional<WordTerms> h;
    };

    // Sparse images at a and the next count - 1 usable points (drawn in
    // turn, each a try), in parallel on the pool: each draws its own
    // points (for bivariate images) from a seed drawn here, so the
    // images are the same at any thread count.
    // (Unusable points count as tries here, the others when taken.)
    std::vector<Ahead> batch(const Weights& s, Word a, std::size_t count, const Uni& lf, const Uni& lg, std::size_t& tries,
                             std::size_t limit) {
        std::vector<Ahead> out{{a, std::nullopt}};
        std::vector<std::uint64_t> seeds{points_.next()};
        while (out.size() < count && tries + out.size() < limit) {
            const Word b = point();
            if (value(lf, b) == 0 || value(lg, b) == 0) {
                ++tries;
                continue;
            }
            out.push_back({b, std::nullopt});
            seeds.push_back(points_.next());
        }
        zelk_poly::pool::parallel_for_index(out.size(), [&](std::size_t i) {
            SplitMix points(seeds[i]);
            out[i].h = sparse_image(s, out[i].a, points);
        });
        return out;
    }

    // The monic gcd of f and g at x_{m} = a (in x_0 .. x_{m-1}) when it has
    // the form's monomials (Zippel's sparse interpolation): x_1 .. x_{m-1}
    // at powers beta^j, one univariate gcd per power, known only up to a
    // scale each; the coefficients and the scales solve one linear system
    // (the leading coefficient is 1), whose spare equations check the form
    // until an image has fit it (see Weights::checked).
    // Nothing when the form does not fit or an evaluation is unlucky; the
    // caller then recurses densely.
    std::optional<WordTerms> sparse_image(const Weights& s, Word a, SplitMix& points) const {
        const Form& form = s.form;
        const auto& members = form.members;
        // When the leading monomial is alone in its group (x_0 to the top
        // degree), that group's equations fix the scales (s_j = w_0^j, the
        // image being monic) and the system falls apart into one small one
        // per group: sum over the group of c_i w_i^j = w_0^j u_d, the
        // anchored images with the top degree for anchor. Same solution,
        // same rank and consistency conditions as the whole. Otherwise the
        // scales come first, from a small system of their own (see
        // scales), and then the blocks as well.
        if (form.pairs || form.anchored || members[form.top].size() == 1) return anchored_image(s, a, points);
        // Once checked, no spare round (as anchored images) while every
        // group stays below the rounds, as the scales need.
        std::size_t largest = 0;
        for (const auto& g : members) largest = std::max(largest, g.size());
        const bool spare = !s.checked || largest + 1 >= form.rounds;
        const std::size_t t = form.monomials.size(), rounds = form.rounds - (spare ? 0 : 1);
        const std::vector<Word> pa = powers_of(s, a);
        Terms tf = at_point(s.f, pa, rounds, s.stride), tg = at_point(s.g, pa, rounds, s.stride);
        const std::uint64_t df = tf.top, dg = tg.top;
        auto image = [&](Terms& terms, std::uint64_t d) {
            const std::span<const Word> c = next_image(terms, d + 1);
            return Uni::from_coeffs(std::vector<Word>(c.begin(), c.end()), field_);
        };
        const std::vector<Word>& w = s.monomial;
        // Per degree u_d for each round.
        std::vector<std::vector<Word>> values(form.top + 1);
        for (std::size_t d = 0; d < values.size(); ++d) {
            if (!members[d].empty()) values[d].reserve(rounds);
        }
        for (std::size_t j = 0; j < rounds; ++j) {
            zelk_core::interrupt::poll();
            const Uni uf = image(tf, df), ug = image(tg, dg);
            if (uf.degree() != static_cast<std::ptrdiff_t>(df) || ug.degree() != static_cast<std::ptrdiff_t>(dg)) {
                return std::nullopt;
            }
            const Uni u = monic_gcd(uf, ug);
            if (u.degree() != static_cast<std::ptrdiff_t>(form.top)) return std::nullopt;
            for (std::uint64_t d = 0; d <= form.top; ++d) {
                if (members[d].empty()) {
                    if (u.coeffs[d] != 0) return std::nullopt;
                } else {
                    values[d].push_back(u.coeffs[d]);
                }
            }
        }
        std::vector<Word> c(t, 0);
        std::vector<Word> scale;
        if (!scales(form, w, values, rounds, scale)) return std::nullopt;
        for (std::size_t d = 0; d < values.size(); ++d) {
            for (std::size_t j = 0; j < values[d].size(); ++j) values[d][j] = field_.mul(scale[j], values[d][j]);
        }
        if (!solve_blocks(form, w, values, c, kNoKey) || c[0] == 0) return std::nullopt;
        const Word inv = *field_.inv(c[0]);
        for (Word& x : c) x = field_.mul(x, inv);
        return terms_of(form, c);
    }

    // The scales s_j (s_0 = 1) of univariate images u_j with no lone
    // monomial at a degree: per group d, sum over it of c_i w_i^(j+1) =
    // s_j u_d,j. The sequences of the left side are those annihilated by
    // z^l M_d(z) (l = 0 .. rounds - 1 - |d|, M_d the monic polynomial with
    // the group's weights for roots) read as a recurrence, so each such
    // shift gives an equation in the scales alone: rounds - 1 unknowns
    // instead of rounds plus every coefficient. False unless they have
    // exactly one solution.
    bool scales(const Form& form, const std::vector<Word>& w, const std::vector<std::vector<Word>>& u,
                std::size_t rounds, std::vector<Word>& s) const {
        if (rounds < 2) return false;
        const std::size_t cols = rounds - 1, width = rounds;
        std::vector<Word> table, m;
        for (std::size_t d = 0; d < u.size(); ++d) {
            const std::size_t k = form.members[d].size();
            if (k == 0) continue;
            if (k >= rounds) return false;
            m.assign(1, 1);  // low degrees first
            for (std::size_t i : form.members[d]) {
                m.push_back(0);
                for (std::size_t r = m.size() - 1; r > 0; --r) m[r] = field_.sub(m[r - 1], field_.mul(w[i], m[r]));
                m[0] = field_.neg(field_.mul(w[i], m[0]));
            }
            for (std::size_t l = 0; l + k < rounds; ++l) {
                const std::size_t row = table.size();
                table.resize(row + width, 0);
                for (std::size_t r = 0; r <= k; ++r) {
                    const Word x = field_.mul(m[r], u[d][l + r]);
                    if (l + r == 0) {
                        table[row + cols] = field_.neg(x);
                    } else {
                        table[row + l + r - 1] = x;
                    }
                }
            }
        }
        const std::size_t rows = table.size() / width;
        if (rows < cols || zelk_poly::matrix::modular::gauss_jordan(field_, rows, cols, width, table.data(), true) != cols) {
            return false;
        }
        for (std::size_t r = cols; r < rows; ++r) {
            if (table[r * width + cols] != 0) return false;
        }
        s.assign(rounds, 1);
        for (std::size_t j = 1; j < rounds; ++j) s[j] = table[(j - 1) * width + cols];
        return true;
    }

    static WordTerms terms_of(const Form& form, const std::vector<Word>& c) {
        WordTerms out{{form.monomials[0], 1}};
        for (std::size_t i = 1; i < c.size(); ++i) {
            if (c[i] != 0) out.push_back({form.monomials[i], c[i]});
        }
        return out;
    }

    // The coefficients c from values[k][j] = sum over the group k of
    // c_i w_i^(j+1), for each key k but the anchor's: each block is a
    // shifted transposed Vandermonde system in its weights. Rounds
    // 0 .. size - 1 fix the coefficients, the later ones check them, as the
    // elimination of the whole block would. False when a block is singular
    // (equal weights) or inconsistent.
    static constexpr std::size_t kNoKey = ~std::size_t{0};

    // skip: a key left out (its coefficients known), or kNoKey.
    bool solve_blocks(const Form& form, const std::vector<Word>& w, const std::vector<std::vector<Word>>& values,
                      std::vector<Word>& c, std::size_t skip) const {
        std::vector<Word> nodes, sorted, power;
        for (std::size_t d = 0; d < values.size(); ++d) {
            const std::size_t k = form.members[d].size();
            if (k == 0 || d == skip) continue;
            nodes.clear();
            for (std::size_t i : form.members[d]) nodes.push_back(w[i]);
            sorted = nodes;
            std::sort(sorted.begin(), sorted.end());
            if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return false;
            const std::vector<Word> x = zelk_poly::matrix::modular::shifted_transposed_vandermonde(
                field_, std::span<const Word>(nodes), std::span<const Word>(values[d]).first(k));
            power = nodes;
            for (std::size_t j = 0; j < values[d].size(); ++j) {
                if (j >= k) {
                    Word sum = 0;
                    for (std::size_t r = 0; r < k; ++r) sum = field_.add(sum, field_.mul(x[r], power[r]));
                    if (sum != values[d][j]) return false;
                }
                for (std::size_t r = 0; r < k; ++r) power[r] = field_.mul(power[r], nodes[r]);
            }
            for (std::size_t r = 0; r < k; ++r) c[form.members[d][r]] = x[r];
        }
        return true;
    }

    // sparse_image scaled by the anchor's lone monomial: with pairs, the
    // variables but x_0 and the second at powers of beta and the monic gcd
    // in those two at each (dense). Scaled to the anchor's weight's power, the images fix
    // the coefficients over the anchor's, each key its own block; the
    // leading one's then makes them monic.
    std::optional<WordTerms> anchored_image(const Weights& s, Word a, SplitMix& points) const {
        const Form& form = s.form;
        const std::size_t t = form.monomials.size(), rounds = form.rounds - (s.checked ? 1 : 0);
        const std::vector<Word> pa = powers_of(s, a);
        Terms tf = at_point(s.f, pa, rounds, s.stride), tg = at_point(s.g, pa, rounds, s.stride);
        if (tf.empty || tg.empty) return std::nullopt;
        const std::uint32_t stride = s.stride;
        const std::size_t df = tf.top / stride, dg = tg.top / stride;
        // The form's degree in the second variable, and that of its
        // leading coefficient in x_0.
        // (The stride is that degree plus one; the keys of the top degree
        // in x_0 come last.)
        std::uint32_t d1 = 0, lead1 = 0;
        if (form.pairs) {
            d1 = form.stride - 1;
            const std::size_t first = form.top * form.stride;
            for (std::size_t k = first; k < form.members.size(); ++k) {
                if (!form.members[k].empty()) lead1 = static_cast<std::uint32_t>(k - first);
            }
        }
        // The image as polynomials in the second variable, by exponent of x_0.
        auto image = [&](Terms& terms, std::size_t d) {
            const std::span<const Word> c = next_image(terms, (d + 1) * stride);
            std::vector<Uni> out;
            out.reserve(d + 1);
            for (std::size_t i = 0; i <= d; ++i) {
                out.push_back(Uni::from_coeffs(std::vector<Word>(c.begin() + i * stride, c.begin() + (i + 1) * stride), field_));
            }
            return out;
        };
        // The monic gcd's image, by key; nothing when its leading monomial
        // is not the form's (the image of the gcd divides it, and is equal
        // exactly when the leading monomials agree).
        auto gcd_image = [&]() -> std::optional<std::vector<Word>> {
            if (!form.pairs) {
                const std::span<const Word> cf = next_image(tf, df + 1), cg = next_image(tg, dg + 1);
                const Uni fa = Uni::from_coeffs(std::vector<Word>(cf.begin(), cf.end()), field_);
                const Uni ga = Uni::from_coeffs(std::vector<Word>(cg.begin(), cg.end()), field_);
                if (fa.degree() != static_cast<std::ptrdiff_t>(df) || ga.degree() != static_cast<std::ptrdiff_t>(dg)) {
                    return std::nullopt;
                }
                Uni u = monic_gcd(fa, ga);
                if (u.degree() != static_cast<std::ptrdiff_t>(form.top)) return std::nullopt;
                return std::move(u.coeffs);
            }
            std::vector<Uni> fa = image(tf, df), ga = image(tg, dg);
            if (fa.back().is_zero() || ga.back().is_zero()) return std::nullopt;
            std::optional<std::vector<Uni>> u = pair_gcd(std::move(fa), std::move(ga), form.top, d1, lead1, points);
            if (!u || u->size() != form.top + 1 || u->back().degree() != static_cast<std::ptrdiff_t>(lead1)) {
                return std::nullopt;
            }
            std::vector<Word> out(form.members.size(), 0);
            for (std::size_t e0 = 0; e0 <= form.top; ++e0) {
                const std::vector<Word>& row = (*u)[e0].coeffs;
                if (row.size() > form.stride) return std::nullopt;
                std::copy(row.begin(), row.end(), out.begin() + e0 * form.stride);
            }
            return out;
        };
        const std::vector<Word>& w = s.monomial;
        std::vector<Word> wj = w;
        std::vector<std::vector<Word>> values(form.members.size());
        for (std::size_t k = 0; k < values.size(); ++k) {
            if (!form.members[k].empty() && k != form.anchor) values[k].reserve(rounds);
        }
        const std::size_t anchor = form.members[form.anchor][0];
        for (std::size_t j = 0; j < rounds; ++j) {
            zelk_core::interrupt::poll();
            const std::optional<std::vector<Word>> u = gcd_image();
            if (!u) return std::nullopt;
            // The anchor's coefficient is nonzero in the gcd's image.
            if ((*u)[form.anchor] == 0) return std::nullopt;
            const Word scale = field_.mul(wj[anchor], *field_.inv((*u)[form.anchor]));
            for (std::size_t k = 0; k < form.members.size(); ++k) {
                if (form.members[k].empty()) {
                    if ((*u)[k] != 0) return std::nullopt;
                } else if (k != form.anchor) {
                    values[k].push_back(field_.mul(scale, (*u)[k]));
                }
            }
            for (std::size_t i = 0; i < t; ++i) wj[i] = field_.mul(wj[i], w[i]);
        }
        std::vector<Word> c(t, 0);
        c[anchor] = 1;
        if (!solve_blocks(form, w, values, c, form.anchor) || c[0] == 0) return std::nullopt;
        const Word inv = *field_.inv(c[0]);
        for (Word& x : c) x = field_.mul(x, inv);
        return terms_of(form, c);
    }

    // The monic gcd (Lex-leading coefficient 1) of a and b in x_0 and x_1
    // (here the second variable; polynomials in x_1 by exponent of x_0,
    // leading ones nonzero), when
    // its degree in x_0 is d0, in x_1 d1 and that of its leading
    // coefficient in x_0 e1; nothing otherwise or at an unlucky point.
    // Brown's dense method: contents in x_1 apart, images at points of x_1
    // scaled by the gcd gamma of the leading coefficients. The scaled gcd
    // is gamma / lc times the gcd: degree deg gamma - e1 + d1 in x_1, so
    // that many points and one (a wrong form gives a wrong image, which the
    // spare round or the caller's check rejects).
    std::optional<std::vector<Uni>> pair_gcd(std::vector<Uni> a, std::vector<Uni> b, std::size_t d0,
                                             std::size_t d1, std::size_t e1, SplitMix& points) const {
        const Uni ca = content(a), cb = content(b);
        divide(a, ca);
        divide(b, cb);
        const Uni c = monic_gcd(ca, cb);
        if (static_cast<std::size_t>(c.degree()) > e1 || e1 > d1) return std::nullopt;
        const Uni& la = a.back();
        const Uni& lb = b.back();
        const Uni gamma = monic_gcd(la, lb);
        auto degree = [](const std::vector<Uni>& p) {
            std::ptrdiff_t d = 0;
            for (const Uni& u : p) d = std::max(d, u.degree());
            return static_cast<std::size_t>(d);
        };
        // gamma is a multiple of the leading coefficient of gcd / c.
        if (static_cast<std::size_t>(gamma.degree() + c.degree()) < e1) return std::nullopt;
        // The scaled gcd's degree in x_1 at most.
        const std::size_t bound = static_cast<std::size_t>(gamma.degree()) +
                                  std::min({degree(a), degree(b), d1 - e1});
        zelk_poly::newton::NewtonInterpolator<WordField> newton(field_);
        std::vector<Word> at_a(a.size()), at_b(b.size());
        for (std::size_t tries = 0; newton.size() <= bound; ++tries) {
            if (tries > bound + 8) return std::nullopt;
            const Word y = field_.cast_u64(points.next());
            const Word sa = value(la, y), sb = value(lb, y);
            if (sa == 0 || sb == 0) continue;
            for (std::size_t i = 0; i < a.size(); ++i) at_a[i] = value(a[i], y);
            for (std::size_t i = 0; i < b.size(); ++i) at_b[i] = value(b[i], y);
            Uni h = Uni::from_coeffs(zelk_poly::word_poly::gcd(at_a, at_b, field_), field_);
            if (static_cast<std::size_t>(h.degree()) != d0) return std::nullopt;
            const Word scale = value(gamma, y);
            for (Word& x : h.coeffs) x = field_.mul(x, scale);
            newton.add(y, h.coeffs);
        }
        std::vector<Uni> out;
        out.reserve(d0 + 1);
        for (std::size_t i = 0; i <= d0; ++i) out.push_back(Uni::from_coeffs(newton.monomial(i), field_));
        divide(out, content(out));
        if (c.degree() > 0) {
            for (Uni& u : out) u = u.mul(c);
        }
        const Word inv = *field_.inv(out.back().lcoeff());
        for (Uni& u : out) u = u.mul_scalar(inv);
        return out;
    }

    const WordField& field_;
    const SparseImages route_;
    SplitMix points_{0x6A09E667F3BCC909ULL};

    Word point() { return field_.cast_u64(points_.next()); }

    static const Term& leading(const WordTerms& p) {
        return *std::max_element(p.begin(), p.end(), [](const Term& a, const Term& b) { return lex_less(a.e, b.e); });
    }

    static Word value(const Uni& u, Word a) { return value61(u.coeffs, a); }

    // a^0 .. a^d, d the degree of s's coefficients.
    static std::vector<Word> powers(const Split& s, Word a) {
        std::vector<Word> pa{1};
        for (std::size_t k = s.degree(); k-- > 0;) pa.push_back(mul61(pa.back(), a));
        return pa;
    }

    // The monic gcd by the word kernel (the generic gcd settles the
    // subresultant's scale first).
    Uni monic_gcd(const Uni& a, const Uni& b) const {
        return Uni::from_coeffs(zelk_poly::word_poly::gcd(a.coeffs, b.coeffs, field_), field_);
    }

    Uni monic(Uni u) const {
        if (u.is_zero() || u.lcoeff() == 1) return u;
        return u.mul_scalar(*field_.inv(u.lcoeff()));
    }

    Uni to_uni(const WordTerms& p) const {
        std::vector<Word> c;
        for (const Term& t : p) {
            if (c.size() <= t.e[0]) c.resize(t.e[0] + 1, 0);
            c[t.e[0]] = t.c;
        }
        return Uni::from_coeffs(std::move(c), field_);
    }

    // The terms of sum prefix[i] * v^k coeff[i]_k (prefix[i] extended by the exponent k).
    static WordTerms to_terms(const std::vector<Mono>& prefix, const std::vector<Uni>& coeff) {
        WordTerms out;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            for (std::size_t k = 0; k < coeff[i].coeffs.size(); ++k) {
                if (coeff[i].coeffs[k] == 0) continue;
                Mono e = prefix[i];
                e.push_back(k);
                out.push_back({std::move(e), coeff[i].coeffs[k]});
            }
        }
        return out;
    }

    Split split(const WordTerms& p, std::size_t v) const {
        auto less = [](const Term& a, const Term& b) { return lex_less(a.e, b.e); };
        // Images of a split level come with their prefixes ascending, and
        // each prefix's entries by exponent.
        const bool sorted = std::is_sorted(p.begin(), p.end(), less);
        if (!sorted) {
            // Exponents packed into a word when they fit sort as the words.
            const std::size_t bits = v < 2 ? 32 : 64 / (v + 1);
            std::uint32_t high = 0;
            for (const Term& t : p) {
                for (std::size_t i = 0; i <= v; ++i) high = std::max(high, t.e[i]);
            }
            if (bits >= 32 || (high >> bits) == 0) return split_packed(p, v, bits);
        }
        std::vector<const Term*> order;
        order.reserve(p.size());
        for (const Term& t : p) order.push_back(&t);
        if (!sorted) std::sort(order.begin(), order.end(), [&](const Term* a, const Term* b) { return less(*a, *b); });
        auto same_prefix = [v](const Term* a, const Term* b) { return std::equal(a->e.begin(), a->e.begin() + v, b->e.begin()); };
        Split s;
        s.reserve(p.size(), p.size());
        for (std::size_t lo = 0; lo < order.size();) {
            std::size_t hi = lo;
            for (; hi < order.size() && same_prefix(order[lo], order[hi]); ++hi) {
                s.nz_exp.push_back(order[hi]->e[v]);
                s.nz_value.push_back(order[hi]->c);
            }
            s.close();
            s.prefix.emplace_back(order[lo]->e.begin(), order[lo]->e.begin() + v);
            lo = hi;
        }
        return s;
    }

    // split with the exponents packed bits to a word, which fit: the
    // sorted words and coefficients hold all a level needs, so the
    // terms are read once, in order.
    static Split split_packed(const WordTerms& p, std::size_t v, std::size_t bits) {
        std::vector<std::pair<std::uint64_t, Word>> keyed;
        keyed.reserve(p.size());
        for (const Term& t : p) {
            std::uint64_t key = 0;
            for (std::size_t i = 0; i <= v; ++i) key = (key << bits) | t.e[i];
            keyed.emplace_back(key, t.c);
        }
        std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;  // bits <= 32
        Split s;
        s.reserve(p.size(), p.size());
        for (std::size_t lo = 0; lo < keyed.size();) {
            const std::uint64_t prefix = keyed[lo].first >> bits;
            std::size_t hi = lo;
            for (; hi < keyed.size() && keyed[hi].first >> bits == prefix; ++hi) {
                s.nz_exp.push_back(static_cast<std::uint32_t>(keyed[hi].first & mask));
                s.nz_value.push_back(keyed[hi].second);
            }
            s.close();
            Mono e(v);
            std::uint64_t rest = prefix;
            for (std::size_t i = v; i-- > 0; rest >>= bits) e[i] = static_cast<std::uint32_t>(rest & mask);
            s.prefix.push_back(std::move(e));
            lo = hi;
        }
        return s;
    }

    // s at x_v = a split in x_{v-1} (s split in x_v, v >= 1), straight
    // from the prefixes: ascending, they keep those sharing all exponents
    // but the last together.
    Split split_at(const Split& s, Word a) const {
        Split out;
        const std::size_t k = s.size();
        out.reserve(k, s.nz_value.size());
        const std::vector<Word> pa = powers(s, a);
        for (std::size_t i = 0; i < k;) {
            const Mono& p = s.prefix[i];
            const std::size_t v = p.size() - 1;
            const std::size_t first = out.nz_value.size();
            std::size_t j = i;
            for (; j < k && std::equal(p.begin(), p.begin() + v, s.prefix[j].begin()); ++j) {
                const Word x = s.value(j, pa);
                if (x == 0) continue;
                out.nz_exp.push_back(s.prefix[j][v]);
                out.nz_value.push_back(x);
            }
            if (out.nz_value.size() > first) {
                out.prefix.emplace_back(p.begin(), p.begin() + v);
                out.close();
            }
            i = j;
        }
        return out;
    }

    Uni uni(std::span<const Word> c) const { return Uni::from_coeffs(std::vector<Word>(c.begin(), c.end()), field_); }

    // The monic gcd of the coefficients, low degrees first.
    Uni content(const Split& s) const {
        // The shortcuts of the dense content, on the entries: a constant,
        // or a power of x beside one with a nonzero constant term, leaves 1.
        bool power = false, constant_term = false;
        for (std::size_t i = 0; i < s.size(); ++i) {
            const bool lone = s.entries(i) == 1, at_zero = s.nz_exp[s.nz_start[i]] == 0;
            if (lone && at_zero) return Uni::one(field_);
            power = power || lone;
            constant_term = constant_term || at_zero;
        }
        if (power && constant_term) return Uni::one(field_);
        // Each coefficient made dense only when the fold gets to it.
        return fold_content(
                s.size(), [&](std::size_t i) { return s.nz_exp[s.nz_start[i + 1] - 1]; },
                [&](std::size_t i) { return Uni::from_coeffs(s.coeff(i), field_); });
    }

    Uni content(const std::vector<Uni>& coeff) const {
        std::vector<std::span<const Word>> c;
        c.reserve(coeff.size());
        for (const Uni& u : coeff) c.emplace_back(u.coeffs);
        return content(c);
    }

    // Zero entries (empty) left out; at least one is nonzero; the last
    // coefficient of each nonzero.
    Uni content(const std::vector<std::span<const Word>>& coeff) const {
        std::vector<std::span<const Word>> order;
        // Shortcuts: a constant, or a power of x beside one with a nonzero
        // constant term, leaves 1.
        bool power = false, constant_term = false;
        for (std::span<const Word> u : coeff) {
            if (u.empty()) continue;
            if (u.size() == 1) return Uni::one(field_);
            power = power || static_cast<std::size_t>(std::count(u.begin(), u.end(), Word{0})) + 1 == u.size();
            constant_term = constant_term || u[0] != 0;
            order.push_back(u);
        }
        if (power && constant_term) return Uni::one(field_);
        return fold_content(
                order.size(), [&](std::size_t i) { return order[i].size(); }, [&](std::size_t i) { return uni(order[i]); });
    }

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

    void divide(Split& s, const Uni& c) const {
        if (c.degree() <= 0) return;
        Split out;
        out.prefix = std::move(s.prefix);
        for (std::size_t i = 0; i < out.prefix.size(); ++i) out.push(Uni::from_coeffs(s.coeff(i), field_).div_rem(c)->first.coeffs);
        s = std::move(out);
    }

    static void divide(std::vector<Uni>& coeff, const Uni& c) {
        if (c.degree() <= 0) return;
        for (Uni& u : coeff) {
            if (!u.is_zero()) u = u.div_rem(c)->first;
        }
    }

    WordTerms at(const Split& s, Word a) const {
        WordTerms out;
        out.reserve(s.size());
        const std::vector<Word> pa = powers(s, a);
        for (std::size_t i = 0; i < s.size(); ++i) {
            const Word x = s.value(i, pa);
            if (x != 0) out.push_back({s.prefix[i], x});
        }
        return out;
    }

    // The interpolant of the images, made primitive in the last variable,
    // times c, made monic.
    WordTerms interpolate(const Interpolator& newton, const Uni& c) const {
        std::vector<Mono> prefix;
        std::vector<Uni> coeff;
        newton.for_each([&](const Mono& e, std::vector<Word> values) {
            Uni u = Uni::from_coeffs(std::move(values), field_);
            if (u.is_zero()) return;
            prefix.push_back(e);
            coeff.push_back(std::move(u));
        });
        divide(coeff, content(coeff));
        for (Uni& u : coeff) u = u.mul(c);
        WordTerms out = to_terms(prefix, coeff);
        const Word lc_inv = *field_.inv(leading(out).c);
        for (Term& t : out) t.c = field_.mul(t.c, lc_inv);
        return out;
    }
};

}  // namespace

std::optional<ZPolynomial> modular_gcd_candidate(const ZPolynomial& f, const ZPolynomial& g, SparseImages route) {
    const WordField field(kMersenne61);
    return modular_gcd_candidate(f, g, zelk_poly::word_image::reduce(f, field), zelk_poly::word_image::reduce(g, field),
                                 route);
}

std::optional<WordGcdImage> modular_gcd_image(const ZPolynomial& f, const ZPolynomial& g, const WordReduction& rf,
                                             const WordReduction& rg, SparseImages route) {
    const WordField field(kMersenne61);
    ZELK_ASSERT(rf.modulus == kMersenne61 && rg.modulus == kMersenne61, "multivariate gcd: reductions modulo another prime");
    ZELK_ASSERT(rf.size() == f.size() && rg.size() == g.size(), "multivariate gcd: the reductions are of other polynomials");
    const std::size_t n = f.n_vars();
    // Variables of high degree innermost: the outer levels, which multiply
    // the number of images, then need few of them.
    std::vector<std::uint64_t> degree(n, 0);
    for (std::size_t i = 0; i < n; ++i) degree[i] = std::max(rf.degrees[i], rg.degrees[i]);
    if (*std::max_element(degree.begin(), degree.end()) > UINT32_MAX) return std::nullopt;
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return degree[a] > degree[b]; });
    // The nonzero residues with permuted exponents, and the integer leading
    // coefficient in that order (its residue may be zero).
    auto permute = [&](const WordReduction& r, const ZPolynomial& p, const Integer*& lc) {
        WordTerms out;
        out.reserve(r.size());
        Mono best;
        std::size_t lead = 0;
        for (std::size_t t = 0; t < r.size(); ++t) {
            const std::uint64_t* e = r.exponents(t);
            Mono pe(n);
            for (std::size_t k = 0; k < n; ++k) pe[k] = static_cast<std::uint32_t>(e[order[k]]);
            if (t == 0 || lex_less(best, pe)) {
                lead = t;
                best = pe;
            }
            if (r.residues[t] != 0) out.push_back({std::move(pe), r.residues[t]});
        }
        if (r.size() > 0) {
            const std::uint64_t* e = r.exponents(lead);
            const auto it = p.terms().find(ExponentVector(e, e + n));
            ZELK_ASSERT(it != p.terms().end(), "multivariate gcd: the reductions are of other polynomials");
            lc = &it->second;
        }
        return out;
    };
    const Integer* lf = nullptr;
    const Integer* lg = nullptr;
    const WordTerms fp = permute(rf, f, lf), gp = permute(rg, g, lg);
    if (fp.empty() || gp.empty()) return std::nullopt;  // else lf and lg are set
    WordGcdImage out;
    out.scale = Integer::gcd(*lf, *lg);
    if (field.from_integer(out.scale) == 0) return std::nullopt;
    Images images(field, route);
    std::optional<WordTerms> h = images.gcd(fp, gp, n);
    if (!h) return std::nullopt;
    // The leading term (coefficient 1) first.
    const auto lead = std::max_element(h->begin(), h->end(), [](const Term& a, const Term& b) { return lex_less(a.e, b.e); });
    std::iter_swap(h->begin(), lead);
    out.monomials.resize(h->size() * n);
    out.residues.reserve(h->size());
    for (std::size_t t = 0; t < h->size(); ++t) {
        for (std::size_t k = 0; k < n; ++k) out.monomials[t * n + order[k]] = (*h)[t].e[k];
        out.residues.push_back((*h)[t].c);
    }
    return out;
}

std::optional<ZPolynomial> modular_gcd_candidate(const ZPolynomial& f, const ZPolynomial& g, const WordReduction& rf,
                                                 const WordReduction& rg, SparseImages route) {
    const std::optional<WordGcdImage> h = modular_gcd_image(f, g, rf, rg, route);
    if (!h) return std::nullopt;
    const WordField field(kMersenne61);
    const std::size_t n = f.n_vars();
    const Word scale = field.from_integer(h->scale);
    std::vector<std::pair<ExponentVector, Integer>> terms;
    terms.reserve(h->residues.size());
    for (std::size_t t = 0; t < h->residues.size(); ++t) {
        const std::uint64_t* e = h->monomials.data() + t * n;
        terms.emplace_back(ExponentVector(e, e + n), Integer(field.to_symmetric(field.mul(h->residues[t], scale))));
    }
    return ZPolynomial::from_terms(IntegerDomain{}, n, std::move(terms)).primitive_part();
}

}  // namespace zelk_poly::multivariate_gcd
