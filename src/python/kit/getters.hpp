#pragma once
// Read-only attributes declared as a table: each entry names the attribute,
// its docstring and how to read it from the object's C++ value.
//
//   PyGetSetDef shape_getset[] = {
//       kit::attribute<ShapeHandle, [](const ShapeHandle& s) { return s->n_vars(); }>(
//           "n_vars", "Number of differentiation variables."),
//       kit::kEndGetSet,
//   };
//
// The reader returns a value as_py converts, a Ref or a new reference. A
// mutable class's value is read under a shared borrow, as its methods read it.
#include "python/kit/convert.hpp"
#include "python/kit/object.hpp"

namespace zelk_py::kit {

namespace getters_detail {

template <class T, auto Read>
PyObject* get(PyObject* self, void*) {
    return bridge([&]() -> PyObject* {
        if constexpr (is_mutable<T>::value) {
            SharedBorrow<T> borrow(self);
            return as_py(Read(value<T>(self)));
        } else {
            return as_py(Read(value<T>(self)));
        }
    });
}

}  // namespace getters_detail

template <class T, auto Read>
PyGetSetDef attribute(const char* name, const char* doc) {
    return {name, &getters_detail::get<T, Read>, nullptr, doc, nullptr};
}

inline constexpr PyGetSetDef kEndGetSet = {nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace zelk_py::kit
