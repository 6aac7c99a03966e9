# One static library per layer. A layer sees only the headers of the layers
# it is allowed to use: its include root is a folder of links to exactly
# those layers, so an upward include fails to compile.
#
# A layer may instead be made of sub-libraries (zelk_sublib, declared at the
# end of this file), one folder src/<layer>/<sub>/ each: each is a static
# library zelk_<layer>_<sub> whose include root shows, under <layer>/, only
# its own folder and those of the sub-libraries it uses, so an include
# against their order fails to compile too. zelk_<layer> then links them all, and the rest of the tree includes
# <layer>/... paths and links zelk_<layer> as before.
set(ZELK_LAYER_ROOT ${CMAKE_BINARY_DIR}/layers)

function(zelk_link_layers root)
  file(MAKE_DIRECTORY ${root})
  foreach(l ${ARGN})
    if(NOT EXISTS ${root}/${l})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${l} ${root}/${l} SYMBOLIC)
    endif()
  endforeach()
endfunction()

function(zelk_include_root name)
  zelk_link_layers(${ZELK_LAYER_ROOT}/${name} ${name} ${ARGN})
endfunction()

# Every header compiles on its own against the include root it belongs to:
# one generated source per header holding its #include alone, built with
# the flags of the build. A header that leans on what its includers bring,
# or includes across the layer or sub-library order, fails the build, even
# when every file that includes it could see the header it names. Built with
# the tests, so a plain pip install skips it.
#   zelk_header_check(<target> <include root> HEADERS <paths from the root>
#                     LIBS <targets whose usage requirements it needs>)
function(zelk_header_check target root)
  cmake_parse_arguments(H "" "" "HEADERS;LIBS" ${ARGN})
  if(NOT ZELK_TESTS OR NOT H_HEADERS)
    return()
  endif()
  get_filename_component(tag ${root} NAME)
  set(tus)
  foreach(h ${H_HEADERS})
    set(tu ${CMAKE_BINARY_DIR}/header_check/${tag}/${h}.cpp)
    file(CONFIGURE OUTPUT ${tu} CONTENT "#include \"${h}\"\n" @ONLY)
    list(APPEND tus ${tu})
  endforeach()
  add_library(${target} OBJECT ${tus})
  target_include_directories(${target} PRIVATE ${root})
  target_link_libraries(${target} PRIVATE ${H_LIBS})
endfunction()

