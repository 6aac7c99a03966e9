#pragma once
// Hyper-dual numbers: truncated multivariate jets over the exact rationals.
// A DualShape fixes the monomials that carry components (with its product
// table, computed once) and is shared by every number built on it; with a
// first-order shape a HyperDual is a value and its exact first partials.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "domain/rational.hpp"

namespace zelk_domain::dual {

using zelk_domain::rational::Rational;

// Exponents of x_0, x_1, ... of one monomial.
using MultiIndex = std::vector<std::uint64_t>;

class DualShape;
// Shapes are immutable and shared: cloning a handle never copies the shape,
// and shape identity (not content) is what callers compare.
using ShapeHandle = std::shared_ptr<const DualShape>;

class DualShape {
public:
    // multi_indices[i] + multi_indices[j] == multi_indices[k], for 1 <= i <= j.
    struct Product {
        std::size_t i, j, k;
        friend bool operator==(const Product&, const Product&) = default;
    };

    // [0, e_0, ..., e_(n_vars-1)]: component i + 1 belongs to variable i.
    // n_vars >= 1 is the caller's to check.
    static ShapeHandle first_order(std::size_t n_vars);

    // Pads to the longest length, moves the first all-zero multi-index to the
    // front and requires every multi-index's ancestors to be present; nothing
    // when there is no zero multi-index or a list is not ancestor-closed.
    static std::optional<ShapeHandle> from_multi_indices(std::vector<MultiIndex> list);

    const std::vector<MultiIndex>& multi_indices() const { return multi_indices_; }
    const std::vector<Product>& product_table() const { return product_table_; }

    std::size_t n_vars() const { return multi_indices_.empty() ? 0 : multi_indices_[0].size(); }
    std::size_t n_components() const { return multi_indices_.size(); }

    // Position of the first multi-index equal to `target` (same length and entries).
    std::optional<std::size_t> index_of(const MultiIndex& target) const;
    // Position of e_i, the first-order monomial of variable i, if present.
    std::optional<std::size_t> index_of_variable(std::size_t i) const;

private:
    DualShape(std::vector<MultiIndex> multi_indices, std::vector<Product> product_table)
        : multi_indices_(std::move(multi_indices)), product_table_(std::move(product_table)) {}

    std::vector<MultiIndex> multi_indices_;
    std::vector<Product> product_table_;
};

class HyperDual {
public:
    // All components 0 except the value; panics on a shape without components.
    static HyperDual constant(const ShapeHandle& shape, Rational value);
    // constant(value) with the component of e_i set to 1 (when i < n_vars and
    // e_i is in the shape); the caller rejects i >= n_vars.
    static HyperDual variable(const ShapeHandle& shape, std::size_t i, Rational value);

    const Rational& value() const;
    // d/dx_i, or nothing when the shape has no component for e_i.
    std::optional<Rational> deriv(std::size_t i) const;

    const std::vector<Rational>& components() const { return components_; }
    const ShapeHandle& shape() const { return shape_; }

    // Binary operations take two numbers of one shape (callers check identity)
    // and give a number of the left operand's shape.
    friend HyperDual operator+(const HyperDual& a, const HyperDual& b);
    friend HyperDual operator-(const HyperDual& a, const HyperDual& b);
    friend HyperDual operator-(const HyperDual& a);
    // Truncated product: monomials outside the shape are never formed.
    friend HyperDual operator*(const HyperDual& a, const HyperDual& b);
    // Panics "division by zero-valued HyperDual" when b's value is zero.
    friend HyperDual operator/(const HyperDual& a, const HyperDual& b);

    // 1/b as a terminating geometric series in b's non-value part.
    HyperDual reciprocal() const;

private:
    HyperDual(std::vector<Rational> components, ShapeHandle shape)
        : components_(std::move(components)), shape_(std::move(shape)) {}

    std::vector<Rational> components_;
    ShapeHandle shape_;
};

}  // namespace zelk_domain::dual
