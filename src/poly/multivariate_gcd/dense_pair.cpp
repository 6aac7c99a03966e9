#include "poly/multivariate_gcd/dense_pair.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/interrupt.hpp"
#include "domain/integer.hpp"
#include "domain/modular/garner.hpp"
#include "domain/modular/prime_stream.hpp"
#include "domain/modular/word_field.hpp"
#include "poly/core/newton.hpp"
#include "poly/core/word_poly.hpp"
#include "poly/multivariate_gcd/budget.hpp"
#include "poly/multivariate_gcd/multi_modular.hpp"

namespace zelk_poly::multivariate_gcd {
namespace {

using zelk_domain::integer::Integer;
using zelk_domain::modular::Garner;
using zelk_domain::modular::PrimeStream;
using zelk_domain::modular::WordField;
using zelk_poly::dense::ZPoly;
using Word = std::uint64_t;
using Rows = std::vector<ZPoly>;

// Grids of coefficients at most (words per input): larger inputs take the
// sparse images, whose memory follows their terms.
constexpr std::uint64_t kMaxGrid = std::uint64_t{1} << 20;
// The density rule: the dense route when the inputs' terms fill at least
// 1/kDenseShare of their grids and some coefficient has kDenseBits bits or
// more. Below that size the sparse images and a trial division win even on
// full grids (rows dense2 and dense2bits=30 of
// bench/poly/multivariate_gcd_sweep, products of about 66 bits); from
// products of about 130 bits (dense2bits=62) on, the division over Z costs
// more than the dense route's further primes. Sparse bivariate inputs
// (row variables=2, a gcd of 30 terms) keep the sparse images, whose cost
// follows the gcd's terms, not the grid.
constexpr std::uint64_t kDenseShare = 4;
constexpr std::uint64_t kDenseBits = 100;
// Bits below half the modulus every lifted coefficient keeps before the
// identities are tried short of the bound (as the sparse route's lift;
// rows dense2bits of bench/poly/multivariate_gcd_sweep).
constexpr std::uint64_t kSettledMargin = 12;
// Primes in a row whose images do not fit before the route gives up.
constexpr int kMaxMisfits = 3;
// The primes just below 2^63: the fewest primes for a bound (the sums of
// products count their carries out of 128 bits).
constexpr Word kPrimeBound = Word{1} << 63;

std::uint64_t degree_y(const Rows& p) {
    std::uint64_t d = 0;
    for (const ZPoly& c : p) d = std::max<std::uint64_t>(d, c.is_zero() ? 0 : static_cast<std::uint64_t>(c.degree()));
    return d;
}

// x modulo m from its magnitude's words (radix: powers of 2^64 modulo m).
Word residue(const Integer& x, const zelk_domain::modular::WordModulus& m, std::vector<Word>& radix) {
    std::uint64_t small = 0;
    const Word r = words_mod(x.magnitude_view(&small), m, radix);
    return x.is_negative() ? m.neg(r) : r;
}

// p modulo F as a grid: entry i * (dy + 1) + j the coefficient of x^i y^j.
std::vector<Word> grid(const Rows& p, std::size_t dy, const WordField& F) {
    const zelk_domain::modular::WordModulus& m = F.engine();
    std::vector<Word> out(p.size() * (dy + 1), 0), radix;
    for (std::size_t i = 0; i < p.size(); ++i) {
        for (std::size_t j = 0; j < p[i].coeffs.size(); ++j) out[i * (dy + 1) + j] = residue(p[i].coeffs[j], m, radix);
    }
    return out;
}

// The grid at y = t and y = -t, by powers of x: the even and odd powers of
// y summed apart (a product per coefficient gives two points), each sum in
// 128 bits with its carries counted.
void at_pm(const std::vector<Word>& g, std::size_t dy, const std::vector<Word>& pt, const WordField& F,
           std::vector<Word>& plus, std::vector<Word>& minus) {
    const zelk_domain::modular::WordModulus& m = F.engine();
    const std::size_t rows = g.size() / (dy + 1);
    plus.resize(rows);
    minus.resize(rows);
    const std::size_t evens = dy / 2 + 1, odds = (dy + 1) / 2;
    for (std::size_t i = 0; i < rows; ++i) {
        const Word* row = g.data() + i * (dy + 1);
        const Word even = m.dot_of(evens, [&](std::size_t k) { return row[2 * k]; }, [&](std::size_t k) { return pt[2 * k]; });
        const Word odd =
                m.dot_of(odds, [&](std::size_t k) { return row[2 * k + 1]; }, [&](std::size_t k) { return pt[2 * k + 1]; });
        plus[i] = F.add(even, odd);
        minus[i] = F.sub(even, odd);
    }
}

Word value(std::span<const Word> u, Word t, const WordField& F) {
    Word r = 0;
    for (std::size_t j = u.size(); j-- > 0;) r = F.add(F.mul(r, t), u[j]);
    return r;
}

// The polynomials in y through rows (rows.size() / width points, ys
// distinct), entry by entry: out[e * n + d] the coefficient of y^d in entry
// e (entries before `from` left 0), n the number of points. Newton's
// divided differences, then the monomial basis; every step multiplies all
// entries by one scalar (Shoup's products) and each round of differences
// shares one inversion.
std::vector<Word> interpolate(const std::vector<Word>& ys, std::vector<Word> rows, std::size_t width, std::size_t from,
                              const WordField& F) {
    const zelk_domain::modular::WordModulus& m = F.engine();
    const std::size_t n = ys.size();
    std::vector<Word> diff(n), inv(n);
    for (std::size_t j = 1; j < n; ++j) {
        zelk_core::interrupt::poll(static_cast<std::uint32_t>(std::min<std::size_t>(2 * n * width / 256 + 1, 1u << 20)));
        // 1 / (y_k - y_{k-j}) for k = j .. n - 1 from one inversion.
        Word acc = 1;
        for (std::size_t k = j; k < n; ++k) {
            diff[k] = F.sub(ys[k], ys[k - j]);
            inv[k] = acc;
            acc = F.mul(acc, diff[k]);
        }
        Word r = *F.inv(acc);
        for (std::size_t k = n; k-- > j;) {
            const Word x = F.mul(r, inv[k]);
            r = F.mul(r, diff[k]);
            inv[k] = x;
        }
        for (std::size_t k = n - 1; k >= j; --k) {
            Word* row = rows.data() + k * width;
            const Word* prev = row - width;
            const Word q = m.shoup(inv[k]);
            for (std::size_t e = from; e < width; ++e) row[e] = m.mul_shoup(F.sub(row[e], prev[e]), inv[k], q);
        }
    }
    // c := c (y - y_k) + row_k from k = n - 1 down: c[d] by entry.
    std::vector<Word> c(rows.end() - static_cast<std::ptrdiff_t>(width), rows.end());
    c.resize(n * width, 0);
    for (std::size_t k = n - 1; k-- > 0;) {
        const Word shift = F.neg(ys[k]);
        const Word q = m.shoup(shift);
        const std::size_t deg = n - 1 - k;  // c's degree after this step
        for (std::size_t d = deg; d > 0; --d) {
            Word* hi = c.data() + d * width;
            const Word* lo = hi - width;
            for (std::size_t e = from; e < width; ++e) hi[e] = F.add(lo[e], m.mul_shoup(hi[e], shift, q));
        }
        const Word* row = rows.data() + k * width;
        for (std::size_t e = from; e < width; ++e) c[e] = F.add(row[e], m.mul_shoup(c[e], shift, q));
    }
    std::vector<Word> out(n * width);
    for (std::size_t d = 0; d < n; ++d) {
        for (std::size_t e = from; e < width; ++e) out[e * n + d] = c[d * width + e];
    }
    return out;
}

// interpolate for points that come in pairs y, -y (and perhaps one more
// last): f(y) = E(y^2) + y O(y^2), E and O each through half the points,
// which halves the differences' work; the same polynomials. Nothing when
// the points do not pair up (a skipped point, a restart between a pair).
std::optional<std::vector<Word>> interpolate_pairs(const std::vector<Word>& ys, const std::vector<Word>& rows,
                                                   std::size_t width, std::size_t from, const WordField& F) {
    const std::size_t n = ys.size(), pairs = n / 2;
    if (pairs < 2) return std::nullopt;
    for (std::size_t k = 0; k < pairs; ++k) {
        if (ys[2 * k] == 0 || ys[2 * k + 1] != F.neg(ys[2 * k])) return std::nullopt;
    }
    const Word half = *F.inv(2);
    std::vector<Word> squares(pairs), even(pairs * width, 0), odd(pairs * width, 0);
    for (std::size_t k = 0; k < pairs; ++k) {
        const Word t = ys[2 * k];
        squares[k] = F.mul(t, t);
        const Word over_2t = *F.inv(F.add(t, t));
        const Word* plus = rows.data() + 2 * k * width;
        const Word* minus = plus + width;
        for (std::size_t e = from; e < width; ++e) {
            even[k * width + e] = F.mul(F.add(plus[e], minus[e]), half);
            odd[k * width + e] = F.mul(F.sub(plus[e], minus[e]), over_2t);
        }
    }
    const std::vector<Word> o = interpolate(squares, std::move(odd), width, from, F);
    if (n % 2) {
        // The last point: E(t^2) = f(t) - t O(t^2), O known by now.
        const Word t = ys[n - 1], s = F.mul(t, t);
        squares.push_back(s);
        even.resize((pairs + 1) * width, 0);
        const Word* last = rows.data() + (n - 1) * width;
        for (std::size_t e = from; e < width; ++e) {
            const Word os = value(std::span<const Word>(o.data() + e * pairs, pairs), s, F);
            even[pairs * width + e] = F.sub(last[e], F.mul(t, os));
        }
    }
    const std::size_t m = squares.size();
    const std::vector<Word> ev = interpolate(squares, std::move(even), width, from, F);
    std::vector<Word> out(n * width, 0);
    for (std::size_t e = from; e < width; ++e) {
        for (std::size_t d = 0; d < m; ++d) out[e * n + 2 * d] = ev[e * m + d];
        for (std::size_t d = 0; d < pairs; ++d) out[e * n + 2 * d + 1] = o[e * pairs + d];
    }
    return out;
}

// The images modulo one prime: H = gamma / lc(G) G and the cofactors
// A / H gamma and B / H gamma, each by powers of x, then per power its
// `points` coefficients in y (the interpolants' full length).
struct PrimeImage {
    std::size_t dh = 0;  // H's degree in x
    std::vector<Word> words;
};

// The images of one prime, point by point: per point its y and the images
// end to end (H, A', B'), the least degree of H in x kept. H's images are
// interpolated as they come; once two in a row lay on the interpolant of
// the earlier ones, H is taken from it (settled) and the later points only
// divide by it: no gcd there. A wrong guess leaves a remainder (back to
// gcds) or H of too high a degree for the final check; it never makes a
// wrong image.
class PointRows {
public:
    PointRows(const WordField& F, std::size_t a_rows, std::size_t b_rows, std::size_t points, std::size_t grid_words)
        : F_(F), a_rows_(a_rows), b_rows_(b_rows), points_(points), grid_words_(grid_words), hn_(F) {}

