/*
 * Converts Python ints of any size to and from Integer through little-endian byte arrays packed
 * into 64-bit words, and reads a rational from an int or a (num, denom) pair. An int that fits a
 * long long takes the direct path; a larger one goes through its absolute value's words plus a
 * sign.
 */
#include "python/kit/numbers.hpp"

#include <optional>

#include "python/kit/readers.hpp"

namespace zelk_py::kit {

using zelk_domain::integer::Integer;
using zelk_domain::rational::Rational;

namespace {

// Magnitude of a non-negative Python int as 64-bit words, least significant first.
std::vector<std::uint64_t> magnitude_words(PyObject* nonneg) {
    // _PyLong_NumBits reports failure as (size_t)-1, which the signed cast turns into -1. Example:
    // a 65-bit value gives nwords = (65 + 63) / 64 = 2, so 16 bytes.
    const auto nbits = static_cast<std::int64_t>(_PyLong_NumBits(nonneg));
    if (nbits < 0) throw ErrorAlreadySet{};
    const auto nwords = static_cast<std::size_t>((nbits + 63) / 64);
    std::vector<std::uint64_t> words(nwords);
    if (nwords == 0) return words;
    std::vector<unsigned char> bytes(nwords * 8);
#if PY_VERSION_HEX >= 0x030D0000
    // Both calls write the unsigned magnitude, least significant byte first; newer interpreters
    // take an extra with_exceptions flag.
    int rc = _PyLong_AsByteArray(reinterpret_cast<PyLongObject*>(nonneg), bytes.data(), bytes.size(),
                                 /*little_endian=*/1, /*is_signed=*/0, /*with_exceptions=*/1);
#else
    int rc = _PyLong_AsByteArray(reinterpret_cast<PyLongObject*>(nonneg), bytes.data(), bytes.size(),
                                 /*little_endian=*/1, /*is_signed=*/0);
#endif
    if (rc < 0) throw ErrorAlreadySet{};
    for (std::size_t i = 0; i < nwords; ++i) {
        std::uint64_t w = 0;
        // Byte b of word i sits at i*8 + b; walking b from 7 down shifts byte 7 into the top of
        // the word.
        for (int b = 7; b >= 0; --b) w = (w << 8) | bytes[i * 8 + static_cast<std::size_t>(b)];
        words[i] = w;
    }
    return words;
}

}  // namespace

Integer integer_from_int(PyObject* obj) {
    if (!PyLong_Check(obj)) wrong_type("int", obj);
    int overflow = 0;
    long long small = PyLong_AsLongLongAndOverflow(obj, &overflow);
    if (overflow == 0) {
        if (small == -1 && PyErr_Occurred()) throw ErrorAlreadySet{};
        return Integer(static_cast<std::int64_t>(small));
    }
    // overflow is -1 below the long long range and +1 above it, so overflow < 0 marks a negative
    // value whose magnitude is passed separately.
    Ref magnitude = Ref::steal(check(PyNumber_Absolute(obj)));
    return Integer::from_words(magnitude_words(magnitude.get()), overflow < 0);
}

Integer Convert<Integer>::from_py(PyObject* obj) {
    if (PyLong_Check(obj)) return integer_from_int(obj);
    Ref index = Ref::steal(check(PyNumber_Index(obj)));
    return integer_from_int(index.get());
}

PyObject* Convert<Integer>::to_py(const Integer& v) {
    if (std::optional<std::int64_t> small = v.to_i64()) return check(PyLong_FromLongLong(*small));
    const std::vector<std::uint64_t> words = v.magnitude_words();
    std::vector<unsigned char> bytes(words.size() * 8);
    for (std::size_t i = 0; i < words.size(); ++i) {
        for (std::size_t b = 0; b < 8; ++b) bytes[i * 8 + b] = static_cast<unsigned char>(words[i] >> (8 * b));
    }
    // The inverse of magnitude_words: byte b of word i sits at i*8 + b and is read back as an
    // unsigned little-endian int, which is negated below for a negative Integer.
    Ref magnitude = Ref::steal(check(_PyLong_FromByteArray(bytes.data(), bytes.size(), 1, 0)));
    if (!v.is_negative()) return magnitude.release();
    return check(PyNumber_Negative(magnitude.get()));
}

Rational rational_from_py(PyObject* obj, const char* wrong_form) {
    if (std::optional<std::int64_t> v = read_i64(obj)) return Rational(*v);
    std::optional<std::pair<std::int64_t, std::int64_t>> pair = read_i64_pair(obj);
    if (!pair) refuse_ints(obj, "ints and (num, denom) parts", wrong_form);
    return rational_of(*pair);
}

}  // namespace zelk_py::kit
