# Self-test of the header check (zelk_header_check in cmake/layers.cmake):
# writes a small project into WORK_DIR whose layer `fix` has two
# sub-libraries, lo and hi above it, and builds it. Of its three headers
# two are faulty: lo.hpp includes hi's header, which its includer sees but
# lo may not; loose.hpp uses std::string without including <string>. Both
# must fail to build, and only they.
#
#   cmake -DWORK_DIR=<dir> -DLAYERS=<cmake/layers.cmake> -DGENERATOR=<generator>
#         -DMAKE_PROGRAM=<its program> -DCXX=<compiler> -P header_check_fixture.cmake
file(REMOVE_RECURSE ${WORK_DIR})
file(WRITE ${WORK_DIR}/CMakeLists.txt "
cmake_minimum_required(VERSION 3.24)
project(header_check_fixture LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
set(ZELK_TESTS ON)
add_library(Boost::headers INTERFACE IMPORTED)
include(${LAYERS})
zelk_sublib(fix lo)
zelk_sublib(fix hi USES lo)
zelk_layer(fix)
")
# hi.cpp includes lo.hpp, which compiles there: only lo.hpp alone shows the fault.
file(WRITE ${WORK_DIR}/src/fix/hi/hi.hpp "#pragma once\ninline int hi() { return 2; }\n")
file(WRITE ${WORK_DIR}/src/fix/hi/hi.cpp "#include \"fix/lo/lo.hpp\"\nint use_lo() { return lo(); }\n")
file(WRITE ${WORK_DIR}/src/fix/lo/lo.hpp "#pragma once\n#include \"fix/hi/hi.hpp\"  // crosses the order\ninline int lo() { return hi() - 1; }\n")
file(WRITE ${WORK_DIR}/src/fix/lo/loose.hpp "#pragma once\ninline std::string loose() { return {}; }  // no <string>\n")

execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
                        -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_CXX_COMPILER=${CXX}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the fixture does not configure:\n${out}")
endif()
# Keep going past the first failure, so that each header is tried.
if(GENERATOR MATCHES "Ninja")
  set(keep_going -k 0)
else()
  set(keep_going -k)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build -- ${keep_going}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
set(wrong)
if(rc EQUAL 0)
  list(APPEND wrong "the build passed")
endif()
if(NOT out MATCHES "fix/hi/hi.hpp: No such file")
  list(APPEND wrong "lo.hpp's include of fix/hi/hi.hpp was not refused")
endif()
if(NOT out MATCHES "loose.hpp:[0-9]+:[0-9]+: error")
  list(APPEND wrong "loose.hpp compiled without <string>")
endif()
if(out MATCHES "hi.hpp:[0-9]+:[0-9]+: error")
  list(APPEND wrong "the sound header hi.hpp was refused")
endif()
if(wrong)
  list(JOIN wrong "; " wrong)
  message(FATAL_ERROR "Header check: ${wrong}\n${out}")
endif()
message("Header check: refused lo.hpp and loose.hpp, passed hi.hpp")
