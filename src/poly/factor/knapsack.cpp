// Recombination of lifted factors by lattice reduction (van Hoeij's knapsack
// method on power sums of the roots), see hensel.hpp.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "domain/number_theory/modular.hpp"
#include "poly/core/exact_division.hpp"
#include "poly/factor/finite_field.hpp"
#include "poly/factor/hensel.hpp"
#include "poly/factor/lll.hpp"
#include "poly/core/gcd_modular.hpp"

namespace zelk_poly::factor::hensel::detail {

namespace {

using zelk_domain::number_theory::symmetric_mod;
using zelk_poly::factor::lll::Row;

// The power sums s_k of the roots of a monic g modulo m, extended on demand
// (Newton's identities), and lc^k s_k symmetric modulo m.
class PowerSums {
public:
    PowerSums(const ZPoly& g, const Integer& lc, const Integer& m) : g_(&g), lc_(&lc), m_(&m), s_(1), out_(1) {}
    const Integer& operator[](std::size_t k) {
        if (k >= s_.size()) extend(std::max(k, 2 * s_.size()));
        return out_[k];
    }

private:
    void extend(std::size_t N) {
        const ZPoly& g = *g_;
        const std::size_t d = g.coeffs.size() - 1;
        const std::size_t from = s_.size();
        s_.resize(N + 1);
        out_.resize(N + 1);
        for (std::size_t k = from; k <= N; ++k) {
            zelk_core::interrupt::poll();
            Integer acc;
            if (k <= d) acc = g.coeffs[d - k] * Integer(static_cast<std::uint64_t>(k));
            for (std::size_t i = 1; i < k && i <= d; ++i) acc.add_mul(g.coeffs[d - i], s_[k - i]);
            s_[k] = (-acc).mod_floor(*m_);
            lcj_ = (lcj_ * *lc_).mod_floor(*m_);
            out_[k] = symmetric_mod(s_[k] * lcj_, *m_);
        }
    }

