# Self-test of tools/check_quoted_includes.cmake: writes a small source tree
# with exactly three bypassing includes into FIXTURE_DIR and runs the check.
#
#   cmake -DFIXTURE_DIR=<dir> -DCHECK_SCRIPT=<check_quoted_includes.cmake> -P quoted_check_fixture.cmake
file(REMOVE_RECURSE ${FIXTURE_DIR})
file(WRITE ${FIXTURE_DIR}/src/poly/groebner/basis.hpp "#pragma once\n")
file(WRITE ${FIXTURE_DIR}/src/poly/sparse/sparse.hpp "#pragma once\n#include <vector>\n")
# Every marked line is a violation.
file(WRITE ${FIXTURE_DIR}/src/poly/factor/leak.cpp [=[
#include "poly/sparse/sparse.hpp"
#include "../groebner/basis.hpp"  // violation: relative to this file
#include "poly/factor/../groebner/basis.hpp"  // violation: climbs out of a folder
#include "sparse.hpp"  // violation: a bare name is looked up beside the file first
#include <vector>
]=])
set(SOURCE_DIR ${FIXTURE_DIR})
include(${CHECK_SCRIPT})
