#pragma once
// Argument extraction by position and keyword, under the names of the
// callable's Signature. A missing, surplus or repeated argument is a
// TypeError; a failed conversion keeps its type and message and gets the note
// "while processing '<name>'".
#include <string_view>

#include "python/kit/convert.hpp"
#include "python/kit/signature.hpp"

namespace zelk_py::kit {

class Args {
public:
    // METH_FASTCALL | METH_KEYWORDS calling convention.
    template <std::size_t S, std::size_t D>
    Args(const Signature<S, D>& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
        : params_(sig.params()) {
        bind_vector(args, nargs, kwnames);
    }

    // tp_new / tp_init calling convention (args tuple, kwargs dict or null).
    template <std::size_t S, std::size_t D>
    static Args from_tuple(const Signature<S, D>& sig, PyObject* args, PyObject* kwargs) {
        Args a(sig.params());
        a.bind_tuple(args, kwargs);
        return a;
    }

    // The argument's object (borrowed), or null when it was not given.
    PyObject* object(std::string_view name) const;
    bool has(std::string_view name) const { return object(name) != nullptr; }

    template <class T>
    T get(std::string_view name) const {
        PyObject* obj = object(name);
        if (obj == nullptr) missing(name);
        return convert<T>(name, obj);
    }

    template <class T>
    T get_or(std::string_view name, T fallback) const {
        PyObject* obj = object(name);
        if (obj == nullptr) return fallback;
        return convert<T>(name, obj);
    }

    // Converts `obj`; a failure gets the note naming the argument.
    template <class T>
    static T convert(std::string_view name, PyObject* obj) {
        try {
            // An integer conversion names the argument when it refuses a size.
            if constexpr (requires { Convert<T>::from_py(obj, name); })
                return Convert<T>::from_py(obj, name);
            else
                return Convert<T>::from_py(obj);
        } catch (...) {
            set_python_error_from_current_exception();
            note_argument(name);
            throw ErrorAlreadySet{};
        }
    }

    static void note_argument(std::string_view name);

private:
    explicit Args(const Params& p) : params_(p) {}
    void bind_vector(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
    void bind_tuple(PyObject* args, PyObject* kwargs);
    void bind_positional(PyObject* const* pos, std::size_t npos);
    void bind_keyword(PyObject* key, PyObject* value);
    void require_first() const;
    [[noreturn]] void missing(std::string_view name) const;

    Params params_;
    PyObject* values_[Params::kMax] = {};
};

}  // namespace zelk_py::kit
