#pragma once

// Linear dependences among vectors added one at a time, shared by the
// exact and the modular quotient walks, which differ only in the field.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "domain/modular/word_field.hpp"
#include "domain/rational.hpp"

namespace zelk_poly::ideal {

// Field operations on rows of rationals; zeros are skipped, as most entries
// of a normal form's row are zero.
struct RationalRows {
    using Element = zelk_domain::rational::Rational;

    static bool is_zero(const Element& x) { return x.is_zero(); }
    static Element inv(const Element& x) { return x.inv(); }
    // dst[j] -= m src[j] over src's length (dst is at least as long).
    static void submul(std::span<Element> dst, const Element& m, std::span<const Element> src) {
        for (std::size_t j = 0; j < src.size(); ++j) {
            if (!src[j].is_zero()) dst[j] -= m * src[j];
        }
    }
    static void scale(std::span<Element> v, const Element& c) {
        for (Element& x : v) {
            if (!x.is_zero()) x *= c;
        }
    }
};

// The same on rows of residues modulo a word prime.
struct WordRows {
    using Element = std::uint64_t;
    const zelk_domain::modular::WordField& wf;

    static bool is_zero(Element x) { return x == 0; }
    Element inv(Element x) const { return *wf.inv(x); }
    void submul(std::span<Element> dst, Element m, std::span<const Element> src) const { wf.row_submul(dst, m, src); }
    void scale(std::span<Element> v, Element c) const {
        for (Element& x : v) x = wf.mul(x, c);
    }
};

// Rows kept in insertion order, each scaled to one at its pivot and zero
// at the pivots of the rows before it, so one pass over them clears every
// pivot of a new vector. Each row carries its combination of the inputs.
template <class Field>
class DependenceRows {
public:
    using Element = typename Field::Element;

    explicit DependenceRows(Field field) : field_(std::move(field)) {}

    // v, with its combination `combo` of the inputs (rows may be shorter
    // than both: later vectors grow), reduced by the rows so far. Nothing
    // when it is independent (it becomes the next row); otherwise the
    // combination that reduces to zero.
    std::optional<std::vector<Element>> add(std::vector<Element> v, std::vector<Element> combo) {
        for (const Row& row : rows_) {
            if (row.pivot >= v.size() || Field::is_zero(v[row.pivot])) continue;
            const Element m = v[row.pivot];
            field_.submul(v, m, row.values);
            field_.submul(combo, m, row.combo);
        }
        std::size_t pivot = 0;
        while (pivot < v.size() && Field::is_zero(v[pivot])) ++pivot;
        if (pivot == v.size()) return combo;
        const Element inv = field_.inv(v[pivot]);
        field_.scale(v, inv);
        field_.scale(combo, inv);
        rows_.push_back(Row{pivot, std::move(v), std::move(combo)});
        return std::nullopt;
    }

    std::size_t size() const { return rows_.size(); }

private:
    struct Row {
        std::size_t pivot;
        std::vector<Element> values;
        std::vector<Element> combo;
    };
    Field field_;
    std::vector<Row> rows_;
};

}  // namespace zelk_poly::ideal