    // The images at y from A and B there (at, bt, all their rows), gm
    // gamma's words; ht is H at y from the
    // settled grid (unread while none is).
    void add(Word y, std::vector<Word>& at, std::vector<Word>& bt, const std::vector<Word>& ht, std::span<const Word> gm) {
        // A and B at y hold their leading coefficients' values on top.
        if (at.back() == 0 || bt.back() == 0) return;
        const Word s = value(gm, y, F_);
        std::vector<Word> g, qa, qb;
        // A wrong guess need not carry gamma as its leading row: where that
        // row vanishes it cannot divide (back to gcds).
        if (!settled_.empty() && ht.back() == 0) settled_.clear();
        if (!settled_.empty() && divide_settled(at, bt, ht, s, qa, qb)) g = ht;
        const bool divided = !g.empty();
        if (!divided) g = zelk_poly::word_poly::gcd(at, bt, F_);
        const std::size_t d = g.size() - 1;
        if (d > best_) return;  // unlucky point
        if (d < best_) restart(d);
        if (!divided) {
            // Cofactors of the monic gcd: A / g = (A / G) lc(G) at y.
            qa = zelk_poly::word_poly::div_rem(at, g, F_).first;
            qb = zelk_poly::word_poly::div_rem(bt, g, F_).first;
            for (Word& x : g) x = F_.mul(x, s);
            agreed_ = hn_.add(y, g) ? agreed_ + 1 : 0;
            if (agreed_ == 2) settle(d);
        }
        qa.resize(a_rows_ - d, 0);
        qb.resize(b_rows_ - d, 0);
        ys_.push_back(y);
        rows_.insert(rows_.end(), g.begin(), g.end());
        rows_.insert(rows_.end(), qa.begin(), qa.end());
        rows_.insert(rows_.end(), qb.begin(), qb.end());
    }

