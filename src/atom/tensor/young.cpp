/*
 * Expands a Young projector over the argument slots of one function call. term_count bounds the
 * expansion before anything is built. apply_projector then numbers the slots row by row. It builds
 * the row group and the column group as products of each box's signed permutations
 * (box_permutations through build_map, composed in group_of). Finally it sums the call with its
 * arguments moved by each column-and-row pair of maps, and negates the terms whose column map is
 * odd.
 */
#include "atom/tensor/young.hpp"

#include <algorithm>

#include "core/error.hpp"

namespace zelk_atom::tensor::young {

namespace {

// Factorial, or nothing above the limit.
std::optional<std::uint64_t> bounded_product_factorial(std::uint64_t acc, std::uint64_t k) {
    for (std::uint64_t i = 2; i <= k; ++i) {
        // Testing acc > kMaxTerms / i before multiplying keeps acc * i within kMaxTerms, so it
        // cannot overflow: with acc 50000 and i 3, 50000 > 33333 gives nothing. With k 0 or 1, acc
        // comes back unchanged.
        if (acc > kMaxTerms / i) return std::nullopt;
        acc *= i;
    }
    return acc;
}

// Column c takes entry c of each row long enough for it, top to bottom: rows {0,1,2},{3} give
// columns {0,3},{1},{2}.
std::vector<std::vector<std::uint32_t>> columns_of(const std::vector<std::vector<std::uint32_t>>& rows) {
    std::size_t longest = 0;
    for (const auto& r : rows) longest = std::max(longest, r.size());
    std::vector<std::vector<std::uint32_t>> cols(longest);
    for (std::size_t c = 0; c < longest; ++c)
        for (const auto& r : rows)
            if (r.size() > c) cols[c].push_back(r[c]);
    return cols;
}

std::vector<SignedMap> group_of(const std::vector<std::vector<std::uint32_t>>& boxes, std::size_t n) {
    SlotMap id(n);
    for (std::size_t i = 0; i < n; ++i) id[i] = static_cast<std::uint32_t>(i);
    // The group starts as the identity with sign 1. Each box multiplies it by that box's
    // permutations, composing m[l] = a[q[l]], so its size is the product of the box factorials.
    std::vector<SignedMap> group{{id, 1}};
    for (const auto& b : boxes) {
        const auto perms = box_permutations(b, n);
        std::vector<SignedMap> next;
        for (const auto& [a, sa] : group)
            for (const auto& [q, sq] : perms) {
                SlotMap m(n);
                for (std::size_t l = 0; l < n; ++l) m[l] = a[q[l]];
                next.emplace_back(std::move(m), sa * sq);
            }
        group = std::move(next);
    }
    return group;
}

}  // namespace

SlotMap build_map(const std::vector<std::uint32_t>& boxes, const std::vector<std::uint32_t>& arrangement,
                  std::size_t n) {
    SlotMap m(n);
    for (std::size_t i = 0; i < n; ++i) m[i] = static_cast<std::uint32_t>(i);
    // Slots outside the boxes keep their identity entries.
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        ZELK_ASSERT(boxes[i] < n && arrangement[i] < n, "young: slot out of range");
        m[boxes[i]] = arrangement[i];
    }
    return m;
}

std::vector<SignedMap> box_permutations(const std::vector<std::uint32_t>& boxes, std::size_t n) {
    const std::size_t k = boxes.size();
    std::vector<SignedMap> out;
    if (k == 0) return out;
    std::vector<std::uint32_t> a = boxes;
    std::vector<std::size_t> c(k, 0);
    int sign = 1;
    out.emplace_back(build_map(boxes, a, n), sign);
    // Heap's algorithm: each step swaps exactly two entries, so the sign flips each time. With k =
    // 2, {a,b} gives sign 1, then {b,a} gives sign -1, and the loop ends when j reaches 2.
    for (std::size_t j = 1; j < k;) {
        if (c[j] < j) {
            // An odd j swaps with position c[j] and an even j swaps with position 0.
            std::swap(a[j], a[j % 2 == 1 ? c[j] : 0]);
            sign = -sign;
            out.emplace_back(build_map(boxes, a, n), sign);
            ++c[j];
            j = 1;
        } else {
            c[j] = 0;
            ++j;
        }
    }
    return out;
}

std::optional<std::uint64_t> term_count(const std::vector<std::uint64_t>& tableau) {
    std::uint64_t count = 1;
    std::uint64_t longest = 0;
    for (std::uint64_t r : tableau) {
        // An empty row gives a projector of no terms.
        if (r == 0) return 0;
        longest = std::max(longest, r);
        auto c = bounded_product_factorial(count, r);
        if (!c) return std::nullopt;
        count = *c;
    }
    // Column c is as tall as the number of rows longer than c. Tableau {2,1} gives 2!·1! from its
    // rows and 2!·1! from its columns of heights 2 and 1, so 4 terms.
    for (std::uint64_t c = 0; c < longest; ++c) {
        std::uint64_t height = 0;
        for (std::uint64_t r : tableau) height += r > c ? 1 : 0;
        auto next = bounded_product_factorial(count, height);
        if (!next) return std::nullopt;
        count = *next;
    }
    return count;
}

Atom apply_projector(AtomArena& arena, Atom call, const std::vector<std::uint64_t>& tableau) {
    // The bound is checked before any group is built, so an oversized tableau costs no work.
    if (!term_count(tableau)) throw zelk_core::UserError("young_project: the projector would have more than 100000 terms");
    const auto args = call.args();
    const std::size_t n = args.size();
    std::vector<std::vector<std::uint32_t>> rows;
    // Slots are numbered consecutively row by row: tableau {2,1} gives rows {0,1},{2}.
    std::uint32_t start = 0;
    for (std::uint64_t r : tableau) {
        std::vector<std::uint32_t> row;
        for (std::uint64_t i = 0; i < r; ++i) row.push_back(start++);
        rows.push_back(std::move(row));
    }
    ZELK_ASSERT(start == n, "young: tableau does not fit the call");
    const auto row_group = group_of(rows, n);
    const auto col_group = group_of(columns_of(rows), n);
    std::vector<Atom> terms;
    std::vector<Atom> moved(n);
    for (const auto& [c, sc] : col_group)
        for (const auto& [r, row_sign] : row_group) {
            (void)row_sign;  // row signs are not used
            // Argument k goes to the slot reached by applying the row map and then the column map.
            for (std::size_t k = 0; k < n; ++k) moved[c[r[k]]] = args[k];
            Atom t = arena.fun(call.name(), moved);
            terms.push_back(sc == 1 ? t : arena.mul({arena.num(-1), t}));
        }
    // An empty row has a box with no permutations, which empties both group products, so the
    // projector is 0.
    if (terms.empty()) return arena.num(0);
    if (terms.size() == 1) return terms[0];
    return arena.add(terms);
}

}  // namespace zelk_atom::tensor::young
