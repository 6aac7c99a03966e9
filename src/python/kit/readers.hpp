#pragma once
// Readers of integer and fraction values whose acceptance rules differ from
// class to class. The quiet readers give nothing, with no Python error left
// set, when the object has another form: the class then raises the message it
// gives for that argument. Which forms an argument takes is the class's
// choice of readers; their order is its order of rules.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "domain/integer.hpp"
#include "domain/rational.hpp"
#include "python/kit/convert.hpp"

namespace zelk_py::kit {

namespace readers_detail {

// Function objects rather than functions, so that read_items inlines them
// into its loop; a returned optional otherwise goes through the stack.
struct ReadI64 {
    std::optional<std::int64_t> operator()(PyObject* obj) const {
        // PyLong_AsLongLong's acceptance, without raising and clearing an
        // OverflowError for an int that does not fit.
        if (!PyLong_Check(obj) && !PyIndex_Check(obj)) return std::nullopt;
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(obj, &overflow);
        if (overflow != 0) return std::nullopt;
        if (v == -1 && PyErr_Occurred()) {
            PyErr_Clear();
            return std::nullopt;
        }
        return static_cast<std::int64_t>(v);
    }
};

struct ReadI64Pair {
    std::optional<std::pair<std::int64_t, std::int64_t>> operator()(PyObject* obj) const {
        if (!PyTuple_Check(obj) || PyTuple_GET_SIZE(obj) != 2) return std::nullopt;
        std::optional<std::int64_t> num = ReadI64{}(PyTuple_GET_ITEM(obj, 0));
        if (!num) return std::nullopt;
        std::optional<std::int64_t> denom = ReadI64{}(PyTuple_GET_ITEM(obj, 1));
        if (!denom) return std::nullopt;
        return std::pair{*num, *denom};
    }
};

}  // namespace readers_detail

// An int, bool or object with __index__ in the signed 64-bit range.
inline constexpr readers_detail::ReadI64 read_i64{};

// A tuple (or tuple subclass) of exactly two such values, (num, denom).
inline constexpr readers_detail::ReadI64Pair read_i64_pair{};

// An int, bool or object with __index__ of any size.
std::optional<zelk_domain::integer::Integer> read_integer(PyObject* obj);

// num/denom reduced; ValueError "rational denominator cannot be zero" for 0.
zelk_domain::rational::Rational rational_of(const std::pair<std::int64_t, std::int64_t>& pair);

// The items of a sequence other than str, each read by `read` (a quiet
// reader); nothing when obj is no such sequence or any item has another form.
template <class F>
auto read_items(PyObject* obj, F read) -> std::optional<std::vector<typename decltype(read(obj))::value_type>>;

// A sequence of such sequences.
template <class F>
auto read_rows(PyObject* obj, F read) {
    return read_items(obj, [&](PyObject* row) { return read_items(row, read); });
}

// Items that are all 64-bit ints, or else all (num, denom) pairs, as reduced
// rationals; nothing for any other form. The first zero denominator raises.
std::optional<std::vector<zelk_domain::rational::Rational>> read_rationals(PyObject* obj);

// The same for rows: all ints, or else all pairs, over every row.
std::optional<std::vector<std::vector<zelk_domain::rational::Rational>>> read_rational_rows(PyObject* obj);

// Raises for a value the 64-bit readers refused: OverflowError "{subject}
// must lie in the signed 64-bit range [-2^63, 2^63 - 1]" when it holds an int
// outside that range (through up to three levels of sequences), else
// TypeError `wrong_form`.
[[noreturn]] void refuse_ints(PyObject* obj, const char* subject, const char* wrong_form);

// A C integer argument read as the interpreter reads one, with its own
// TypeError texts, for arguments whose messages are the interpreter's:
// Args::get<kit::Native<std::int64_t>>(name).value. An int too large is the
// exception: its OverflowError names the 64-bit range.
template <class T>
struct Native {
    T value;
};

template <>
struct Convert<Native<std::int64_t>> {
    static Native<std::int64_t> from_py(PyObject* obj, std::string_view subject = kIntSubject);
};

// Through __index__ first, so the texts are those of an unsigned conversion.
template <>
struct Convert<Native<std::uint64_t>> {
    static Native<std::uint64_t> from_py(PyObject* obj, std::string_view subject = kIntSubject);
};

namespace readers_detail {
// The items of a sequence other than str, or nothing (no error left set).
std::optional<Ref> items_of(PyObject* obj);
}  // namespace readers_detail

template <class F>
auto read_items(PyObject* obj, F read) -> std::optional<std::vector<typename decltype(read(obj))::value_type>> {
    std::optional<Ref> items = readers_detail::items_of(obj);
    if (!items) return std::nullopt;
    std::vector<typename decltype(read(obj))::value_type> out;
    // The size is read again each step: an item's __index__ may change the list.
    for (Py_ssize_t k = 0; k < PySequence_Fast_GET_SIZE(items->get()); ++k) {
        Ref item = Ref::borrow(PySequence_Fast_ITEMS(items->get())[k]);
        auto v = read(item.get());
        if (!v) return std::nullopt;
        out.push_back(std::move(*v));
    }
    return out;
}

}  // namespace zelk_py::kit
