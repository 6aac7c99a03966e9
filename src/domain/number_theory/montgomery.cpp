#include "domain/number_theory/montgomery.hpp"

#include <flint/fmpz.h>

#include <numeric>

#include "core/error.hpp"

namespace zelk_domain::number_theory::detail {

Mont64::E Mont64::from(const Integer& x) const {
    Integer r = x.mod_floor(Integer(n_));
    return from_u64(*r.to_u64());
}

Integer Mont64::gcd_n(E a) const { return Integer(std::gcd(a, n_)); }

template <int K>
typename MontN<K>::E MontN<K>::words(const Integer& x) {
    E r{};
    auto w = x.magnitude_words();
    ZELK_ASSERT(w.size() <= static_cast<std::size_t>(K), "residue wider than its context");
    for (std::size_t j = 0; j < w.size(); ++j) r[j] = w[j];
    return r;
}

template <int K>
MontN<K>::MontN(const Integer& n) : n_int_(n) {
    ZELK_ASSERT(n.is_odd() && n.sign() > 0 && n.bits() <= 64u * K, "bad Montgomery modulus");
    n_ = words(n);
    ninv_ = 0 - inverse_word(n_[0]);
    Integer r = Integer(1);
    r <<= 64 * K;
    r1_ = words(r.mod_floor(n));
    Integer rr = r * r;
    r2_ = words(rr.mod_floor(n));
}

template <int K>
typename MontN<K>::E MontN<K>::from(const Integer& x) const {
    return mul(words(x.mod_floor(n_int_)), r2_);
}

template <int K>
Integer MontN<K>::value(const E& a) const {
    E one_plain{};
    one_plain[0] = 1;
    E v = mul(a, one_plain);
    return Integer::from_words(std::vector<u64>(v.begin(), v.end()), false);
}

template <int K>
Integer MontN<K>::gcd_n(const E& a) const {
    return Integer::gcd(Integer::from_words(std::vector<u64>(a.begin(), a.end()), false), n_int_);
}

template class MontN<2>;
template class MontN<3>;
template class MontN<4>;

BigMod::E BigMod::from(const Integer& x) const { return x.mod_floor(n_); }

BigMod::E BigMod::mul(const E& a, const E& b) const {
    Integer r;
    fmpz_mul(r.raw(), a.raw(), b.raw());
    fmpz_mod(r.raw(), r.raw(), n_.raw());
    return r;
}

BigMod::E BigMod::add(const E& a, const E& b) const {
    Integer r = a + b;
    if (r >= n_) r -= n_;
    return r;
}

BigMod::E BigMod::half(const E& a) const {
    Integer r = a;
    if (r.is_odd()) r += n_;
    r >>= 1;
    return r;
}

BigMod::E BigMod::sub(const E& a, const E& b) const {
    Integer r = a - b;
    if (r.is_negative()) r += n_;
    return r;
}

}  // namespace zelk_domain::number_theory::detail
