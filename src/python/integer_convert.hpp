#pragma once
// Python int <-> Integer, any size. Values that fit 64 bits take the C API's
// word conversions; larger ones go through their magnitude as little-endian
// bytes, which, unlike decimal text, has no digit limit (CPython refuses
// decimal conversion of ints above 4300 digits by default). A non-int raises
// TypeError, as the kit's other integer converters do.
#include <cstdint>
#include <optional>
#include <vector>

#include "domain/integer.hpp"
#include "python/kit/kit.hpp"

namespace zelk_py::kit {

namespace integer_convert_detail {

inline PyObject* abs_value(PyObject* obj) { return check(PyNumber_Absolute(obj)); }

// Magnitude of a non-negative Python int as 64-bit words, least significant first.
inline std::vector<std::uint64_t> magnitude_words(PyObject* nonneg) {
    const std::int64_t nbits = static_cast<std::int64_t>(_PyLong_NumBits(nonneg));
    if (nbits < 0) throw ErrorAlreadySet{};
    const std::size_t nwords = static_cast<std::size_t>((nbits + 63) / 64);
    std::vector<std::uint64_t> words(nwords);
    if (nwords == 0) return words;
    std::vector<unsigned char> bytes(nwords * 8);
#if PY_VERSION_HEX >= 0x030D0000
    int rc = _PyLong_AsByteArray(reinterpret_cast<PyLongObject*>(nonneg), bytes.data(), bytes.size(),
                                 /*little_endian=*/1, /*is_signed=*/0, /*with_exceptions=*/1);
#else
    int rc = _PyLong_AsByteArray(reinterpret_cast<PyLongObject*>(nonneg), bytes.data(), bytes.size(),
                                 /*little_endian=*/1, /*is_signed=*/0);
#endif
    if (rc < 0) throw ErrorAlreadySet{};
    for (std::size_t i = 0; i < nwords; ++i) {
        std::uint64_t w = 0;
        for (int b = 7; b >= 0; --b) w = (w << 8) | bytes[i * 8 + static_cast<std::size_t>(b)];
        words[i] = w;
    }
    return words;
}

}  // namespace integer_convert_detail

template <>
struct Convert<zelk_domain::integer::Integer> {
    static zelk_domain::integer::Integer from_py(PyObject* obj) {
        if (!PyLong_Check(obj)) wrong_type("int", obj);
        int overflow = 0;
        long long small = PyLong_AsLongLongAndOverflow(obj, &overflow);
        if (overflow == 0) {
            if (small == -1 && PyErr_Occurred()) throw ErrorAlreadySet{};
            return zelk_domain::integer::Integer(static_cast<std::int64_t>(small));
        }
        Ref magnitude = Ref::steal(integer_convert_detail::abs_value(obj));
        return zelk_domain::integer::Integer::from_words(
            integer_convert_detail::magnitude_words(magnitude.get()), overflow < 0);
    }

    static PyObject* to_py(const zelk_domain::integer::Integer& v) {
        if (std::optional<std::int64_t> small = v.to_i64()) return check(PyLong_FromLongLong(*small));
        const std::vector<std::uint64_t> words = v.magnitude_words();
        std::vector<unsigned char> bytes(words.size() * 8);
        for (std::size_t i = 0; i < words.size(); ++i) {
            for (std::size_t b = 0; b < 8; ++b) bytes[i * 8 + b] = static_cast<unsigned char>(words[i] >> (8 * b));
        }
        Ref magnitude = Ref::steal(check(_PyLong_FromByteArray(bytes.data(), bytes.size(), 1, 0)));
        if (!v.is_negative()) return magnitude.release();
        return check(PyNumber_Negative(magnitude.get()));
    }
};

}  // namespace zelk_py::kit
