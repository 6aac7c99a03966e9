#pragma once
// Dense row-major matrices over one coefficient domain (integers, rationals,
// prime fields): fraction-free echelon form, linear solving, Bareiss
// determinant, inverse and the plain arithmetic. Every step stays inside the
// domain, so over the integers no fraction is ever formed.
//
// Solving, inverse, rank and determinant have one answer whatever the route,
// so some inputs take faster routes with the same answers: prime fields below
// 2^62 compute on machine words, square systems over Z and Q of eight or more
// unknowns by Cramer's rule modulo many primes, singular and non-square ones
// (and ranks, and singular determinants) by the rank profile modulo a word
// prime with an exact proof, and rational systems, ranks and large
// determinants on the row-scaled integer matrix. row_echelon itself always
// follows the fraction-free steps exactly.
//
// User mistakes come back as MatrixError values with fixed messages; the two
// that are not MatrixError (ragged rows, mismatched shapes of a sum) throw
// zelk_core::UserError. Broken invariants throw zelk_core::Panic.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "domain/domain.hpp"
#include "domain/finite_field.hpp"
#include "poly/core/matrix_modular.hpp"

namespace zelk_poly::matrix {

using zelk_domain::domain::EuclideanDomain;
using zelk_domain::domain::IntegerDomain;
using zelk_domain::domain::RationalDomain;
using zelk_domain::finite_field::FiniteField;

// Why a matrix operation produced no result. The message is the whole text
// shown to the user.
class MatrixError {
public:
    enum class Kind : std::uint8_t {
        ShapeMismatch,    // "matrix shape mismatch"
        RhsNotColumn,     // "right-hand side must be a column vector"
        Inconsistent,     // "inconsistent linear system"
        Underdetermined,  // "underdetermined system (rank {})"
        NotInDomain,      // "solution does not lie in the expected domain"
    };

    static MatrixError shape_mismatch() { return MatrixError(Kind::ShapeMismatch, 0); }
    static MatrixError rhs_not_column() { return MatrixError(Kind::RhsNotColumn, 0); }
    static MatrixError inconsistent() { return MatrixError(Kind::Inconsistent, 0); }
    static MatrixError underdetermined(std::size_t rank) { return MatrixError(Kind::Underdetermined, rank); }
    static MatrixError not_in_domain() { return MatrixError(Kind::NotInDomain, 0); }

    Kind kind() const { return kind_; }
    // The rank of an underdetermined system; 0 for the other kinds.
    std::size_t rank() const { return rank_; }
    std::string message() const;

    friend bool operator==(const MatrixError&, const MatrixError&) = default;

private:
    MatrixError(Kind kind, std::size_t rank) : kind_(kind), rank_(rank) {}
    Kind kind_;
    std::size_t rank_;
};

// A value or the MatrixError that prevented it.
template <class T>
class MatrixResult {
public:
    MatrixResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}       // NOLINT
    MatrixResult(MatrixError error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    const T& value() const& { return std::get<0>(checked()); }
    T& value() & { return std::get<0>(checked()); }
    T&& value() && { return std::get<0>(std::move(checked())); }
    const MatrixError& error() const {
        ZELK_ASSERT(!ok(), "matrix result holds a value, not an error");
        return std::get<1>(v_);
    }

private:
    std::variant<T, MatrixError>& checked() {
        ZELK_ASSERT(ok(), "matrix result holds an error, not a value");
        return v_;
    }
    const std::variant<T, MatrixError>& checked() const {
        ZELK_ASSERT(ok(), "matrix result holds an error, not a value");
        return v_;
    }
    std::variant<T, MatrixError> v_;
};

template <EuclideanDomain D>
class Matrix {
public:
    using Element = typename D::Element;

    // Takes ownership of `data` (row-major). A length other than rows * cols
    // is a broken invariant: panics "data length {} != {} * {}".
    Matrix(std::size_t rows, std::size_t cols, std::vector<Element> data, D domain);

    // rows = number of lists, cols = length of the first (0 for none). A row of
    // another length throws UserError "inconsistent row lengths: expected {}, got {}".
    static Matrix from_rows(const std::vector<std::vector<Element>>& rows, D domain);
    // The rows x cols matrix of zeros.
    static Matrix zeros(std::size_t rows, std::size_t cols, D domain);
    // One on the diagonal, zero elsewhere.
    static Matrix identity(std::size_t n, D domain);

    std::size_t rows() const { return rows_; }
    std::size_t cols() const { return cols_; }
    const D& domain() const { return domain_; }
    std::span<const Element> data() const { return data_; }
    const Element& at(std::size_t i, std::size_t j) const { return data_[i * cols_ + j]; }
    Element& at(std::size_t i, std::size_t j) { return data_[i * cols_ + j]; }
    bool is_square() const { return rows_ == cols_; }

    // Exchanges entries (r1, j) and (r2, j) for j >= from_col.
    void swap_rows(std::size_t r1, std::size_t r2, std::size_t from_col);

    // In place, fraction-free: pivots in strictly increasing columns among the
    // first min(cols, limit), zeros below them, each pivot row divided by its
    // content. Nothing above a pivot is cleared. Returns the rank.
    std::size_t row_echelon(std::size_t limit);

    // x with A x = rhs (A unchanged). Failures, in order of precedence:
    // ShapeMismatch (rhs length), Inconsistent, Underdetermined(rank),
    // NotInDomain (a component outside the domain, over the integers).
    MatrixResult<std::vector<Element>> solve(std::span<const Element> rhs) const;

    Matrix transpose() const;
    // Entry-wise; a shape difference throws UserError "shape mismatch: {}x{} vs {}x{}",
    // different domains throw the domain layer's UserError.
    Matrix add(const Matrix& other) const;
    Matrix sub(const Matrix& other) const;
    // this * other; ShapeMismatch when cols != other.rows.
    MatrixResult<Matrix> mul(const Matrix& other) const;
    // Sum of the diagonal; ShapeMismatch when not square.
    MatrixResult<Element> trace() const;
    std::size_t rank() const;
    // Bareiss elimination; ShapeMismatch when not square; one for 0 x 0.
    MatrixResult<Element> determinant() const;
    // One elimination of [A | I]; ShapeMismatch when not square, else the
    // error solve reports for the first unit vector (over the integers
    // NotInDomain when the inverse is not integral).
    MatrixResult<Matrix> inverse() const;

    friend bool operator==(const Matrix& a, const Matrix& b) {
        return a.data_ == b.data_ && a.rows_ == b.rows_ && a.cols_ == b.cols_ && a.domain_ == b.domain_;
    }

private:
    // The machine-word routes (prime fields below 2^62; modular Cramer over Z and Q).
    MatrixResult<std::vector<Element>> solve_words(const modular::WordField& f, std::span<const Element> rhs) const;
    std::optional<MatrixResult<Matrix>> inverse_fast() const;

    std::vector<Element> data_;
    std::size_t rows_;
    std::size_t cols_;
    D domain_;
};

extern template class Matrix<IntegerDomain>;
extern template class Matrix<RationalDomain>;
extern template class Matrix<FiniteField>;

}  // namespace zelk_poly::matrix
