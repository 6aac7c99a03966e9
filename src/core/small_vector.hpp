#pragma once
// Boost's small_vector, included with g++ 12's -Wstringop-overread muted:
// the compiler follows the memcpy of a grown buffer back to the inline
// storage and reports a read past it that the size check rules out. The
// warning is raised at Boost's own lines, so it is silenced here and nowhere
// else; include this header, never Boost's directly.
#pragma GCC diagnostic push
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 11
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
#include <boost/container/small_vector.hpp>
#pragma GCC diagnostic pop
