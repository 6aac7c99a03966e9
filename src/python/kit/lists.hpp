#pragma once
// Python lists and tuples built from C++ results. Each item is a value that
// as_py converts, a Ref, or a new reference. An item that fails drops the
// container built so far with every item placed in it: nothing leaks, and no
// half-filled container reaches Python.
#include <ranges>
#include <type_traits>
#include <utility>

#include "python/kit/convert.hpp"

namespace zelk_py::kit {

// [item(x) for x in xs], in the range's order. `item` may move from x when
// the range is not const.
template <std::ranges::sized_range Range, class F>
PyObject* list_of(Range&& xs, F&& item) {
    Ref list = Ref::steal(check(PyList_New(static_cast<Py_ssize_t>(std::ranges::size(xs)))));
    Py_ssize_t k = 0;
    for (auto&& x : xs) {
        PyObject* p = as_py(item(x));
        PyList_SET_ITEM(list.get(), k++, p);
    }
    return list.release();
}

// [to_py(x) for x in xs].
template <std::ranges::sized_range Range>
PyObject* list_of(const Range& xs) {
    return list_of(xs, [](const auto& x) -> const auto& { return x; });
}

// (a, b, ...). A raw PyObject* is not taken here: the arguments are all made
// before the first is placed, so a new reference must come as a Ref.
template <class... Ts>
PyObject* tuple_of(Ts&&... xs) {
    static_assert((!std::is_same_v<std::decay_t<Ts>, PyObject*> && ...), "pass a new reference as a Ref");
    Ref tuple = Ref::steal(check(PyTuple_New(sizeof...(Ts))));
    Py_ssize_t k = 0;
    auto place = [&](PyObject* p) { PyTuple_SET_ITEM(tuple.get(), k++, p); };
    (place(as_py(std::forward<Ts>(xs))), ...);
    return tuple.release();
}

}  // namespace zelk_py::kit
