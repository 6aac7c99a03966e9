#pragma once
// Argument extraction by position and keyword, under the names of the
// callable's text signature. A missing, surplus or repeated argument is a
// TypeError; a failed conversion keeps its type and message and gets the note
// "while processing '<name>'".
#include <initializer_list>
#include <string>
#include <vector>

#include "python/kit/convert.hpp"

namespace zelk_py::kit {

class Args {
public:
    // METH_FASTCALL | METH_KEYWORDS calling convention. The first `required`
    // names must be given; names listed in `keyword_only` may not be positional.
    Args(const char* fname, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
         std::initializer_list<const char*> names, std::size_t required,
         std::size_t positional_max = static_cast<std::size_t>(-1));
    // Default: every name required.
    Args(const char* fname, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
         std::initializer_list<const char*> names)
        : Args(fname, args, nargs, kwnames, names, names.size()) {}

    // tp_new / tp_init calling convention (args tuple, kwargs dict or null).
    static Args from_tuple(const char* fname, PyObject* args, PyObject* kwargs,
                           std::initializer_list<const char*> names, std::size_t required,
                           std::size_t positional_max = static_cast<std::size_t>(-1));

    // The argument's object (borrowed), or null when it was not given.
    PyObject* object(const char* name) const;
    bool has(const char* name) const { return object(name) != nullptr; }

    template <class T>
    T get(const char* name) const {
        PyObject* obj = object(name);
        if (obj == nullptr) missing(name);
        return convert<T>(name, obj);
    }

    template <class T>
    T get_or(const char* name, T fallback) const {
        PyObject* obj = object(name);
        if (obj == nullptr) return fallback;
        return convert<T>(name, obj);
    }

    // Runs `conv(obj)`; a failure gets the note naming the argument.
    template <class T>
    static T convert(const char* name, PyObject* obj) {
        try {
            return Convert<T>::from_py(obj);
        } catch (...) {
            set_python_error_from_current_exception();
            note_argument(name);
            throw ErrorAlreadySet{};
        }
    }

    static void note_argument(const char* name);

private:
    Args() = default;
    void bind(const char* fname, PyObject* const* pos, std::size_t npos,
              std::initializer_list<const char*> names, std::size_t positional_max);
    void require_first(std::size_t required) const;
    void bind_keyword(const char* fname, PyObject* key, PyObject* value);
    [[noreturn]] void missing(const char* name) const;

    std::string fname_;
    std::vector<const char*> names_;
    std::vector<PyObject*> values_;
};

}  // namespace zelk_py::kit
