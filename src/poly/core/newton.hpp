#pragma once
// Newton interpolation over a field, one point at a time, of a vector of
// values (the coefficients of an image): adding a point costs one pass over
// the divided differences, and tells whether the earlier points already
// predicted it.
#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace zelk_poly::newton {

template <class Field>
class NewtonInterpolator {
public:
    using Element = typename Field::Element;

    explicit NewtonInterpolator(const Field& field) : field_(field) {}

    void clear() {
        points_.clear();
        coeffs_.clear();
    }
    std::size_t size() const { return points_.size(); }
    // The number of entries: the longest vector added since the last clear.
    std::size_t width() const { return coeffs_.empty() ? 0 : coeffs_.back().size(); }

    // Adds the values v at y, a point not added before; entries beyond the
    // earlier vectors were zero at the earlier points. Whether v already lay
    // on the interpolant of the earlier points (false for the first one).
    bool add(const Element& y, std::span<const Element> v) {
        const std::size_t len = std::max(width(), v.size());
        std::vector<Element> at(len, field_.zero());
        // the interpolant at y by Horner's rule in the Newton basis; older
        // vectors are never longer than newer ones
        for (std::size_t k = coeffs_.size(); k-- > 0;) {
            const Element dy = field_.sub(y, points_[k]);
            const std::vector<Element>& c = coeffs_[k];
            for (std::size_t i = 0; i < c.size(); ++i) at[i] = field_.add(field_.mul(at[i], dy), c[i]);
            for (std::size_t i = c.size(); i < coeffs_.back().size(); ++i) at[i] = field_.mul(at[i], dy);
        }
        std::vector<Element> c(len, field_.zero());
        std::optional<Element> inv;  // of prod (y - y_k), wanted only when the values differ
        bool same = true;
        for (std::size_t i = 0; i < len; ++i) {
            const Element diff = field_.sub(i < v.size() ? v[i] : field_.zero(), at[i]);
            if (field_.is_zero(diff)) continue;
            same = false;
            if (!inv) {
                Element denom = field_.one();
                for (const Element& p : points_) denom = field_.mul(denom, field_.sub(y, p));
                inv = field_.inv(denom);
            }
            c[i] = field_.mul(diff, *inv);
        }
        const bool first = points_.empty();
        points_.push_back(y);
        coeffs_.push_back(std::move(c));
        return same && !first;
    }

    // Entry i of the interpolant in the monomial basis, ascending: size()
    // coefficients (high ones may be zero).
    std::vector<Element> monomial(std::size_t i) const {
        std::vector<Element> a;
        a.reserve(coeffs_.size());
        for (std::size_t k = coeffs_.size(); k-- > 0;) {
            // a := a * (t - y_k) + c_k
            const Element shift = field_.neg(points_[k]);
            a.push_back(field_.zero());
            for (std::size_t j = a.size() - 1; j > 0; --j) a[j] = field_.add(a[j - 1], field_.mul(a[j], shift));
            const std::vector<Element>& c = coeffs_[k];
            a[0] = field_.mul(a[0], shift);
            if (i < c.size()) a[0] = field_.add(a[0], c[i]);
        }
        return a;
    }

private:
    Field field_;
    std::vector<Element> points_;
    std::vector<std::vector<Element>> coeffs_;  // divided differences, one vector per point
};

// The same for sparse images: a value per key (a monomial in the other
// variables), a key new at some point having been zero at the earlier ones.
template <class Field, class Key, class Less>
class SparseNewton {
public:
    using Element = typename Field::Element;

    explicit SparseNewton(const Field& field) : field_(field), newton_(field) {}

    void clear() {
        newton_.clear();
        slots_.clear();
        pending_.clear();
    }
    std::size_t size() const { return newton_.size(); }

    // The value of key at the next point (zero unless set).
    void set(const Key& key, const Element& value) {
        const std::size_t slot = slots_.try_emplace(key, slots_.size()).first->second;
        if (slot >= pending_.size()) pending_.resize(slot + 1, field_.zero());
        pending_[slot] = value;
    }

    // Adds the point y with the values set since the last add: whether they
    // lay on the interpolant of the earlier points (false for the first).
    bool add(const Element& y) {
        const bool same = newton_.add(y, pending_);
        pending_.assign(slots_.size(), field_.zero());
        return same;
    }

    // f(key, coefficients of its interpolant, ascending) for every key, in
    // the order of Less.
    template <class F>
    void for_each(F&& f) const {
        for (const auto& [key, slot] : slots_) f(key, newton_.monomial(slot));
    }

private:
    Field field_;
    NewtonInterpolator<Field> newton_;
    std::map<Key, std::size_t, Less> slots_;
    std::vector<Element> pending_;
};

}  // namespace zelk_poly::newton
