#pragma once
// Images of the integer generators modulo a word prime, and the fingerprint
// by which bases modulo different primes are compared: the sorted list of
// their leading monomials.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "poly/groebner/f4_fp.hpp"
#include "poly/sparse/sparse.hpp"

namespace zelk_poly::groebner::multi_modular {

using zelk_poly::sparse::ExponentVector;
using zelk_poly::sparse::FPolynomial;
using zelk_poly::sparse::ZPolynomial;
using zelk_poly::groebner::f4::FpImage;
using zelk_poly::groebner::f4::FpPoly;

// Leading monomials of the nonzero polynomials of a basis, ascending in Lex,
// duplicates kept.
using LmSet = std::vector<ExponentVector>;

// The images over GF(p) as word residues, one per input and in input order
// (a zero input maps to zero); nothing when p divides a leading
// coefficient. Other coefficients divisible by p just drop out.
std::optional<std::vector<FpPoly>> ideal_mod_p(std::span<const ZPolynomial> polys, std::int64_t p);

// The reduced Lex basis of the ideal of polys modulo p < 2^62 with the
// route that gave it; nothing when p divides a leading coefficient. Every
// image of the default road goes through here, so this is the one place
// that picks its modular route: by grevlex F4 (then FGLM or the
// Hilbert-driven Lex F4) it runs modulo primes up to 2^62 at the cost per
// image of one below 2^31.
// record and replay: the grevlex F4 run's trace (see F4Trace), written and
// followed; the basis is the same with or without them. checked: the
// caller tests the answer again (see lex_basis_fp).
std::optional<FpImage> modular_image(std::span<const ZPolynomial> polys, std::int64_t p,
                                     zelk_poly::groebner::f4::F4Trace* record = nullptr,
                                     const zelk_poly::groebner::f4::F4Trace* replay = nullptr, bool checked = false);

// The same basis by the F5 entry over GF(p), p < 2^31: the images of the
// "f5" road, with modular_image's trace arguments.
std::optional<FpImage> f5_image(std::span<const ZPolynomial> polys, std::int64_t p,
                                zelk_poly::groebner::f4::F4Trace* record = nullptr,
                                const zelk_poly::groebner::f4::F4Trace* replay = nullptr, bool checked = false);

// The leading monomials of the grevlex F4 run modulo p that follows replay
// up to the step its test comes after, without the test: nothing when p
// divides a leading coefficient or the run departs from the trace. Every
// element of that run lies in the ideal modulo p, tested or not, so their
// leading monomials leave at least as many standard monomials as the
// ideal's (what the check by staircase needs, see acceptance.hpp).
std::optional<LmSet> traced_leads(std::span<const ZPolynomial> polys, std::int64_t p,
                                  const zelk_poly::groebner::f4::F4Trace& replay);

LmSet lm_set(std::span<const FpPoly> basis);

// Every monomial of a is divisible by some monomial of b (true for empty a):
// the monomial ideal of a lies in that of b.
bool lm_subset(const LmSet& a, const LmSet& b);

}  // namespace zelk_poly::groebner::multi_modular
