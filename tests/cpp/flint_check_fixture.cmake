# Self-test of tools/check_flint_use.cmake: writes a small source tree with
# exactly four leaks into FIXTURE_DIR (outside the project's own tree, which
# must stay free of them) and runs the check on it.
#
#   cmake -DFIXTURE_DIR=<dir> -DFLINT_INCLUDE_DIR=<dir> -DCHECK_SCRIPT=<check_flint_use.cmake> -P flint_check_fixture.cmake
file(REMOVE_RECURSE ${FIXTURE_DIR})
# Number arithmetic inside src/domain/ is allowed.
file(WRITE ${FIXTURE_DIR}/src/domain/ok.cpp [=[
#include <flint/fmpz.h>
#include <gmp.h>

void g(fmpz_t a) { fmpz_add(a, a, a); }
]=])
# Every marked line is a violation.
file(WRITE ${FIXTURE_DIR}/src/poly/leak.cpp [=[
#include <flint/nmod_poly.h>  // violation: FLINT header outside src/domain/
#include <vector>

std::size_t n_vars();  // ours, not FLINT's: no violation

void f(nmod_poly_t p, ulong a) {  // violation: nmod type
    // nmod_poly_mul(p, p, p); a comment is no call
    a = n_gcd(a, 6);  // violation: FLINT word function
    (void)n_vars();
}

void h(fmpz_t a, const fmpz_t m) {
    fmpz_mod(a, a, m);  // a remainder: no violation
    if (fmpz_is_probabprime(a)) fmpz_invmod(a, a, m);  // violation: number theory
}
]=])
set(SOURCE_DIR ${FIXTURE_DIR})
include(${CHECK_SCRIPT})
