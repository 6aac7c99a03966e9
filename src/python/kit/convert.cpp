/*
 * Holds the kit's out-of-line conversions, error texts for a wrong type or an out-of-range int,
 * and from_py/to_py for str, the fixed-width integers, double and bool. Each integer conversion
 * accepts an int or an __index__ object through require_int, reads it as a 64-bit value and then
 * checks it against its own range, reporting a refusal through int_out_of_range with the subject
 * that names the argument. An error already set by the C API is passed on as ErrorAlreadySet.
 */
#include "python/kit/convert.hpp"

#include <limits>

namespace zelk_py::kit {

void wrong_type(const char* expected, PyObject* got) {
    raise(PyExc_TypeError,
          std::string("expected ") + expected + ", got " + Py_TYPE(got)->tp_name);
}

void not_an_instance(PyObject* got, const char* expected) {
    // The short name, as Python prints it: tp_name of a heap type is "zelk.X".
    std::string name = Py_TYPE(got)->tp_name;
    // Example: "zelk.Matrix" becomes "Matrix"; "int", with no dot, stays whole.
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos) name = name.substr(dot + 1);
    raise(PyExc_TypeError, "'" + name + "' object is not an instance of '" + expected + "'");
}

namespace {

// Python ints, and integer-like objects through __index__ (NumPy integers),
// as Python's own int arguments take them; bool is an int subclass.
Ref require_int(PyObject* obj) {
    // An int is borrowed; the new reference returned by __index__ is owned by the Ref, which keeps
    // it alive while the caller reads it.
    if (PyLong_Check(obj)) return Ref::borrow(obj);
    if (!PyIndex_Check(obj)) wrong_type("int", obj);
    return Ref::steal(check(PyNumber_Index(obj)));
}

}  // namespace

void int_out_of_range(std::string_view subject, IntRange range) {
    // Example: subject "n" with I64 gives "n must lie in the signed 64-bit range [-2^63, 2^63 -
    // 1]".
    const char* text = range == IntRange::I64   ? " must lie in the signed 64-bit range [-2^63, 2^63 - 1]"
                       : range == IntRange::U64 ? " must lie in the unsigned 64-bit range [0, 2^64 - 1]"
                       : range == IntRange::I32 ? " must lie in the signed 32-bit range [-2^31, 2^31 - 1]"
                                                : " must lie in the unsigned 32-bit range [0, 2^32 - 1]";
    raise(PyExc_OverflowError, std::string(subject) + text);
}

std::string Convert<std::string>::from_py(PyObject* obj) {
    if (!PyUnicode_Check(obj)) wrong_type("str", obj);
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
    // Fails, with UnicodeEncodeError set, for a str holding lone surrogates.
    if (data == nullptr) throw ErrorAlreadySet{};
    // The size is passed, so embedded NULs are kept.
    return std::string(data, static_cast<std::size_t>(size));
}

PyObject* Convert<std::string>::to_py(const std::string& s) {
    // Decodes s as UTF-8; bytes that are not valid UTF-8 make it return null with
    // UnicodeDecodeError set.
    return check(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}

std::int64_t Convert<std::int64_t>::from_py(PyObject* obj, std::string_view subject) {
    const Ref index = require_int(obj);
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    // On overflow the call returns -1 without setting an error, so overflow is tested first.
    // Example: 2**63 gives the signed 64-bit range message.
    if (overflow != 0) int_out_of_range(subject, IntRange::I64);
    if (v == -1 && PyErr_Occurred()) throw ErrorAlreadySet{};
    return v;
}

std::uint64_t Convert<std::uint64_t>::from_py(PyObject* obj, std::string_view subject) {
    const Ref index = require_int(obj);
    unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
    // The failure value equals the valid 2^64 - 1, so only PyErr_Occurred tells them apart. A
    // negative int fails here too, and its error is replaced by the ranged message.
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        int_out_of_range(subject, IntRange::U64);
    }
    return v;
}

std::uint32_t Convert<std::uint32_t>::from_py(PyObject* obj, std::string_view subject) {
    const Ref index = require_int(obj);
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    // -1 with no error set is either the real value -1, refused below by v < 0, or an overflow.
    if (v == -1 && PyErr_Occurred()) throw ErrorAlreadySet{};
    // Example: 2^32 or -1 both fall outside [0, 2^32 - 1] and are refused.
    if (overflow != 0 || v < 0 || v > std::numeric_limits<std::uint32_t>::max()) int_out_of_range(subject, IntRange::U32);
    return static_cast<std::uint32_t>(v);
}

int Convert<int>::from_py(PyObject* obj, std::string_view subject) {
    const Ref index = require_int(obj);
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    if (v == -1 && PyErr_Occurred()) throw ErrorAlreadySet{};
    // The value is read as a long long and then narrowed only once it passes the int bounds.
    if (overflow != 0 || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        int_out_of_range(subject, IntRange::I32);
    return static_cast<int>(v);
}

double Convert<double>::from_py(PyObject* obj) {
    // Python's own rule for float arguments: floats and ints (via __float__/__index__).
    if (!PyFloat_Check(obj) && !PyLong_Check(obj)) wrong_type("float", obj);
    double v = PyFloat_AsDouble(obj);
    // -1.0 is a valid result, so the error check needs PyErr_Occurred.
    if (v == -1.0 && PyErr_Occurred()) throw ErrorAlreadySet{};
    return v;
}

bool Convert<bool>::from_py(PyObject* obj) {
    // Only True and False pass; 0 and 1 are refused with "expected bool, got int".
    if (!PyBool_Check(obj)) wrong_type("bool", obj);
    return obj == Py_True;
}

}  // namespace zelk_py::kit
