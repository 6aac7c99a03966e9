#pragma once
// The Python domain classes IntegerDomain, RationalDomain and FiniteField, and
// DomainKind: the parsed `domain` argument of the Polynomial and Matrix
// constructors. The classes hold no arithmetic; callers build the core domain
// (IntegerDomain, RationalDomain, FiniteField) from the DomainKind.
#include "python/kit/kit.hpp"

#include <variant>

#include "domain/integer.hpp"

namespace zelk_py::domain {

struct PyIntegerDomain {};
struct PyRationalDomain {};
// A prime modulus in [2, 2^63).
struct PyFiniteField {
    zelk_domain::integer::Integer modulus;
};

extern kit::ClassKey integer_domain_class;
extern kit::ClassKey rational_domain_class;
extern kit::ClassKey finite_field_class;

struct DomainKind {
    struct Integer {};
    struct Rational {};
    struct FiniteField {
        zelk_domain::integer::Integer modulus;
    };
    std::variant<Integer, Rational, FiniteField> kind;

    bool is_integer() const { return std::holds_alternative<Integer>(kind); }
    bool is_rational() const { return std::holds_alternative<Rational>(kind); }
    // The modulus for a prime field, else null.
    const zelk_domain::integer::Integer* modulus() const {
        const FiniteField* f = std::get_if<FiniteField>(&kind);
        return f ? &f->modulus : nullptr;
    }

    // "integer"/"int"/"Z" -> Integer, "rational"/"rat"/"Q" -> Rational (exact,
    // case-sensitive), a FiniteField object (subclasses too) -> FiniteField
    // with a copy of its modulus. Any other string raises ValueError
    // "unknown domain string: "..." (expected ...)"; any other object raises
    // ValueError "domain must be a string ('integer'/'rational') or a
    // FiniteField instance". Callers map an absent argument and None to Integer
    // themselves.
    static DomainKind from_py(PyObject* obj);
};

}  // namespace zelk_py::domain
