/*
 * Implements the readers that give nothing instead of raising: an Integer of any size, and all-int
 * or all-pair sequences and rows read as rationals. It also holds the interpreter-style 64-bit
 * converters and the error chosen once a 64-bit reader refuses a value. A caller tries a quiet
 * reader and, on nothing, calls refuse_ints, which looks for an oversized int before settling on
 * TypeError.
 */
#include "python/kit/readers.hpp"

#include "core/error.hpp"
#include "python/kit/numbers.hpp"

namespace zelk_py::kit {

using zelk_domain::integer::Integer;
using zelk_domain::rational::Rational;

std::optional<Integer> read_integer(PyObject* obj) {
    if (!PyLong_Check(obj) && !PyIndex_Check(obj)) return std::nullopt;
    Ref index = Ref::steal(PyNumber_Index(obj));
    // PyNumber_Index failed; clearing keeps the reader quiet so the caller can raise its own
    // message.
    if (!index) {
        PyErr_Clear();
        return std::nullopt;
    }
    return integer_from_int(index.get());
}

Rational rational_of(const std::pair<std::int64_t, std::int64_t>& pair) {
    // UserError leaves the boundary as ValueError.
    if (pair.second == 0) throw zelk_core::UserError("rational denominator cannot be zero");
    return Rational(pair.first, pair.second);
}

namespace {

std::vector<Rational> rationals(const std::vector<std::int64_t>& ints) { return {ints.begin(), ints.end()}; }

std::vector<Rational> rationals(const std::vector<std::pair<std::int64_t, std::int64_t>>& pairs) {
    std::vector<Rational> out;
    out.reserve(pairs.size());
    for (const auto& p : pairs) out.push_back(rational_of(p));
    return out;
}

template <class Rows>
std::vector<std::vector<Rational>> rational_rows(const Rows& rows) {
    std::vector<std::vector<Rational>> out;
    out.reserve(rows.size());
    for (const auto& row : rows) out.push_back(rationals(row));
    return out;
}

}  // namespace

// The all-int form is tried first over the whole sequence, then the all-pair form. A mix such as
// [1, (1, 2)] fails both and gives nothing, while an empty sequence gives an empty vector.
std::optional<std::vector<Rational>> read_rationals(PyObject* obj) {
    if (auto ints = read_items(obj, read_i64)) return rationals(*ints);
    auto pairs = read_items(obj, read_i64_pair);
    if (!pairs) return std::nullopt;
    return rationals(*pairs);
}

std::optional<std::vector<std::vector<Rational>>> read_rational_rows(PyObject* obj) {
    // Each form must hold across every row: [[1], [(1, 2)]] fails both and gives nothing.
    if (auto ints = read_rows(obj, read_i64)) return rational_rows(*ints);
    auto pairs = read_rows(obj, read_i64_pair);
    if (!pairs) return std::nullopt;
    return rational_rows(*pairs);
}

Native<std::int64_t> Convert<Native<std::int64_t>>::from_py(PyObject* obj, std::string_view subject) {
    long long v = PyLong_AsLongLong(obj);
    // -1 is also a valid result, so only PyErr_Occurred marks failure. A TypeError stays set,
    // while an OverflowError is cleared and handed to int_out_of_range with the I64 range.
    if (v == -1 && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw ErrorAlreadySet{};
        PyErr_Clear();
        int_out_of_range(subject, IntRange::I64);
    }
    return {static_cast<std::int64_t>(v)};
}

Native<std::uint64_t> Convert<Native<std::uint64_t>>::from_py(PyObject* obj, std::string_view subject) {
    Ref index = Ref::steal(check(PyNumber_Index(obj)));
    unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
    // The sentinel is 2^64 - 1, itself a valid value; a negative int also fails here with
    // OverflowError.
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw ErrorAlreadySet{};
        PyErr_Clear();
        int_out_of_range(subject, IntRange::U64);
    }
    return {static_cast<std::uint64_t>(v)};
}

namespace readers_detail {

std::optional<Ref> items_of(PyObject* obj) {
    // A str is excluded because each of its items is again a str; the empty message is never seen,
    // since any failure is cleared.
    if (PyUnicode_Check(obj) || !PySequence_Check(obj)) return std::nullopt;
    PyObject* fast = PySequence_Fast(obj, "");
    if (fast == nullptr) {
        PyErr_Clear();
        return std::nullopt;
    }
    return Ref::steal(fast);
}

}  // namespace readers_detail

namespace {

// An int outside the signed 64-bit range in obj or, through sequences and
// (num, denom) tuples, up to `depth` levels below it.
bool holds_wide_int(PyObject* obj, int depth) {
    // Ints are checked before the depth test, so depth 3 from refuse_ints reaches the int in
    // [[(2**70, 1)]]: list, row, pair, then the int at depth 0.
    if (PyLong_Check(obj)) {
        int overflow = 0;
        PyLong_AsLongLongAndOverflow(obj, &overflow);
        return overflow != 0;
    }
    if (depth == 0) return false;
    std::optional<Ref> items = readers_detail::items_of(obj);
    if (!items) return false;
    // The size is read again each step, and the item is held by a Ref while it is examined.
    for (Py_ssize_t k = 0; k < PySequence_Fast_GET_SIZE(items->get()); ++k) {
        Ref item = Ref::borrow(PySequence_Fast_ITEMS(items->get())[k]);
        if (holds_wide_int(item.get(), depth - 1)) return true;
    }
    return false;
}

}  // namespace

void refuse_ints(PyObject* obj, const char* subject, const char* wrong_form) {
    if (holds_wide_int(obj, 3))
        raise(PyExc_OverflowError, std::string(subject) + " must lie in the signed 64-bit range [-2^63, 2^63 - 1]");
    raise(PyExc_TypeError, wrong_form);
}

}  // namespace zelk_py::kit
