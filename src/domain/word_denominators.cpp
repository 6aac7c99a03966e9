#include "domain/word_denominators.hpp"

#include <boost/unordered/unordered_flat_map.hpp>

#include <algorithm>
#include <bit>
#include <numeric>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "domain/modular/word_modulus.hpp"
#include "domain/word_gcd.hpp"

namespace zelk_domain::rational {

using zelk_domain::integer::Integer;
using modular::u128;
using modular::WordModulus;

namespace {

// Primes below kTrial split off first: below kSmallTrial for short inputs,
// where few rests share a factor anyway, and below kShortTrial for the
// shortest, where trial division was a sixth of a product's work and the
// few rests that share a prime past it cost a handful of word gcds
// (bench/poly/poly_dense.py --q-sweep, mul medium / big 10-50).
constexpr std::uint64_t kTrial = 1 << 14, kSmallTrial = 1 << 10, kShortTrial = 1 << 7;
constexpr std::size_t kLongInputs = 512, kShortInputs = 128;
constexpr std::size_t kMaxRefined = 512;                       // rests that share factors
constexpr std::size_t kResidueBudget = std::size_t{1} << 22;  // words in the residue tables
constexpr std::uint64_t kModulusLimit = std::uint64_t{1} << 63;

struct OddPrime {
    std::uint64_t p, inv, limit;  // x is a multiple of p iff x * inv <= limit
};

const std::vector<OddPrime>& odd_primes() {
    static const std::vector<OddPrime> table = [] {
        std::vector<OddPrime> out;
        std::vector<bool> composite(kTrial);
        for (std::uint64_t p = 3; p < kTrial; p += 2) {
            if (composite[p]) continue;
            for (std::uint64_t m = p * p; m < kTrial; m += 2 * p) composite[m] = true;
            out.push_back({p, modular::inverse_mod_2_64(p), UINT64_MAX / p});
        }
        return out;
    }();
    return table;
}

// The exponent of a prime p below kTrial in x, at most cap (x = 0 gives cap).
std::uint32_t valuation(std::uint64_t x, std::uint64_t p, std::uint32_t cap) {
    if (x == 0) return cap;
    if (p == 2) return std::min<std::uint32_t>(std::countr_zero(x), cap);
    const std::uint64_t inv = modular::inverse_mod_2_64(p), limit = UINT64_MAX / p;
    std::uint32_t v = 0;
    while (v < cap && x * inv <= limit) x *= inv, ++v;
    return v;
}

// q^e, or 0 from kModulusLimit on.
std::uint64_t bounded_power(std::uint64_t q, std::uint32_t e) {
    u128 r = 1;
    for (std::uint32_t i = 0; i < e; ++i) {
        r *= q;
        if (r >= kModulusLimit) return 0;
    }
    return static_cast<std::uint64_t>(r);
}

std::uint64_t power(std::uint64_t q, std::uint32_t e) {
    std::uint64_t r = 1;
    while (e--) r *= q;
    return r;
}

// Splits a table of words into pairwise coprime ones whose powers give
// each of them back (a gcd above 1 replaces x, y by x / g, y / g and g).
std::vector<std::uint64_t> coprime_base(std::vector<std::uint64_t> xs) {
    for (bool again = true; again;) {
        again = false;
        for (std::size_t i = 0; i < xs.size(); ++i) {
            for (std::size_t j = i + 1; j < xs.size() && xs[i] != 1; ++j) {
                zelk_core::interrupt::poll();
                const std::uint64_t g = word_gcd::gcd(xs[i], xs[j]);
                if (g == 1) continue;
                xs[i] /= g;
                xs[j] /= g;
                xs.push_back(g);
                again = true;
            }
        }
        std::erase(xs, 1);
        std::sort(xs.begin(), xs.end());
        xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    }
    return xs;
}

// Values num_i q^(top - e_i) / w_i modulo m for the entries of xs, with
// den_i = q^(e_i) w_i: xs scaled by q^top, a q-integral table. Entries
// outside `only` are left 0 when it is given. False if a w_i has no
// inverse (it cannot, over a coprime base).
// Working vectors of scaled(), kept across its calls (a few allocations per
// element and side were a tenth of a short product, bench/poly/
// poly_dense.py --q-sweep mul medium 10).
struct ScaledScratch {
    std::vector<std::uint32_t> all;
    std::vector<std::uint64_t> w, prefix, powers;
};

bool scaled(const WordModulus& m, std::span<const Rational> xs, const std::vector<std::uint32_t>& exps,
            std::uint64_t q, std::uint32_t top, const std::vector<std::uint32_t>* only,
            std::vector<std::uint64_t>& out, ScaledScratch& scratch) {
    out.assign(xs.size(), 0);
    if (!only && scratch.all.size() != xs.size()) {
        scratch.all.resize(xs.size());
        std::iota(scratch.all.begin(), scratch.all.end(), 0u);
    }
    const std::vector<std::uint32_t>& at = only ? *only : scratch.all;
    // Batch inversion of the w_i: prefix products, one inverse, and back.
    std::vector<std::uint64_t>& w = scratch.w;
    std::vector<std::uint64_t>& prefix = scratch.prefix;
    w.resize(at.size());
    prefix.resize(at.size());
    std::uint64_t run = 1 % m.modulus();
    for (std::size_t t = 0; t < at.size(); ++t) {
        const std::uint32_t i = at[t];
        const std::uint64_t d = fmpz_get_ui(fmpq_denref(xs[i].raw()));
        w[t] = m.reduce(exps[i] ? d / power(q, exps[i]) : d);
        prefix[t] = run;
        run = m.mul(run, w[t]);
    }
    auto inv = m.inv(run);
    if (!inv) return false;
    std::vector<std::uint64_t>& powers = scratch.powers;
    powers.assign(top + 1, 1 % m.modulus());
    for (std::uint32_t e = 1; e <= top; ++e) powers[e] = m.mul(powers[e - 1], q % m.modulus());
    std::uint64_t back = *inv;
    for (std::size_t t = at.size(); t-- > 0;) {
        const std::uint32_t i = at[t];
        const std::uint64_t wi_inv = m.mul(back, prefix[t]);
        back = m.mul(back, w[t]);
        const std::uint64_t n = fmpz_fdiv_ui(fmpq_numref(xs[i].raw()), m.modulus());
        out[i] = m.mul(m.mul(n, powers[top - exps[i]]), wi_inv);
    }
    return true;
}

}  // namespace

// The phases of of(), sharing the denominators' split as they go; each
// returns false where of() gives nothing.
struct WordDenominators::Build {
    WordDenominators& w;
    std::span<const Rational> sides[2];
    std::size_t budget;
    std::vector<std::uint64_t> rest[2];                   // per entry, what trial division left
    std::vector<std::vector<std::uint32_t>> where[2];      // per element, the entries it occurs in

