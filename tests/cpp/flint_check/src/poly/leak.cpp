// Fixture for the FLINT containment check: every marked line is a violation.
#include <flint/nmod_poly.h>  // violation: FLINT header outside src/domain/
#include <vector>

std::size_t n_vars();  // ours, not FLINT's: no violation

void f(nmod_poly_t p, ulong a) {  // violation: nmod type
    // nmod_poly_mul(p, p, p); a comment is no call
    a = n_gcd(a, 6);  // violation: FLINT word function
    (void)n_vars();
}