    const ZPoly* g_;
    const Integer* lc_;
    const Integer* m_;
    std::vector<Integer> s_, out_;
    Integer lcj_{1};
};

// log2 |x| for x != 0 (within double precision).
double log2_abs(const Integer& x) {
    std::int64_t e = 0;
    const double mant = x.to_double_2exp(e);
    return std::log2(std::fabs(mant)) + static_cast<double>(e);
}

// log2 of Fujiwara's bound 2 max(|f_(n-i) / f_n|^(1/i), |f_0 / 2 f_n|^(1/n)) on
// the moduli of the roots, rounded up a little.
double log2_root_bound(const ZPoly& f) {
    const std::size_t n = f.coeffs.size() - 1;
    const double lc = log2_abs(f.coeffs.back());
    double e = -1e300;
    for (std::size_t i = 1; i <= n; ++i) {
        const Integer& a = f.coeffs[n - i];
        if (a.is_zero()) continue;
        const double v = (log2_abs(a) - lc - (i == n ? 1.0 : 0.0)) / static_cast<double>(i);
        e = std::max(e, v);
    }
    return e < -1e299 ? 0.0 : std::max(0.0, 1.0 + e) + 1e-6;
}

// Whether the first r coordinates of the rows are linearly independent,
// shown by their rank modulo the prime 2^61 - 1 (false also when unlucky).
bool independent_prefixes(const std::vector<Row>& basis, std::size_t r) {
    if (basis.size() > r) return false;
    constexpr std::uint64_t p = (std::uint64_t{1} << 61) - 1;
    const Integer pz(p);
    auto mul = [](std::uint64_t a, std::uint64_t b) {
        return static_cast<std::uint64_t>(static_cast<unsigned __int128>(a) * b % p);
    };
    auto inv = [&](std::uint64_t a) {
        std::uint64_t result = 1, e = p - 2;
        for (; e; e >>= 1, a = mul(a, a)) {
            if (e & 1) result = mul(result, a);
        }
        return result;
    };
    std::vector<std::vector<std::uint64_t>> a(basis.size(), std::vector<std::uint64_t>(r));
    for (std::size_t k = 0; k < basis.size(); ++k) {
        for (std::size_t i = 0; i < r; ++i) a[k][i] = *basis[k][i].mod_floor(pz).to_u64();
    }
    std::size_t col = 0;
    for (std::size_t k = 0; k < a.size(); ++k, ++col) {
        zelk_core::interrupt::poll();
        // a pivot for row k in the columns from `col` on
        std::size_t pr = a.size();
        for (; col < r && pr == a.size(); ++col) {
            for (std::size_t q = k; q < a.size(); ++q) {
                if (a[q][col] != 0) {
                    pr = q;
                    break;
                }
            }
            if (pr != a.size()) break;
        }
        if (col >= r) return false;
        std::swap(a[k], a[pr]);
        const std::uint64_t iv = inv(a[k][col]);
        for (std::size_t q = k + 1; q < a.size(); ++q) {
            if (a[q][col] == 0) continue;
            const std::uint64_t factor = mul(a[q][col], iv);
            for (std::size_t i = col; i < r; ++i) a[q][i] = (a[q][i] + p - mul(factor, a[k][i])) % p;
        }
    }
    return true;
}

// x / 2^b rounded to the nearest integer.
Integer round_shift(const Integer& x, std::uint64_t b) {
    if (b == 0) return x;
    return (x + Integer(1).mul_2exp(b - 1)).fdiv_2exp(b);
}

// The lifted factors' indices grouped by equal columns of the first r
// coordinates of the basis; empty unless every column is nonzero.
std::vector<std::vector<std::size_t>> column_groups(const std::vector<Row>& basis, std::size_t r) {
    std::map<std::vector<Integer>, std::vector<std::size_t>> by_column;
    for (std::size_t i = 0; i < r; ++i) {
        std::vector<Integer> col;
        col.reserve(basis.size());
        bool zero = true;
        for (const Row& row : basis) {
            col.push_back(row[i]);
            zero = zero && row[i].is_zero();
        }
        if (zero) return {};
        by_column[std::move(col)].push_back(i);
    }
    std::vector<std::vector<std::size_t>> groups;
    for (auto& [col, idx] : by_column) groups.push_back(std::move(idx));
    return groups;
}

// False only when P does not divide R over Z, shown modulo the prime
// 2^61 - 1 (where lc P vanishes nothing is shown): a class that is no factor
// mostly stops here rather than in an exact division over Z.
bool may_divide(const ZPoly& R, const ZPoly& P) {
    namespace words = zelk_poly::factor::finite_field::words;
    const zelk_domain::modular::WordField F((std::uint64_t{1} << 61) - 1);
    words::Words p, r;
    p.reserve(P.coeffs.size());
    for (const Integer& c : P.coeffs) p.push_back(F.from_integer(c));
    if (p.back() == 0) return true;
    r.reserve(R.coeffs.size());
    for (const Integer& c : R.coeffs) r.push_back(F.from_integer(c));
    words::trim(r);
    words::make_monic(p, F.engine());
    words::rem_monic(r, p, F.engine());
    return r.empty();
}

}  // namespace

LatticeBits::LatticeBits(const ZPoly& f, std::size_t r)
    : per_power(log2_root_bound(f) + log2_abs(f.coeffs.back()) + 1e-9),
      low(std::log2(static_cast<double>(f.degree())) + 1.0),
      slack(2.0 + 0.75 * static_cast<double>(r)),
      min_gain(8.0 + std::log2(slack)),
      // Factors with small coefficients show at a precision far below the
      // target; start with what ten power sums and a column of 120 bits need.
      // A large leading coefficient makes each power sum cost its bits again:
      // there one column with 160 bits to spare comes first.
      start(low + min_gain + std::min(120.0 + 10.0 * per_power, 160.0 + per_power)) {}

namespace {

using Lift = std::function<std::vector<ZPoly>(const Integer&)>;

// The lattice holds, for each lifted factor i, the row e_i followed by one
// column per power sum used: the top bits of lc^j s_j(g_i) modulo m, next to
// a row (0 .. 0, m / 2^b). A true factor h is a 0/1 combination whose column
// entries are within 1.5 + 3r/4 of zero (|lc^j s_j(h)| <= n (|lc| R)^j <= 2^b,
// and r/2 + |z|/2 from rounding), so every such vector stays in the span of
// the reduced rows whose Gram-Schmidt norms are within the bound. Once those
// rows' columns on the factors fall into as many classes as there are rows,
// each class is a candidate; when all but the last divide f, the classes are
// exactly the true factors (each is a union of true factors, and each true
// factor, lying in the lattice, is a union of classes).
// The phases: the first lift, the power sums usable at its precision, the
// columns added, the rows cut after each reduction, the classes tried, and
// a lift to a higher precision when the columns or the classes ask for one.
class Knapsack {
public:
    Knapsack(const ZPoly& f, std::size_t r, const Integer& p, const Integer& target, const Lift& lift)
        : f_(f), r_(r), p_(p), target_(target), lift_(lift), n_(static_cast<std::size_t>(f.degree())),
          lc_(f.coeffs.back()), bits_(f, r) {
        first_lift();
    }
    Knapsack(const Knapsack&) = delete;  // the power sums point into it
    Knapsack& operator=(const Knapsack&) = delete;

