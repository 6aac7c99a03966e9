// Fixture for the FLINT containment check: number arithmetic inside src/domain/ is allowed.
#include <flint/fmpz.h>
#include <gmp.h>

void g(fmpz_t a) { fmpz_add(a, a, a); }