    Build(WordDenominators& into, std::span<const Rational> a, std::span<const Rational> b, std::size_t work)
        : w(into), sides{a, b}, budget(work) {}
    bool trial_divide();
    bool split_rests();
    bool locate_within_budget();
    bool shared_residues();
    bool single_elements();
    void index_singles();
};

// Primes below kTrial by trial division; the rest of each denominator has
// none.
bool WordDenominators::Build::trial_divide() {
    const std::size_t entries = sides[0].size() + sides[1].size();
    const std::uint64_t trial = entries < kShortInputs ? kShortTrial : entries < kLongInputs ? kSmallTrial : kTrial;
    // The odd primes below trial; those past the square root of what is
    // left of x are cut off only when a division shrinks x.
    const std::vector<OddPrime>& primes = odd_primes();
    const std::size_t below_trial = static_cast<std::size_t>(
        std::partition_point(primes.begin(), primes.end(), [&](const OddPrime& p) { return p.p < trial; }) -
        primes.begin());
    auto below_root = [&](std::uint64_t x) {
        const auto end = primes.begin() + static_cast<std::ptrdiff_t>(below_trial);
        return static_cast<std::size_t>(
            std::partition_point(primes.begin(), end, [&](const OddPrime& p) { return p.p * p.p <= x; }) -
            primes.begin());
    };
    // Every prime split off lies below `trial`: a table of that size, not
    // kTrial, which a short product would spend most of its time filling
    // (bench/calculus/integrate_corpus.py, 1/(x*(x^10 + 1))).
    std::vector<std::int32_t> prime_element(trial, -1);
    auto element_of_prime = [&](std::uint64_t p) {
        if (prime_element[p] < 0) {
            prime_element[p] = static_cast<std::int32_t>(w.elements_.size());
            w.elements_.push_back({p, true});
        }
        return static_cast<std::uint32_t>(prime_element[p]);
    };
    // A denominator met before (one for every entry is common) copies its
    // split: trial division costs up to ~1900 divisions an entry.
    boost::unordered_flat_map<std::uint64_t, std::pair<int, std::size_t>> seen;
    for (int s = 0; s < 2; ++s) {
        w.factors_[s].resize(sides[s].size());
        rest[s].resize(sides[s].size());
        for (std::size_t i = 0; i < sides[s].size(); ++i) {
            zelk_core::interrupt::poll();
            const fmpz* d = fmpq_denref(sides[s][i].raw());
            if (!fmpz_abs_fits_ui(d)) return false;
            std::uint64_t x = fmpz_get_ui(d);
            Factors& f = w.factors_[s][i];
            const auto [at, fresh] = seen.try_emplace(x, s, i);
            if (!fresh) {
                const auto [s0, i0] = at->second;
                f = w.factors_[s0][i0];
                rest[s][i] = rest[s0][i0];
                continue;
            }
            if (x % 2 == 0) {
                const int e = std::countr_zero(x);
                x >>= e;
                f.emplace_back(element_of_prime(2), e);
            }
            // x < 2^64: primes below 2^32 reach its root, all of the table's.
            std::size_t end = x >> 32 ? below_trial : below_root(x);
            for (std::size_t j = 0; j < end; ++j) {
                const OddPrime& p = primes[j];
                if (x * p.inv > p.limit) continue;
                std::uint32_t e = 0;
                while (x * p.inv <= p.limit) x *= p.inv, ++e;
                f.emplace_back(element_of_prime(p.p), e);
                end = std::min(end, below_root(x));
            }
            if (x > 1 && x < trial) {
                f.emplace_back(element_of_prime(x), 1);
                x = 1;
            }
            rest[s][i] = x;
        }
    }
    return true;
}

// The rests: one element each unless one shares a factor with another,
// found from their product P as gcd(u, (P mod u^2) / u) > 1; those are
// split over a coprime base.
bool WordDenominators::Build::split_rests() {
    std::vector<std::uint64_t> values;
    for (int s = 0; s < 2; ++s) {
        for (std::uint64_t x : rest[s]) {
            if (x > 1) values.push_back(x);
        }
    }
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    // Finding the shared rests takes about values^2 limb operations.
    if (values.size() > budget / std::max<std::size_t>(values.size(), 1)) return false;
    std::vector<std::uint64_t> shares;
    {
        Integer product(1), square, r;
        for (std::uint64_t u : values) fmpz_mul_ui(product.raw(), product.raw(), u);
        mp_limb_t word = 0;
        const mp_limb_t* limbs = &word;
        mp_size_t n = 1;
        if (COEFF_IS_MPZ(*product.raw())) {
            limbs = COEFF_TO_PTR(*product.raw())->_mp_d;
            n = static_cast<mp_size_t>(mpz_size(COEFF_TO_PTR(*product.raw())));
        } else {
            word = static_cast<mp_limb_t>(*product.raw());
        }
        for (std::uint64_t u : values) {
            zelk_core::interrupt::poll();
            std::uint64_t left;
            if (u >> 32 == 0) {
                // u^2 is a word: one pass of word remainders, where the
                // integer calls cost three times as much (bench/poly/
                // poly_dense.py --q-sweep mul medium 10).
                left = mpn_mod_1(limbs, n, u * u) / u;
            } else {
                fmpz_set_ui(square.raw(), u);
                fmpz_mul_ui(square.raw(), square.raw(), u);
                fmpz_fdiv_r(r.raw(), product.raw(), square.raw());
                fmpz_divexact_ui(r.raw(), r.raw(), u);
                left = fmpz_get_ui(r.raw());
            }
            if (word_gcd::gcd(left, u) != 1) shares.push_back(u);
        }
    }
    if (shares.size() > kMaxRefined) return false;
    const std::vector<std::uint64_t> base = coprime_base(shares);
    std::vector<std::uint32_t> value_element(values.size()), base_element(base.size());
    for (std::size_t v = 0; v < values.size(); ++v) {
        if (std::binary_search(shares.begin(), shares.end(), values[v])) continue;
        value_element[v] = static_cast<std::uint32_t>(w.elements_.size());
        w.elements_.push_back({values[v], false});
    }
    for (std::size_t t = 0; t < base.size(); ++t) {
        base_element[t] = static_cast<std::uint32_t>(w.elements_.size());
        w.elements_.push_back({base[t], false});
    }
    std::sort(shares.begin(), shares.end());
    for (int s = 0; s < 2; ++s) {
        for (std::size_t i = 0; i < rest[s].size(); ++i) {
            std::uint64_t x = rest[s][i];
            if (x == 1) continue;
            Factors& f = w.factors_[s][i];
            if (!std::binary_search(shares.begin(), shares.end(), x)) {
                const auto v = std::lower_bound(values.begin(), values.end(), x) - values.begin();
                f.emplace_back(value_element[v], 1);
                continue;
            }
            for (std::size_t t = 0; t < base.size() && x > 1; ++t) {
                std::uint32_t e = 0;
                while (x % base[t] == 0) x /= base[t], ++e;
                if (e) f.emplace_back(base_element[t], e);
            }
            if (x != 1) return false;
        }
    }
    return true;
}

// Where each element occurs and its largest exponents; false when the work
// ahead passes the budget: residues and products for the shared elements,
// a pass over the partner for the single ones, a look at each shared one
// per coefficient.
bool WordDenominators::Build::locate_within_budget() {
    const std::size_t n_el = w.elements_.size();
    for (int s = 0; s < 2; ++s) {
        where[s].resize(n_el);
        for (std::size_t i = 0; i < w.factors_[s].size(); ++i) {
            for (auto [el, e] : w.factors_[s][i]) {
                where[s][el].push_back(static_cast<std::uint32_t>(i));
                std::uint32_t& top = s == 0 ? w.elements_[el].ea : w.elements_[el].eb;
                top = std::max(top, e);
            }
        }
    }
    const std::size_t na_all = sides[0].size(), nb_all = sides[1].size();
    std::size_t work = 0;
    for (std::uint32_t el = 0; el < n_el; ++el) {
        const std::size_t na = where[0][el].size(), nb = where[1][el].size();
        work += na + nb == 1 ? (na ? nb_all : na_all) : na * nb_all + nb * na_all + na_all + nb_all + w.length_;
    }
    return work <= budget;
}

// Each shared element's row of residues: the product modulo q^E of the
// inputs scaled to be q-integral.
bool WordDenominators::Build::shared_residues() {
    const std::span<const Rational> a = sides[0], b = sides[1];
    const std::size_t n_el = w.elements_.size();
    std::size_t rows = 0;
    for (std::uint32_t el = 0; el < n_el; ++el) {
        if (where[0][el].size() + where[1][el].size() == 1) continue;
        Element& x = w.elements_[el];
        x.modulus = bounded_power(x.q, x.ea + x.eb);
        if (x.modulus == 0) return false;
        x.residues = rows++;
        w.shared_.push_back(el);
    }
    if (rows > kResidueBudget / std::max<std::size_t>(w.length_, 1)) return false;
    w.residues_.assign(rows * w.length_, 0);
    std::vector<std::uint32_t> exps[2];
    std::vector<std::uint64_t> scaled_side[2];
    ScaledScratch scratch;
    for (std::uint32_t el : w.shared_) {
        const Element& x = w.elements_[el];
        const WordModulus m(x.modulus);
        for (int s = 0; s < 2; ++s) {
            exps[s].assign(sides[s].size(), 0);
            for (std::uint32_t i : where[s][el]) {
                for (auto [f, e] : w.factors_[s][i]) {
                    if (f == el) exps[s][i] = e;
                }
            }
        }
        // A side whose partner has no occurrence is needed only where the
        // element occurs: every other product carries q^E.
        for (int s = 0; s < 2; ++s) {
            const bool all = !where[1 - s][el].empty();
            if (!scaled(m, sides[s], exps[s], x.q, s == 0 ? x.ea : x.eb, all ? nullptr : &where[s][el],
                        scaled_side[s], scratch)) {
                return false;
            }
        }
        std::uint64_t* r = w.residues_.data() + x.residues * w.length_;
        const auto& xa = scaled_side[0];
        const auto& yb = scaled_side[1];
        for (std::uint32_t i : where[0][el]) {
            zelk_core::interrupt::poll();
            for (std::size_t j = 0; j < b.size(); ++j) r[i + j] = m.add(r[i + j], m.mul(xa[i], yb[j]));
        }
        for (std::uint32_t j : where[1][el]) {
            zelk_core::interrupt::poll();
            for (std::size_t i = 0; i < a.size(); ++i) {
                if (exps[0][i] == 0) r[i + j] = m.add(r[i + j], m.mul(xa[i], yb[j]));
            }
        }
    }
    return true;
}

// Single elements: q^e in entry t of one side shares with coefficient
// t + j what it shares with the numerator of entry j of the other.
bool WordDenominators::Build::single_elements() {
    const std::size_t n_el = w.elements_.size();
    for (int s = 0; s < 2; ++s) w.single_part_[s].assign(sides[s].size(), 1);
    // Numerators that fit a word, as words.
    std::vector<std::optional<std::uint64_t>> magnitude[2];
    for (int s = 0; s < 2; ++s) {
        for (const Rational& x : sides[s]) {
            const fmpz* n = fmpq_numref(x.raw());
            if (!fmpz_abs_fits_ui(n)) magnitude[s].emplace_back();
            else if (!COEFF_IS_MPZ(*n)) magnitude[s].emplace_back(*n < 0 ? -static_cast<ulong>(*n) : static_cast<ulong>(*n));
            else magnitude[s].emplace_back(COEFF_TO_PTR(*n)->_mp_d[0]);
        }
    }
    for (std::uint32_t el = 0; el < n_el; ++el) {
        const int s = where[0][el].size() == 1 && where[1][el].empty() ? 0
                      : where[1][el].size() == 1 && where[0][el].empty() ? 1
                                                                         : -1;
        if (s < 0) continue;
        const Element& x = w.elements_[el];
        const std::uint32_t t = where[s][el][0];
        std::uint32_t e = 0;
        for (auto [f, fe] : w.factors_[s][t]) {
            if (f == el) e = fe;
        }
        const std::uint64_t qe = power(x.q, e);  // divides a word denominator
        w.single_part_[s][t] *= qe;
        const std::span<const Rational> other = sides[1 - s];
        const auto& mag = magnitude[1 - s];
        zelk_core::interrupt::poll();
        if (w.single_.size() > kResidueBudget) return false;
        auto residue = [&](std::size_t j) {
            return mag[j] ? *mag[j] % qe : fmpz_fdiv_ui(fmpq_numref(other[j].raw()), qe);
        };
        if (x.prime) {
            for (std::size_t j = 0; j < other.size(); ++j) {
                const std::uint32_t v = valuation(mag[j] ? *mag[j] : residue(j), x.q, e);
                if (v) w.single_.emplace_back(t + j, power(x.q, v));
            }
            continue;
        }
        // Most numerators share nothing with a large q: their product says
        // so at once (with a unit factor from the Montgomery steps, odd q).
        const std::uint64_t qinv = modular::inverse_mod_2_64(qe);
        std::uint64_t product = 1;
        for (std::size_t j = 0; j < other.size(); ++j) {
            const u128 p = u128{product} * (mag[j] ? *mag[j] : residue(j));
            const std::uint64_t hi = static_cast<std::uint64_t>(p >> 64);
            const std::uint64_t qm = static_cast<std::uint64_t>((u128{static_cast<std::uint64_t>(p) * qinv} * qe) >> 64);
            product = hi >= qm ? hi - qm : hi + (qe - qm);
        }
        if (word_gcd::gcd(product, qe) == 1) continue;
        for (std::size_t j = 0; j < other.size(); ++j) {
            const std::uint64_t h = word_gcd::gcd(residue(j), qe);
            if (h != 1) w.single_.emplace_back(t + j, h);
        }
    }
    return true;
}

void WordDenominators::Build::index_singles() {
    std::sort(w.single_.begin(), w.single_.end());
    w.single_at_.assign(w.length_ + 1, 0);
    for (const auto& [k, f] : w.single_) ++w.single_at_[k + 1];
    std::partial_sum(w.single_at_.begin(), w.single_at_.end(), w.single_at_.begin());
    for (int s = 0; s < 2; ++s) w.window_[s].assign(w.elements_.size(), 0);
}

std::optional<WordDenominators> WordDenominators::of(std::span<const Rational> a, std::span<const Rational> b,
                                                     std::size_t budget) {
    WordDenominators w;
    w.length_ = a.size() + b.size() - 1;
    {
        Build build(w, a, b, budget);
        if (!build.trial_divide() || !build.split_rests() || !build.locate_within_budget() ||
            !build.shared_residues() || !build.single_elements()) {
            return std::nullopt;
        }
        build.index_singles();
    }
    return w;
}

void WordDenominators::clear_windows() {
    for (int s = 0; s < 2; ++s) std::fill(window_[s].begin(), window_[s].end(), 0);
    fmpz_one(dropped_.raw());
}

void WordDenominators::absorb(int side, std::size_t i) {
    for (auto [el, e] : factors_[side][i]) window_[side][el] = std::max(window_[side][el], e);
}

void WordDenominators::drop(int side, std::size_t i) {
    if (single_part_[side][i] != 1) fmpz_mul_ui(dropped_.raw(), dropped_.raw(), single_part_[side][i]);
}

void WordDenominators::common(std::size_t k, Integer& g) const {
    fmpz_set(g.raw(), dropped_.raw());
    std::uint64_t word = 1;  // the part not yet in g
    auto take = [&](std::uint64_t f) {
        if (static_cast<std::uint64_t>((u128{word} * f) >> 64) != 0) {
            fmpz_mul_ui(g.raw(), g.raw(), word);
            word = 1;
        }
        word *= f;
    };
    for (std::uint32_t el : shared_) {
        const std::uint32_t in_window = window_[0][el] + window_[1][el];
        if (in_window == 0) continue;
        const Element& x = elements_[el];
        const std::uint32_t top = x.ea + x.eb;
        const std::uint64_t r = residues_[x.residues * length_ + k];
        // q^(top - v) stays in the reduced denominator; q^in_window is in LA LB.
        if (x.prime) {
            const std::uint32_t v = valuation(r, x.q, top);
            ZELK_ASSERT(in_window + v >= top, "reduced denominator exceeds its window");
            if (in_window + v > top) take(power(x.q, in_window + v - top));
        } else {
            const std::uint64_t h = r == 0 ? x.modulus : word_gcd::gcd(r, x.modulus);
            const std::uint64_t outside = power(x.q, top - in_window);
            ZELK_ASSERT(h % outside == 0, "reduced denominator exceeds its window");
            if (h != outside) take(h / outside);
        }
    }
    for (std::size_t t = single_at_[k]; t < single_at_[k + 1]; ++t) take(single_[t].second);
    fmpz_mul_ui(g.raw(), g.raw(), word);
}

}  // namespace zelk_domain::rational