    std::size_t taken() const { return ys_.size(); }
    bool settled() const { return !settled_.empty(); }
    std::size_t settles() const { return settles_; }
    // The settled grid of H (hk coefficients in y a row).
    const std::vector<Word>& settled_grid() const { return settled_; }
    std::size_t hk() const { return hk_; }

    // The interpolated images: H's degree in x and the words by entry.
    PrimeImage finish() {
        PrimeImage out;
        out.dh = best_;
        // Settled once and kept: every image of H lies on the settled grid,
        // which is then H itself (no interpolation of its entries).
        const bool h_known = settles_ == 1 && !settled_.empty();
        const std::size_t from = h_known ? best_ + 1 : 0;
        if (auto w = interpolate_pairs(ys_, rows_, width_, from, F_)) out.words = std::move(*w);
        else out.words = interpolate(ys_, std::move(rows_), width_, from, F_);
        if (h_known) {
            for (std::size_t i = 0; i <= best_; ++i) {
                std::copy(settled_.begin() + i * hk_, settled_.begin() + (i + 1) * hk_, out.words.begin() + i * points_);
            }
        }
        return out;
    }

private:
    // A and B divided by the settled H at y, the quotients times gamma(y):
    // false (and the guess dropped) where either leaves a remainder.
    bool divide_settled(const std::vector<Word>& at, const std::vector<Word>& bt, const std::vector<Word>& ht, Word s,
                        std::vector<Word>& qa, std::vector<Word>& qb) {
        // By H(y) made monic (one inversion for both divisions): A' = gamma(y)
        // A / H(y) = c A / monic H(y), c = gamma(y) / lc H(y), which is 1
        // when H's leading row is gamma, as a right guess's is.
        const Word inv = *F_.inv(ht.back());
        const Word c = F_.mul(s, inv);
        monic_.resize(ht.size());
        for (std::size_t i = 0; i < ht.size(); ++i) monic_[i] = F_.mul(ht[i], inv);
        auto [q, r] = zelk_poly::word_poly::div_rem(at, monic_, F_);
        auto [q2, r2] = zelk_poly::word_poly::div_rem(bt, monic_, F_);
        auto zero = [](const std::vector<Word>& v) { return std::all_of(v.begin(), v.end(), [](Word x) { return x == 0; }); };
        if (!zero(r) || !zero(r2)) {
            settled_.clear();
            return false;
        }
        if (c != 1) {
            for (Word& x : q) x = F_.mul(x, c);
            for (Word& x : q2) x = F_.mul(x, c);
        }
        qa = std::move(q);
        qb = std::move(q2);
        return true;
    }
    // A smaller degree of H: the images so far were unlucky.
    void restart(std::size_t d) {
        best_ = d;
        width_ = a_rows_ + b_rows_ - d + 1;
        ys_.clear();
        rows_.clear();
        rows_.reserve(points_ * width_);
        // The grids, the images and interpolate's two copies of them.
        held_.set(8 * (grid_words_ + 3 * points_ * width_));
        hn_.clear();
        agreed_ = 0;
    }
    void settle(std::size_t d) {
        ++settles_;
        hk_ = hn_.size();
        for (std::size_t i = 0; i <= d; ++i) {
            const std::vector<Word> row = hn_.monomial(i);
            settled_.insert(settled_.end(), row.begin(), row.end());
        }
    }