# The headers under src/<path> (a folder or one file), as paths from src/.
function(zelk_headers_under out path)
  set(dir ${PROJECT_SOURCE_DIR}/src)
  set(found)  # not the caller's
  if(IS_DIRECTORY ${dir}/${path})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS RELATIVE ${dir} ${dir}/${path}/*.hpp ${dir}/${path}/*.h)
  elseif(path MATCHES "\\.(hpp|h)$")
    set(found ${path})
  endif()
  list(SORT found)
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# zelk_sublib(layer sub USES <sub-libraries of the layer>)
# A sub-library is the folder src/<layer>/<sub>/ with everything below it. It
# may use only those declared before it, so their order can have no cycle;
# it sees what they use in turn.
function(zelk_sublib layer sub)
  cmake_parse_arguments(S "" "" "USES" ${ARGN})
  if(S_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "sub-library ${layer}/${sub}: unexpected ${S_UNPARSED_ARGUMENTS} "
                        "(a sub-library is its folder; it names only what it USES)")
  endif()
  get_property(known GLOBAL PROPERTY ZELK_SUBLIBS_${layer})
  if(sub IN_LIST known)
    message(FATAL_ERROR "sub-library ${layer}/${sub} is declared twice")
  endif()
  set(closure)
  foreach(u ${S_USES})
    if(NOT u IN_LIST known)
      message(FATAL_ERROR "sub-library ${layer}/${sub} uses ${u}, which is not declared "
                          "before it: sub-libraries are declared in dependency order")
    endif()
    get_property(c GLOBAL PROPERTY ZELK_SUBLIB_CLOSURE_${layer}_${u})
    list(APPEND closure ${u} ${c})
  endforeach()
  list(REMOVE_DUPLICATES closure)
  set_property(GLOBAL APPEND PROPERTY ZELK_SUBLIBS_${layer} ${sub})
  set_property(GLOBAL PROPERTY ZELK_SUBLIB_USES_${layer}_${sub} ${S_USES})
  set_property(GLOBAL PROPERTY ZELK_SUBLIB_CLOSURE_${layer}_${sub} ${closure})
endfunction()

# Builds the declared sub-libraries of `layer`. Every entry at the top of
# src/<layer>/ must be the folder of one, and every one must have a folder.
function(zelk_sublibs layer)
  cmake_parse_arguments(L "" "" "DEPS;LIBS" ${ARGN})
  set(dir ${PROJECT_SOURCE_DIR}/src/${layer})
  get_property(subs GLOBAL PROPERTY ZELK_SUBLIBS_${layer})
  file(GLOB entries CONFIGURE_DEPENDS LIST_DIRECTORIES true RELATIVE ${dir} ${dir}/*)
  foreach(e ${entries})
    # Sources and folders only; an editor's backup file belongs to none.
    if(e MATCHES "^\\." OR NOT (IS_DIRECTORY ${dir}/${e} OR e MATCHES "\\.(c|cpp|h|hpp|inc|ipp)$"))
      continue()
    endif()
    if(NOT IS_DIRECTORY ${dir}/${e})
      message(FATAL_ERROR "src/${layer}/${e} lies at the top of ${layer}: move it into the "
                          "folder of its sub-library, src/${layer}/<sub-library>/")
    endif()
    if(NOT e IN_LIST subs)
      message(FATAL_ERROR "src/${layer}/${e}/ is no sub-library of ${layer}: "
                          "declare it with zelk_sublib in cmake/layers.cmake")
    endif()
  endforeach()
  foreach(s ${subs})
    if(NOT IS_DIRECTORY ${dir}/${s})
      message(FATAL_ERROR "sub-library ${layer}/${s} has no folder src/${layer}/${s}/")
    endif()
  endforeach()

  foreach(s ${subs})
    set(root ${ZELK_LAYER_ROOT}/${layer}.${s})
    zelk_link_layers(${root} ${L_DEPS})
    # The layer's own folder is real: one link per sub-library it may see,
    # and none left over from an earlier configuration.
    get_property(closure GLOBAL PROPERTY ZELK_SUBLIB_CLOSURE_${layer}_${s})
    set(visible ${s} ${closure})
    file(MAKE_DIRECTORY ${root}/${layer})
    file(GLOB present LIST_DIRECTORIES true RELATIVE ${root}/${layer} ${root}/${layer}/*)
    foreach(e ${present})
      if(NOT e IN_LIST visible OR NOT IS_SYMLINK ${root}/${layer}/${e})
        file(REMOVE ${root}/${layer}/${e})
      endif()
    endforeach()
    foreach(e ${visible})
      if(NOT IS_SYMLINK ${root}/${layer}/${e})
        file(CREATE_LINK ${dir}/${e} ${root}/${layer}/${e} SYMBOLIC)
      endif()
    endforeach()

    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/${s}/*.cpp)
    set(lib zelk_${layer}_${s})
    if(srcs)
      add_library(${lib} STATIC ${srcs})
      target_include_directories(${lib} PRIVATE ${root})
      set(vis PUBLIC)
    else()
      add_library(${lib} INTERFACE)
      set(vis INTERFACE)
    endif()
    get_property(uses GLOBAL PROPERTY ZELK_SUBLIB_USES_${layer}_${s})
    foreach(u ${uses})
      target_link_libraries(${lib} ${vis} zelk_${layer}_${u})
    endforeach()
    foreach(d ${L_DEPS})
      target_link_libraries(${lib} ${vis} zelk_${d})
    endforeach()
    target_link_libraries(${lib} ${vis} Boost::headers ${L_LIBS})
    target_link_libraries(zelk_${layer} INTERFACE ${lib})

    zelk_headers_under(headers ${layer}/${s})
    zelk_header_check(${lib}_headers ${root} HEADERS ${headers} LIBS ${lib})
  endforeach()
endfunction()

# zelk_layer(name DEPS <every layer below it that it may use>)
function(zelk_layer name)
  cmake_parse_arguments(L "" "" "DEPS;LIBS" ${ARGN})
  zelk_include_root(${name} ${L_DEPS})
  set(ZELK_DEPS_${name} ${L_DEPS} CACHE INTERNAL "")
  get_property(subs GLOBAL PROPERTY ZELK_SUBLIBS_${name})
  if(subs)
    add_library(zelk_${name} INTERFACE)
    zelk_sublibs(${name} ${ARGN})
    return()
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  if(srcs)
    add_library(zelk_${name} STATIC ${srcs})
    target_include_directories(zelk_${name} PRIVATE ${ZELK_LAYER_ROOT}/${name})
    set(vis PUBLIC)
  else()
    add_library(zelk_${name} INTERFACE)
    set(vis INTERFACE)
  endif()
  foreach(d ${L_DEPS})
    target_link_libraries(zelk_${name} ${vis} zelk_${d})
  endforeach()
  target_link_libraries(zelk_${name} ${vis} Boost::headers ${L_LIBS})
  zelk_headers_under(headers ${name})
  zelk_header_check(zelk_${name}_headers ${ZELK_LAYER_ROOT}/${name} HEADERS ${headers} LIBS zelk_${name})
endfunction()

# The tests of a layer see what the layer sees. A layer of sub-libraries has
# one executable per sub-library, <layer>_<sub>_tests from
# tests/cpp/<layer>/<sub>/, which sees and links only that sub-library (and
# what it uses). A source there not named *_test.cpp is a helper (a test
# listener, say): it joins every executable whose sub-library sees its own.
function(zelk_layer_tests name)
  set(tdir ${PROJECT_SOURCE_DIR}/tests/cpp/${name})
  get_property(subs GLOBAL PROPERTY ZELK_SUBLIBS_${name})
  if(subs)
    file(GLOB loose CONFIGURE_DEPENDS ${tdir}/*.cpp)
    if(loose)
      message(FATAL_ERROR "tests of ${name} at the top of tests/cpp/${name}/: move them into "
                          "the folder of the sub-library they test")
    endif()
    foreach(s ${subs})
      file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${tdir}/${s}/*_test.cpp)
      if(NOT srcs)
        continue()
      endif()
      get_property(closure GLOBAL PROPERTY ZELK_SUBLIB_CLOSURE_${name}_${s})
      foreach(t ${s} ${closure})
        file(GLOB_RECURSE helpers CONFIGURE_DEPENDS ${tdir}/${t}/*.cpp)
        list(FILTER helpers EXCLUDE REGEX "_test\\.cpp$")
        list(APPEND srcs ${helpers})
      endforeach()
      set(exe ${name}_${s}_tests)
      add_executable(${exe} ${srcs})
      target_include_directories(${exe} PRIVATE ${ZELK_LAYER_ROOT}/${name}.${s})
      target_link_libraries(${exe} PRIVATE zelk_${name}_${s} GTest::gtest_main)
      gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
    endforeach()
    return()
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${tdir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name}_tests ${srcs})
  target_include_directories(${name}_tests PRIVATE ${ZELK_LAYER_ROOT}/${name})
  target_link_libraries(${name}_tests PRIVATE zelk_${name} GTest::gtest_main)
  gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endfunction()

# The sub-libraries, lowest first.
zelk_sublib(poly core)
zelk_sublib(poly sparse USES core)
zelk_sublib(poly multivariate_gcd USES sparse core)
zelk_sublib(poly factor USES multivariate_gcd sparse core)
zelk_sublib(poly groebner USES multivariate_gcd sparse core)
zelk_sublib(poly ideal USES factor groebner multivariate_gcd sparse core)
# calc: expansion and what uses nothing else of calc, the term toolkit, the
# derivative with its rule tables, Taylor series, the tower of fields,
# integration, ODEs.
zelk_sublib(calc base)
zelk_sublib(calc terms USES base)
zelk_sublib(calc derivative USES terms)
zelk_sublib(calc series USES derivative)
zelk_sublib(calc tower USES terms)
zelk_sublib(calc integral USES tower derivative)
zelk_sublib(calc ode USES integral series)
