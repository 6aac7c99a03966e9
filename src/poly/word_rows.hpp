#pragma once
// Row updates dst -= c * src over a word field, the inner loop of division
// and of the Euclidean and subresultant sequences over GF(p): below 2^31 by
// 32-bit Shoup quotients four lanes at a time where the machine has AVX2,
// else the field's own row update.
#include <cstdint>
#include <span>

#include "domain/modular/word_field.hpp"

namespace zelk_poly::word_rows {

using zelk_domain::modular::WordField;

void submul(const WordField& f, std::span<std::uint64_t> dst, std::uint64_t c, std::span<const std::uint64_t> src);

// Domains whose division loops take submul.
template <class D>
concept HasWordRows = requires(const D& d, std::span<typename D::Element> x, std::span<const typename D::Element> y) {
    submul(d, x, d.one(), y);
};

}  // namespace zelk_poly::word_rows