    const WordField& F_;
    std::size_t a_rows_, b_rows_, points_, grid_words_;
    std::vector<Word> ys_, rows_;
    std::size_t best_ = ~std::size_t{0}, width_ = 0;
    GcdBytes held_;
    zelk_poly::newton::NewtonInterpolator<WordField> hn_;
    std::vector<Word> settled_;  // H's grid in y (hk_ coefficients a row), once settled
    std::vector<Word> monic_;    // H at a point made monic, reused
    std::size_t hk_ = 0, settles_ = 0;
    int agreed_ = 0;
};

// H A' = gamma A holds at the points, so everywhere when the product's
// degree in y stays below their number (and so for B').
bool degrees_proven(const PrimeImage& image, std::size_t a_rows, std::size_t width, std::size_t points) {
    auto top = [&](std::size_t from, std::size_t to) {
        std::size_t t = 0;
        for (std::size_t e = from; e < to; ++e) {
            for (std::size_t j = points; j-- > t;) {
                if (image.words[e * points + j] != 0) {
                    t = j;
                    break;
                }
            }
        }
        return t;
    };
    const std::size_t ha = image.dh + 1, hb = a_rows + 1;
    const std::size_t th = top(0, ha), ta = top(ha, hb), tb = top(hb, width);
    return th + ta < points && th + tb < points;
}

// The images at the points y = 1, 2, ... (those where neither leading
// coefficient vanishes), the least degree in x kept; nothing when the
// prime is bad for the degrees, the points run out or an interpolant is
// too long to be proven by the points taken.
std::optional<PrimeImage> prime_image(const Rows& a, const Rows& b, const ZPoly& gamma, std::size_t points, Word p) {
    const WordField F(p);
    const std::size_t dya = degree_y(a), dyb = degree_y(b);
    const std::vector<Word> ga = grid(a, dya, F), gb = grid(b, dyb, F);
    std::vector<Word> gm(gamma.coeffs.size());
    for (std::size_t j = 0; j < gm.size(); ++j) gm[j] = F.from_integer(gamma.coeffs[j]);
    const std::span<const Word> la(ga.data() + (a.size() - 1) * (dya + 1), dya + 1);
    const std::span<const Word> lb(gb.data() + (b.size() - 1) * (dyb + 1), dyb + 1);
    if (gm.empty() || gm.back() == 0 || std::all_of(la.begin(), la.end(), [](Word x) { return x == 0; }) ||
        std::all_of(lb.begin(), lb.end(), [](Word x) { return x == 0; })) {
        return std::nullopt;
    }
    const std::size_t limit = 2 * points + 32;  // pairs of points
    PointRows images(F, a.size(), b.size(), points, ga.size() + gb.size());
    std::vector<Word> pt, a_plus, a_minus, b_plus, b_minus, h_plus, h_minus;
    std::size_t h_settles = 0;  // the grid h_plus/h_minus came from
    // Polls weighted by the products of a pair of points (about 256 a step).
    const auto pair_steps = static_cast<std::uint32_t>(std::min<std::size_t>(
            (ga.size() + gb.size() + 2 * (a.size() + b.size()) * (a.size() + b.size())) / 256 + 1, 1u << 20));
    for (Word t = 1; images.taken() < points; ++t) {
        if (t > limit) return std::nullopt;
        zelk_core::interrupt::poll(pair_steps);
        pt.assign(1, 1);
        for (std::size_t j = 1; j <= std::max({dya, dyb, points}); ++j) pt.push_back(F.mul(pt.back(), t));
        at_pm(ga, dya, pt, F, a_plus, a_minus);
        at_pm(gb, dyb, pt, F, b_plus, b_minus);
        auto h_at = [&] {
            h_settles = images.settles();
            at_pm(images.settled_grid(), images.hk() - 1, pt, F, h_plus, h_minus);
        };
        if (images.settled()) h_at();
        images.add(t, a_plus, b_plus, h_plus, gm);
        if (images.taken() < points) {
            if (images.settled() && h_settles != images.settles()) h_at();  // settled at t
            images.add(F.neg(t), a_minus, b_minus, h_minus, gm);
        }
    }
    PrimeImage out = images.finish();
    if (!degrees_proven(out, a.size(), a.size() + b.size() - out.dh + 1, points)) return std::nullopt;
    return out;
}

std::uint64_t max_bits(const Rows& p) {
    std::uint64_t b = 0;
    for (const ZPoly& c : p) {
        for (const Integer& x : c.coeffs) b = std::max(b, x.bits());
    }
    return b;
}

// Bits of the largest magnitude.
std::uint64_t top_bits(std::span<const Integer> v) {
    std::uint64_t b = 0;
    for (const Integer& x : v) b = std::max(b, x.bits());
    return b;
}

// Bits of the sum of the magnitudes, at least.
std::uint64_t norm_bits(std::span<const Integer> v) {
    Integer s;
    for (const Integer& x : v) {
        if (x.is_negative()) s -= x;  // (no temporary |x|)
        else s += x;
    }
    return s.bits();
}

// The degree in y of entries laid out `points` coefficients an entry.
std::size_t top_y(std::span<const Integer> v, std::size_t points) {
    std::size_t t = 0;
    for (std::size_t k = 0; k < v.size(); ++k) {
        if (!v[k].is_zero()) t = std::max(t, k % points);
    }
    return t;
}

// Whether H C = gamma P modulo F's prime for both cofactors (C = A' with
// P = a, C = B' with P = b): entries laid out `points` coefficients in y an
// entry, as lifted. Each difference has degree below ys in y, so it is zero
// when it is zero at ys distinct values of y, where it is a product of
// polynomials in x (pairs t, -t share their powers of t).
bool identities_mod(std::span<const Integer> h, std::span<const Integer> ca, std::span<const Integer> cb, const Rows& a,
                    const Rows& b, const ZPoly& gamma, std::size_t points, std::size_t ys, const WordField& F) {
    const zelk_domain::modular::WordModulus& m = F.engine();
    std::vector<Word> radix;
    const std::size_t hy = top_y(h, points), cy = std::max(top_y(ca, points), top_y(cb, points));
    auto laid = [&](std::span<const Integer> v, std::size_t width) {
        const std::size_t rows = v.size() / points;
        std::vector<Word> out(rows * (width + 1), 0);
        for (std::size_t i = 0; i < rows; ++i) {
            for (std::size_t j = 0; j <= width; ++j) {
                const Integer& x = v[i * points + j];
                if (!x.is_zero()) out[i * (width + 1) + j] = residue(x, m, radix);
            }
        }
        return out;
    };
    const std::vector<Word> gh = laid(h, hy), ga = laid(ca, cy), gb = laid(cb, cy);
    const std::size_t dya = degree_y(a), dyb = degree_y(b);
    const std::vector<Word> pa = grid(a, dya, F), pb = grid(b, dyb, F);
    std::vector<Word> gm(gamma.coeffs.size());
    for (std::size_t j = 0; j < gm.size(); ++j) gm[j] = residue(gamma.coeffs[j], m, radix);
    std::vector<Word> pt, h_plus, h_minus, c_plus, c_minus, p_plus, p_minus;
    auto holds = [&](const std::vector<Word>& hv, const std::vector<Word>& cv, const std::vector<Word>& pv, Word s) {
        std::vector<Word> lhs = zelk_poly::word_poly::mul(hv, cv, F);
        zelk_poly::word_poly::trim(lhs);
        std::size_t k = 0;
        for (; k < pv.size(); ++k) {
            if (F.mul(s, pv[k]) != (k < lhs.size() ? lhs[k] : 0)) return false;
        }
        return k >= lhs.size();
    };
    const std::size_t top = std::max({hy, cy, dya, dyb});
    for (Word t = 1; 2 * (t - 1) < ys; ++t) {
        zelk_core::interrupt::poll();
        pt.assign(1, 1);
        for (std::size_t j = 1; j <= top; ++j) pt.push_back(F.mul(pt.back(), t));
        at_pm(gh, hy, pt, F, h_plus, h_minus);
        const Word sp = value(gm, t, F), sm = value(gm, F.neg(t), F);
        at_pm(ga, cy, pt, F, c_plus, c_minus);
        at_pm(pa, dya, pt, F, p_plus, p_minus);
        if (!holds(h_plus, c_plus, p_plus, sp) || !holds(h_minus, c_minus, p_minus, sm)) return false;
        at_pm(gb, cy, pt, F, c_plus, c_minus);
        at_pm(pb, dyb, pt, F, p_plus, p_minus);
        if (!holds(h_plus, c_plus, p_plus, sp) || !holds(h_minus, c_minus, p_minus, sm)) return false;
    }
    return true;
}

}  // namespace

bool dense_pair_fits(const zelk_poly::sparse::ZPolynomial& f, const zelk_poly::sparse::ZPolynomial& g) {
    if (f.n_vars() != 2 || g.n_vars() != 2) return false;
    // (Degrees past the bound first: their product could wrap.)
    auto cells = [](const zelk_poly::sparse::ZPolynomial& p) {
        const std::uint64_t dx = p.degree_in(0), dy = p.degree_in(1);
        return dx >= kMaxGrid || dy >= kMaxGrid ? kMaxGrid + 1 : (dx + 1) * (dy + 1);
    };
    const std::uint64_t cf = cells(f), cg = cells(g);
    if (cf > kMaxGrid || cg > kMaxGrid) return false;
    if (kDenseShare * (f.size() + g.size()) < cf + cg) return false;
    for (const zelk_poly::sparse::ZPolynomial* p : {&f, &g}) {
        for (const auto& [e, c] : p->terms()) {
            if (c.bits() >= kDenseBits) return true;
        }
    }
    return false;
}

std::optional<Rows> dense_pair_gcd(const Rows& a, const Rows& b, const ZPoly& gamma) {
    const std::size_t dya = degree_y(a), dyb = degree_y(b);
    // H and the cofactors have degree in y at most deg gamma + deg_y of A or B.
    const std::size_t points = static_cast<std::size_t>(std::max<std::ptrdiff_t>(gamma.degree(), 0)) + std::max(dya, dyb) + 1;
    // H A' = gamma A and H B' = gamma B over Z once every coefficient of
    // both sides lies below half the modulus (bounds on |H A'| below).
    Integer gamma_norm;
    for (const Integer& x : gamma.coeffs) gamma_norm += x.abs();
    const std::uint64_t inputs = gamma_norm.bits() + std::max(max_bits(a), max_bits(b)) + 1;
    // Any factor of gamma A has coefficients below 2^(deg) |gamma A|_2: far
    // more primes than two such products take means a fault of the images.
    const std::uint64_t cap = 2 * (inputs + a.size() + b.size() + dya + dyb + points + 64);
    std::vector<Word> primes;
    std::vector<Word> residues;  // residues[k * size + i]: entry i modulo primes[k]
    std::size_t dh = 0, size = 0;
    int misfits = 0;
    GcdBytes held;
    PrimeStream stream = PrimeStream::descending(kPrimeBound);
    for (;;) {
        zelk_core::interrupt::poll();
        const std::optional<std::uint64_t> p = stream.next();
        if (!p) return std::nullopt;
        std::optional<PrimeImage> img = prime_image(a, b, gamma, points, *p);
        if (!img || (!primes.empty() && img->dh > dh)) {
            if (++misfits >= kMaxMisfits) return std::nullopt;
            continue;
        }
        misfits = 0;
        if (primes.empty() || img->dh < dh) {
            primes.clear();
            residues.clear();
            dh = img->dh;
            size = img->words.size();
        }
        // A gcd of degree 0 in x: a and b are coprime (primitive in x).
        if (dh == 0) {
            Rows one{ZPoly::one(zelk_domain::domain::IntegerDomain{})};
            return one;
        }
        primes.push_back(*p);
        residues.insert(residues.end(), img->words.begin(), img->words.end());
        const std::uint64_t bits = modulus_bits(primes);
        // The residues and the lifted Integers (two words and their limbs).
        held.set(8 * residues.size() + 8 * size * (2 + bits / 64));
        if (bits > cap) return std::nullopt;
        // H and A' multiply to gamma A: one of them has half its bits at least.
        if (bits < inputs / 2 + kSettledMargin) continue;
        Garner garner(primes);
        std::vector<Integer> lifted(size);
        for (std::size_t i = 0; i < size; ++i) {
            zelk_core::interrupt::poll(static_cast<std::uint32_t>(primes.size()));
            lifted[i] = garner.symmetric(residues.data() + i, size);
        }
        const std::size_t nh = (dh + 1) * points, na = (a.size() - dh) * points;
        const std::span<const Integer> all(lifted);
        // A coefficient of H A' is at most |H|_1 max|A'| and max|H| |A'|_1.
        const std::span<const Integer> hs = all.first(nh), as = all.subspan(nh, na), bs = all.subspan(nh + na);
        const std::uint64_t h1 = norm_bits(hs), c1 = std::max(norm_bits(as), norm_bits(bs));
        const std::uint64_t hmax = top_bits(hs), cmax = std::max(top_bits(as), top_bits(bs));
        const std::uint64_t product = std::min(h1 + cmax, hmax + c1);
        if (bits < inputs + 1 || product + 1 >= bits) {
            // Short of the bound: tried once every lifted coefficient lies
            // well inside the modulus (a lift short of primes spreads over
            // all of it). H A' - gamma A vanishes modulo every prime so far;
            // further primes that check the identities alone (a reduction
            // and a product each, not an image) bring the modulus past the
            // bound, which makes them hold over Z: dense2bits=256 takes 5
            // images of 62 bits, not 9.
            if (std::max(hmax, cmax) + kSettledMargin >= bits) continue;
            const std::size_t gd = static_cast<std::size_t>(std::max<std::ptrdiff_t>(gamma.degree(), 0));
            const std::size_t ys =
                    std::max(top_y(hs, points) + std::max(top_y(as, points), top_y(bs, points)), gd + std::max(dya, dyb)) + 1;
            std::uint64_t checked = bits;
            bool holds = true;
            // The grids of one check (H, the cofactors and the inputs).
            held.set(8 * residues.size() + 8 * size * (2 + bits / 64) + 8 * 2 * size);
            while (holds && (checked < inputs + 1 || product + 1 >= checked)) {
                const std::optional<std::uint64_t> q = stream.next();
                if (!q) return std::nullopt;
                holds = identities_mod(hs, as, bs, a, b, gamma, points, ys, WordField(*q));
                checked += static_cast<std::uint64_t>(std::bit_width(*q)) - 1;
            }
            if (!holds) continue;
        }
        Rows out;
        out.reserve(dh + 1);
        for (std::size_t i = 0; i <= dh; ++i) {
            out.push_back(ZPoly::from_coeffs(std::vector<Integer>(lifted.begin() + i * points, lifted.begin() + (i + 1) * points),
                                             zelk_domain::domain::IntegerDomain{}));
        }
        return out;
    }
}

}  // namespace zelk_poly::multivariate_gcd
