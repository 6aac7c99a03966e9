#pragma once
// Conversions between Python objects and C++ values. A failed conversion
// throws PyError with the Python type it should raise (TypeError for a value
// of the wrong type, OverflowError for an integer out of range); Args adds
// the note naming the argument.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "python/kit/classes.hpp"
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

// A result as a new reference: a value goes through to_py, a Ref hands over
// its reference, and a PyObject* is taken as a new reference (null: the error
// is already set).
inline PyObject* as_py(PyObject* p) { return check(p); }
inline PyObject* as_py(Ref&& r) { return check(r.release()); }
template <class T>
PyObject* as_py(const T& value) {
    return Convert<T>::to_py(value);
}

// "expected str, got int" style text for a wrong type.
[[noreturn]] void wrong_type(const char* expected, PyObject* got);

// OverflowError "{subject} must lie in the signed 64-bit range [-2^63, 2^63 - 1]"
// (or the unsigned or 32-bit range): an int refused for its size names the
// limit. The integer conversions take the subject as a second argument, which
// Args fills with the argument's name; alone they say "integer".
enum class IntRange : std::uint8_t { I64, U64, I32, U32 };
[[noreturn]] void int_out_of_range(std::string_view subject, IntRange range);
inline constexpr std::string_view kIntSubject = "integer";

template <>
struct Convert<std::string> {
    static std::string from_py(PyObject* obj);
    static PyObject* to_py(const std::string& s);
};

inline PyObject* as_py(const char* s) { return Convert<std::string>::to_py(s); }

template <>
struct Convert<std::int64_t> {
    static std::int64_t from_py(PyObject* obj, std::string_view subject);
    static std::int64_t from_py(PyObject* obj) { return from_py(obj, kIntSubject); }
    static PyObject* to_py(std::int64_t v) { return check(PyLong_FromLongLong(v)); }
};

template <>
struct Convert<std::uint64_t> {
    static std::uint64_t from_py(PyObject* obj, std::string_view subject);
    static std::uint64_t from_py(PyObject* obj) { return from_py(obj, kIntSubject); }
    static PyObject* to_py(std::uint64_t v) { return check(PyLong_FromUnsignedLongLong(v)); }
};

template <>
struct Convert<std::uint32_t> {
    static std::uint32_t from_py(PyObject* obj, std::string_view subject);
    static std::uint32_t from_py(PyObject* obj) { return from_py(obj, kIntSubject); }
    static PyObject* to_py(std::uint32_t v) { return check(PyLong_FromUnsignedLong(v)); }
};

template <>
struct Convert<int> {
    static int from_py(PyObject* obj, std::string_view subject);
    static int from_py(PyObject* obj) { return from_py(obj, kIntSubject); }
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
    static std::optional<T> from_py(PyObject* obj, std::string_view subject)
        requires requires { Convert<T>::from_py(obj, subject); }
    {
        if (obj == Py_None) return std::nullopt;
        return Convert<T>::from_py(obj, subject);
    }
    static PyObject* to_py(const std::optional<T>& v) {
        if (!v) return Py_NewRef(Py_None);
        return Convert<T>::to_py(*v);
    }
};

template <const ClassKey& Key>
struct InstanceOf;

// "'int' object is not an instance of 'Matrix'".
[[noreturn]] void not_an_instance(PyObject* got, const char* expected);

template <const ClassKey& Key>
struct Convert<InstanceOf<Key>> {
    static InstanceOf<Key> from_py(PyObject* obj) {
        if (!is_instance(obj, Key)) not_an_instance(obj, Key.name);
        return {obj};
    }
};

// Any iterable whose items convert to T (lists and tuples without a copy).
// TypeError "expected a sequence, got X" for an object that cannot be iterated;
// an item's failed conversion passes on unchanged.
template <class T>
struct Convert<std::vector<T>> {
    static std::vector<T> from_py(PyObject* obj) {
        // Not iterable at all (neither __iter__ nor __getitem__).
        if (Py_TYPE(obj)->tp_iter == nullptr && !PySequence_Check(obj)) wrong_type("a sequence", obj);
        Ref items = Ref::steal(check(PySequence_Fast(obj, "expected a sequence")));
        const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.get());
        std::vector<T> out;
        out.reserve(static_cast<std::size_t>(n));
        // The list may change under a conversion that calls back into Python.
        for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(items.get()); ++i) {
            Ref item = Ref::borrow(PySequence_Fast_ITEMS(items.get())[i]);
            out.push_back(Convert<T>::from_py(item.get()));
        }
        return out;
    }
};

}  // namespace zelk_py::kit
