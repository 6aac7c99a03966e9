#include "poly/factor/cyclotomic.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <optional>
#include <unordered_map>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "domain/modular/word_field.hpp"
#include "domain/number_theory/primes.hpp"
#include "poly/core/word_poly.hpp"

namespace zelk_poly::factor::cyclotomic {

namespace {

using zelk_domain::integer::Integer;
using zelk_domain::modular::WordField;
using zelk_poly::dense::IntegerDomain;
using zelk_poly::word_poly::Words;
namespace wp = zelk_poly::word_poly;

// The prime of the image that bounds the degree of the cyclotomic part.
constexpr std::uint64_t kImagePrime = 2305843009213693951ULL;  // 2^61 - 1
// The primes of the power sums, above every order searched: below 2^22 a
// product takes one transform prime (bench/factor/factor_integer.py --sweep,
// 3 cyclotomic factors).
constexpr std::uint64_t kSmallSumsPrime = 1048573;  // 2^20 - 3
constexpr std::uint64_t kSumsPrime = 2147483647;    // 2^31 - 1

Words image(const ZPoly& f, const WordField& F) {
    Words a;
    a.reserve(f.coeffs.size());
    for (const Integer& c : f.coeffs) a.push_back(F.from_integer(c));
    wp::trim(a);
    return a;
}

Words negate_odd(Words a, const WordField& F) {
    for (std::size_t i = 1; i < a.size(); i += 2) a[i] = F.neg(a[i]);
    return a;
}

// An upper bound on the degree of the cyclotomic part of f: for a root of
// unity z one of -z, z^2, -z^2 is a conjugate of z (Beukers and Smyth), so
// every cyclotomic factor divides gcd(f, f(-x) G(x) G(-x)) for G, whose
// roots are the squares of f's. Taken modulo a large prime, where the gcd can
// only grow. Most polynomials give 0 here.
std::size_t candidate_degree(const ZPoly& f) {
    const WordField F(kImagePrime);
    const Words a = image(f, F);
    const std::size_t n = f.coeffs.size() - 1;
    if (a.size() != f.coeffs.size()) return n;
    // G(y) = e(y)^2 - y o(y)^2 for f(x) = e(x^2) + x o(x^2)
    Words e, o;
    for (std::size_t i = 0; i < a.size(); ++i) (i % 2 ? o : e).push_back(a[i]);
    wp::trim(e);
    wp::trim(o);
    const Words e2 = wp::mul(e, e, F), o2 = wp::mul(o, o, F);
    Words g(std::max(e2.size(), o2.size() + 1), 0);
    for (std::size_t j = 0; j < e2.size(); ++j) g[j] = e2[j];
    for (std::size_t j = 0; j < o2.size(); ++j) g[j + 1] = F.sub(g[j + 1], o2[j]);
    wp::trim(g);
    const Words gm = negate_odd(g, F);
    const wp::Modulus M(a, F);
    Words r = M.reduce(negate_odd(a, F));
    for (const Words* h : std::vector<const Words*>{&g, &gm}) {
        if (r.empty()) return n;
        r = M.mul(r, M.reduce(*h));
    }
    if (r.empty()) return n;
    return static_cast<std::size_t>(wp::degree(wp::gcd(a, r, F)));
}

// A bound on d with phi(d) <= k: d / phi(d) is at most prod r / (r - 1)
// over the primes r of the largest primorial not above d.
std::uint64_t largest_order(std::uint64_t k) {
    const std::uint64_t reach = 8 * k + 8;
    double ratio = 1.0;
    std::uint64_t primorial = 1;
    for (std::uint64_t r = 2; primorial <= reach / r; ++r) {
        if (!zelk_domain::number_theory::primes::is_prime_u64(r)) continue;
        primorial *= r;
        ratio *= static_cast<double>(r) / static_cast<double>(r - 1);
    }
    return static_cast<std::uint64_t>(static_cast<double>(k) * ratio) + 2;
}

std::uint64_t pow_mod(std::uint64_t b, std::uint64_t e, std::uint64_t m) {
    unsigned __int128 r = 1 % m, x = b % m;
    for (; e; e >>= 1) {
        if (e & 1) r = r * x % m;
        x = x * x % m;
    }
    return static_cast<std::uint64_t>(r);
}

// Distinct prime factors of n by the smallest-prime-factor table.
std::vector<std::uint64_t> prime_factors(std::uint64_t n, const std::vector<std::uint32_t>& spf) {
    std::vector<std::uint64_t> out;
    while (n > 1) {
        const std::uint64_t r = spf[n];
        out.push_back(r);
        while (n % r == 0) n /= r;
    }
    return out;
}

// The multiplicative order of p modulo d (gcd(p, d) = 1), from the divisor
// lambda(d) of it that the prime powers of d give.
std::uint64_t order_mod(std::uint64_t p, std::uint64_t d, const std::vector<std::uint32_t>& spf) {
    if (d <= 2) return 1;
    std::uint64_t lambda = 1, n = d;
    while (n > 1) {
        const std::uint64_t r = spf[n];
        std::uint64_t power = 1;
        int a = 0;
        for (; n % r == 0; n /= r, ++a) power *= r;
        std::uint64_t l = power / r * (r - 1);
        if (r == 2 && a >= 3) l /= 2;
        lambda = std::lcm(lambda, l);
    }
    std::uint64_t e = lambda;
    for (std::uint64_t s : prime_factors(lambda, spf)) {
        while (e % s == 0 && pow_mod(p, e / s, d) == 1) e /= s;
    }
    return e;
}

// Whether f vanishes at a primitive d-th root of unity modulo a prime q = 1
// mod d: always when Phi_d | f, else only when q divides a nonzero number.
bool vanishes_at_root_of_unity(const ZPoly& f, std::uint64_t d, const std::vector<std::uint64_t>& primes_of_d) {
    std::uint64_t j = ((std::uint64_t{1} << 62) - 1) / d;
    while (!zelk_domain::number_theory::primes::is_prime_u64(1 + j * d)) --j;
    const std::uint64_t q = 1 + j * d;
    const WordField F(q);
    std::uint64_t w = 1;
    for (std::uint64_t a = 2; d > 1; ++a) {
        w = F.pow(a, (q - 1) / d);
        if (std::all_of(primes_of_d.begin(), primes_of_d.end(),
                        [&](std::uint64_t r) { return F.pow(w, d / r) != 1; })) {
            break;
        }
    }
    std::uint64_t acc = 0;
    for (std::size_t i = f.coeffs.size(); i-- > 0;) {
        acc = F.add(F.mul(acc, w), F.from_integer(f.coeffs[i]));
    }
    zelk_core::interrupt::poll(static_cast<std::uint32_t>(f.coeffs.size() / 64 + 1));
    return acc == 0;
}

// Smallest prime factors of 2 .. n (spf[i] for i >= 2).
std::vector<std::uint32_t> smallest_prime_factors(std::uint64_t n) {
    std::vector<std::uint32_t> spf(n + 1, 0);
    for (std::uint64_t i = 2; i <= n; ++i) {
        if (spf[i]) continue;
        for (std::uint64_t j = i; j <= n; j += i) {
            if (!spf[j]) spf[j] = static_cast<std::uint32_t>(i);
        }
    }
    return spf;
}

std::uint64_t totient(std::uint64_t d, const std::vector<std::uint32_t>& spf) {
    std::uint64_t phi = d;
    for (std::uint64_t r : prime_factors(d, spf)) phi = phi / r * (r - 1);
    return phi;
}

ZPoly product(std::vector<ZPoly> parts) {
    if (parts.empty()) return ZPoly::one(IntegerDomain{});
    while (parts.size() > 1) {
        std::vector<ZPoly> next;
        for (std::size_t i = 0; i + 1 < parts.size(); i += 2) next.push_back(parts[i] * parts[i + 1]);
        if (parts.size() % 2) next.push_back(std::move(parts.back()));
        parts = std::move(next);
    }
    return std::move(parts[0]);
}

}  // namespace

ZPoly cyclotomic_polynomial(std::uint64_t d) {
    ZELK_ASSERT(d >= 1, "cyclotomic index is positive");
    if (d == 1) return ZPoly::from_coeffs({Integer(-1), Integer(1)}, IntegerDomain{});
    // Phi_d(x) = Phi_m(x^(d/m)) for the radical m of d, and for m > 1 Phi_m
    // = prod over e | m of (1 - x^e)^mu(m/e), taken as a power series.
    std::vector<std::uint64_t> primes;
    std::uint64_t m = 1, n = d, phi_m = 1;
    for (std::uint64_t r = 2; r * r <= n; ++r) {
        if (n % r) continue;
        primes.push_back(r);
        while (n % r == 0) n /= r;
    }
    if (n > 1) primes.push_back(n);
    for (std::uint64_t r : primes) {
        m *= r;
        phi_m *= r - 1;
    }
    std::vector<Integer> c(phi_m + 1);
    c[0] = Integer(1);
    const std::size_t k = primes.size();
    for (std::uint64_t mask = 0; mask < (std::uint64_t{1} << k); ++mask) {
        std::uint64_t e = 1;
        int left_out = 0;
        for (std::size_t i = 0; i < k; ++i) {
            if (mask >> i & 1) {
                e *= primes[i];
            } else {
                ++left_out;
            }
        }
        if (e > phi_m) continue;
        if (left_out % 2 == 0) {
            for (std::size_t i = phi_m; i >= e; --i) c[i] -= c[i - e];
        } else {
            for (std::size_t i = e; i <= phi_m; ++i) c[i] += c[i - e];
        }
    }
    const std::uint64_t t = d / m;
    std::vector<Integer> out(phi_m * t + 1);
    for (std::size_t i = 0; i <= phi_m; ++i) out[i * t] = std::move(c[i]);
    return ZPoly::from_coeffs(std::move(out), IntegerDomain{});
}

std::size_t cyclotomic_degree_bound(const ZPoly& f) {
    ZELK_ASSERT(f.coeffs.size() >= 2, "degree bound of a non-constant polynomial");
    return candidate_degree(f);
}

std::optional<CyclotomicPart> cyclotomic_part(const ZPoly& f, std::uint64_t p,
                                              const std::vector<std::pair<WPoly, std::uint64_t>>& pieces) {
    if (f.coeffs.size() < 2) return std::nullopt;
    return cyclotomic_part(f, p, pieces, candidate_degree(f));
}

std::optional<CyclotomicPart> cyclotomic_part(const ZPoly& f, std::uint64_t p,
                                              const std::vector<std::pair<WPoly, std::uint64_t>>& pieces,
                                              std::size_t k) {
    if (f.coeffs.size() < 2) return std::nullopt;
    if (k == 0 || k > kMaxCyclotomicDegree) return std::nullopt;
    // the total degree of the factors of degree e modulo p
    std::unordered_map<std::uint64_t, std::uint64_t> degree_of_piece;
    for (const auto& [u, e] : pieces) degree_of_piece[e] = static_cast<std::uint64_t>(u.degree());
    const std::uint64_t dmax = largest_order(k);
    const std::vector<std::uint32_t> spf = smallest_prime_factors(dmax);
    CyclotomicPart out;
    for (std::uint64_t d = 1; d <= dmax; ++d) {
        zelk_core::interrupt::poll();
        // p | d leaves Phi_d with repeated factors modulo p, where f has none
        if (d % p == 0) continue;
        const std::vector<std::uint64_t> primes_of_d = prime_factors(d, spf);
        std::uint64_t phi = d;
        for (std::uint64_t r : primes_of_d) phi = phi / r * (r - 1);
        if (phi > k) continue;
        const std::uint64_t e = order_mod(p, d, spf);
        const auto piece = degree_of_piece.find(e);
        if (piece == degree_of_piece.end() || piece->second < phi) continue;
        if (!vanishes_at_root_of_unity(f, d, primes_of_d)) continue;
        out.orders.push_back(d);
        out.modular_degrees.push_back(e);
        out.factors.push_back(cyclotomic_polynomial(d));
    }
    if (out.orders.empty()) return std::nullopt;
    // Each Phi_d is irreducible and they are coprime, so one exact division
    // certifies them all.
    const ZPoly P = product(out.factors);
    if (P.degree() > f.degree()) return std::nullopt;
    auto qr = f.div_rem(P);
    if (!qr || !qr->second.is_zero()) return std::nullopt;
    out.rest = std::move(qr->first);
    return out;
}

bool may_be_cyclotomic_product(const ZPoly& f) {
    const std::size_t n = f.coeffs.size() - 1;
    if (n < 1 || !f.coeffs.back().is_one() || !f.coeffs[0].abs().is_one()) return false;
    // Phi_1 = x - 1 is the one antipalindromic factor: f_i = f_0 f_(n-i)
    const bool flip = !f.coeffs[0].is_one();
    for (std::size_t i = 0; i < n - i; ++i) {
        if (flip ? f.coeffs[i] != -f.coeffs[n - i] : f.coeffs[i] != f.coeffs[n - i]) return false;
    }
    // Newton's identities for the first power sums, each a sum of n roots of unity
    constexpr std::size_t kSums = 16;
    const std::size_t J = std::min(n, kSums);
    std::vector<__int128> a(J + 1), s(J + 1, 0);
    for (std::size_t i = 1; i <= J; ++i) {
        const std::optional<std::int64_t> c = f.coeffs[n - i].to_i64();
        if (!c || *c > (std::int64_t{1} << 62) || *c < -(std::int64_t{1} << 62)) return true;
        a[i] = *c;
    }
    const __int128 most = static_cast<__int128>(n);
    for (std::size_t j = 1; j <= J; ++j) {
        __int128 v = -static_cast<__int128>(j) * a[j];
        for (std::size_t i = 1; i < j; ++i) v -= a[i] * s[j - i];
        if (v > most || v < -most) return false;
        s[j] = v;
    }
    return true;
}

// For f = prod Phi_d over a set D the power sums s_j of the roots are sums
// of Ramanujan's c_d(j) = sum_(e | gcd(d, j)) mu(d / e) e, so with b_e =
// sum_m mu(m) [em in D] they are s_j = sum_(e | j) e b_e. Two Moebius
// inversions give j b_j = sum_(e | j) mu(j / e) s_e and [e in D] = sum_m
// b_(em), over e m <= dmax as no d beyond it has phi(d) <= deg f. Taken
// modulo a prime above dmax; a product of the d found equal to f proves them.
std::optional<CyclotomicProduct> cyclotomic_product(const ZPoly& f, std::size_t bound) {
    const std::size_t n = f.coeffs.size() - 1;
    if (n < 1 || n > kMaxCyclotomicDegree || bound != n || !f.coeffs.back().is_one()) return std::nullopt;
    const std::uint64_t dmax = largest_order(n);
    const std::uint64_t q = dmax < kSmallSumsPrime ? kSmallSumsPrime : kSumsPrime;
    const WordField F(q);
    const std::size_t len = static_cast<std::size_t>(dmax) + 1;
    ZELK_ASSERT(dmax < q, "power sums modulo a prime above the orders");
    // sum_j s_j t^j = -t rev'(t) / rev(t) for rev(t) = t^n f(1/t)
    Words rev(n + 1), slope(n + 1, 0);
    for (std::size_t i = 0; i <= n; ++i) rev[i] = F.from_integer(f.coeffs[n - i]);
    for (std::size_t i = 1; i <= n; ++i) slope[i] = F.neg(F.mul(F.cast_u64(i), rev[i]));
    wp::trim(slope);
    Words s = wp::series_quotient(slope, rev, len, F);
    s.resize(len, 0);
    zelk_core::interrupt::poll(static_cast<std::uint32_t>(len / 64 + 1));
    const std::vector<std::uint32_t> spf = smallest_prime_factors(dmax);
    std::vector<int> mu(len, 1);
    for (std::uint64_t i = 2; i < len; ++i) {
        const std::uint64_t r = spf[i], rest = i / r;
        mu[i] = rest % r == 0 ? 0 : -mu[rest];
    }
    Words b(len, 0);
    for (std::uint64_t e = 1; e < len; ++e) {
        if (s[e] == 0) continue;
        for (std::uint64_t m = 1, j = e; j < len; ++m, j += e) {
            if (mu[m] > 0) b[j] = F.add(b[j], s[e]);
            if (mu[m] < 0) b[j] = F.sub(b[j], s[e]);
        }
    }
    // 1 / j for all j at once: q = (q / j) j + q mod j
    Words inverse(len, 1);
    for (std::uint64_t j = 2; j < len; ++j) {
        inverse[j] = F.mul(F.neg(F.cast_u64(q / j)), inverse[q % j]);
    }
    for (std::uint64_t j = 1; j < len; ++j) b[j] = F.mul(b[j], inverse[j]);
    CyclotomicProduct out;
    std::uint64_t degree = 0;
    for (std::uint64_t e = 1; e < len; ++e) {
        std::uint64_t in = 0;
        for (std::uint64_t j = e; j < len; j += e) in = F.add(in, b[j]);
        if (in == 0) continue;
        if (in != 1) return std::nullopt;
        out.orders.push_back(e);
        degree += totient(e, spf);
        if (degree > n) return std::nullopt;
    }
    zelk_core::interrupt::poll(static_cast<std::uint32_t>(len / 64 + 1));
    if (degree != n) return std::nullopt;
    // The first odd prime (as the factoriser's prime stream runs) where f is
    // square-free: Phi_(p^k m) = Phi_m^phi(p^k) modulo p for p not dividing
    // m, and x^L - 1 is square-free there when p does not divide L.
    for (std::uint64_t p = 3; out.prime == 0; p += 2) {
        if (!zelk_domain::number_theory::primes::is_prime_u64(p)) continue;
        if (std::none_of(out.orders.begin(), out.orders.end(), [&](std::uint64_t d) { return d % p == 0; })) {
            out.prime = p;
        }
    }
    for (const std::uint64_t d : out.orders) {
        out.factors.push_back(cyclotomic_polynomial(d));
        out.modular_degrees.push_back(order_mod(out.prime, d, spf));
    }
    if (product(out.factors) != f) return std::nullopt;
    return out;
}

}  // namespace zelk_poly::factor::cyclotomic
