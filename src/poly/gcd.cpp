#include "poly/gcd.hpp"

namespace zelk_poly::dense {

template DenseUnivariatePolynomial<IntegerDomain> DenseUnivariatePolynomial<IntegerDomain>::primitive_part() const;
template DenseUnivariatePolynomial<RationalDomain> DenseUnivariatePolynomial<RationalDomain>::primitive_part() const;
template DenseUnivariatePolynomial<FiniteField> DenseUnivariatePolynomial<FiniteField>::primitive_part() const;
template DenseUnivariatePolynomial<AlgebraicExtension<RationalDomain>>
DenseUnivariatePolynomial<AlgebraicExtension<RationalDomain>>::primitive_part() const;
template DenseUnivariatePolynomial<AlgebraicExtension<FiniteField>>
DenseUnivariatePolynomial<AlgebraicExtension<FiniteField>>::primitive_part() const;

template DenseUnivariatePolynomial<IntegerDomain> DenseUnivariatePolynomial<IntegerDomain>::gcd(
    const DenseUnivariatePolynomial<IntegerDomain>&) const;
template DenseUnivariatePolynomial<RationalDomain> DenseUnivariatePolynomial<RationalDomain>::gcd(
    const DenseUnivariatePolynomial<RationalDomain>&) const;
template DenseUnivariatePolynomial<FiniteField> DenseUnivariatePolynomial<FiniteField>::gcd(
    const DenseUnivariatePolynomial<FiniteField>&) const;
template DenseUnivariatePolynomial<AlgebraicExtension<RationalDomain>>
DenseUnivariatePolynomial<AlgebraicExtension<RationalDomain>>::gcd(
    const DenseUnivariatePolynomial<AlgebraicExtension<RationalDomain>>&) const;
template DenseUnivariatePolynomial<AlgebraicExtension<FiniteField>>
DenseUnivariatePolynomial<AlgebraicExtension<FiniteField>>::gcd(
    const DenseUnivariatePolynomial<AlgebraicExtension<FiniteField>>&) const;

}  // namespace zelk_poly::dense
