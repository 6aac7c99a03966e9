// IntegerDomain, RationalDomain and FiniteField: names for coefficient domains.
#include "python/domain_kind.hpp"

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/error.hpp"

#include "domain/number_theory/primes.hpp"

namespace zelk_py::domain {
namespace {

using kit::Args;
using kit::Object;
using zelk_domain::integer::Integer;


// A signed 64-bit value converted the way the C API converts to a C long:
// ints and objects with __index__; TypeError or OverflowError otherwise.
struct IndexI64 {
    std::int64_t value;
};

}  // namespace
}  // namespace zelk_py::domain

template <>
struct zelk_py::kit::Convert<zelk_py::domain::IndexI64> {
    static zelk_py::domain::IndexI64 from_py(PyObject* obj) {
        static_assert(sizeof(long) == sizeof(std::int64_t));
        long v = PyLong_AsLong(obj);
        if (v == -1 && PyErr_Occurred()) throw ErrorAlreadySet{};
        return {static_cast<std::int64_t>(v)};
    }
};

namespace zelk_py::domain {
namespace {

const char integer_domain_doc[] =
    "IntegerDomain()\n--\n\n"
    "The integer domain ℤ.\n\n"
    "```python\n"
    "from zelk import IntegerDomain\n"
    "d = IntegerDomain()\n"
    "print(repr(d))  # IntegerDomain()\n"
    "```";

const char rational_domain_doc[] =
    "RationalDomain()\n--\n\n"
    "The rational number domain ℚ.\n\n"
    "```python\n"
    "from zelk import RationalDomain\n"
    "d = RationalDomain()\n"
    "```";

const char finite_field_doc[] =
    "FiniteField(modulus)\n--\n\n"
    "A finite field GF(p) for a prime modulus `p`.\n\n"
    "```python\n"
    "from zelk import FiniteField\n"
    "gf5 = FiniteField(5)\n"
    "print(repr(gf5))  # FiniteField(5)\n"
    "```";

const char modulus_doc[] = "Return the prime modulus as a decimal string.";

PyObject* integer_domain_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return kit::bridge([&]() -> PyObject* {
        Args::from_tuple("IntegerDomain", args, kwargs, {}, 0);
        return kit::new_object(type, PyIntegerDomain{});
    });
}

PyObject* integer_domain_repr(PyObject*) {
    return kit::bridge([&]() -> PyObject* { return kit::to_py(std::string("IntegerDomain()")); });
}

PyObject* rational_domain_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return kit::bridge([&]() -> PyObject* {
        Args::from_tuple("RationalDomain", args, kwargs, {}, 0);
        return kit::new_object(type, PyRationalDomain{});
    });
}

PyObject* rational_domain_repr(PyObject*) {
    return kit::bridge([&]() -> PyObject* { return kit::to_py(std::string("RationalDomain()")); });
}

PyObject* finite_field_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return kit::bridge([&]() -> PyObject* {
        Args in = Args::from_tuple("FiniteField", args, kwargs, {"modulus"}, 1);
        const std::int64_t p = in.get<IndexI64>("modulus").value;
        if (p < 2 || !zelk_domain::number_theory::primes::is_prime_u64(static_cast<std::uint64_t>(p))) {
            throw zelk_core::UserError("finite-field modulus must be a prime ≥ 2, got " + std::to_string(p));
        }
        return kit::new_object(type, PyFiniteField{Integer(p)});
    });
}

PyObject* finite_field_repr(PyObject* self) {
    return kit::bridge([&]() -> PyObject* {
        auto* obj = kit::as_object<PyFiniteField>(self);
        kit::SharedBorrow borrow(obj);
        return kit::to_py("FiniteField(" + obj->value.modulus.to_string() + ")");
    });
}

PyObject* finite_field_modulus(PyObject* self, void*) {
    return kit::bridge([&]() -> PyObject* {
        auto* obj = kit::as_object<PyFiniteField>(self);
        kit::SharedBorrow borrow(obj);
        return kit::to_py(obj->value.modulus.to_string());
    });
}

