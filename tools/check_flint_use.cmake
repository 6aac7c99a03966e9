# FLINT and GMP stay behind Integer and Rational. Fails (and lists each
# violation) when a file under src/ outside src/domain/ includes <flint/...>
# or <gmp.h>, or when any file under src/ calls FLINT beyond single-number
# integer and rational arithmetic: no fmpz_poly_*, fmpz_mpoly_*, fmpz_mat_*,
# fmpz_factor*, fmpq_poly_*, nmod*, fq_*, arb_*, acb_*, no modular context
# arithmetic (fmpz_mod_ctx, fmpz_mod_add, ...; plain fmpz_mod and
# fmpz_mod_ui are remainders), no primality or number theory on fmpz
# (fmpz_is_prime, fmpz_nextprime, fmpz_jacobi, fmpz_crt, fmpz_invmod, ...)
# and none of FLINT's word functions n_* (their names are read from FLINT's
# ulong_extras.h).
#
#   cmake -DSOURCE_DIR=<tree> -DFLINT_INCLUDE_DIR=<dir> -P tools/check_flint_use.cmake
#
# Files allowed to include FLINT or GMP outside src/domain/ (paths relative
# to SOURCE_DIR): none.
set(ALLOWED_INCLUDES)

if(NOT SOURCE_DIR OR NOT FLINT_INCLUDE_DIR)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=... -DFLINT_INCLUDE_DIR=... -P check_flint_use.cmake")
endif()

set(word_functions "")
if(EXISTS ${FLINT_INCLUDE_DIR}/flint/ulong_extras.h)
  file(READ ${FLINT_INCLUDE_DIR}/flint/ulong_extras.h header)
  string(REGEX MATCHALL "[^A-Za-z0-9_]n_[a-z0-9_]+[ ]*\\(" found "${header}")
  foreach(f ${found})
    string(REGEX REPLACE "^.(n_[a-z0-9_]+).*$" "\\1" name "${f}")
    list(APPEND word_functions ${name})
  endforeach()
  list(REMOVE_DUPLICATES word_functions)
endif()

set(forbidden "(^|[^A-Za-z0-9_])(_?(fmpz_poly_|fmpz_mpoly_|fmpz_mat_|fmpz_factor|fmpq_poly_|nmod|fq_|arb_|acb_|fmpz_mod_(ctx|poly|mat|mpoly|vec|add|sub|mul|inv|pow|neg|divides|sqrt|discrete|is_)|fmpz_(is_prime|is_probabprime|is_strong_probabprime|is_prime_|nextprime|jacobi|kronecker|primorial|euler_phi|moebius|divisor|crt|multi_|lll|lucas|fib|sqrtmod|invmod|xgcd|remove|is_perfect_power))[A-Za-z0-9_]*)")

function(flint_check rel n line)
  string(REGEX REPLACE "//.*$" "" code "${line}")
  if(code MATCHES "^[ \t]*#[ \t]*include[ \t]*<(flint/[^>]*|gmp\\.h)>")
    set(header "${CMAKE_MATCH_1}")
    if(NOT rel MATCHES "^src/domain/" AND NOT rel IN_LIST ALLOWED_INCLUDES)
      message("${rel}:${n}: includes <${header}> outside src/domain/")
      math(EXPR violations "${violations} + 1")
    endif()
    set(violations ${violations} PARENT_SCOPE)
    return()
  endif()
  if(code MATCHES "${forbidden}")
    message("${rel}:${n}: calls ${CMAKE_MATCH_2}")
    math(EXPR violations "${violations} + 1")
  endif()
  string(REGEX MATCHALL "(^|[^A-Za-z0-9_.>:])n_[a-z0-9_]+[ ]*\\(" calls "${code}")
  foreach(c ${calls})
    string(REGEX REPLACE "^.*(n_[a-z0-9_]+).*$" "\\1" name "${c}")
    if(name IN_LIST word_functions)
      message("${rel}:${n}: calls ${name}")
      math(EXPR violations "${violations} + 1")
    endif()
  endforeach()
  set(violations ${violations} PARENT_SCOPE)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/source_lines.cmake)
zelk_scan_source_lines(${SOURCE_DIR} flint_check)

if(violations GREATER 0)
  message(FATAL_ERROR "FLINT containment: ${violations} violations")
endif()
message("FLINT containment: no violations")
