#include "poly/core/matrix.hpp"

#include <type_traits>

#include "core/interrupt.hpp"
#include "domain/clear_denominators.hpp"
#include "poly/core/matrix_modular.hpp"
#include "poly/core/matrix_ops.hpp"
#include "poly/core/matrix_rank.hpp"

namespace zelk_poly::matrix {

namespace {

using zelk_domain::integer::Integer;
using zelk_domain::rational::Rational;

// Square systems over Z and Q from this size on go through the modular
// route; below it plain elimination is as quick.
constexpr std::size_t kModularMinSize = 8;

// A prime field on machine words whose elements read as residues: the word
// routes of solve, determinant and inverse apply.
template <class D>
concept WordResidues = requires(const D& d, const typename D::Element& x) {
    { d.word_field() };
    { x.value.to_u64() } -> std::same_as<std::optional<std::uint64_t>>;
};

// The modulus of a field that the word routes can take.
template <WordResidues D>
std::optional<modular::WordField> word_field(const D& f) {
    auto w = f.word_field();
    if (!w || w->modulus() >= modular::kWordModulusLimit) return std::nullopt;
    return modular::WordField{w->modulus()};
}

// The residue of a word field element: inline values read without a call,
// which the n^2 reads of a small product would otherwise pay for.
template <class E>
std::uint64_t residue(const E& x) {
    if (std::optional<std::int64_t> v = x.value.inline_value()) return static_cast<std::uint64_t>(*v);
    return *x.value.to_u64();
}

// The element of a residue already below p, without the field's reduction
// call (a small product builds n^2 of them).
template <class E>
E reduced_element(std::uint64_t x) {
    return E(Integer(x));
}

// Written by index: push_back reread the vector's end after every store
// (17% of a 50 x 50 product over GF(3)).
template <class E>
std::vector<std::uint64_t> residues(std::span<const E> xs) {
    std::vector<std::uint64_t> out(xs.size());
    std::uint64_t* o = out.data();
    for (std::size_t t = 0; t < xs.size(); ++t) o[t] = residue(xs[t]);
    return out;
}

// The n x (n+k) table [A | B] with each row scaled to integers (over Q by the
// lcm of its denominators), which leaves the solution X of A X = B unchanged.
// `scale` (optional) receives the product of the row factors, `row_scales`
// (optional) each of them.
std::vector<Integer> integer_table(const std::vector<Integer>& table, std::size_t width, Integer* scale = nullptr,
                                   std::vector<Integer>* row_scales = nullptr) {
    if (scale) *scale = Integer(1);
    if (row_scales) row_scales->assign(width == 0 ? 0 : table.size() / width, Integer(1));
    return table;
}

std::vector<Integer> integer_table(const std::vector<Rational>& table, std::size_t width,
                                   Integer* scale = nullptr, std::vector<Integer>* row_scales = nullptr) {
    std::vector<Integer> out;
    out.reserve(table.size());
    if (scale) *scale = Integer(1);
    if (row_scales) row_scales->clear();
    if (width == 0) return out;
    for (std::size_t start = 0; start < table.size(); start += width) {
        auto row = zelk_domain::rational::clear_denominators(std::span(table).subspan(start, width));
        if (scale) *scale *= row.denominator;
        if (row_scales) row_scales->push_back(row.denominator);
        for (Integer& x : row.numerators) out.push_back(std::move(x));
    }
    return out;
}

// Entries that scale to integers row by row (Z and Q): the modular and the
// fraction-free integer routes apply.
template <class D>
concept IntegerRows = requires(const std::vector<typename D::Element>& t) {
    { integer_table(t, std::size_t{1}) } -> std::same_as<std::vector<Integer>>;
};

// Entries that are integers already (Z): the multi-modular product takes
// them as they are, with no row scales.
template <class D>
concept IntegerEntries = requires(const std::vector<typename D::Element>& t) {
    { modular::mul(std::size_t{1}, std::size_t{1}, std::size_t{1}, t, t) } -> std::same_as<std::vector<Integer>>;
};

// n / den in D: nothing when it does not lie there (a fraction over Z).
template <class D>
std::optional<typename D::Element> quotient_of_integers(const D& d, const Integer& n, const Integer& den) {
    return d.div(zelk_domain::domain::from_integer(d, n), zelk_domain::domain::from_integer(d, den));
}

// The routes each instantiated domain must take (a missed capability would
// silently fall back to the slow generic elimination).
static_assert(IntegerRows<IntegerDomain> && IntegerRows<RationalDomain> && !IntegerRows<FiniteField>);
static_assert(IntegerEntries<IntegerDomain> && !IntegerEntries<RationalDomain> && !IntegerEntries<FiniteField>);
static_assert(WordResidues<FiniteField> && !WordResidues<IntegerDomain>);

enum class Route { Solved, NotInDomain, Declined };

// X (n x k) of A X = B for square nonsingular A over Z or Q by Cramer's rule
// modulo many primes. Declined when A looks singular: the caller then runs
// the elimination that also tells the kind of failure.
template <class D>
Route solve_modular(const D& d, std::size_t n, std::size_t k, const std::vector<typename D::Element>& table,
                    std::vector<typename D::Element>& x) {
    std::optional<modular::Cramer> c = modular::cramer(n, k, integer_table(table, n + k));
    if (!c) return Route::Declined;
    x.clear();
    x.reserve(n * k);
    for (const Integer& num : c->numerators) {
        std::optional<typename D::Element> q = quotient_of_integers(d, num, c->det);
        if (!q) return Route::NotInDomain;
        x.push_back(std::move(*q));
    }
    return Route::Solved;
}

// x of A x = b over Z or Q from the rank profile modulo a word prime, for
// the rows x (cols + 1) table [A | b]; the failure, in solve's order of
// precedence, when there is no x. Nothing when that route declines.
template <class D>
std::optional<MatrixResult<std::vector<typename D::Element>>> solve_profiled(
    const D& d, std::size_t rows, std::size_t cols, const std::vector<typename D::Element>& table) {
    using Result = MatrixResult<std::vector<typename D::Element>>;
    std::optional<modular::Profiled> s = modular::solve_by_profile(rows, cols, true, integer_table(table, cols + 1));
    if (!s) return std::nullopt;
    if (!s->consistent) return Result(MatrixError::inconsistent());
    if (s->rank < cols) return Result(MatrixError::underdetermined(s->rank));
    std::vector<typename D::Element> x;
    x.reserve(cols);
    for (const Integer& num : s->numerators) {
        std::optional<typename D::Element> q = quotient_of_integers(d, num, s->det);
        if (!q) return Result(MatrixError::not_in_domain());
        x.push_back(std::move(*q));
    }
    return Result(std::move(x));
}

// Fraction-free (Bareiss) determinant of the n x n table a, n >= 2: every
// entry after step k is a minor of the input, so each division is exact.
template <class D>
typename D::Element bareiss(const D& d, std::vector<typename D::Element> a, std::size_t n) {
    using Element = typename D::Element;
    auto e = [&](std::size_t i, std::size_t j) -> Element& { return a[i * n + j]; };
    Element prev = d.one();
    bool negate = false;
    for (std::size_t k = 0; k + 1 < n; ++k) {
        if (d.is_zero(e(k, k))) {
            std::size_t r = k + 1;
            while (r < n && d.is_zero(e(r, k))) ++r;
            if (r == n) return d.zero();
            for (std::size_t j = 0; j < n; ++j) std::swap(e(k, j), e(r, j));
            negate = !negate;
        }
        const Element& p = e(k, k);
        ops::ExactDivisor<D> by_prev(d, prev);
        for (std::size_t i = k + 1; i < n; ++i) {
            zelk_core::interrupt::poll();
            const Element& s = e(i, k);
            for (std::size_t j = k + 1; j < n; ++j) {
                ops::cross(d, e(i, j), p, e(k, j), s);
                by_prev.apply(d, e(i, j));
            }
        }
        prev = p;
    }
    Element det = std::move(e(n - 1, n - 1));
    if (negate) det = d.neg(det);
    return det;
}

// The fraction-free solve on the augmented matrix [A | B] (cols unknowns,
// one or more right-hand sides): echelon form, the consistency test of the
// first right-hand side, clearing above the pivots, the rank test. So the
// failure is the one the first right-hand side alone would give. On success
// row i < cols is zero in A but for (i, i).
template <class D>
std::optional<MatrixError> reduce_augmented(Matrix<D>& aug, std::size_t cols) {
    using Element = typename D::Element;
    const D& d = aug.domain();
    const std::size_t rows = aug.rows(), w = aug.cols();
    const std::size_t rank = aug.row_echelon(cols);
    for (std::size_t r = rank; r < rows; ++r) {
        if (!d.is_zero(aug.at(r, cols))) return MatrixError::inconsistent();
    }
    // Clear above the pivots, bottom row first.
    for (std::size_t i = rows; i-- > 0;) {
        Element* row = &aug.at(i, 0);
        std::size_t c = 0;
        while (c < cols && d.is_zero(row[c])) ++c;
        if (c == cols) continue;
        ops::divide_by_content(d, row, c, w);
        const Element& p = row[c];
        for (std::size_t m = 0; m < i; ++m) {
            Element* upper = &aug.at(m, 0);
            if (d.is_zero(upper[c])) continue;
            zelk_core::interrupt::poll();
            Element g = d.gcd(p, upper[c]);
            Element a = ops::exact_div(d, upper[c], g);
            Element b = ops::exact_div(d, p, g);
            if (!d.is_one(b)) {
                for (std::size_t j = 0; j < w; ++j) {
                    if (!d.is_zero(upper[j])) ops::scale(d, upper[j], b);
                }
            }
            upper[c] = d.zero();
            for (std::size_t j = c + 1; j < w; ++j) ops::sub_mul(d, upper[j], a, row[j]);
        }
    }
    if (rank < cols) return MatrixError::underdetermined(rank);
    return std::nullopt;
}

}  // namespace

std::string MatrixError::message() const {
    switch (kind_) {
        case Kind::ShapeMismatch: return "matrix shape mismatch";
        case Kind::RhsNotColumn: return "right-hand side must be a column vector";
        case Kind::Inconsistent: return "inconsistent linear system";
        case Kind::Underdetermined: return "underdetermined system (rank " + std::to_string(rank_) + ")";
        case Kind::NotInDomain: return "solution does not lie in the expected domain";
    }
    zelk_core::panic("unknown matrix error kind");
}

template <EuclideanDomain D>
Matrix<D>::Matrix(std::size_t rows, std::size_t cols, std::vector<Element> data, D domain)
    : data_(std::move(data)), rows_(rows), cols_(cols), domain_(std::move(domain)) {
    // rows * cols may wrap; compare without multiplying.
    bool fits = rows == 0 || cols == 0 ? data_.empty()
                                       : (data_.size() % rows == 0 && data_.size() / rows == cols);
    if (!fits) {
        zelk_core::panic("data length " + std::to_string(data_.size()) + " != " + std::to_string(rows) +
                         " * " + std::to_string(cols));
    }
}

template <EuclideanDomain D>
Matrix<D> Matrix<D>::from_rows(const std::vector<std::vector<Element>>& rows, D domain) {
    std::size_t cols = rows.empty() ? 0 : rows.front().size();
    for (const auto& row : rows) {
        if (row.size() != cols) {
            throw zelk_core::UserError("inconsistent row lengths: expected " + std::to_string(cols) +
                                       ", got " + std::to_string(row.size()));
        }
    }
    std::vector<Element> data;
    data.reserve(rows.size() * cols);
    for (const auto& row : rows) data.insert(data.end(), row.begin(), row.end());
    return Matrix(rows.size(), cols, std::move(data), std::move(domain));
}

template <EuclideanDomain D>
Matrix<D> Matrix<D>::zeros(std::size_t rows, std::size_t cols, D domain) {
    std::vector<Element> data(rows * cols, domain.zero());
    return Matrix(rows, cols, std::move(data), std::move(domain));
}

template <EuclideanDomain D>
Matrix<D> Matrix<D>::identity(std::size_t n, D domain) {
    Matrix m = zeros(n, n, std::move(domain));
    for (std::size_t i = 0; i < n; ++i) m.at(i, i) = m.domain_.one();
    return m;
}

template <EuclideanDomain D>
void Matrix<D>::swap_rows(std::size_t r1, std::size_t r2, std::size_t from_col) {
    for (std::size_t j = from_col; j < cols_; ++j) std::swap(at(r1, j), at(r2, j));
}

template <EuclideanDomain D>
std::size_t Matrix<D>::row_echelon(std::size_t limit) {
    const D& d = domain_;
    const std::size_t n = std::min(cols_, limit);
    std::size_t rank = 0;
    for (std::size_t col = 0; col < n; ++col) {
        if (rank >= rows_) break;
        std::size_t pivot_row = rank;
        while (pivot_row < rows_ && d.is_zero(at(pivot_row, col))) ++pivot_row;
        if (pivot_row == rows_) continue;
        if (pivot_row != rank) swap_rows(pivot_row, rank, col);

        Element* pivot = &at(rank, 0);
        ops::divide_by_content(d, pivot, col, cols_);
        const Element& p = pivot[col];
        for (std::size_t i = rank + 1; i < rows_; ++i) {
            Element* row = &at(i, 0);
            if (d.is_zero(row[col])) continue;
            zelk_core::interrupt::poll();
            Element g = d.gcd(p, row[col]);
            Element a = ops::exact_div(d, row[col], g);
            Element b = ops::exact_div(d, p, g);
            row[col] = d.zero();
            for (std::size_t j = col + 1; j < cols_; ++j) ops::cross(d, row[j], b, pivot[j], a);
        }
        ++rank;
    }
    return rank;
}

template <EuclideanDomain D>
MatrixResult<std::vector<typename D::Element>> Matrix<D>::solve(std::span<const Element> rhs) const {
    const D& d = domain_;
    if (rhs.size() != rows_) return MatrixError::shape_mismatch();
    if constexpr (WordResidues<D>) {
        if (auto f = word_field(d)) return solve_words(*f, rhs);
    }

    const std::size_t w = cols_ + 1;
    std::vector<Element> table;
    table.reserve(rows_ * w);
    for (std::size_t r = 0; r < rows_; ++r) {
        table.insert(table.end(), data_.begin() + r * cols_, data_.begin() + (r + 1) * cols_);
        table.push_back(rhs[r]);
    }
    if constexpr (IntegerRows<D>) {
        if (rows_ == cols_ && rows_ >= kModularMinSize) {
            std::vector<Element> x;
            switch (solve_modular(d, rows_, 1, table, x)) {
                case Route::Solved: return x;
                case Route::NotInDomain: return MatrixError::not_in_domain();
                case Route::Declined: break;
            }
        }
        // Singular or not square: the rank profile proves the failure or
        // finds x at the cost of a full-rank solve.
        if (std::min(rows_, cols_) >= kModularMinSize) {
            if (auto result = solve_profiled(d, rows_, cols_, table)) return std::move(*result);
        }
    }

    std::vector<Element> x;
    x.reserve(cols_);
    if constexpr (IntegerRows<D>) {
        // Rows scaled to integers have the same solutions, and the integer
        // elimination forms no fraction until the last division.
        Matrix<IntegerDomain> aug(rows_, w, integer_table(table, w), {});
        if (auto error = reduce_augmented(aug, cols_)) return *error;
        for (std::size_t i = 0; i < cols_; ++i) {
            std::optional<Element> xi = quotient_of_integers(d, aug.at(i, cols_), aug.at(i, i));
            if (!xi) return MatrixError::not_in_domain();
            x.push_back(std::move(*xi));
        }
    } else {
        Matrix aug(rows_, w, std::move(table), d);
        if (auto error = reduce_augmented(aug, cols_)) return *error;
        for (std::size_t i = 0; i < cols_; ++i) {
            std::optional<Element> xi = d.div(aug.at(i, cols_), aug.at(i, i));
            if (!xi) return MatrixError::not_in_domain();
            x.push_back(std::move(*xi));
        }
    }
    return x;
}

template <EuclideanDomain D>
Matrix<D> Matrix<D>::transpose() const {
    std::vector<Element> data;
    data.reserve(data_.size());
    for (std::size_t j = 0; j < cols_; ++j) {
        for (std::size_t i = 0; i < rows_; ++i) data.push_back(at(i, j));
    }
    return Matrix(cols_, rows_, std::move(data), domain_);
}

namespace {

template <class M>
void require_same_shape(const M& a, const M& b) {
    if (a.rows() != b.rows() || a.cols() != b.cols()) {
        throw zelk_core::UserError("shape mismatch: " + std::to_string(a.rows()) + "x" +
                                   std::to_string(a.cols()) + " vs " + std::to_string(b.rows()) + "x" +
                                   std::to_string(b.cols()));
    }
}

}  // namespace

template <EuclideanDomain D>
Matrix<D> Matrix<D>::add(const Matrix& other) const {
    require_same_shape(*this, other);
    zelk_domain::domain::require_same_domain(domain_, other.domain_);
    std::vector<Element> data;
    data.reserve(data_.size());
    for (std::size_t k = 0; k < data_.size(); ++k) data.push_back(domain_.add(data_[k], other.data_[k]));
    return Matrix(rows_, cols_, std::move(data), domain_);
}

template <EuclideanDomain D>
Matrix<D> Matrix<D>::sub(const Matrix& other) const {
    require_same_shape(*this, other);
    zelk_domain::domain::require_same_domain(domain_, other.domain_);
    std::vector<Element> data;
    data.reserve(data_.size());
    for (std::size_t k = 0; k < data_.size(); ++k) data.push_back(domain_.sub(data_[k], other.data_[k]));
    return Matrix(rows_, cols_, std::move(data), domain_);
}

template <EuclideanDomain D>
MatrixResult<Matrix<D>> Matrix<D>::mul(const Matrix& other) const {
    if (cols_ != other.rows_) return MatrixError::shape_mismatch();
    zelk_domain::domain::require_same_domain(domain_, other.domain_);
    const D& d = domain_;
    const std::size_t m = rows_, k = cols_, n = other.cols_;
    // Products have one answer, so larger ones go through machine words.
    if (k >= kModularMinSize && m * n >= kModularMinSize * kModularMinSize) {
        if constexpr (WordResidues<D>) {
            if (auto f = word_field(d)) {
                const std::vector<std::uint64_t> a = residues(std::span<const Element>(data_));
                const std::vector<std::uint64_t> b = residues(std::span<const Element>(other.data_));
                std::vector<std::uint64_t> c(m * n);
                modular::mul(*f, m, k, n, a.data(), b.data(), c.data());
                std::vector<Element> out(m * n);
                for (std::size_t t = 0; t < m * n; ++t) out[t].value = Integer(c[t]);
                return Matrix(m, n, std::move(out), d);
            }
        }
        if constexpr (IntegerEntries<D>) {
            return Matrix(m, n, modular::mul(m, k, n, data_, other.data_), d);
        } else if constexpr (IntegerRows<D>) {
            // Over Q the rows of A and the columns of B, each over its own
            // denominator, multiply as integers.
            std::vector<Integer> row_scale, col_scale;
            std::vector<Integer> a = integer_table(data_, k, nullptr, &row_scale);
            const Matrix bt = other.transpose();
            std::vector<Integer> bt_int = integer_table(bt.data_, k, nullptr, &col_scale);
            std::vector<Integer> b(k * n);
            for (std::size_t j = 0; j < n; ++j) {
                for (std::size_t t = 0; t < k; ++t) b[t * n + j] = std::move(bt_int[j * k + t]);
            }
            std::vector<Integer> c = modular::mul(m, k, n, a, b);
            std::vector<Element> out;
            out.reserve(m * n);
            zelk_domain::rational::ScaleScratch scratch;
            for (std::size_t i = 0; i < m; ++i) {
                zelk_core::interrupt::poll();
                for (std::size_t j = 0; j < n; ++j) {
                    out.push_back(zelk_domain::rational::over_scales(std::move(c[i * n + j]), row_scale[i],
                                                                     col_scale[j], scratch));
                }
            }
            return Matrix(m, n, std::move(out), d);
        }
    }
    std::vector<Element> data;
    data.reserve(rows_ * other.cols_);
    for (std::size_t i = 0; i < rows_; ++i) {
        zelk_core::interrupt::poll();
        for (std::size_t j = 0; j < other.cols_; ++j) {
            Element s = d.zero();
            for (std::size_t t = 0; t < k; ++t) ops::add_mul(d, s, at(i, t), other.at(t, j));
            data.push_back(std::move(s));
        }
    }
    return Matrix(rows_, other.cols_, std::move(data), d);
}

template <EuclideanDomain D>
MatrixResult<typename D::Element> Matrix<D>::trace() const {
    if (!is_square()) return MatrixError::shape_mismatch();
    Element s = domain_.zero();
    for (std::size_t i = 0; i < rows_; ++i) s = domain_.add(s, at(i, i));
    return s;
}

template <EuclideanDomain D>
std::size_t Matrix<D>::rank() const {
    if constexpr (IntegerRows<D>) {
        // Scaling rows by nonzero integers keeps the rank and avoids fractions.
        std::vector<Integer> table = integer_table(data_, cols_);
        if (std::min(rows_, cols_) >= kModularMinSize) {
            // The profile proves the rank by kernel vectors on the side with fewer.
            std::optional<modular::Profiled> p;
            if (rows_ >= cols_) {
                p = modular::solve_by_profile(rows_, cols_, false, table);
            } else {
                std::vector<Integer> t(table.size());
                for (std::size_t i = 0; i < rows_; ++i) {
                    for (std::size_t j = 0; j < cols_; ++j) t[j * rows_ + i] = table[i * cols_ + j];
                }
                p = modular::solve_by_profile(cols_, rows_, false, t);
            }
            if (p) return p->rank;
            return modular::rank(rows_, cols_, table);
        }
        return Matrix<IntegerDomain>(rows_, cols_, std::move(table), {}).row_echelon(cols_);
    } else {
        if constexpr (WordResidues<D>) {
            if (auto f = word_field(domain_)) {
                std::vector<std::uint64_t> m = residues(std::span<const Element>(data_));
                return modular::gauss_jordan(*f, rows_, cols_, cols_, m.data(), false);
            }
        }
        Matrix copy = *this;
        return copy.row_echelon(cols_);
    }
}

template <EuclideanDomain D>
MatrixResult<typename D::Element> Matrix<D>::determinant() const {
    if (!is_square()) return MatrixError::shape_mismatch();
    const D& d = domain_;
    const std::size_t n = rows_;
    if (n == 0) return d.one();
    if (n == 1) return at(0, 0);

    if constexpr (WordResidues<D>) {
        if (auto f = word_field(d)) {
            std::vector<std::uint64_t> m = residues(std::span<const Element>(data_));
            std::uint64_t det = 0;
            modular::gauss_jordan(*f, n, n, n, m.data(), false, &det);
            return d.cast_u64(det);
        }
    }

    if constexpr (IntegerRows<D>) {
        // Rows scaled to integers multiply the determinant by the scales; then
        // either the modular route or, when the matrix looks singular, the
        // integer elimination, with no fraction formed on the way.
        if (n >= kModularMinSize) {
            Integer scale;
            std::vector<Integer> table = integer_table(data_, n, &scale);
            Integer det;
            // Singular modulo the first prime: most likely singular, and a
            // kernel vector proves it for the price of the lifting.
            std::optional<Integer> fast = modular::determinant(n, table, modular::kPadicMemoryBudget, 1);
            if (!fast && modular::proved_singular(n, table)) fast = Integer(0);
            if (!fast) fast = modular::determinant(n, table);
            if (fast) {
                det = std::move(*fast);
            } else {
                std::optional<modular::Cramer> c = modular::cramer(n, 0, table);
                det = c ? std::move(c->det) : bareiss(IntegerDomain{}, std::move(table), n);
            }
            std::optional<Element> value = quotient_of_integers(d, det, scale);
            ZELK_ASSERT(value.has_value(), "determinant of integer rows is exact");
            return std::move(*value);
        }
    }
    return bareiss(d, data_, n);
}

template <EuclideanDomain D>
MatrixResult<Matrix<D>> Matrix<D>::inverse() const {
    if (!is_square()) return MatrixError::shape_mismatch();
    const std::size_t n = rows_;
    if (n == 0) return zeros(0, 0, domain_);
    if (auto fast = inverse_fast()) return std::move(*fast);
    const D& d = domain_;
    if constexpr (IntegerRows<D>) {
        // Singular: the failure is the one solving for the first unit vector reports.
        if (n >= kModularMinSize) {
            std::vector<Element> table;
            table.reserve(n * (n + 1));
            for (std::size_t i = 0; i < n; ++i) {
                table.insert(table.end(), data_.begin() + i * n, data_.begin() + (i + 1) * n);
                table.push_back(i == 0 ? d.one() : d.zero());
            }
            std::optional<MatrixResult<std::vector<Element>>> first = solve_profiled(d, n, n, table);
            if (first && !first->ok()) return first->error();
        }
    }
    // One elimination of [A | I] serves every column; its failure is the one
    // that solving for the first unit vector alone reports.
    const std::size_t w = 2 * n;
    std::vector<Element> table;
    table.reserve(n * w);
    for (std::size_t i = 0; i < n; ++i) {
        table.insert(table.end(), data_.begin() + i * n, data_.begin() + (i + 1) * n);
        for (std::size_t j = 0; j < n; ++j) table.push_back(i == j ? d.one() : d.zero());
    }
    std::vector<Element> x;
    x.reserve(n * n);
    if constexpr (IntegerRows<D>) {
        Matrix<IntegerDomain> aug(n, w, integer_table(table, w), {});
        if (auto error = reduce_augmented(aug, n)) return *error;
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < n; ++j) {
                std::optional<Element> xij = quotient_of_integers(d, aug.at(i, n + j), aug.at(i, i));
                if (!xij) return MatrixError::not_in_domain();
                x.push_back(std::move(*xij));
            }
        }
    } else {
        Matrix aug(n, w, std::move(table), d);
        if (auto error = reduce_augmented(aug, n)) return *error;
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < n; ++j) {
                std::optional<Element> xij = d.div(aug.at(i, n + j), aug.at(i, i));
                if (!xij) return MatrixError::not_in_domain();
                x.push_back(std::move(*xij));
            }
        }
    }
    return Matrix(n, n, std::move(x), d);
}

