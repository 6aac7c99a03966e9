/*
 * Builds the monomial layouts that hyper-dual numbers are stored on, and does exact arithmetic on
 * those numbers. A shape is checked once, when it is built: the zero multi-index moves to position
 * 0, each listed monomial must have all of its divisors listed, and each pair of nonzero monomials
 * whose sum is also listed becomes a product-table entry. A number holds one Rational per listed
 * monomial, and component 0 is its value. Addition works component by component, multiplication
 * reads the product table of the left operand's shape, and division multiplies by a reciprocal
 * that is built as a series of such products.
 */
#include "domain/dual.hpp"

#include <algorithm>
#include <map>

#include "core/error.hpp"

namespace zelk_domain::dual {

namespace {

bool all_zero(const MultiIndex& m) {
    return std::all_of(m.begin(), m.end(), [](std::uint64_t e) { return e == 0; });
}

// Every x with 0 <= x <= s entry by entry, other than s, must be listed.
bool ancestors_present(const MultiIndex& s, const std::map<MultiIndex, std::size_t>& first) {
    // This walks every x between zero and s, entry by entry. For s = (1, 2) the order is (0,0),
    // (1,0), (0,1), (1,1), (0,2), (1,2), so the cost is the product of (s[v] + 1). An all-zero or
    // empty s is its only point and passes at once.
    MultiIndex x(s.size(), 0);
    while (true) {
        if (x != s && !first.contains(x)) return false;
        // Odometer step, entry 0 counting fastest.
        std::size_t pos = 0;
        while (pos < x.size() && x[pos] == s[pos]) x[pos++] = 0;
        if (pos == x.size()) return true;
        ++x[pos];
    }
}

void expect_same_size(const HyperDual& a, const HyperDual& b) {
    ZELK_ASSERT(a.components().size() == b.components().size(),
                "HyperDual operands have different component counts");
}

}  // namespace

ShapeHandle DualShape::first_order(std::size_t n_vars) {
    // Built directly: the list is ancestor-closed and no sum of two of its
    // monomials is in it, so the table is empty. The general constructor's
    // pairwise search would cost time cubic in n_vars.
    std::vector<MultiIndex> list(n_vars + 1, MultiIndex(n_vars, 0));
    for (std::size_t i = 0; i < n_vars; ++i) list[i + 1][i] = 1;
    return ShapeHandle(new DualShape(std::move(list), {}));
}

std::optional<ShapeHandle> DualShape::from_multi_indices(std::vector<MultiIndex> list) {
    std::size_t n = 0;
    for (const MultiIndex& m : list) n = std::max(n, m.size());
    for (MultiIndex& m : list) m.resize(n, 0);

    auto zero = std::find_if(list.begin(), list.end(), all_zero);
    if (zero == list.end()) return std::nullopt;
    // The swap sends the old front entry to where the zero was, so no other position moves.
    // Positions matter because component m belongs to list[m].
    if (zero != list.begin()) std::iter_swap(zero, list.begin());

    std::map<MultiIndex, std::size_t> first;  // multi-index -> first position
    // emplace keeps the first position of a repeated multi-index, so a later duplicate is never a
    // product's target k.
    for (std::size_t p = 0; p < list.size(); ++p) first.emplace(list[p], p);
    for (const MultiIndex& s : list)
        if (!ancestors_present(s, first)) return std::nullopt;

    // Pairs start at 1 because operator* handles products with the zero monomial directly, and j
    // >= i lists each unordered pair once. For [(0,0), (1,0), (0,1), (1,1)], only (1,0) + (0,1) =
    // (1,1) is listed, which gives the single entry {1, 2, 3}. Sums such as (2,0) are dropped, and
    // this is the truncation.
    std::vector<Product> table;
    MultiIndex sum(n);
    for (std::size_t i = 1; i < list.size(); ++i) {
        for (std::size_t j = i; j < list.size(); ++j) {
            for (std::size_t v = 0; v < n; ++v) sum[v] = list[i][v] + list[j][v];
            auto found = first.find(sum);
            if (found != first.end()) table.push_back({i, j, found->second});
        }
    }
    return ShapeHandle(new DualShape(std::move(list), std::move(table)));
}

std::optional<std::size_t> DualShape::index_of(const MultiIndex& target) const {
    for (std::size_t p = 0; p < multi_indices_.size(); ++p)
        if (multi_indices_[p] == target) return p;
    return std::nullopt;
}

std::optional<std::size_t> DualShape::index_of_variable(std::size_t i) const {
    std::size_t n = n_vars();
    if (multi_indices_.empty() || i >= n) return std::nullopt;
    MultiIndex e(n, 0);
    e[i] = 1;
    return index_of(e);
}

HyperDual HyperDual::constant(const ShapeHandle& shape, Rational value) {
    ZELK_ASSERT(shape->n_components() > 0, "component index 0 out of range for an empty shape");
    std::vector<Rational> components(shape->n_components());
    components[0] = std::move(value);
    return HyperDual(std::move(components), shape);
}

HyperDual HyperDual::variable(const ShapeHandle& shape, std::size_t i, Rational value) {
    HyperDual x = constant(shape, std::move(value));
    // When e_i is not a listed monomial, the result stays the plain constant, with no derivative
    // slot seeded.
    if (auto p = shape->index_of_variable(i)) x.components_[*p] = Rational(1);
    return x;
}

const Rational& HyperDual::value() const {
    ZELK_ASSERT(!components_.empty(), "component index 0 out of range for an empty shape");
    return components_[0];
}

std::optional<Rational> HyperDual::deriv(std::size_t i) const {
    if (auto p = shape_->index_of_variable(i)) return components_[*p];
    return std::nullopt;
}

HyperDual operator+(const HyperDual& a, const HyperDual& b) {
    expect_same_size(a, b);
    std::vector<Rational> c(a.components_.size());
    for (std::size_t m = 0; m < c.size(); ++m) c[m] = a.components_[m] + b.components_[m];
    return HyperDual(std::move(c), a.shape_);
}

HyperDual operator-(const HyperDual& a, const HyperDual& b) {
    expect_same_size(a, b);
    std::vector<Rational> c(a.components_.size());
    for (std::size_t m = 0; m < c.size(); ++m) c[m] = a.components_[m] - b.components_[m];
    return HyperDual(std::move(c), a.shape_);
}

HyperDual operator-(const HyperDual& a) {
    std::vector<Rational> c(a.components_.size());
    for (std::size_t m = 0; m < c.size(); ++m) c[m] = -a.components_[m];
    return HyperDual(std::move(c), a.shape_);
}

HyperDual operator*(const HyperDual& a, const HyperDual& b) {
    expect_same_size(a, b);
    const auto& x = a.components_;
    const auto& y = b.components_;
    std::size_t n = x.size();
    std::vector<Rational> c(n);
    if (n == 0) return HyperDual(std::move(c), a.shape_);
    // Products with the zero monomial are done here for every m, so the table needs no entries
    // with i = 0. m starts at 1 so that x[0] * y[0] enters c[0] only once.
    for (std::size_t m = 1; m < n; ++m) {
        c[m] = x[m] * y[0];
        c[m] += x[0] * y[m];
    }
    c[0] = x[0] * y[0];
    // An entry with i != j adds both orders. For the four-monomial shape, c[3] = x[3]y[0] +
    // x[0]y[3] + x[1]y[2] + x[2]y[1].
    for (const DualShape::Product& t : a.shape_->product_table()) {
        c[t.k] += x[t.i] * y[t.j];
        if (t.i != t.j) c[t.k] += x[t.j] * y[t.i];
    }
    return HyperDual(std::move(c), a.shape_);
}

HyperDual HyperDual::reciprocal() const {
    const Rational& b0 = value();
    ZELK_ASSERT(!b0.is_zero(), "division by zero-valued HyperDual");
    Rational inv = b0.inv();
    std::size_t n = components_.size();
    // Write b = b0 (1 - d) with d = -(b - b0) / b0, so 1/b = (1/b0)(1 + d + d^2 + ...). For b = 2
    // + 3e on a one-variable first-order shape, d = -3/2 e and sum becomes 1 - 3/2 e. Then d * d
    // is zero, since the table is empty and both values are 0, and scaling by 1/2 gives 1/2 - 3/4
    // e.
    HyperDual sum = constant(shape_, Rational(1));
    if (n > 1) {
        std::vector<Rational> dc(n);
        for (std::size_t m = 1; m < n; ++m) dc[m] = -(components_[m] / b0);
        HyperDual d(std::move(dc), shape_);
        HyperDual power = d;
        // d has a zero value, so each power starts at a higher total degree and
        // the series ends within the shape's largest degree (< n rounds). Only a
        // shape listing the zero multi-index twice could go on forever.
        for (std::size_t round = 0;; ++round) {
            bool done = std::all_of(power.components_.begin() + 1, power.components_.end(),
                                    [](const Rational& r) { return r.is_zero(); });
            if (done) break;
            ZELK_ASSERT(round <= n, "hyper-dual reciprocal series terminates");
            for (std::size_t m = 1; m < n; ++m)
                if (!power.components_[m].is_zero()) sum.components_[m] += power.components_[m];
            power = power * d;
        }
    }
    // The series gives b0 / b, so one final scaling by 1/b0 turns it into 1/b.
    for (Rational& r : sum.components_) r *= inv;
    return sum;
}

HyperDual operator/(const HyperDual& a, const HyperDual& b) {
    expect_same_size(a, b);
    return a * b.reciprocal();
}

}  // namespace zelk_domain::dual
