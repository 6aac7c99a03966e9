// bench/numbers/word_field.cpp: the C++ side of bench/numbers/word_field.py (which builds and
// runs it; see there). For p = 2^31 - 1 and 2^61 - 1 it times three kernels
// of length 1000 (a multiply-add loop reducing every step, a dot product and
// a row update dst -= c * src) in four forms:
//   raw    a hand-written loop over the number-theory Montgomery engine
//   word   WordField (64-bit elements) through the domain capabilities
//   word32 WordField32 (32-bit elements; p < 2^31 only)
//   ff     FiniteField through the same capabilities
// and prints one line per form: kernel, p, form, seconds per call, checksum
// (the result of one call on fresh inputs, as a residue in decimal).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "domain/domain.hpp"
#include "domain/finite_field.hpp"
#include "domain/modular/word_field.hpp"
#include "domain/modular/word_field32.hpp"
#include "domain/number_theory/montgomery.hpp"
#include "timing.hpp"

namespace dom = zelk_domain::domain;
using zelk_domain::finite_field::FiniteField;
using zelk_domain::integer::Integer;
using zelk_domain::modular::WordField;
using zelk_domain::modular::WordField32;
using zelk_domain::number_theory::detail::Mont64;

namespace {

constexpr std::size_t kLen = 1000;

// Makes the compiler forget what it knows about memory, so a timed loop over
// unchanged inputs is not hoisted out of the repetition.
inline void clobber(const void* a, const void* b) { asm volatile("" : : "r"(a), "r"(b) : "memory"); }
// The least of several timings: the machine is shared, the fastest run is the
// least disturbed one.
template <class F>
double best_of(F&& f) {
    double best = 1e300;
    for (int i = 0; i < 7; ++i) best = std::min(best, bench::per_call(f, 0.03));
    return best;
}

// Marks a result as used, so the work that made it is not dropped.
template <class T>
void keep(const T& x) { asm volatile("" : : "r"(&x) : "memory"); }

struct Inputs {
    std::vector<std::uint64_t> a, b, dst;
    std::uint64_t c;
};

Inputs make_inputs(std::uint64_t p) {
    std::mt19937_64 rng(2026);
    Inputs in;
    for (std::size_t i = 0; i < kLen; ++i) {
        in.a.push_back(rng() % p);
        in.b.push_back(rng() % p);
        in.dst.push_back(rng() % p);
    }
    in.c = rng() % p;
    return in;
}

void report(const char* kernel, std::uint64_t p, const char* form, double seconds, std::uint64_t check) {
    std::printf("%s %llu %s %.9g %llu\n", kernel, static_cast<unsigned long long>(p), form, seconds,
                static_cast<unsigned long long>(check));
}

// A domain's three kernels through the capabilities; to_word reads an element back.
template <class D, class FromWord, class ToWord>
void time_domain(const char* form, const D& d, const Inputs& in, FromWord from_word, ToWord to_word) {
    using E = typename D::Element;
    std::vector<E> a, b, dst;
    for (std::size_t i = 0; i < kLen; ++i) {
        a.push_back(from_word(in.a[i]));
        b.push_back(from_word(in.b[i]));
        dst.push_back(from_word(in.dst[i]));
    }
    const E c = from_word(in.c);
    const std::uint64_t p = *dom::characteristic(d).to_u64();

    auto muladd = [&] {
        clobber(a.data(), b.data());
        E acc = d.zero();
        for (std::size_t i = 0; i < kLen; ++i) dom::addmul(d, acc, a[i], b[i]);
        return acc;
    };
    E sink = muladd();
    report("muladd", p, form, best_of([&] { sink = muladd(); keep(sink); }), to_word(sink));

    auto dot = [&] {
        clobber(a.data(), b.data());
        return dom::dot(d, std::span<const E>(a), std::span<const E>(b));
    };
    sink = dot();
    report("dot", p, form, best_of([&] { sink = dot(); keep(sink); }), to_word(sink));

    std::vector<E> row = dst;
    dom::row_submul(d, std::span<E>(row), c, std::span<const E>(a));
    std::uint64_t check = 0;
    for (const E& x : row) check = (check * 31 + to_word(x)) % p;
    row = dst;
    report("row", p, form, best_of([&] { dom::row_submul(d, std::span<E>(row), c, std::span<const E>(a)); }),
           check);
}

void time_raw(const Inputs& in, std::uint64_t p) {
    // Montgomery form is set up once outside the timed loops.
    const Mont64 m(p);
    std::vector<std::uint64_t> a, b, dst;
    for (std::size_t i = 0; i < kLen; ++i) {
        a.push_back(m.from_u64(in.a[i]));
        b.push_back(m.from_u64(in.b[i]));
        dst.push_back(m.from_u64(in.dst[i]));
    }
    const std::uint64_t c = m.from_u64(in.c);
    auto muladd = [&] {
        clobber(a.data(), b.data());
        std::uint64_t acc = 0;
        for (std::size_t i = 0; i < kLen; ++i) acc = m.add(acc, m.mul(a[i], b[i]));
        return acc;
    };
    std::uint64_t sink = muladd();
    report("muladd", p, "raw", best_of([&] { sink = muladd(); keep(sink); }), m.to_u64(sink));
    // The best plain dot product: 128-bit products of the plain residues summed
    // unreduced, overflows past 2^128 counted, one division at the end.
    using u128 = unsigned __int128;
    auto dot = [&] {
        clobber(in.a.data(), in.b.data());
        u128 acc = 0;
        std::uint64_t carries = 0;
        for (std::size_t i = 0; i < kLen; ++i) {
            u128 s = acc + u128{in.a[i]} * in.b[i];
            carries += s < acc;
            acc = s;
        }
        const u128 two128 = (~u128{0} % p + 1) % p;
        return static_cast<std::uint64_t>((acc % p + u128{carries % p} * two128) % p);
    };
    std::uint64_t plain = dot();
    report("dot", p, "raw", best_of([&] { plain = dot(); keep(plain); }), plain);
    auto row_update = [&](std::vector<std::uint64_t>& row) {
        clobber(row.data(), a.data());
        for (std::size_t i = 0; i < kLen; ++i) row[i] = m.sub(row[i], m.mul(c, a[i]));
    };
    std::vector<std::uint64_t> row = dst;
    row_update(row);
    std::uint64_t check = 0;
    for (std::uint64_t x : row) check = (check * 31 + m.to_u64(x)) % p;
    row = dst;
    report("row", p, "raw", best_of([&] { row_update(row); }), check);
}

}  // namespace

int main() {
    for (std::uint64_t p : {(std::uint64_t{1} << 31) - 1, (std::uint64_t{1} << 61) - 1}) {
        const Inputs in = make_inputs(p);
        time_raw(in, p);
        const WordField w(p);
        time_domain("word", w, in, [](std::uint64_t x) { return x; }, [](std::uint64_t x) { return x; });
        if (p < (std::uint64_t{1} << 31)) {
            const WordField32 w32(static_cast<std::uint32_t>(p));
            time_domain("word32", w32, in, [](std::uint64_t x) { return static_cast<std::uint32_t>(x); },
                        [](std::uint32_t x) { return std::uint64_t{x}; });
        }
        const FiniteField f{Integer(p)};
        time_domain("ff", f, in, [&](std::uint64_t x) { return f.element(Integer(x)); },
                    [](const FiniteField::Element& x) { return *x.value.to_u64(); });
    }
}