PyGetSetDef finite_field_getset[] = {
    {"modulus", finite_field_modulus, nullptr, modulus_doc, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Rust-style debug quoting: "..." with \" \\ \n \r \t \0 and \u{hex} for
// other characters Python does not consider printable.
std::string quote_debug(PyObject* str) {
    std::string out = "\"";
    const Py_ssize_t n = PyUnicode_GET_LENGTH(str);
    const int kind = PyUnicode_KIND(str);
    const void* data = PyUnicode_DATA(str);
    for (Py_ssize_t i = 0; i < n; ++i) {
        const Py_UCS4 c = PyUnicode_READ(kind, data, i);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\0': out += "\\0"; continue;
            default: break;
        }
        if (!Py_UNICODE_ISPRINTABLE(c)) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
            out += buf;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out + "\"";
}

template <class T>
PyTypeObject* make_class(const char* name, const char* doc, newfunc tp_new, reprfunc repr,
                         PyGetSetDef* getset) {
    PyType_Slot slots[] = {
        {Py_tp_doc, const_cast<char*>(doc)},
        {Py_tp_new, reinterpret_cast<void*>(tp_new)},
        {Py_tp_dealloc, reinterpret_cast<void*>(&kit::dealloc<T>)},
        {Py_tp_repr, reinterpret_cast<void*>(repr)},
        {getset ? Py_tp_getset : 0, getset},
        {0, nullptr},
    };
    PyType_Spec spec = {name, static_cast<int>(sizeof(Object<T>)), 0,
                        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, slots};
    return kit::make_type(&spec);
}

PyTypeObject* integer_domain_type_factory() { return integer_domain_type(); }
PyTypeObject* rational_domain_type_factory() { return rational_domain_type(); }
PyTypeObject* finite_field_type_factory() { return finite_field_type(); }

}  // namespace

PyTypeObject* integer_domain_type() {
    static PyTypeObject* type = make_class<PyIntegerDomain>(
        "zelk.IntegerDomain", integer_domain_doc, integer_domain_new, integer_domain_repr, nullptr);
    return type;
}

PyTypeObject* rational_domain_type() {
    static PyTypeObject* type = make_class<PyRationalDomain>(
        "zelk.RationalDomain", rational_domain_doc, rational_domain_new, rational_domain_repr, nullptr);
    return type;
}

PyTypeObject* finite_field_type() {
    static PyTypeObject* type = make_class<PyFiniteField>(
        "zelk.FiniteField", finite_field_doc, finite_field_new, finite_field_repr, finite_field_getset);
    return type;
}

DomainKind DomainKind::from_py(PyObject* obj) {
    if (PyUnicode_Check(obj)) {
        for (const char* s : {"integer", "int", "Z"}) {
            if (PyUnicode_CompareWithASCIIString(obj, s) == 0) return DomainKind{Integer{}};
        }
        for (const char* s : {"rational", "rat", "Q"}) {
            if (PyUnicode_CompareWithASCIIString(obj, s) == 0) return DomainKind{Rational{}};
        }
        throw zelk_core::UserError("unknown domain string: " + quote_debug(obj) +
                                   " (expected one of 'integer'/'int'/'Z', 'rational'/'rat'/'Q', or a "
                                   "FiniteField)");
    }
    if (kit::is_instance(obj, finite_field_type())) {
        auto* field = kit::as_object<PyFiniteField>(obj);
        kit::SharedBorrow borrow(field);
        return DomainKind{FiniteField{field->value.modulus}};
    }
    throw zelk_core::UserError("domain must be a string ('integer'/'rational') or a FiniteField instance");
}

ZELK_REGISTER_CLASS("IntegerDomain", integer_domain_type_factory);
ZELK_REGISTER_CLASS("RationalDomain", rational_domain_type_factory);
ZELK_REGISTER_CLASS("FiniteField", finite_field_type_factory);

}  // namespace zelk_py::domain
