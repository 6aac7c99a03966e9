// IntegerDomain, RationalDomain and FiniteField: names for coefficient domains.
#include "python/domain_kind.hpp"

#include <cstdint>
#include <string>

#include "core/error.hpp"
#include "core/text.hpp"
#include "domain/number_theory/primes.hpp"

namespace zelk_py::domain {
namespace {

using kit::Args;
using zelk_domain::integer::Integer;

}  // namespace
}  // namespace zelk_py::domain

namespace zelk_py::domain {
namespace {

// The same signature drives the constructor's argument parsing in integer_domain_new and, through
// doc(), becomes the class docstring in integer_domain_class.
constexpr kit::Signature kIntegerDomain{
    "IntegerDomain()",
    "The integer domain ℤ.\n\n"
    "```python\n"
    "from zelk import IntegerDomain\n"
    "d = IntegerDomain()\n"
    "print(repr(d))  # IntegerDomain()\n"
    "```"};

constexpr kit::Signature kRationalDomain{
    "RationalDomain()",
    "The rational number domain ℚ.\n\n"
    "```python\n"
    "from zelk import RationalDomain\n"
    "d = RationalDomain()\n"
    "```"};

constexpr kit::Signature kFiniteField{
    "FiniteField(modulus)",
    "A finite field GF(p) for a prime modulus `p`.\n\n"
    "```python\n"
    "from zelk import FiniteField\n"
    "gf5 = FiniteField(5)\n"
    "print(repr(gf5))  # FiniteField(5)\n"
    "```"};

const char modulus_doc[] = "Return the prime modulus as a decimal string.";

PyObject* integer_domain_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return kit::bridge([&]() -> PyObject* {
        // The parsed arguments are discarded; the call is made only so the arguments are checked
        // against a signature that lists no parameters.
        Args::from_tuple(kIntegerDomain, args, kwargs);
        // Building from `type` rather than a fixed class lets a Python subclass of IntegerDomain
        // get an instance of the subclass.
        return kit::new_object(type, PyIntegerDomain{});
    });
}

// self is ignored, so a subclass instance prints as IntegerDomain() as well.
PyObject* integer_domain_repr(PyObject*) {
    return kit::bridge([&]() -> PyObject* { return kit::to_py(std::string("IntegerDomain()")); });
}

PyObject* rational_domain_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return kit::bridge([&]() -> PyObject* {
        Args::from_tuple(kRationalDomain, args, kwargs);
        return kit::new_object(type, PyRationalDomain{});
    });
}

PyObject* rational_domain_repr(PyObject*) {
    return kit::bridge([&]() -> PyObject* { return kit::to_py(std::string("RationalDomain()")); });
}

// Reads the modulus as a signed 64-bit int, so the stored prime lies in [2, 2^63) as PyFiniteField
// documents.
PyObject* finite_field_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return kit::bridge([&]() -> PyObject* {
        Args in = Args::from_tuple(kFiniteField, args, kwargs);
        const std::int64_t p = in.get<kit::Native<std::int64_t>>("modulus").value;
        // The p < 2 test runs first, so a negative p never reaches the unsigned cast, where it
        // would wrap to a huge value. Example: FiniteField(-3) fails on p < 2, and FiniteField(4)
        // fails the primality test with "…got 4".
        if (p < 2 || !zelk_domain::number_theory::primes::is_prime_u64(static_cast<std::uint64_t>(p))) {
            throw zelk_core::UserError("finite-field modulus must be a prime ≥ 2, got " + std::to_string(p));
        }
        // Only a value that passed both checks is stored, so DomainKind::from_py can copy the
        // modulus without re-checking it.
        return kit::new_object(type, PyFiniteField{Integer(p)});
    });
}

// Prints the stored modulus in decimal, so FiniteField(5) prints as FiniteField(5).
PyObject* finite_field_repr(PyObject* self) {
    return kit::bridge([&]() -> PyObject* {
        return kit::to_py("FiniteField(" + kit::value<PyFiniteField>(self).modulus.to_string() + ")");
    });
}

