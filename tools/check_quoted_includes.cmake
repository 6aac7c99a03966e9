# Every quoted include under src/ names its header from the top of a layer
# ("poly/core/dense.hpp"). A path the compiler can resolve beside the including
# file ("../groebner/basis.hpp", "sparse.hpp") is found there before any
# include root, so it would slip past the layer and sub-library checks.
# Fails and lists each such include.
#
#   cmake -DSOURCE_DIR=<tree> -P tools/check_quoted_includes.cmake
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=... -P check_quoted_includes.cmake")
endif()

file(GLOB layers LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR}/src ${SOURCE_DIR}/src/*)
function(quoted_include_check rel n line)
  if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\"")
    return()
  endif()
  set(header "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "/.*$" "" first "${header}")
  if(header MATCHES "(^|/)\\.\\.?(/|$)" OR NOT header MATCHES "/" OR NOT first IN_LIST layers)
    message("${rel}:${n}: includes \"${header}\", not a path from the top of a layer")
    math(EXPR violations "${violations} + 1")
    set(violations ${violations} PARENT_SCOPE)
  endif()
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/source_lines.cmake)
zelk_scan_source_lines(${SOURCE_DIR} quoted_include_check)

if(violations GREATER 0)
  message(FATAL_ERROR "Quoted includes: ${violations} violations")
endif()
message("Quoted includes: no violations")