    std::optional<std::vector<ZPoly>> run();

private:
    void first_lift();
    void usable();
    bool relift();
    void add_column(std::vector<Row>& basis, std::size_t j);
    bool cut(std::vector<Row>& basis, const std::vector<double>& gs, std::size_t rows_before);
    std::optional<std::vector<ZPoly>> attempt(const std::vector<Row>& basis);

    const ZPoly& f_;
    const std::size_t r_;
    const Integer& p_;
    const Integer& target_;
    const Lift& lift_;
    const std::size_t n_;
    const Integer& lc_;
    const LatticeBits bits_;
    // A column uses at most cap_ bits, keeping the lattice entries small.
    std::uint64_t cap_max_ = 200, cap_min_ = 60, cap_ = 200;
    std::uint64_t m_bits_ = 0;  // m >= 2^m_bits
    std::size_t usable_ = 0;    // the power sums usable modulo m
    Integer m_;
    std::vector<ZPoly> lifted_;
    int relifts_ = 2;  // beyond the target
    std::vector<PowerSums> sums_;
    // The classes of the rows' columns, tried as factors when there are as
    // many as rows; a class set that failed is not tried again.
    std::vector<std::vector<std::size_t>> failed_;
    // Set when the classes matched the rows but did not divide f below the
    // target, where products of lifted factors may not yet be the factors.
    bool short_of_target_ = false;
    int repeated_failures_ = 0;
    std::size_t cols_ = 0;   // columns the rows carry beyond the first r
    std::size_t batch_ = 1;  // columns added before the next reduction
};

void Knapsack::first_lift() {
    m_ = p_;
    while (m_ <= target_ && static_cast<double>(m_.bits()) < bits_.start) m_ *= p_;
    // Few factors need few bits to be told apart: when a word modulus holds
    // ten power sums with 20 bits to spare, lift on words first; the relift
    // squares it when that is short (the row that defends it:
    // bench/factor/factor_integer.py, "Phi_840", 16 factors).
    constexpr std::size_t kWordStartPool = 24;
    if (r_ <= kWordStartPool && bits_.low + 10.0 * bits_.per_power + bits_.min_gain + 20.0 <= 61.0) {
        const Integer word_limit(std::uint64_t{1} << 62);
        m_ = p_;
        while (m_ * p_ < word_limit && m_ <= target_) m_ *= p_;
    }
    lifted_ = lift_(m_);
    usable();
}

// The power sums whose bound leaves min_gain bits below m.
void Knapsack::usable() {
    m_bits_ = m_.bits() - 1;
    usable_ = 0;
    while (usable_ < n_ &&
           bits_.low + static_cast<double>(usable_ + 1) * bits_.per_power + bits_.min_gain <= static_cast<double>(m_bits_)) {
        ++usable_;
    }
    sums_.clear();
    for (std::size_t i = 0; i < r_; ++i) sums_.emplace_back(lifted_[i], lc_, m_);
}

// m squared, or only up to the first power of p above the target; false
// past the relifts allowed beyond it.
bool Knapsack::relift() {
    if (m_ > target_ && relifts_-- <= 0) return false;
    Integer next = m_ * m_;
    if (m_ <= target_) {
        Integer top = m_;
        while (top <= target_) top *= p_;
        if (top < next) next = std::move(top);
    }
    m_ = std::move(next);
    lifted_ = lift_(m_);
    usable();
    failed_.clear();
    repeated_failures_ = 0;
    return true;
}

// Column j: the top bits of each factor's lc^j s_j on the rows, and a row
// for m at the same scale.
void Knapsack::add_column(std::vector<Row>& basis, std::size_t j) {
    const std::uint64_t bound_bits =
        static_cast<std::uint64_t>(std::ceil(bits_.low + static_cast<double>(j) * bits_.per_power));
    const std::uint64_t b = std::max(bound_bits, m_bits_ > cap_ ? m_bits_ - cap_ : 0);
    std::vector<Integer> t(r_);
    for (std::size_t i = 0; i < r_; ++i) t[i] = round_shift(sums_[i][j], b);
    for (Row& row : basis) {
        Integer v;
        for (std::size_t i = 0; i < r_; ++i) {
            if (!row[i].is_zero()) v.add_mul(row[i], t[i]);
        }
        row.push_back(std::move(v));
    }
    ++cols_;
    Row last(r_ + cols_);
    last.back() = round_shift(m_, b);
    basis.push_back(std::move(last));
}

// After a reduction: the rows past a true factor's bound dropped, the next
// batch and column width chosen, the columns dropped when they add nothing.
// False when no row is left.
bool Knapsack::cut(std::vector<Row>& basis, const std::vector<double>& gs, std::size_t rows_before) {
    // A true factor's vector: at most r ones and `cols` column entries.
    // Rows beyond its bound (with room for rounding) hold none.
    const double bound2 = static_cast<double>(r_) + static_cast<double>(cols_) * bits_.slack * bits_.slack;
    while (!basis.empty() && gs[basis.size() - 1] > 4.0 * bound2) basis.pop_back();
    if (basis.empty()) return false;
    // Columns that cut nothing say little: inputs like x^n - 1 need many
    // power sums whatever their bits, so take more at once, of fewer bits.
    if (basis.size() < rows_before) {
        cap_ = cap_max_;
        batch_ = 1;
    } else {
        cap_ = std::max(cap_min_, cap_ / 2);
        batch_ = std::min<std::size_t>(2 * batch_, 8);
    }
    // The true factors' vectors lie in the span of the rows left, so their
    // first r coordinates lie in the lattice of the rows' first r
    // coordinates, which is all that later columns need when those are
    // independent (shown modulo a prime); else the columns stay.
    if (independent_prefixes(basis, r_)) {
        for (Row& row : basis) row.resize(r_);
        cols_ = 0;
    }
    return true;
}

// The classes of the rows' columns as factors, when there are as many as
// rows and all but the last divide f.
std::optional<std::vector<ZPoly>> Knapsack::attempt(const std::vector<Row>& basis) {
    std::vector<std::vector<std::size_t>> groups = column_groups(basis, r_);
    if (groups.size() != basis.size()) return std::nullopt;
    if (groups == failed_) {
        ++repeated_failures_;
        return std::nullopt;
    }
    repeated_failures_ = 0;
    // The order of the subset search: by size, then by least index.
    std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
        return a.size() != b.size() ? a.size() < b.size() : a.front() < b.front();
    });
    auto fail = [&] {
        failed_ = std::move(groups);
        short_of_target_ = m_ <= target_;
        return std::nullopt;
    };
    std::vector<ZPoly> result;
    ZPoly R = f_;
    for (std::size_t g = 0; g + 1 < groups.size(); ++g) {
        ZPoly P = lifted_[groups[g][0]];
        for (std::size_t q = 1; q < groups[g].size(); ++q) {
            P = P * lifted_[groups[g][q]];
            for (Integer& c : P.coeffs) c = c.mod_floor(m_);
        }
        if (!lc_.is_one()) P = P.mul_scalar(lc_);
        P = zelk_poly::gcd::without_content(reduce_symmetric(P, m_));
        // P's constant term divides R's, when that is not zero
        if (P.len() < 2 ||
            (!R.coeffs[0].is_zero() && (P.coeffs[0].is_zero() || !R.coeffs[0].divisible_by(P.coeffs[0])))) {
            return fail();
        }
        if (P.coeffs.back().is_negative()) P = P.neg();
        std::optional<ZPoly> quotient;
        if (may_divide(R, P)) quotient = zelk_poly::exact_division::divide_exact(R, P);
        if (!quotient) return fail();
        result.push_back(std::move(P));
        R = std::move(*quotient);
    }
    ZPoly rest = zelk_poly::gcd::without_content(std::move(R));
    if (rest.coeffs.back().is_negative()) rest = rest.neg();
    ZELK_ASSERT(rest.len() >= 2, "the last class is a factor");
    result.push_back(std::move(rest));
    return result;
}

