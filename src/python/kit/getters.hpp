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
// The reader returns a value as_py converts, a Ref or a new reference; one
// that makes an object of the module takes the object too, as
// [](PyObject* self, const T& v), and makes it for self's module. A
// mutable class's value is read under a shared borrow, as its methods read it.
#include <type_traits>

#include "python/kit/convert.hpp"
#include "python/kit/object.hpp"

namespace zelk_py::kit {

namespace getters_detail {

template <class T, auto Read>
PyObject* read(PyObject* self) {
    if constexpr (std::is_invocable_v<decltype(Read), PyObject*, const T&>) {
        return as_py(Read(self, value<T>(self)));
    } else {
        return as_py(Read(value<T>(self)));
    }
}

template <class T, auto Read>
PyObject* get(PyObject* self, void*) {
    return bridge([&]() -> PyObject* {
        if constexpr (is_mutable<T>::value) {
            SharedBorrow<T> borrow(self);
            return read<T, Read>(self);
        } else {
            return read<T, Read>(self);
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
