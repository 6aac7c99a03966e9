// Sturm sequences and their sign counts, in floating point and exactly at
// dyadic points.
#include "poly/core/roots/sturm.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "core/interrupt.hpp"
#include "domain/clear_denominators.hpp"

namespace zelk_poly::roots {

namespace {

// Sign changes of a list of signs, zeros skipped.
template <class Signs>
std::size_t changes(const Signs& signs) {
    std::size_t count = 0;
    int previous = 0;
    for (int s : signs) {
        if (s == 0) continue;
        if (previous != 0 && s != previous) ++count;
        previous = s;
    }
    return count;
}

std::string trim(const std::string& s) {
    const std::size_t b = s.find_first_not_of(" \t\n\r\f\v");
    if (b == std::string::npos) return "";
    const std::size_t e = s.find_last_not_of(" \t\n\r\f\v");
    return s.substr(b, e - b + 1);
}

std::optional<double> parse_double(const std::string& text) {
    std::string t = trim(text);
    if (t.empty()) return std::nullopt;
    char* end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size()) return std::nullopt;
    return v;
}

}  // namespace

namespace detail {

std::vector<Integer> cleared_numerators(const std::vector<Rational>& coeffs) {
    return zelk_domain::rational::clear_denominators(coeffs).numerators;
}

}  // namespace detail

// 10^10 * (hi - lo) < 2^k: the interval is narrower than 1e-10.
bool narrower_than_1e10(const Integer& lo, const Integer& hi, std::uint32_t k) {
    Integer w = hi - lo;
    w *= Integer(10000000000LL);
    return w.bits() <= k;
}

ExactSturm::ExactSturm(const std::vector<QPoly>& sequence) {
    elements_.reserve(sequence.size());
    for (const QPoly& p : sequence) {
        std::vector<Integer> v = detail::cleared_numerators(p.coeffs);
        Integer content;
        for (const Integer& c : v) content = Integer::gcd(content, c);
        // Dividing by the positive content keeps every sign and shortens the numbers.
        if (!content.is_zero() && !content.is_one()) {
            for (Integer& c : v) c = Integer::divexact(c, content);
        }
        elements_.push_back(std::move(v));
    }
}

std::uint64_t ExactSturm::root_bound_exponent() const {
    // Fujiwara: |z| <= 2 max_i |a_(n-i) / a_n|^(1/i), and with |a| < 2^bits(a),
    // |a_n| >= 2^(bits(a_n) - 1) each term is below 2^ceil((bits(a_(n-i)) - bits(a_n) + 1) / i).
    const std::vector<Integer>& c = elements_.at(0);
    const std::size_t n = c.size() - 1;
    const std::int64_t lead = static_cast<std::int64_t>(c[n].bits());
    std::int64_t e = 0;
    for (std::size_t i = 1; i <= n; ++i) {
        if (c[n - i].is_zero()) continue;
        const std::int64_t num = static_cast<std::int64_t>(c[n - i].bits()) - lead + 1;
        const std::int64_t ii = static_cast<std::int64_t>(i);
        const std::int64_t up = num >= 0 ? (num + ii - 1) / ii : -((-num) / ii);
        e = std::max(e, up);
    }
    return static_cast<std::uint64_t>(e + 1);
}

Integer homogeneous_value(const std::vector<Integer>& c, const Integer& x, std::uint64_t k) {
    Integer v;
    if (c.empty()) return v;
    // 2^(k d) p(x / 2^k) = sum c_j x^j 2^(k (d - j)), by Horner.
    const std::size_t d = c.size() - 1;
    v = c[d];
    Integer scratch;  // reused: no allocation per term
    for (std::size_t j = d; j-- > 0;) v.mul_add_2exp(x, c[j], k * (d - j), scratch);
    return v;
}

int ExactSturm::sign_at(std::size_t i, const Integer& x, std::uint32_t k) const {
    return homogeneous_value(elements_[i], x, k).sign();
}

std::size_t ExactSturm::count_at(const Integer& x, std::uint32_t k) const {
    std::vector<int> signs(elements_.size());
    for (std::size_t i = 0; i < elements_.size(); ++i) signs[i] = sign_at(i, x, k);
    return changes(signs);
}

double coeff_value(const Rational& r) {
    const std::string text = trim(r.to_string());
    if (std::optional<double> v = parse_double(text)) return *v;
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) return 0.0;
    std::optional<double> n = parse_double(text.substr(0, slash));
    std::optional<double> d = parse_double(text.substr(slash + 1));
    if (!n || !d || *d == 0.0) return 0.0;
    return *n / *d;
}

std::size_t count_sign_changes(const std::vector<QPoly>& sequence, double x) {
    std::vector<int> signs;
    signs.reserve(sequence.size());
    for (const QPoly& p : sequence) {
        double sum = 0.0;
        for (std::size_t i = p.coeffs.size(); i-- > 0;) sum = sum * x + coeff_value(p.coeffs[i]);
        signs.push_back(sum > 0.0 ? 1 : (sum == 0.0 ? 0 : -1));  // NaN counts as negative
    }
    return changes(signs);
}

std::size_t count_sign_changes_at_infinity(const std::vector<QPoly>& sequence, bool minus) {
    std::vector<int> signs;
    signs.reserve(sequence.size());
    for (const QPoly& p : sequence) {
        int s = p.is_zero() ? 0 : p.coeffs.back().sign();
        if (minus && p.degree() % 2 == 1) s = -s;
        signs.push_back(s);
    }
    return changes(signs);
}

double dyadic_to_double(const Integer& x, std::uint32_t k) {
    if (x.is_zero()) return 0.0;
    std::int64_t e = 0;
    double m = x.to_double_2exp(e);
    return std::ldexp(m, static_cast<int>(std::max<std::int64_t>(
                             std::min<std::int64_t>(e - static_cast<std::int64_t>(k), 1 << 20), -(1 << 20))));
}

}  // namespace zelk_poly::roots

namespace zelk_poly::dense {

template <zelk_domain::domain::EuclideanDomain D>
std::vector<DenseUnivariatePolynomial<D>> DenseUnivariatePolynomial<D>::sturm_sequence() const
    requires std::is_same_v<D, RationalDomain>
{
    std::vector<DenseUnivariatePolynomial> seq;
    if (is_zero()) return seq;
    seq.push_back(*this);
    DenseUnivariatePolynomial d = derivative();
    if (d.is_zero()) return seq;
    seq.push_back(std::move(d));
    for (;;) {
        zelk_core::interrupt::poll();
        const DenseUnivariatePolynomial& b = seq.back();
        const DenseUnivariatePolynomial& a = seq[seq.size() - 2];
        // Any positive multiple of the negated remainder keeps the sign
        // pattern. Scaling by |lc(b)|^(delta+1) at every step compounds into
        // doubly exponential coefficient growth (degree 20 would take
        // minutes), so each new element is scaled to leading coefficient +-1.
        auto qr = a.div_rem(b);
        if (!qr || qr->second.is_zero()) break;
        DenseUnivariatePolynomial r = std::move(qr->second);
        seq.push_back(r.mul_scalar(domain.neg(*domain.inv(r.coeffs.back().abs()))));
    }
    return seq;
}

template std::vector<DenseUnivariatePolynomial<RationalDomain>>
DenseUnivariatePolynomial<RationalDomain>::sturm_sequence() const;

}  // namespace zelk_poly::dense