std::optional<std::vector<ZPoly>> Knapsack::run() {
    std::vector<Row> basis(r_, Row(r_));
    for (std::size_t i = 0; i < r_; ++i) basis[i][i] = Integer(1);
    if (auto found = attempt(basis)) return found;
    for (std::size_t j = 1; j <= n_;) {
        zelk_core::interrupt::poll();
        const std::size_t rows_before = basis.size();
        const std::size_t j_before = j, cols_before = cols_;
        std::vector<Row> saved = basis;
        for (std::size_t added = 0; added < batch_ && j <= n_; ++added, ++j) {
            while (j > usable_) {
                // Out of bits: the lattice so far stays valid at a higher precision.
                if (!relift()) return std::nullopt;
            }
            add_column(basis, j);
        }
        std::optional<std::vector<double>> reduced = lll::reduce(basis);
        if (!reduced) {
            // Doubles were too coarse for these entries: the same power sums
            // again with fewer bits.
            if (cap_max_ <= 30) return std::nullopt;
            cap_max_ /= 2;
            cap_min_ = std::min(cap_min_, cap_max_);
            cap_ = cap_max_;
            basis = std::move(saved);
            cols_ = cols_before;
            j = j_before;
            continue;
        }
        if (!cut(basis, *reduced, rows_before)) return std::nullopt;
        if (auto found = attempt(basis)) return found;
        // Classes that failed to divide below the target twice running are
        // likely the factors, short of precision.
        if (short_of_target_ && repeated_failures_ >= 2) {
            short_of_target_ = false;
            relift();
            if (auto found = attempt(basis)) return found;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<ZPoly>> recombine_lattice(const ZPoly& f, std::size_t r, const Integer& p,
                                                    const Integer& target, const Lift& lift) {
    ZELK_ASSERT(r >= 2 && f.degree() >= 2, "lattice recombination of a split polynomial");
    Knapsack knapsack(f, r, p, target, lift);
    return knapsack.run();
}

}  // namespace zelk_poly::factor::hensel::detail
