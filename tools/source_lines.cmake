# The scan the source checks share: calls the function named by `check` as
# check(<file relative to the tree> <line number> <line>) for every line of
# the C and C++ files under <tree>/src, files in sorted order. The count
# `violations` starts at 0 in the caller's scope; a check adds to it with
# set(violations ... PARENT_SCOPE).
macro(zelk_scan_source_lines tree check)
  set(violations 0)
  file(GLOB_RECURSE _scan_files RELATIVE ${tree}
    ${tree}/src/*.hpp ${tree}/src/*.cpp ${tree}/src/*.h ${tree}/src/*.c)
  list(SORT _scan_files)
  foreach(_scan_rel ${_scan_files})
    file(STRINGS ${tree}/${_scan_rel} _scan_lines)
    set(_scan_n 0)
    foreach(_scan_line IN LISTS _scan_lines)
      math(EXPR _scan_n "${_scan_n} + 1")
      cmake_language(CALL ${check} "${_scan_rel}" ${_scan_n} "${_scan_line}")
    endforeach()
  endforeach()
endmacro()
