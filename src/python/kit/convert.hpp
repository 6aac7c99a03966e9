#pragma once
// Conversions between Python objects and C++ values. A failed conversion
// throws PyError with the Python type it should raise (TypeError for a value
// of the wrong type, OverflowError for an integer out of range); Args adds
// the note naming the argument.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "python/kit/errors.hpp"

namespace zelk_py::kit {

// Specialise for each value type that crosses the boundary.
template <class T>
struct Convert;

template <class T>
T from_py(PyObject* obj) {
    return Convert<T>::from_py(obj);
}

template <class T>
PyObject* to_py(const T& value) {
    return Convert<T>::to_py(value);
}

// "expected str, got int" style text for a wrong type.
[[noreturn]] void wrong_type(const char* expected, PyObject* got);

template <>
struct Convert<std::string> {
    static std::string from_py(PyObject* obj);
    static PyObject* to_py(const std::string& s);
};

template <>
struct Convert<std::int64_t> {
    static std::int64_t from_py(PyObject* obj);
    static PyObject* to_py(std::int64_t v) { return check(PyLong_FromLongLong(v)); }
};

template <>
struct Convert<std::uint64_t> {
    static std::uint64_t from_py(PyObject* obj);
    static PyObject* to_py(std::uint64_t v) { return check(PyLong_FromUnsignedLongLong(v)); }
};

template <>
struct Convert<std::uint32_t> {
    static std::uint32_t from_py(PyObject* obj);
    static PyObject* to_py(std::uint32_t v) { return check(PyLong_FromUnsignedLong(v)); }
};

template <>
struct Convert<int> {
    static int from_py(PyObject* obj);
    static PyObject* to_py(int v) { return check(PyLong_FromLong(v)); }
};

template <>
struct Convert<double> {
    static double from_py(PyObject* obj);
    static PyObject* to_py(double v) { return check(PyFloat_FromDouble(v)); }
};

template <>
struct Convert<bool> {
    static bool from_py(PyObject* obj);
    static PyObject* to_py(bool v) { return Py_NewRef(v ? Py_True : Py_False); }
};

template <class T>
struct Convert<std::optional<T>> {
    static std::optional<T> from_py(PyObject* obj) {
        if (obj == Py_None) return std::nullopt;
        return Convert<T>::from_py(obj);
    }
    static PyObject* to_py(const std::optional<T>& v) {
        if (!v) return Py_NewRef(Py_None);
        return Convert<T>::to_py(*v);
    }
};

// Decimal text of a Python int of any size (TypeError for a non-int).
std::string int_to_decimal(PyObject* obj);
// A Python int from decimal text.
PyObject* int_from_decimal(std::string_view text);

}  // namespace zelk_py::kit
