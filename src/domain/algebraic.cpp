#include "domain/algebraic.hpp"

namespace zelk_domain::algebraic {

template <class F>
std::string AlgebraicExtension<F>::name() const {
    std::string out = base_.name() + "[α]/(";
    for (std::size_t i = 0; i < min_poly_.size(); ++i) {
        if (i) out += ", ";
        if constexpr (std::is_same_v<F, RationalDomain>) out += min_poly_[i].to_string();
        else out += min_poly_[i].value.to_string();
    }
    return out + ")";
}

template <class F>
std::string AlgebraicExtension<F>::to_string(const Element& a) const
    requires std::is_same_v<F, RationalDomain>
{
    if (a.coeffs.empty()) return "0";
    std::string out;
    for (std::size_t k = a.coeffs.size(); k-- > 0;) {
        if (k + 1 != a.coeffs.size()) out += " + ";
        const std::string c = a.coeffs[k].to_string();
        if (k >= 2) out += "(" + c + ")·α^" + std::to_string(k);
        else if (k == 1) out += "(" + c + ")·α";
        else out += c;
    }
    return out;
}

template class AlgebraicExtension<RationalDomain>;
template class AlgebraicExtension<FiniteField>;

}  // namespace zelk_domain::algebraic
