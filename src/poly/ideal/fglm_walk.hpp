#pragma once

// The walk of FGLM over a zero-dimensional quotient, shared by the exact
// and the modular conversions, which differ only in what a value is.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "poly/sparse/sparse.hpp"

namespace zelk_poly::ideal {

// Monomials from 1 upward in Lex order, skipping multiples of the leads found.
// Each takes its value from first() (for 1) or from times(value, i), the value
// of a standard monomial m / x_i times x_i. is_lead(m, value) answers whether
// the value depends on those of the standard monomials so far (m is then a
// lead); otherwise m is the next standard monomial.
template <class Value, class First, class Times, class IsLead>
void fglm_walk(std::size_t n, First&& first, Times&& times, IsLead&& is_lead) {
    using zelk_poly::sparse::ExponentVector;
    std::vector<Value> values;
    std::vector<ExponentVector> leads;
    boost::unordered_flat_map<ExponentVector, std::size_t, zelk_poly::sparse::ExponentHash> place;
    std::set<ExponentVector, zelk_poly::sparse::Lex> next{ExponentVector(n, 0)};
    while (!next.empty()) {
        zelk_core::interrupt::poll();
        const ExponentVector m = *next.begin();
        next.erase(next.begin());
        if (std::any_of(leads.begin(), leads.end(),
                        [&m](const ExponentVector& l) { return zelk_poly::sparse::monomial_divides(l, m); })) {
            continue;
        }
        std::optional<Value> value;
        if (std::all_of(m.begin(), m.end(), [](std::uint64_t k) { return k == 0; })) value = first();
        for (std::size_t i = 0; i < n && !value; ++i) {
            if (m[i] == 0) continue;
            ExponentVector below = m;
            --below[i];
            auto at = place.find(below);
            if (at == place.end()) continue;
            value = times(values[at->second], i);
        }
        ZELK_ASSERT(value.has_value(), "fglm_walk: a monomial with no standard divisor");
        if (is_lead(m, *value)) {
            leads.push_back(m);
            continue;
        }
        place.emplace(m, values.size());
        values.push_back(std::move(*value));
        for (std::size_t i = 0; i < n; ++i) {
            ExponentVector up = m;
            ++up[i];
            next.insert(std::move(up));
        }
    }
}

}  // namespace zelk_poly::ideal
