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
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos) name = name.substr(dot + 1);
    raise(PyExc_TypeError, "'" + name + "' object is not an instance of '" + expected + "'");
}

namespace {

// Python ints, and integer-like objects through __index__ (NumPy integers),
// as Python's own int arguments take them; bool is an int subclass.
Ref require_int(PyObject* obj) {
    if (PyLong_Check(obj)) return Ref::borrow(obj);
    if (!PyIndex_Check(obj)) wrong_type("int", obj);
    return Ref::steal(check(PyNumber_Index(obj)));
}

[[noreturn]] void out_of_range(const char* target) {
    raise(PyExc_OverflowError, std::string("int out of range for ") + target);
}

}  // namespace

std::string Convert<std::string>::from_py(PyObject* obj) {
    if (!PyUnicode_Check(obj)) wrong_type("str", obj);
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
    if (data == nullptr) throw ErrorAlreadySet{};
    return std::string(data, static_cast<std::size_t>(size));
}

PyObject* Convert<std::string>::to_py(const std::string& s) {
    return check(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}

std::int64_t Convert<std::int64_t>::from_py(PyObject* obj) {
    const Ref index = require_int(obj);
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    if (overflow != 0) out_of_range("i64");
    if (v == -1 && PyErr_Occurred()) throw ErrorAlreadySet{};
    return v;
}

std::uint64_t Convert<std::uint64_t>::from_py(PyObject* obj) {
    const Ref index = require_int(obj);
    unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        out_of_range("u64");
    }
    return v;
}

std::uint32_t Convert<std::uint32_t>::from_py(PyObject* obj) {
    std::uint64_t v = Convert<std::uint64_t>::from_py(obj);
    if (v > std::numeric_limits<std::uint32_t>::max()) out_of_range("u32");
    return static_cast<std::uint32_t>(v);
}

int Convert<int>::from_py(PyObject* obj) {
    std::int64_t v = Convert<std::int64_t>::from_py(obj);
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        out_of_range("i32");
    return static_cast<int>(v);
}

double Convert<double>::from_py(PyObject* obj) {
    // Python's own rule for float arguments: floats and ints (via __float__/__index__).
    if (!PyFloat_Check(obj) && !PyLong_Check(obj)) wrong_type("float", obj);
    double v = PyFloat_AsDouble(obj);
    if (v == -1.0 && PyErr_Occurred()) throw ErrorAlreadySet{};
    return v;
}

bool Convert<bool>::from_py(PyObject* obj) {
    if (!PyBool_Check(obj)) wrong_type("bool", obj);
    return obj == Py_True;
}

}  // namespace zelk_py::kit