template <EuclideanDomain D>
MatrixResult<std::vector<typename D::Element>> Matrix<D>::solve_words(const modular::WordField& f,
                                                                     std::span<const Element> rhs) const {
    if constexpr (WordResidues<D>) {
        const std::size_t w = cols_ + 1;
        std::vector<std::uint64_t> m(rows_ * w);
        for (std::size_t r = 0; r < rows_; ++r) {
            for (std::size_t j = 0; j < cols_; ++j) m[r * w + j] = residue(at(r, j));
            m[r * w + cols_] = residue(rhs[r]);
        }
        const std::size_t rank = modular::gauss_jordan(f, rows_, cols_, w, m.data(), false);
        for (std::size_t r = rank; r < rows_; ++r) {
            if (m[r * w + cols_] != 0) return MatrixError::inconsistent();
        }
        if (rank < cols_) return MatrixError::underdetermined(rank);
        modular::back_substitute(f, cols_, w, m.data());
        std::vector<Element> x;
        x.reserve(cols_);
        for (std::size_t i = 0; i < cols_; ++i) x.push_back(reduced_element<Element>(m[i * w + cols_]));
        return x;
    } else {
        zelk_core::panic("word route of a prime field only");
    }
}

template <EuclideanDomain D>
std::optional<MatrixResult<Matrix<D>>> Matrix<D>::inverse_fast() const {
    const std::size_t n = rows_, w = 2 * n;
    if constexpr (WordResidues<D>) {
        auto f = word_field(domain_);
        if (!f || n == 0) return std::nullopt;
        std::vector<std::uint64_t> m(n * w, 0);
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < n; ++j) m[i * w + j] = residue(at(i, j));
            m[i * w + n + i] = 1;
        }
        // A singular matrix takes the column-by-column route, which names the failure.
        if (modular::gauss_jordan(*f, n, n, w, m.data(), false) < n) return std::nullopt;
        modular::back_substitute(*f, n, w, m.data());
        Matrix r = zeros(n, n, domain_);
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < n; ++j) r.at(i, j) = reduced_element<Element>(m[i * w + n + j]);
        }
        return MatrixResult<Matrix>(std::move(r));
    } else {
        if (n < kModularMinSize) return std::nullopt;
        std::vector<Element> table;
        table.reserve(n * w);
        for (std::size_t i = 0; i < n; ++i) {
            table.insert(table.end(), data_.begin() + i * n, data_.begin() + (i + 1) * n);
            for (std::size_t j = 0; j < n; ++j) table.push_back(i == j ? domain_.one() : domain_.zero());
        }
        std::vector<Element> x;
        switch (solve_modular(domain_, n, n, table, x)) {
            case Route::Solved: return MatrixResult<Matrix>(Matrix(n, n, std::move(x), domain_));
            case Route::NotInDomain: return MatrixResult<Matrix>(MatrixError::not_in_domain());
            case Route::Declined: return std::nullopt;
        }
        return std::nullopt;
    }
}

template class Matrix<IntegerDomain>;
template class Matrix<RationalDomain>;
template class Matrix<FiniteField>;

}  // namespace zelk_poly::matrix