// The getter returns the modulus as a decimal string, not a Python int, matching modulus_doc.
PyGetSetDef finite_field_getset[] = {
    kit::attribute<PyFiniteField, [](const PyFiniteField& f) { return f.modulus.to_string(); }>("modulus", modulus_doc),
    kit::kEndGetSet,
};

// Python's notion of a printable character decides what the quoting escapes.
bool printable(char32_t c) { return Py_UNICODE_ISPRINTABLE(static_cast<Py_UCS4>(c)) != 0; }

// The string's text, lone surrogates included, quoted for an error message.
std::string quoted(PyObject* str) {
    // "surrogatepass" lets lone surrogates encode instead of raising, so a bad domain string can
    // still be shown in the error. The steal takes ownership of the new bytes object.
    kit::Ref bytes = kit::Ref::steal(kit::check(PyUnicode_AsEncodedString(str, "utf-8", "surrogatepass")));
    // The view points into the bytes buffer, which `bytes` keeps alive until debug_quoted has
    // copied it into the result.
    std::string_view text(PyBytes_AS_STRING(bytes.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get())));
    return zelk_core::text::debug_quoted(text, printable);
}

// Shared by the three domain classes; all are made subclassable, and only FiniteField passes a
// getset table, the others pass nullptr.
template <class T>
PyTypeObject* make_class(PyObject* module, const char* name, const char* doc, newfunc construct, reprfunc repr,
                         PyGetSetDef* getset) {
    kit::TypeBuilder<T> builder(name, doc);
    builder.subclassable().construct(construct).repr(repr);
    if (getset != nullptr) builder.getset(getset);
    return builder.make(module);
}

}  // namespace

// The key pairs a class name with the function that builds the type inside a given module.
kit::ClassKey integer_domain_class{"IntegerDomain", [](PyObject* module) {
    return make_class<PyIntegerDomain>(module, "zelk.IntegerDomain", kIntegerDomain.doc(), integer_domain_new,
                                       integer_domain_repr, nullptr);
}};

kit::ClassKey rational_domain_class{"RationalDomain", [](PyObject* module) {
    return make_class<PyRationalDomain>(module, "zelk.RationalDomain", kRationalDomain.doc(), rational_domain_new,
                                        rational_domain_repr, nullptr);
}};

kit::ClassKey finite_field_class{"FiniteField", [](PyObject* module) {
    return make_class<PyFiniteField>(module, "zelk.FiniteField", kFiniteField.doc(), finite_field_new,
                                     finite_field_repr, finite_field_getset);
}};

DomainKind DomainKind::from_py(PyObject* obj) {
    // Strings are tested before FiniteField instances, and each alias is compared exactly, so
    // "Int" or "z" is an unknown string.
    if (PyUnicode_Check(obj)) {
        for (const char* s : {"integer", "int", "Z"}) {
            if (PyUnicode_CompareWithASCIIString(obj, s) == 0) return DomainKind{Integer{}};
        }
        for (const char* s : {"rational", "rat", "Q"}) {
            if (PyUnicode_CompareWithASCIIString(obj, s) == 0) return DomainKind{Rational{}};
        }
        throw zelk_core::UserError("unknown domain string: " + quoted(obj) +
                                   " (expected one of 'integer'/'int'/'Z', 'rational'/'rat'/'Q', or a "
                                   "FiniteField)");
    }
    // is_instance on the class key also accepts subclasses; the modulus is copied out of the
    // Python object.
    if (kit::is_instance(obj, finite_field_class)) {
        return DomainKind{FiniteField{kit::value<PyFiniteField>(obj).modulus}};
    }
    throw zelk_core::UserError("domain must be a string ('integer'/'rational') or a FiniteField instance");
}

namespace {
// Lists every class key defined here; bindings() hands them over with an empty second part.
kit::ClassKey* const classes[] = {
    &integer_domain_class,
    &rational_domain_class,
    &finite_field_class,
};
}  // namespace

kit::Bindings bindings() { return {classes, {}}; }
// Registers this file's bindings under the name "domain".
ZELK_BINDING_FILE("domain", bindings);

}  // namespace zelk_py::domain
