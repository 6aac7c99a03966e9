// The multi-modular engine: images and leading-monomial sets, the CRT
// accumulator, reconstruction and verification, the driver's rules on a fake
// per-prime image function, and agreement with the other engines.
// Over 800 lines by choice: the driver's cases share the fake image table
// and the engine's cases the systems and thread-count loops of this file.
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "domain/number_theory/modular.hpp"
#include "domain/number_theory/primes.hpp"
#include "groebner_test_util.hpp"
#include "poly/groebner/buchberger.hpp"
#include "poly/groebner/f4.hpp"
#include "poly/groebner/f4_fp.hpp"
#include "poly/groebner/f5.hpp"
#include "poly/groebner/multi_modular/acceptance.hpp"
#include "poly/groebner/multi_modular/candidate.hpp"
#include "poly/groebner/multi_modular/crt_acc.hpp"
#include "poly/groebner/multi_modular/batches.hpp"
#include "poly/groebner/multi_modular/driver.hpp"
#include "poly/groebner/multi_modular/images.hpp"
#include "poly/groebner/multi_modular/rur.hpp"
#include "poly/multivariate_gcd/primitive.hpp"
#include "poly/core/pool.hpp"
#include "poly/core/rational_reconstruction.hpp"

namespace zelk_poly::sparse::test {
namespace {

namespace mm = zelk_poly::groebner::multi_modular;
using mm::Course;
using mm::CrtAcc;
using mm::CrtEntry;
using mm::LmSet;

using QP = Poly<RationalDomain>;
using ZP = Poly<IntegerDomain>;
using FP = Poly<FiniteField>;
using Texts = std::vector<std::string>;

std::vector<ZP> zps(const Texts& t, std::uint64_t n = 2) { return parse_all<IntegerDomain>(t, n); }
std::vector<QP> qps(const Texts& t, std::uint64_t n = 2) { return parse_all<RationalDomain>(t, n); }
std::vector<FP> fps(const Texts& t, std::int64_t p, std::uint64_t n = 2) { return parse_all<FiniteField>(t, n, gf(p)); }
// The same as an image's word polynomials, and as an image.
mm::FpImage img(const Texts& t, std::int64_t p, std::uint64_t n = 2) {
    return mm::FpImage::from_sparse(fps(t, p, n), p, n);
}
std::vector<mm::FpPoly> wps(const Texts& t, std::int64_t p, std::uint64_t n = 2) { return img(t, p, n).basis; }

QP q_terms(std::uint64_t n, const std::vector<std::pair<ExponentVector, Rational>>& terms) {
    return QP::from_terms(n, terms);
}

TEST(MultiModularImages, IdealModP) {
    struct Case {
        const char* name;
        Texts in;
        std::optional<Texts> out;  // images mod 7
    };
    const Case cases[] = {
        {"later leading coefficient rejects", {"3*x + 1", "7*y - 2"}, std::nullopt},
        {"leading coefficient rejects", {"7*x + 3"}, std::nullopt},
        {"other coefficients drop out", {"x + 7"}, Texts{"x"}},
        {"negative coefficients", {"x - 1", "x - 14*y"}, Texts{"x + 6", "x"}},
        {"negative leading coefficient rejects", {"-7*x + 1"}, std::nullopt},
        {"negative leading coefficient maps", {"-x + 1"}, Texts{"6*x + 1"}},
        {"zero input kept", {"0", "y"}, Texts{"0", "y"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<ZP> in = zps(c.in);
        const auto got = mm::ideal_mod_p(in, 7);
        ASSERT_EQ(got.has_value(), c.out.has_value());
        if (c.out) { EXPECT_EQ(*got, wps(*c.out, 7)); }
    }
}

TEST(MultiModularImages, LmSetAndSubset) {
    const ExponentVector x{1, 0}, y{0, 1}, x2{2, 0}, xy{1, 1}, x2y{2, 1};
    EXPECT_EQ(mm::lm_set(wps({"y + 1", "0", "x + y"}, 7)), (LmSet{y, x}));
    EXPECT_EQ(mm::lm_set(wps({"x", "y"}, 7)), mm::lm_set(wps({"y", "x"}, 7)));
    EXPECT_EQ(mm::lm_set(wps({"x*y + 1", "x*y"}, 7)), (LmSet{xy, xy}));

    struct Case {
        LmSet a, b;
        bool want;
    };
    const Case cases[] = {
        {{}, {}, true},        {{}, {x}, true},     {{x}, {}, false},     {{x2y}, {xy}, true},
        {{xy}, {x2}, false},   {{x, y}, {x}, false}, {{y, x2}, {y, x2}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(mm::lm_subset(c.a, c.b), c.want);
}

TEST(MultiModularRur, CarriedFormAndBack) {
    // Shape-position bases and their carried form x_u - (g_u h' mod h), by
    // hand: modulo a prime both ways agree, and over Q the way back gives
    // the basis. Ascending, h first.
    struct Case {
        const char* name;
        Texts basis, carried;
        std::uint64_t n;
    };
    const Case cases[] = {
        {"degree 2", {"y^2 - 2", "x - 3*y - 1"}, {"y^2 - 2", "x - 2*y - 12"}, 2},
        {"degree 3", {"y^3 - 2*y + 3", "x - y^2"}, {"y^3 - 2*y + 3", "x - 4*y^2 + 9*y"}, 2},
        {"three variables", {"z^2 - 2", "y - 3*z - 1", "x - z"}, {"z^2 - 2", "y - 2*z - 12", "x - 4"}, 3},
        {"h of degree 1", {"y - 5", "x + 7"}, {"y - 5", "x + 7"}, 2},
    };
    const std::int64_t p = 1000003;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<mm::FpPoly> image = wps(c.basis, p, c.n);
        ASSERT_TRUE(mm::rur_shape(image, p, 64));
        EXPECT_EQ(mm::to_rur(image, p), wps(c.carried, p, c.n));
        const std::optional<std::vector<QP>> back = mm::from_rur(qps(c.carried, c.n));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, qps(c.basis, c.n));
        EXPECT_EQ(mm::from_rur_modular(qps(c.carried, c.n)), back);
    }
    // Rational coefficients: x - y^2/2 over y^3 - 2y + 3 is carried as
    // x - 2y^2 + 9y/2; x - y over y^2 - 1/3 (whose numerator leads with 3)
    // as x - 2/3.
    using T = std::vector<std::pair<ExponentVector, Rational>>;
    const QP h3 = qps({"y^3 - 2*y + 3"})[0];
    const QP h2 = q_terms(2, T{{{0, 2}, Rational(1)}, {{0, 0}, Rational(-1, 3)}});
    const std::vector<std::pair<std::vector<QP>, std::vector<QP>>> rational{
        {{h3, q_terms(2, T{{{1, 0}, Rational(1)}, {{0, 2}, Rational(-1, 2)}})},
         {h3, q_terms(2, T{{{1, 0}, Rational(1)}, {{0, 2}, Rational(-2)}, {{0, 1}, Rational(9, 2)}})}},
        {{h2, qps({"x - y"})[0]}, {h2, q_terms(2, T{{{1, 0}, Rational(1)}, {{0, 0}, Rational(-2, 3)}})}},
    };
    for (const auto& [basis, carried] : rational) {
        const std::optional<std::vector<QP>> back = mm::from_rur(carried);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, basis);
        EXPECT_EQ(mm::from_rur_modular(carried), back);
    }
    // Large coefficients: the images' way back needs many primes and one
    // reconstruction of fractions of hundreds of bits, and meets the exact one.
    const std::vector<QP> large = qps({"y^3 - 12345678901234567890123*y + 98765432109876543210987",
                                       "x - 31415926535897932384626*y^2 + 27182818284590452353602*y - 1"});
    const std::optional<std::vector<QP>> exact = mm::from_rur(large);
    ASSERT_TRUE(exact.has_value());
    EXPECT_EQ(mm::from_rur_modular(large), exact);
}

TEST(MultiModularRur, OnlySquarefreeShapePosition) {
    const std::int64_t p = 1000003;
    struct Case {
        const char* name;
        Texts basis;
        bool shape;
    };
    const Case cases[] = {
        {"shape", {"y^2 - 2", "x - y"}, true},
        {"h with a double root", {"y^2", "x - y"}, false},
        {"h squarefree over Q, not modulo p", {"y^2 - 1000003", "x - y"}, false},
        {"a leading power past 1", {"y", "x^2 - 50"}, false},
        {"a tail in x", {"y^2 - 2", "x*y - 1"}, false},
        {"fewer polynomials than variables", {"y^2 - 2"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mm::rur_shape(wps(c.basis, p), p, 64), c.shape);
    }
    EXPECT_FALSE(mm::rur_shape(wps({"y^3 - 2", "x - y"}, p), p, 2));  // past the degree
    // Over Q, h' has no inverse modulo a square: no basis back.
    EXPECT_FALSE(mm::from_rur(qps({"y^2", "x - y"})).has_value());
    EXPECT_FALSE(mm::from_rur_modular(qps({"y^2", "x - y"})).has_value());
}

TEST(MultiModularCrt, FoldsWithOneModulusPerMonomial) {
    const ExponentVector x{1, 0}, one{0, 0}, y{0, 1};
    auto entry = [](std::int64_t r, std::int64_t m) { return CrtEntry{Integer(r), Integer(m), std::nullopt}; };
    CrtAcc acc = CrtAcc::new_(1);
    acc.fold(5, wps({"x + 2"}, 5));
    EXPECT_EQ(acc.maps[0], (CrtAcc::Map{{x, entry(1, 5)}, {one, entry(2, 5)}}));
    acc.fold(7, wps({"x + 4"}, 7));
    EXPECT_EQ(acc.maps[0], (CrtAcc::Map{{x, entry(1, 35)}, {one, entry(32, 35)}}));
    acc.fold(11, wps({"x + 5*y"}, 11));
    const CrtAcc::Map after{{x, entry(1, 385)}, {one, entry(242, 385)}, {y, entry(5, 11)}};
    EXPECT_EQ(acc.maps[0], after);

    acc.fold(13, {});
    EXPECT_EQ(acc.maps[0], after);  // an empty basis changes nothing
    acc.fold(11, wps({"x + 5*y"}, 11));
    EXPECT_EQ(acc.maps[0], after);  // the same prime again is no news
    acc.fold(11, wps({"x + 6*y"}, 11));
    EXPECT_EQ(acc.maps[0], after);  // and a contradiction leaves the entry

    // A prime the entries miss stays out of their modulus.
    CrtAcc gap = CrtAcc::new_(1);
    gap.fold(5, wps({"x + 2"}, 5));
    gap.fold(13, {});
    gap.fold(7, wps({"x + 4"}, 7));
    EXPECT_EQ(gap.maps[0], (CrtAcc::Map{{x, entry(1, 35)}, {one, entry(32, 35)}}));

    CrtAcc two = CrtAcc::new_(2);
    two.fold(5, wps({"y + 1"}, 5));
    EXPECT_EQ(two.maps[0].size(), 2u);
    EXPECT_TRUE(two.maps[1].empty());
    EXPECT_THROW(two.fold(7, wps({"y", "x", "x*y"}, 7)), zelk_core::Panic);
}

// Past the eager primes a fold only stacks residues: read through
// reconstructed() or settle(), an entry holds what prime-by-prime Garner
// steps give, its fraction comes back once the primes suffice, and a prime
// folded again sends the accumulator back to prime-by-prime folds.
TEST(MultiModularCrt, LazyFoldsAgreeWithPrimeByPrime) {
    const ExponentVector x{1, 0}, one{0, 0};
    // About 2 x 620 bits: 41 primes of 31 bits, folded among 90.
    const Rational q(Integer(3).pow_u32(390) + 1, Integer(7).pow_u32(220));
    auto residue = [&](std::int64_t p) {
        const Integer pz(p);
        const Integer d = *zelk_domain::number_theory::mod_inv(q.denom().mod_floor(pz), pz);
        return (q.numer() * d).mod_floor(pz);
    };
    CrtAcc acc = CrtAcc::new_(1);
    Integer r(0), m(1);
    auto next = mm::gb_primes();
    std::vector<std::int64_t> used;
    std::optional<std::size_t> found;
    for (std::size_t k = 0; k < 90; ++k) {
        const std::int64_t p = *next();
        used.push_back(p);
        const Integer c = residue(p);
        acc.fold(p, wps({"x + " + c.to_string()}, p));
        r = zelk_domain::number_theory::crt::crt(r, m, c, Integer(p))->first;
        m *= Integer(p);
        // Too few primes may give another fraction, which a later prime drops.
        const Rational* v = mm::reconstructed(acc.maps[0].at(one), *acc.moduli);
        if (v == nullptr || *v != q) found.reset();
        else if (!found) found = k;
    }
    ASSERT_TRUE(found.has_value());
    EXPECT_GE(*found, 39u);
    EXPECT_LE(*found, 45u);  // at most a 32nd past the primes it needs
    CrtEntry& c = acc.maps[0].at(one);
    c.settle(*acc.moduli);
    EXPECT_EQ(c.residue, r.mod_floor(m));
    EXPECT_EQ(c.modulus, m);
    EXPECT_EQ(c.primes(), 90u);
    CrtEntry& lead = acc.maps[0].at(x);
    lead.settle(*acc.moduli);
    EXPECT_EQ(lead.residue, Integer(1));
    EXPECT_EQ(lead.modulus, m);

    // The first prime again is no news; a new one after it joins prime by prime.
    auto value = [&]() -> std::optional<Rational> {
        const Rational* v = mm::reconstructed(acc.maps[0].at(one), *acc.moduli);
        return v == nullptr ? std::nullopt : std::optional<Rational>(*v);
    };
    acc.fold(used.front(), wps({"x + " + residue(used.front()).to_string()}, used.front()));
    EXPECT_TRUE(acc.plain);
    EXPECT_EQ(acc.maps[0].at(one).modulus, m);
    EXPECT_EQ(value(), q);
    const std::int64_t p = *next();
    acc.fold(p, wps({"x + " + residue(p).to_string()}, p));
    EXPECT_EQ(acc.maps[0].at(one).modulus, m * Integer(p));
    EXPECT_EQ(value(), q);
}

TEST(MultiModularCandidate, VerificationWithLargeCoefficients) {
    // katsura-4's Lex basis has coefficients of hundreds of digits and the
    // reduction over the integers scales as it goes: the basis passes, and
    // one constant off by a tiny fraction, or one polynomial short, fails.
    const std::vector<ZP> in = katsura<IntegerDomain>(4);
    std::vector<QP> qin;
    for (const ZP& f : in) qin.push_back(mm::zmpoly_to_qmpoly(f));
    const std::vector<QP> basis = zelk_poly::groebner::f4::f4(qin).polys;
    ASSERT_GT(basis.size(), 2u);
    EXPECT_TRUE(mm::verify_candidate(in, basis));
    std::vector<QP> off = basis;
    const ExponentVector zero(5, 0);
    off.back().set_term(zero, off.back().coeff(zero) + Rational(1, 1000000007));
    EXPECT_FALSE(mm::verify_candidate(in, off));
    std::vector<QP> short_one(basis.begin() + 1, basis.end());
    EXPECT_FALSE(mm::verify_candidate(in, short_one));
}

TEST(MultiModularCandidate, RationalReconstruction) {
    const Integer m(101);
    const std::vector<ZP> ok = zps({"51*x + 100*y + 34", "0"});
    const auto got = mm::rr_candidate(ok, m);
    ASSERT_TRUE(got);
    const std::vector<QP> want{q_terms(2, {{{1, 0}, Rational(1, 2)}, {{0, 1}, Rational(-1)}, {{0, 0}, Rational(1, 3)}}),
                               QP(2)};
    EXPECT_EQ(*got, want);
    EXPECT_FALSE(mm::rr_candidate(zps({"x + 1", "30*y + 1"}), m));

    const ZP f = zps({"3*x - 2"})[0];
    EXPECT_EQ(mm::zmpoly_to_qmpoly(f), qps({"3*x - 2"})[0]);
    EXPECT_EQ(mm::zmpoly_to_qmpoly(ZP(5)), QP(5));
}

TEST(MultiModularCandidate, Verification) {
    const std::vector<ZP> in = zps({"x - y", "x*y - 1"});
    struct Case {
        const char* name;
        Texts candidate;
        bool want;
    };
    const Case cases[] = {
        {"the basis", {"x - y", "y^2 - 1"}, true},
        {"an input left over", {"x - y", "y^2 - 2"}, false},
        {"judged by its reduced form", {"2*x - 2*y", "3*y^2 - 3"}, true},
        {"too small an ideal", {"x - y"}, false},
        {"empty", {}, false},
    };
    // The reductions run in any order: last to first, each counted once.
    std::size_t ran = 0;
    const mm::AllOf backwards = [&](std::size_t count, const std::function<bool(std::size_t)>& check) {
        bool all = true;
        for (std::size_t k = count; k-- > 0; ++ran) all = check(k) && all;
        return all;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mm::verify_candidate(in, qps(c.candidate)), c.want);
        EXPECT_EQ(mm::verify_candidate(in, qps(c.candidate), backwards), c.want);
    }
    EXPECT_GT(ran, 0u);
    // Holds the inputs but is no Groebner basis: S(x^2 - 1, x*y - 1) leaves x - y.
    EXPECT_FALSE(mm::verify_candidate(zps({"x^2 - 1", "y^2 - 1"}), qps({"x^2 - 1", "y^2 - 1", "x*y - 1"})));
    EXPECT_FALSE(mm::verify_candidate(zps({"x^2 - 1", "y^2 - 1"}), qps({"x^2 - 1", "y^2 - 1", "x*y - 1"}), backwards));
    EXPECT_TRUE(mm::verify_candidate(zps({"0"}), {}));
    EXPECT_TRUE(mm::verify_candidate({}, {}));
    // One variable.
    EXPECT_TRUE(mm::verify_candidate(zps({"x^3 - x", "x^2 - 1"}, 1), qps({"x^2 - 1"}, 1)));
    EXPECT_FALSE(mm::verify_candidate(zps({"x^3 - x", "x^2 - 2"}, 1), qps({"x^2 - 1"}, 1)));
    // 16 variables pack 8 bits each: reducing x^127*y reaches y^128, past the
    // packed range, and goes on with exponent vectors to the same verdicts;
    // 40 variables never pack.
    for (const std::uint64_t n : {16, 40}) {
        SCOPED_TRACE(n);
        const std::vector<QP> point = qps({"x - y", "y^127 - 1"}, n);
        EXPECT_TRUE(mm::verify_candidate(zps({"x^127*y - y", "x - y"}, n), point));
        EXPECT_FALSE(mm::verify_candidate(zps({"x^127*y - 2*y", "x - y"}, n), point));
        EXPECT_FALSE(mm::verify_candidate(zps({"x^129 - 1"}, n), point));
    }
}

// ---- The driver on a fake image function ----

// Images by prime from a table: a prime missing from the table gives `rest`,
// an empty text list an unusable prime. Lifting and the last resort are
// recorded, never real.
struct Fake {
    std::vector<std::int64_t> primes;
    std::map<std::int64_t, Texts> images;
    Texts rest;
    std::size_t batch_size = 1;
    std::vector<std::int64_t> lifted_at{};  // the prime handed to each lifting
    std::vector<std::size_t> lifted_after{};  // images computed by then
    std::size_t fallbacks = 0;
    std::size_t max_images = 64;
    std::size_t max_acc_bytes = mm::kMaxAccBytes;
    bool grow = false;
    // Images this slow are large to the driver: the first batch runs side
    // by side, and a waiting candidate's exact tests beside its check.
    std::chrono::milliseconds delay{0};
    // Polling while it waits, as real images do: the images started beside
    // a large first one past the second give up and go to the next batch.
    bool polls = false;

    std::optional<mm::FpImage> image(std::int64_t p) const {
        const auto until = std::chrono::steady_clock::now() + delay;
        while (polls && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            zelk_core::interrupt::poll_now();
        }
        if (delay.count() > 0) std::this_thread::sleep_until(until);
        auto it = images.find(p);
        const Texts& t = it == images.end() ? rest : it->second;
        if (t.empty()) return std::nullopt;
        return img(t, p);
    }

    mm::QBasis run(const Texts& inputs, Course& course) {
        std::size_t next = 0, next_check = 0;
        std::vector<std::int64_t> checks{1000003, 1000033, 1000037, 1000039};
        mm::Engine e;
        e.next_prime = [&]() -> std::optional<std::int64_t> {
            if (next == primes.size()) return std::nullopt;
            return primes[next++];
        };
        e.next_check_prime = [&]() -> std::optional<std::int64_t> {
            if (next_check == checks.size()) return std::nullopt;
            return checks[next_check++];
        };
        e.image = [this](std::int64_t p) { return image(p); };
        e.lift = [&](std::int64_t p, std::span<const mm::FpPoly>) -> std::optional<std::vector<ZP>> {
            lifted_at.push_back(p);
            lifted_after.push_back(course.images);
            return std::nullopt;
        };
        e.fallback = [&] {
            ++fallbacks;
            return mm::QBasis{qps({"1"})};
        };
        e.poll = [] {};
        e.batch_size = batch_size;
        e.grow_batches = grow;
        e.max_images = max_images;
        e.max_acc_bytes = max_acc_bytes;
        const std::vector<ZP> in = zps(inputs);
        return mm::run_multi_modular(in, e, &course);
    }
};

std::vector<std::int64_t> small_primes(std::size_t n) {
    std::vector<std::int64_t> out;
    zelk_domain::number_theory::PrimesFrom s(Integer(100));
    while (out.size() < n) out.push_back(*s.next()->to_i64());
    return out;
}

const Texts kIn{"x - y", "y^2 - 1"};
const Texts kTrue{"y^2 - 1", "x - y"};
const Texts kWrong{"y^2 - 2", "x - y"};  // right leading monomials, wrong coefficients

// A reconstructed coefficient is kept while later images agree with it and
// dropped by the first that does not; what is read is always the
// reconstruction of the entry's own residue.
TEST(MultiModularCrt, KeepsAReconstructionOnlyWhileImagesAgree) {
    const ExponentVector x{1, 0}, one{0, 0};
    CrtAcc acc = CrtAcc::new_(1);
    const Rational half(std::int64_t{1}, std::int64_t{2});
    // x + 1/2 modulo 101 and 103: M = 10403 reconstructs 1/2.
    acc.fold(101, wps({"x + 51"}, 101));
    acc.fold(103, wps({"x + 52"}, 103));
    CrtEntry& c = acc.maps[0].at(one);
    ASSERT_NE(mm::reconstructed(c, *acc.moduli), nullptr);
    EXPECT_EQ(*mm::reconstructed(c, *acc.moduli), half);
    acc.fold(107, wps({"x + 54"}, 107));  // 1/2 again: kept
    ASSERT_TRUE(acc.maps[0].at(one).value.has_value());
    EXPECT_EQ(*acc.maps[0].at(one).value, half);
    acc.fold(109, wps({"x + 3"}, 109));  // not 1/2 modulo 109: dropped
    CrtEntry& d = acc.maps[0].at(one);
    EXPECT_FALSE(d.value.has_value());
    const std::optional<Rational> fresh = zelk_poly::rational_reconstruction(d.residue, d.modulus);
    const Rational* again = mm::reconstructed(d, *acc.moduli);
    EXPECT_EQ(again == nullptr, !fresh.has_value());
    if (again != nullptr) {
        EXPECT_EQ(*again, *fresh);
    }
    // A term the image leaves out is 0 there: 1 is not, so x's value goes too.
    ASSERT_NE(mm::reconstructed(acc.maps[0].at(x), *acc.moduli), nullptr);
    acc.fold(113, wps({"3"}, 113));
    EXPECT_FALSE(acc.maps[0].at(x).value.has_value());

    // A prime folded again is no news, even when it contradicts the value.
    CrtAcc again_p = CrtAcc::new_(1);
    again_p.fold(101, wps({"x + 51"}, 101));
    again_p.fold(103, wps({"x + 52"}, 103));
    ASSERT_NE(mm::reconstructed(again_p.maps[0].at(one), *again_p.moduli), nullptr);
    again_p.fold(103, wps({"x + 3"}, 103));
    EXPECT_TRUE(again_p.plain);
    const CrtEntry& kept = again_p.maps[0].at(one);
    EXPECT_EQ(kept.value, std::optional<Rational>(half));
    EXPECT_EQ(kept.modulus, Integer(10403));
}

// reconstruct_ahead leaves every entry as a walk in blocks of 1, 2, 4, ...
// on one thread does, at any thread count: the blocks up to the first that
// misses are tried, those past it untouched, and the miss is returned; with
// no miss every coefficient has its fraction.
TEST(MultiModularCrt, ReconstructAheadIsTheSameAtAnyThreadCount) {
    // Two polynomials of 45 and 30 terms in x, fractions of about 360 bits
    // folded over 50 primes of 62 bits.
    std::mt19937_64 rng(11);
    auto big = [&](std::size_t bits) {
        Integer v(1);
        for (std::size_t b = 0; b < bits; b += 60) v = v.mul_2exp(60) + Integer(static_cast<std::int64_t>(rng() >> 4));
        return v;
    };
    const Integer den = big(150);
    std::vector<std::vector<Rational>> fractions(2);
    for (std::size_t i = 0; i < 2; ++i) {
        for (std::size_t j = 0; j < (i == 0 ? 45u : 30u); ++j) fractions[i].emplace_back(big(140), den);
    }
    // The entry of x^j in position i missing: its last attempt failed with
    // these primes, so it is not tried again yet.
    auto accumulate = [&](std::optional<std::pair<std::size_t, std::size_t>> missing) {
        CrtAcc acc = CrtAcc::new_(2);
        auto primes = mm::gb_wide_primes();
        for (int k = 0; k < 50; ++k) {
            const std::int64_t p = *primes();
            const Integer pz(p);
            std::vector<FP> basis;
            for (std::size_t i = 0; i < 2; ++i) {
                std::vector<std::pair<ExponentVector, FiniteField::Element>> terms;
                for (std::size_t j = 0; j < fractions[i].size(); ++j) {
                    const Rational& q = fractions[i][j];
                    const Integer inv = *zelk_domain::number_theory::mod_inv(q.denom().mod_floor(pz), pz);
                    terms.emplace_back(ExponentVector{j}, gf(p).element((q.numer() * inv).mod_floor(pz)));
                }
                basis.push_back(FP::from_terms(gf(p), 1, std::move(terms)));
            }
            acc.fold(p, mm::FpImage::from_sparse(basis, p, 1).basis);
        }
        if (missing) {
            for (auto& [e, entry] : acc.maps[missing->first]) {
                if (e == ExponentVector{missing->second}) entry.failed = entry.primes();
            }
        }
        return acc;
    };
    auto degree = [](const ExponentVector& e) -> std::size_t { return e.empty() ? 0 : e[0]; };
    const mm::ForEach in_order = [](std::size_t count, const std::function<void(std::size_t)>& f) {
        for (std::size_t k = 0; k < count; ++k) f(k);
    };
    const mm::ForEach on_pool = [](std::size_t count, const std::function<void(std::size_t)>& f) {
        zelk_poly::pool::parallel_for_index(count, f);
    };
    // By position and degree; the maps' own order differs from map to map.
    auto state = [&](const CrtAcc& acc) {
        std::map<std::pair<std::size_t, std::size_t>, std::tuple<CrtEntry, std::size_t, std::size_t>> out;
        for (std::size_t i = 0; i < 2; ++i) {
            for (const auto& [e, entry] : acc.maps[i]) out.emplace(std::pair{i, degree(e)}, std::tuple{entry, entry.failed, entry.settled});
        }
        return out;
    };
    // The walk: position 0 from x^44 down, then position 1 from x^29. The
    // missing one 30th (x^14 in position 0), in the fifth block (15 to 31).
    using Key = std::pair<std::size_t, std::size_t>;
    for (const std::optional<Key>& missing : {std::optional<Key>{}, std::optional<Key>{Key{0, 14}}}) {
        CrtAcc want = accumulate(missing);
        const auto missed = mm::reconstruct_ahead(want, in_order);
        EXPECT_EQ(missed.has_value(), missing.has_value());
        if (missed && missing) {
            EXPECT_EQ(missed->first, missing->first);
            EXPECT_EQ(missed->second, ExponentVector{missing->second});
        }
        for (const auto& [key, s] : state(want)) {
            const auto& [entry, failed, settled] = s;
            const std::size_t index = key.first == 0 ? 44 - key.second : 45 + 29 - key.second;
            if (index < 31 || !missing) {
                const std::optional<Rational> value = key == missing ? std::nullopt : std::optional(fractions[key.first][key.second]);
                EXPECT_EQ(entry.value, value) << index;
            } else {
                EXPECT_FALSE(entry.value.has_value()) << index;
                EXPECT_EQ(failed, 0u) << index;
                EXPECT_FALSE(entry.pending.empty()) << index;  // never settled
            }
        }
        for (std::size_t threads : {1, 3, 8}) {
            zelk_poly::pool::ScopedThreadCount pool(threads);
            CrtAcc got = accumulate(missing);
            EXPECT_EQ(mm::reconstruct_ahead(got, on_pool), missed) << threads << " threads";
            EXPECT_TRUE(state(got) == state(want)) << threads << " threads";
        }
    }
}

TEST(MultiModularDriver, FoldsAndReturnsAtTheImageThatGivesTheAnswer) {
    for (std::size_t batch : {1, 3}) {
        Fake f{small_primes(10), {{101, {}}}, kTrue, batch};
        Course c;
        EXPECT_EQ(f.run(kIn, c).polys, qps(kTrue));
        EXPECT_EQ(c.end, Course::End::Candidate);
        // 101 unusable, the first image gives the candidate and the next two
        // check it; the rest of a batch of 3 is not looked at.
        EXPECT_EQ(c.primes, 4u);
        EXPECT_EQ(c.images, 3u);
        EXPECT_EQ(c.check_primes, 2u);
        EXPECT_EQ(f.fallbacks, 0u);
    }
}

TEST(MultiModularDriver, AnUnusablePrimeKeepsTheWaitingCandidate) {
    // The candidate from p0, checked by p1, waits through the unusable p2
    // and is checked again by p3: one candidate, not rebuilt for p2.
    const std::vector<std::int64_t> p = small_primes(6);
    Fake f{p, {{p[2], {}}}, kTrue, 1};
    Course c;
    EXPECT_EQ(f.run(kIn, c).polys, qps(kTrue));
    EXPECT_EQ(c.end, Course::End::Candidate);
    EXPECT_EQ(c.primes, 4u);
    EXPECT_EQ(c.candidates, 1u);
    EXPECT_EQ(c.check_primes, 2u);
}

TEST(MultiModularDriver, RestartInsideABatchComparesLaterImagesWithTheNewReference) {
    const std::vector<std::int64_t> p = small_primes(5);
    const Texts smaller{"y - 1", "x - 1"};  // {y, x} divides {y^2, x}
    Fake f{p, {{p[0], smaller}, {p[3], smaller}}, kTrue, 4};
    Course c;
    EXPECT_EQ(f.run(kIn, c).polys, qps(kTrue));
    EXPECT_EQ(c.restarts, 1u);  // p[1] restarts, p[2] folds, p[3] is discarded
    EXPECT_EQ(c.end, Course::End::Candidate);
}

TEST(MultiModularDriver, LiftsOnceThenTakesPrimesUntilTheBudget) {
    struct Case {
        const char* name;
        std::size_t batch;
        std::size_t max_acc_bytes;
        std::size_t lift_after, fallback_after;
    };
    const Case cases[] = {
        {"image budget, one thread", 1, mm::kMaxAccBytes, 17, 65},
        // Images are looked at one by one: the same course as one at a time.
        {"image budget, batches of 5", 5, mm::kMaxAccBytes, 17, 65},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::vector<std::int64_t> p = small_primes(200);
        Fake f{p, {}, {}, k.batch};
        f.max_acc_bytes = k.max_acc_bytes;
        // Distinct wrong constants, so no candidate ever verifies.
        for (std::size_t i = 0; i < p.size(); ++i) f.images[p[i]] = {"y^2 - " + std::to_string(i + 2), "x - y"};
        Course c;
        EXPECT_EQ(f.run(kIn, c).polys, qps({"1"}));
        EXPECT_EQ(c.end, Course::End::Fallback);
        EXPECT_EQ(f.lifted_at, std::vector<std::int64_t>{p[0]});
        EXPECT_EQ(f.lifted_after, std::vector<std::size_t>{k.lift_after});
        EXPECT_EQ(c.images, k.fallback_after);
        EXPECT_EQ(c.restarts, 0u);
    }
}

TEST(MultiModularDriver, AnAccumulatorPastItsBytesIsDeclined) {
    const std::vector<std::int64_t> p = small_primes(200);
    Fake f{p, {}, {}, 1};
    // 4 terms, each residue, modulus and fraction in 9 words: 18 images of 31 bits
    f.max_acc_bytes = 4 * 3 * 8 * 9;
    for (std::size_t i = 0; i < p.size(); ++i) f.images[p[i]] = {"y^2 - " + std::to_string(i + 2), "x - y"};
    Course c;
    try {
        f.run(kIn, c);
        ADD_FAILURE() << "no MemoryBudgetError";
    } catch (const zelk_core::MemoryBudgetError& e) {
        EXPECT_STREQ(e.what(), "Groebner basis over Q needs more than its memory budget of 864 bytes");
    }
    EXPECT_EQ(c.images, 19u);
    EXPECT_EQ(f.fallbacks, 0u);
}

TEST(MultiModularDriver, ACarriedFormPastTheBudgetGoesBackToTheImagesAsTheyCome) {
    // In shape position the images are carried as x - (y h' mod h) = x - 100;
    // at 200 bytes its way back (216 bytes by its estimate) is past the
    // budget while the accumulator is not: the driver folds the images as
    // they come and still answers, without the last resort.
    const Texts answer{"y^2 - 50", "x - y"};
    for (std::size_t budget : {std::size_t{200}, mm::kMaxAccBytes}) {
        SCOPED_TRACE(budget);
        Fake f{small_primes(12), {}, answer, 1};
        f.max_acc_bytes = budget;
        Course c;
        EXPECT_EQ(f.run({"x - y", "y^2 - 50"}, c).polys, qps(answer));
        EXPECT_EQ(c.end, Course::End::Candidate);
        EXPECT_EQ(f.fallbacks, 0u);
    }
}

TEST(MultiModularDriver, AReferenceOutvotedByOneOtherSetIsReplaced) {
    // p[0] is a bad prime whose set {y, x^2} neither divides nor lies in the
    // true {y^2, x}: two agreeing images outvote it, in one batch or across
    // batches, and a single stray image in between does not.
    const std::vector<std::int64_t> p = small_primes(10);
    const Texts other{"y - 1", "x^2 - 1"};
    const Texts stray{"y^3 - 1", "x - 1"};
    for (std::size_t batch : {1, 4}) {
        SCOPED_TRACE(batch);
        Fake f{p, {{p[0], other}, {p[2], stray}}, kTrue, batch};
        Course c;
        EXPECT_EQ(f.run(kIn, c).polys, qps(kTrue));
        EXPECT_EQ(c.end, Course::End::Candidate);
        EXPECT_EQ(c.restarts, 1u);
        EXPECT_TRUE(f.lifted_at.empty());
    }
}

TEST(MultiModularDriver, RestartAfterLiftingWaitsForAFullCountAndDoesNotLiftAgain) {
    const std::vector<std::int64_t> p = small_primes(200);
    Fake f{p, {}, {"y^3 - 1", "x - y"}, 1};  // {y^3, x} lies in {y^2, x}: a restart
    for (std::size_t i = 0; i < 30; ++i) f.images[p[i]] = {"y^2 - " + std::to_string(i + 2), "x - y"};
    for (std::size_t i = 30; i < p.size(); ++i) f.images[p[i]] = {"y^3 - " + std::to_string(i + 2), "x - y"};
    Course c;
    f.run(kIn, c);
    EXPECT_EQ(c.restarts, 1u);
    EXPECT_EQ(f.lifted_after, std::vector<std::size_t>{17});
    EXPECT_EQ(c.images, 30u + 65u);
    EXPECT_EQ(f.fallbacks, 1u);
}

TEST(MultiModularDriver, EndOfThePrimeSource) {
    struct Case {
        const char* name;
        std::size_t n_primes;
        Texts rest;
        std::size_t images;
        std::size_t candidates;
    };
    // kWrong passes every check and fails the exact tests: verified once.
    // One image gives a candidate that never gets its checks.
    const Case cases[] = {
        {"no usable prime", 3, {}, 0, 0},
        {"nothing left for a batch", 1, kWrong, 1, 1},
        {"a short last batch", 6, kWrong, 6, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Fake f{small_primes(k.n_primes), {}, k.rest, 4};
        Course c;
        EXPECT_EQ(f.run(kIn, c).polys, qps({"1"}));
        EXPECT_EQ(c.end, Course::End::Fallback);
        EXPECT_EQ(c.images, k.images);
        EXPECT_EQ(c.primes, k.n_primes);
        EXPECT_EQ(c.candidates, k.candidates);
    }
}

TEST(MultiModularDriver, CandidateMustMatchTheCheckImage) {
    // The images agree on the unit ideal and the exact tests pass on it; the
    // check prime sees the true basis and sends the driver on.
    // With batches of large images the exact tests run beside the check,
    // and their verdict must not count when the check fails.
    const std::vector<std::int64_t> p = small_primes(8);
    for (const auto& [batch, delay, polls] : {std::tuple{1, 0, false}, std::tuple{4, 0, false},
                                              std::tuple{4, 8, false}, std::tuple{4, 8, true}}) {
        SCOPED_TRACE(testing::Message() << batch << " " << delay << " " << polls);
        Fake f{p, {{p[0], {"1"}}, {p[1], {"1"}}}, kTrue, static_cast<std::size_t>(batch)};
        f.delay = std::chrono::milliseconds(delay);
        f.polls = polls;
        f.images[1000003] = kTrue;
        Course c;
        EXPECT_EQ(f.run({"x*y - 1", "x - y", "y^2 - 1"}, c).polys, qps(kTrue));
        EXPECT_EQ(c.restarts, 1u);
        EXPECT_GE(c.check_primes, 2u);
    }
}

TEST(MultiModularDriver, ACandidateThatFailsTheExactTestsIsVerifiedOnce) {
    // p0 .. p2 agree on a point that fails the exact tests: p1 and p2 check
    // it and the verification refutes it; p2 gives it again, but it is not
    // offered twice. p3 (the truth) restarts and p4, p5 check it, in batches
    // as one prime at a time.
    const std::vector<std::int64_t> p = small_primes(12);
    const Texts point{"y - 2", "x - 2"};
    for (const auto& [batch, delay, polls] : {std::tuple{1, 0, false}, std::tuple{4, 0, false},
                                              std::tuple{4, 8, false}, std::tuple{4, 8, true}}) {
        SCOPED_TRACE(testing::Message() << batch << " " << delay << " " << polls);
        Fake f{p, {{p[0], point}, {p[1], point}, {p[2], point}}, kTrue, static_cast<std::size_t>(batch)};
        f.delay = std::chrono::milliseconds(delay);
        f.polls = polls;
        Course c;
        EXPECT_EQ(f.run(kIn, c).polys, qps(kTrue));
        EXPECT_EQ(c.end, Course::End::Candidate);
        EXPECT_EQ(c.restarts, 1u);
        EXPECT_EQ(c.candidates, 2u);
        EXPECT_EQ(c.check_primes, 4u);
        EXPECT_EQ(c.primes, 6u);
    }
}

// ---- The real engine ----

std::vector<QP> mm_basis(const std::vector<QP>& in, Course* c = nullptr) {
    return mm::groebner_basis_multi_modular(in, c).polys;
}

TEST(MultiModular, AgreesWithTheOtherEngines) {
    struct Case {
        const char* name;
        Texts in;
        std::uint64_t n;
    };
    const Case cases[] = {
        {"two lines", {"x + y - 1", "x - y"}, 2},
        {"circle and line", {"x^2 + y^2 - 1", "x - y"}, 2},
        {"rational coordinates", {"3*x^2 - 2", "5*y - 7*x", "z^2 - x*y"}, 3},
        {"positive dimension", {"x^2*y - z", "x*y^2 - 2*z"}, 3},
        {"katsura-3",
         {"x + 2*y + 2*z - 1", "x^2 + 2*y^2 + 2*z^2 - x", "2*x*y + 2*y*z - y"}, 3},
        {"big coefficients", {"123456789*x^2 - 987654321*y", "x*y - 1000000007*z + 3", "z^2 - 2*x"}, 3},
        {"cyclic-3", {"x + y + z", "x*y + y*z + z*x", "x*y*z - 1"}, 3},
        {"with zeros", {"0", "x^2 - 2", "0", "y - x"}, 2},
        {"a constant", {"x^2 + y", "6"}, 2},
        {"inconsistent", {"x - 1", "x - 2"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<QP> in = qps(c.in, c.n);
        const std::vector<QP> want = zelk_poly::groebner::buchberger(in).polys;
        Course course;
        EXPECT_EQ(mm_basis(in, &course), want);
        EXPECT_EQ(course.end, Course::End::Candidate);
        EXPECT_EQ(zelk_poly::groebner::f4::f4(in).polys, want);
        EXPECT_EQ((zelk_poly::groebner::f5::f5<RationalDomain, Lex>(in)), want);
    }
    Course course;
    EXPECT_TRUE(mm_basis({}, &course).empty());
    EXPECT_TRUE(mm_basis(qps({"0", "0"}), &course).empty());
    EXPECT_EQ(course.primes, 0u);
}

TEST(MultiModular, RandomSystemsAgreeWithBuchbergerAtAnyThreadCount) {
    std::mt19937_64 rng(35);
    std::size_t proper = 0;  // rounds whose basis is not [1]
    for (int round = 0; round < 6; ++round) {
        std::vector<QP> in;
        for (int k = 0; k < 3; ++k) {
            QP f(3);
            for (int t = 0; t < 3; ++t) {
                ExponentVector e{rng() % 3, rng() % 2, rng() % 2};
                const std::int64_t num = static_cast<std::int64_t>(rng() % 201) - 100;
                const std::int64_t den = static_cast<std::int64_t>(rng() % 5) + 1;
                f.append_monomial(Rational(num, den), e);
            }
            in.push_back(std::move(f));
        }
        SCOPED_TRACE(round);
        const std::vector<QP> want = zelk_poly::groebner::buchberger(in).polys;
        if (want != qps({"1"}, 3)) ++proper;
        for (std::size_t threads : {1, 2, 8}) {
            zelk_poly::pool::ScopedThreadCount pool(threads);
            EXPECT_EQ(mm_basis(in), want) << threads << " threads";
        }
    }
    EXPECT_GE(proper, 3u);
}

TEST(MultiModular, ASmallAnswerTakesThreePrimesWhateverThePool) {
    // A small answer comes from the reference and takes the two images that
    // check it, not a batch per pool thread.
    for (std::size_t threads : {1, 3}) {
        zelk_poly::pool::ScopedThreadCount pool(threads);
        Course c;
        const std::vector<QP> want{qps({"5*y - 1"})[0].mul_scalar(Rational(1, 5)),
                                   qps({"5*x - 1"})[0].mul_scalar(Rational(1, 5))};
        EXPECT_EQ(mm_basis(qps({"2*x + 3*y - 1", "x - y"}), &c), want);
        EXPECT_EQ(c.primes, 3u);
        EXPECT_EQ(c.check_primes, 2u);
    }
}

TEST(MultiModularDriver, GrowingBatchesStopWhereOnePrimeAtATimeStops) {
    // 50 needs two primes near 100. After the reference, three unusable
    // primes: batches [p1, p2], then [p3 .. p6] of the largest size 4, whose
    // second image gives the answer and third checks it, as one prime at a
    // time. (Not in shape position, where the carried form would be folded.)
    const std::vector<std::int64_t> primes = small_primes(12);
    const Texts answer{"y", "x^2 - 50"};
    for (bool grow : {false, true}) {
        Fake f{primes, {{primes[1], {}}, {primes[2], {}}, {primes[3], {}}}, answer, 4};
        f.grow = grow;
        Course c;
        EXPECT_EQ(f.run({"x^2 - 50", "y"}, c).polys, qps(answer));
        EXPECT_EQ(c.primes, 6u);
        EXPECT_EQ(c.images, 3u);
    }
}

TEST(MultiModularDriver, LargeImagesTakeTheSameCourseWithTheNextBatchInFlight) {
    // Images past the small bound: from the second batch on, the next
    // batch's images run while this one is folded. The images are still
    // taken in prime order: the course and the answer are those of one
    // prime at a time, whatever the batches and the pool.
    const std::vector<std::int64_t> p = small_primes(40);
    const Texts stray{"y^3 - 1", "x - 1"};
    struct Case {
        const char* name;
        Texts answer;
        std::map<std::int64_t, Texts> images;
        std::size_t max_images;
    };
    std::map<std::int64_t, Texts> wrong;
    for (std::size_t i = 0; i < p.size(); ++i) wrong[p[i]] = {"y^2 - " + std::to_string(i + 2), "x - y"};
    const Case cases[] = {
        // 14 digits: about a dozen primes near 100, unusable and stray ones between
        {"many primes", {"y^2 - 12345678901234", "x - y"}, {{p[2], {}}, {p[5], stray}, {p[9], {}}}, 64},
        {"budget spent with images in flight", kTrue, wrong, 20},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto run = [&](std::size_t batch, bool grow, Course& c) {
            Fake f{p, k.images, k.answer, batch};
            f.grow = grow;
            f.max_images = k.max_images;
            f.delay = std::chrono::milliseconds(6);
            std::vector<QP> got = f.run({"x - y", k.answer[0]}, c).polys;
            EXPECT_EQ(c.end == Course::End::Fallback ? 1u : 0u, f.fallbacks);
            return got;
        };
        Course one;
        const std::vector<QP> want = run(1, false, one);
        for (std::size_t batch : {3, 8}) {
            for (bool grow : {false, true}) {
                SCOPED_TRACE(testing::Message() << batch << (grow ? " growing" : ""));
                zelk_poly::pool::ScopedThreadCount pool(batch);
                Course c;
                EXPECT_EQ(run(batch, grow, c), want);
                EXPECT_EQ(c.end, one.end);
                EXPECT_EQ(c.primes, one.primes);
                EXPECT_EQ(c.images, one.images);
                EXPECT_EQ(c.restarts, one.restarts);
                EXPECT_EQ(c.candidates, one.candidates);
                EXPECT_EQ(c.check_primes, one.check_primes);
            }
        }
    }
}

TEST(MultiModular, EarlyPrimesDividingALeadingCoefficientOfTheBasis) {
    // P is the product of the first two primes (of 62 bits, the route being
    // grevlex F4): at both the ideal is the unit ideal and [1] passes the
    // exact tests; the true basis has P inside.
    zelk_poly::pool::ScopedThreadCount pool(1);
    const auto wide = mm::gb_wide_primes();
    const Integer p0(*wide());
    const Integer P = p0 * Integer(*wide());
    const QP x = qps({"x"})[0], y = qps({"y"})[0];
    const std::vector<QP> in{qps({"x*y + 1"})[0], x + y.mul_scalar(Rational(P))};
    Course c;
    const std::vector<QP> got = mm_basis(in, &c);
    const std::vector<QP> want{q_terms(2, {{{0, 2}, Rational(1)}, {{0, 0}, Rational(Integer(-1), P)}}),
                               x + y.mul_scalar(Rational(P))};
    EXPECT_EQ(got, want);
    EXPECT_EQ(got, zelk_poly::groebner::buchberger(in).polys);
    EXPECT_EQ(c.end, Course::End::Candidate);
    EXPECT_GE(c.check_primes, 2u);
}

TEST(MultiModular, AReferenceNoLaterImageMatchesIsOutvoted) {
    // x and x - p0 are one line modulo p0 and the unit ideal everywhere else.
    zelk_poly::pool::ScopedThreadCount pool(1);
    Course c;
    EXPECT_EQ(mm_basis(qps({"x", "x - " + std::to_string(*mm::gb_wide_primes()())}), &c), qps({"1"}));
    EXPECT_EQ(c.end, Course::End::Candidate);
    EXPECT_FALSE(c.lifting_tried);
    EXPECT_EQ(c.restarts, 1u);
}

// The primes start at 62 bits; the first reference settles the rest: 62-bit
// ones after an image by grevlex F4, 31-bit ones after the Lex engine
// (grevlex degree past 32), and an unusable prime decides nothing.
TEST(MultiModular, TheFirstImagesRoutePicksThePrimeWidth) {
    struct Case {
        const char* name;
        Texts in;
        bool wide;
    };
    const Case cases[] = {
        {"zero-dimensional", {"x^2 - y", "y^2 - 2"}, true},
        {"positive-dimensional", {"x^2 - y*x"}, true},
        {"a curve of grevlex degree 40", {"x^40 - y"}, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::vector<QP> q = qps(k.in);
        const std::vector<ZP> z = zps(k.in);
        mm::Engine e = mm::default_engine(z, q);
        const std::int64_t first = *e.next_prime();
        const std::int64_t before = *e.next_prime();  // drawn by a batch before the decision
        EXPECT_GT(first, std::int64_t{1} << 61);
        EXPECT_GT(before, std::int64_t{1} << 61);
        ASSERT_TRUE(e.image(before).has_value());
        ASSERT_TRUE(e.image(first).has_value());
        EXPECT_EQ(e.settle(first), k.wide);  // the reference's route, not the last image's
        const std::int64_t second = *e.next_prime();
        EXPECT_EQ(second > (std::int64_t{1} << 61), k.wide);
        EXPECT_TRUE(e.image(second).has_value());
    }
    // p divides a leading coefficient: no image, still 62 bits after it.
    const std::int64_t p0 = *mm::gb_wide_primes()();
    const std::vector<QP> q{qps({"x"})[0].mul_scalar(Rational(p0)) + qps({"y"})[0]};
    const std::vector<ZP> z{zps({"x"})[0].mul_scalar(Integer(p0)) + zps({"y"})[0]};
    mm::Engine e = mm::default_engine(z, q);
    EXPECT_FALSE(e.image(*e.next_prime()).has_value());
    EXPECT_GT(*e.next_prime(), std::int64_t{1} << 61);
}

// A reference that settles on 31-bit primes drops the 62-bit ones its batch
// drew after it: the same primes, images and basis at any thread count.
TEST(MultiModular, NarrowPrimesAfterAWideFirstBatchWhateverThePool) {
    const std::vector<QP> q = qps({"x^41 - 3*x*y", "2*x^40 - 6*y"});
    std::vector<ZP> z;
    for (const QP& f : q) z.push_back(zelk_poly::multivariate_gcd::qmpoly_to_primitive_zmpoly(f));
    {
        mm::Engine e = mm::default_engine(z, q);
        const std::int64_t first = *e.next_prime();
        ASSERT_TRUE(e.image(first).has_value());
        ASSERT_FALSE(e.settle(first));
    }
    const std::vector<QP> want = zelk_poly::groebner::buchberger(q).polys;
    Course one;
    for (std::size_t threads : {1, 4}) {
        SCOPED_TRACE(threads);
        zelk_poly::pool::ScopedThreadCount pool(threads);
        Course c;
        EXPECT_EQ(mm_basis(q, &c), want);
        if (threads == 1) {
            one = c;
            EXPECT_GT(c.primes, 2u);
        }
        EXPECT_EQ(c.primes, one.primes);
        EXPECT_EQ(c.images, one.images);
        EXPECT_EQ(c.candidates, one.candidates);
    }
}

// Images after the first follow its F4 run's trace; that changes no image,
// so a run takes the same primes to the same basis with and without it; and
// the thread count changes neither.
TEST(MultiModular, ImagesFollowingTheFirstImagesTraceTakeTheSameCourse) {
    // The "f5" road's images follow the trace too.
    for (const auto& [name, q, images] :
         {std::tuple{"katsura-4", katsura<RationalDomain>(4), mm::Images::Default},
          std::tuple{"cyclic-5", cyclic<RationalDomain>(5), mm::Images::Default},
          std::tuple{"katsura-4 f5", katsura<RationalDomain>(4), mm::Images::F5}}) {
        SCOPED_TRACE(name);
        std::vector<ZP> z;
        for (const QP& f : q) z.push_back(zelk_poly::multivariate_gcd::qmpoly_to_primitive_zmpoly(f));
        {
            mm::Engine e = mm::default_engine(z, q, images);
            mm::Engine plain = mm::default_engine(z, q, images, false);
            const std::int64_t first = *e.next_prime();
            const auto at_first = e.image(first);
            ASSERT_TRUE(at_first.has_value());
            EXPECT_FALSE(at_first->ran.followed);
            const std::int64_t second = *e.next_prime();
            const auto followed = e.image(second);
            ASSERT_TRUE(followed.has_value());
            EXPECT_TRUE(followed->ran.followed);
            ASSERT_TRUE(plain.image(first).has_value());
            const auto fresh = plain.image(second);
            ASSERT_TRUE(fresh.has_value());
            EXPECT_EQ(followed->basis, fresh->basis);
            EXPECT_FALSE(fresh->ran.followed);
        }
        Course one;
        for (std::size_t threads : {1, 2, 4}) {
            zelk_poly::pool::ScopedThreadCount pool(threads);
            Course with, without;
            const std::vector<QP> got = mm::run_multi_modular(z, mm::default_engine(z, q, images), &with).polys;
            EXPECT_EQ(got, mm::run_multi_modular(z, mm::default_engine(z, q, images, false), &without).polys);
            EXPECT_EQ(got, mm::groebner_basis_mm(q));
            EXPECT_EQ(with.primes, without.primes);
            EXPECT_EQ(with.images, without.images);
            EXPECT_EQ(with.candidates, without.candidates);
            EXPECT_EQ(with.check_primes, without.check_primes);
            // Both checks at one thread go by staircase, and cyclic-5's at
            // two, taken beside the exact tests once the first batch gave
            // the candidate (elsewhere images already in flight check it).
            EXPECT_EQ(without.staircase_checks, 0u);
            if (threads == 2 && std::string(name) == "cyclic-5") {
                EXPECT_GE(with.staircase_checks, 1u);
            }
            if (threads == 1) {
                EXPECT_EQ(with.staircase_checks, with.check_primes);
                one = with;
            }
            EXPECT_EQ(with.primes, one.primes);
            EXPECT_EQ(with.candidates, one.candidates);
            EXPECT_EQ(with.check_primes, one.check_primes);
        }
    }
}

// A check by staircase agrees where the image would, for a candidate that
// passes the exact tests: the same count of standard monomials, finite, at
// a prime dividing no denominator.
TEST(MultiModularCandidate, ACheckByStaircaseCountsStandardMonomials) {
    const std::vector<QP> g{q_terms(2, {{{0, 1}, Rational(1)}, {{1, 0}, Rational(-1, 3)}}),
                            q_terms(2, {{{2, 0}, Rational(1)}, {{0, 0}, Rational(-2)}})};
    const LmSet mine{{0, 1}, {2, 0}};
    const std::optional<Integer> staircase = mm::staircase_size(mine, 2);
    ASSERT_TRUE(staircase.has_value());
    EXPECT_EQ(*staircase, Integer(2));
    EXPECT_EQ(mm::staircase_size(LmSet{{0, 0}}, 2), Integer(0));  // the unit ideal
    struct Case {
        const char* name;
        LmSet leads;
        std::int64_t p;
        bool agrees;
    };
    const Case cases[] = {
        {"same staircase", {{0, 1}, {2, 0}}, 5, true},
        {"other monomials, same count", {{1, 0}, {0, 2}}, 5, true},
        {"more standard monomials", {{0, 1}, {3, 0}}, 5, false},
        {"infinitely many", {{2, 0}}, 5, false},
        {"fewer standard monomials", {{0, 1}, {1, 0}}, 5, false},
        {"p divides a denominator", {{0, 1}, {2, 0}}, 3, false},
    };
    for (const Case& k : cases)
        EXPECT_EQ(mm::agrees_by_staircase(g, *staircase, k.leads, k.p), k.agrees) << k.name;
}

TEST(MultiModular, CancellationBetweenBatches) {
    zelk_core::interrupt::Scope stop([] { return true; });
    EXPECT_THROW(mm_basis(qps({"x^2 - y", "y^2 - 2"})), zelk_core::interrupt::Interrupted);
}

// A positive-dimensional Lex basis (the Hilbert-driven road modulo each
// prime) whose coefficients outgrow the accumulator's bytes is declined,
// not handed to F4 over Q.
TEST(MultiModular, AHugeLexBasisOverQIsDeclinedByTheByteBudget) {
    const std::vector<QP> q = cyclic_without(5, 2, RationalDomain{});
    std::vector<ZP> z;
    for (const QP& f : q) z.push_back(zelk_poly::multivariate_gcd::qmpoly_to_primitive_zmpoly(f));
    mm::Engine e = mm::default_engine(z, q);
    e.max_acc_bytes = 64 << 10;
    e.fallback = []() -> mm::QBasis {
        ADD_FAILURE() << "fell back to F4 over Q";
        return {};
    };
    Course c;
    EXPECT_THROW(mm::run_multi_modular(z, e, &c), zelk_core::MemoryBudgetError);
    EXPECT_GT(c.images, 1u);
}

// The 741 binomial 2x2 minors of the rational normal curve in 40 variables
// with x0*x1*...*x39 - 2 over Q, whose images once grew for gigabytes (see
// F4Fp.ManyBinomialsKeepTheBudgetAndStopOnInterrupt): under a small image
// budget the basis is declined at once, and Ctrl-C stops it within a second.
TEST(MultiModular, ManyBinomialsKeepTheImageBudgetAndStopOnCtrlC) {
    using zelk_poly::groebner::f4::set_f4_memory_budget;
    struct Restore {
        ~Restore() { set_f4_memory_budget(0); }
    } restore;
    const std::vector<QP> in = normal_curve_minors_and_product(40);
    using Clock = std::chrono::steady_clock;
    set_f4_memory_budget(std::uint64_t{64} << 20);
    const auto start = Clock::now();
    EXPECT_THROW(mm_basis(in), zelk_core::MemoryBudgetError);
    // Seconds at most (the unbudgeted engine ran for half a minute first);
    // loose enough for the sanitizer build.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
    set_f4_memory_budget(0);
    static Clock::time_point asked;
    asked = Clock::now() + std::chrono::milliseconds(500);
    zelk_core::interrupt::Scope stop([] { return Clock::now() > asked; });
    EXPECT_THROW(mm_basis(in), zelk_core::interrupt::Interrupted);
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(1));
}

// The images side by side share one budget: with room for one and a half
// images, four threads give the one-thread basis, the images together never
// hold more than the budget, and those crowded out are computed again alone
// (each alone fits, so none is declined).
TEST(MultiModular, ImagesSideBySideShareOneBudget) {
    using zelk_poly::groebner::f4::set_f4_memory_budget;
    struct Restore {
        ~Restore() { set_f4_memory_budget(0); }
    } restore;
    for (const auto& [name, in] : {std::pair{"katsura-5", katsura<RationalDomain>(5)},
                                   std::pair{"cyclic-6", cyclic<RationalDomain>(6)}}) {
        SCOPED_TRACE(name);
        Course one, four;
        mm::QBasis alone;
        // Charges go in steps of a 256th of the budget: a small one sees
        // these images.
        set_f4_memory_budget(std::uint64_t{16} << 20);
        {
            zelk_poly::pool::ScopedThreadCount threads(1);
            alone = mm::groebner_basis_multi_modular(in, &one);
        }
        ASSERT_GT(one.image_bytes, 0u);
        EXPECT_EQ(one.images_redone, 0u);
        const std::uint64_t budget = one.image_bytes * 3 / 2;
        set_f4_memory_budget(budget);
        zelk_poly::pool::ScopedThreadCount threads(4);
        EXPECT_EQ(mm::groebner_basis_multi_modular(in, &four).polys, alone.polys);
        EXPECT_LE(four.image_bytes, budget);
        set_f4_memory_budget(0);
    }
}

// At exactly one image's budget (what one image held at one thread) the
// outcome does not depend on the thread count: katsura-5 answers at 1, 2, 4
// and 8 threads with the same basis (the images' steps run with fewer
// threads when the budget cannot hold every thread's scratch), and once an
// image has measured its peak, images wait for room rather than being
// crowded out: at most the first batch is computed again. The images
// together never hold more than the budget (1.7x at 8 threads when teams
// were sized against one run's room and a step's scratch stayed charged
// after it).
TEST(MultiModular, AtOneImagesBudgetTheThreadCountDoesNotDecide) {
    using zelk_poly::groebner::f4::set_f4_memory_budget;
    struct Restore {
        ~Restore() { set_f4_memory_budget(0); }
    } restore;
    const auto in = katsura<RationalDomain>(5);
    Course one;
    // Charges go in steps of a 256th of the budget: fine ones here.
    set_f4_memory_budget(std::uint64_t{1} << 20);
    {
        zelk_poly::pool::ScopedThreadCount threads(1);
        mm::groebner_basis_multi_modular(in, &one);
    }
    ASSERT_GT(one.image_bytes, 0u);
    set_f4_memory_budget(one.image_bytes);
    mm::QBasis alone;
    {
        zelk_poly::pool::ScopedThreadCount threads(1);
        alone = mm::groebner_basis_multi_modular(in);
    }
    for (std::size_t n : {2, 4, 8}) {
        zelk_poly::pool::ScopedThreadCount threads(n);
        Course c;
        EXPECT_EQ(mm::groebner_basis_multi_modular(in, &c).polys, alone.polys) << n;
        EXPECT_LE(c.images_redone, n) << n;
        EXPECT_LE(c.image_bytes, one.image_bytes) << n;
    }
}

TEST(MultiModular, DenseQuadricsInShapePositionNeedFewPrimes) {
    // Four dense quadrics in 4 variables with one-digit coefficients: the
    // basis needs coefficients of thousands of bits, which took images past
    // the count at which the lifting is tried; carried as x_u - g_u h' mod h
    // (the basis is in shape position) they take a fraction of them, and
    // the basis over Q is the one F4 finds.
    std::mt19937_64 rng(70);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::vector<QP> in;
        for (int k = 0; k < 4; ++k) {
            QP f(4);
            for (std::uint64_t a = 0; a <= 2; ++a)
                for (std::uint64_t b = 0; a + b <= 2; ++b)
                    for (std::uint64_t c = 0; a + b + c <= 2; ++c)
                        for (std::uint64_t d = 0; a + b + c + d <= 2; ++d) {
                            f.append_monomial(Rational(static_cast<std::int64_t>(rng() % 19) - 9), {a, b, c, d});
                        }
            in.push_back(std::move(f));
        }
        Course c;
        const std::vector<QP> got = mm_basis(in, &c);
        EXPECT_EQ(got, zelk_poly::groebner::f4::f4(in).polys);
        EXPECT_EQ(c.end, Course::End::Candidate);
        EXPECT_LT(c.images, mm::kLiftImages);
        EXPECT_EQ(c.restarts, 0u);
    }
}

std::atomic<bool> host_says_stop{false};

// The driver under a host that says stop once an image is running (not on
// a timer: on a loaded machine no image may have started 100 ms in) throws
// Interrupted within the test's limit.
void expect_ctrl_c_stops(const std::vector<ZP>& in, const mm::Engine& e, const std::atomic<int>& running) {
    host_says_stop = false;
    zelk_core::interrupt::Scope host([] { return host_says_stop.load(); });
    std::thread ctrl_c([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (running.load() == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        host_says_stop = true;
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(mm::run_multi_modular(in, e), zelk_core::interrupt::Interrupted);
    ctrl_c.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_GE(running.load(), 1);  // a batch was under way
}

TEST(MultiModular, CancellationReachesImagesOnPoolWorkers) {
    // Images that only end when their own cancellation point throws: the
    // calling thread answers to the host while a batch runs and passes the
    // stop on to every worker.
    for (std::size_t threads : {1, 4}) {
        SCOPED_TRACE(threads);
        zelk_poly::pool::ScopedThreadCount pool(threads);
        const std::vector<std::int64_t> p = small_primes(20);
        std::size_t next = 0;
        std::atomic<int> running{0};
        mm::Engine e;
        e.next_prime = [&]() -> std::optional<std::int64_t> { return p[next++]; };
        e.image = [&](std::int64_t q) -> std::optional<mm::FpImage> {
            if (q == p[0]) return img(kWrong, q);
            ++running;
            for (;;) zelk_core::interrupt::poll();
        };
        e.poll = [] { zelk_core::interrupt::poll_now(); };
        e.batch_size = threads;
        expect_ctrl_c_stops(zps(kIn), e, running);
    }
}

TEST(MultiModular, CancellationReachesImagesTakenInTurnOrInFlight) {
    // After the reference (a constant with no reconstruction modulo 101) and
    // unusable primes, images that never end. Small images (a batch taken in
    // turn): from the first one on, computed by the calling thread under the
    // host check, or from the second one on, which the calling thread waits
    // for while polling. A large reference: in the batch computed beside the
    // folds of the one before, from its first image or its second, given up
    // when the throw leaves.
    struct Case {
        std::size_t hang_from;
        bool large;
        std::size_t drawn;  // at least
    };
    for (const Case k : {Case{3, false, 5}, Case{4, false, 5}, Case{7, true, 11}, Case{8, true, 11}}) {
        SCOPED_TRACE(testing::Message() << k.hang_from << (k.large ? " large" : ""));
        zelk_poly::pool::ScopedThreadCount pool(4);
        const std::vector<std::int64_t> p = small_primes(20);
        int c = 2;
        while (zelk_poly::rational_reconstruction(Integer(c), Integer(p[0]))) ++c;
        const std::string y2 = "y^2 - " + std::to_string(c);
        std::size_t next = 0;
        std::atomic<int> running{0};
        mm::Engine e;
        e.next_prime = [&]() -> std::optional<std::int64_t> { return p[next++]; };
        e.image = [&](std::int64_t q) -> std::optional<mm::FpImage> {
            const auto at = static_cast<std::size_t>(std::find(p.begin(), p.end(), q) - p.begin());
            if (at == 0) {
                if (k.large) std::this_thread::sleep_for(std::chrono::milliseconds(6));
                return img({y2, "x - y"}, q);
            }
            if (at < k.hang_from) return std::nullopt;
            ++running;
            for (;;) zelk_core::interrupt::poll();
        };
        e.poll = [] { zelk_core::interrupt::poll_now(); };
        e.batch_size = 4;
        e.grow_batches = !k.large;
        expect_ctrl_c_stops(zps({"x - y", y2}), e, running);
        EXPECT_GE(next, k.drawn);  // a batch of several after the first; large: the one after that too
    }
}

// A batch started from a task of another batch (its check that batch's
// stop) runs in the arena: a helper thread would wait for a slot that the
// outer tasks hold while they wait for it, and the call would never end.
TEST(MultiModularDriver, NestedBatchOnAFullArenaFinishes) {
    zelk_poly::pool::ScopedThreadCount pool(2);
    mm::Engine e;
    e.poll = [] { zelk_core::interrupt::poll_now(); };
    std::atomic<int> started{0};
    std::atomic<int> inner{0};
    mm::on_workers(2, e, [&](std::size_t) {
        // Both slots taken before either nests (a lone thread goes on after 2 s).
        ++started;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (started.load() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        mm::on_workers(3, e, [&](std::size_t) { ++inner; });
    });
    EXPECT_EQ(inner.load(), 6);
}

}  // namespace
}  // namespace zelk_poly::sparse::test
