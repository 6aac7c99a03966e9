# Proves that a sub-library's include root hides what it may not use: each
# probe is a one-line file compiled (syntax only) against the root of one
# sub-library, with the flags of the build. A header of a sub-library above
# it must be missing; one it may use must compile.
#
#   cmake -DCXX=<compiler> -DSTD_FLAG=<-std=...> -DINCLUDES=<dirs joined by |>
#         -DLAYER_ROOT=<build>/layers -DWORK_DIR=<dir> -P sublib_check_fixture.cmake
string(REPLACE "|" ";" includes "${INCLUDES}")
set(include_flags)
foreach(d ${includes})
  list(APPEND include_flags -I${d})
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

# root | header | expected
set(cases
  "poly.factor|poly/groebner/dispatch.hpp|rejected"
  "poly.core|poly/sparse/sparse.hpp|rejected"
  "poly.multivariate_gcd|poly/factor/sparse_factor.hpp|rejected"
  "poly.groebner|poly/ideal/radical.hpp|rejected"
  "poly.factor|poly/multivariate_gcd/gcd.hpp|accepted"
  "poly.ideal|poly/factor/sparse_factor.hpp|accepted"
  "calc.integral|calc/ode/util.hpp|rejected"
  "calc.terms|calc/derivative/derivative.hpp|rejected"
  "calc.ode|calc/integral/entry.hpp|accepted")
set(failures 0)
set(i 0)
foreach(c ${cases})
  string(REPLACE "|" ";" c "${c}")
  list(GET c 0 root)
  list(GET c 1 header)
  list(GET c 2 expected)
  math(EXPR i "${i} + 1")
  file(WRITE ${WORK_DIR}/probe${i}.cpp "#include \"${header}\"\n")
  execute_process(
    COMMAND ${CXX} ${STD_FLAG} -fsyntax-only -I${LAYER_ROOT}/${root} ${include_flags} ${WORK_DIR}/probe${i}.cpp
    RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
  if(expected STREQUAL "rejected")
    string(FIND "${err}" "${header}: No such file" missing)
    if(rc EQUAL 0 OR missing EQUAL -1)
      message("${root} sees ${header}, which it may not use:\n${err}")
      math(EXPR failures "${failures} + 1")
    endif()
  elseif(NOT rc EQUAL 0)
    message("${root} cannot compile ${header}, which it may use:\n${err}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "Sub-library order: ${failures} probes wrong")
endif()
message("Sub-library order: ${i} probes right")
