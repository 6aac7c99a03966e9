# A cycle between sub-libraries fails configuration: of two that use each
# other, the one declared first uses one declared after it.
#
#   cmake -DLAYERS=<cmake/layers.cmake> -P sublib_cycle_fixture.cmake
include(${LAYERS})
zelk_sublib(fixture a USES b)
zelk_sublib(fixture b USES a)
