#include "python/kit/args.hpp"

#include <cstring>

namespace zelk_py::kit {

void Args::note_argument(const char* name) {
    add_note_to_current_error(std::string("while processing '") + name + "'");
}

void Args::bind(const char* fname, PyObject* const* pos, std::size_t npos,
                std::initializer_list<const char*> names, std::size_t positional_max) {
    fname_ = fname;
    names_.assign(names.begin(), names.end());
    values_.assign(names_.size(), nullptr);
    std::size_t max_pos = std::min(positional_max, names_.size());
    if (npos > max_pos) {
        raise(PyExc_TypeError, fname_ + "() takes " + std::to_string(max_pos) +
                                   " positional argument" + (max_pos == 1 ? "" : "s") +
                                   " but " + std::to_string(npos) + (npos == 1 ? " was" : " were") +
                                   " given");
    }
    for (std::size_t i = 0; i < npos; ++i) values_[i] = pos[i];
}

void Args::require_first(std::size_t required) const {
    for (std::size_t i = 0; i < required; ++i)
        if (values_[i] == nullptr) missing(names_[i]);
}

void Args::bind_keyword(const char* fname, PyObject* key, PyObject* value) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(key, &size);
    if (data == nullptr) throw ErrorAlreadySet{};
    // The whole name: one with a NUL inside must not match its prefix.
    const std::string k(data, static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < names_.size(); ++i) {
        if (names_[i] == k) {
            if (values_[i] != nullptr)
                raise(PyExc_TypeError, fname_ + "() got multiple values for argument '" + k + "'");
            values_[i] = value;
            return;
        }
    }
    raise(PyExc_TypeError, fname_ + "() got an unexpected keyword argument '" + k + "'");
}

Args::Args(const char* fname, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
           std::initializer_list<const char*> names, std::size_t required,
           std::size_t positional_max) {
    std::size_t npos = static_cast<std::size_t>(PyVectorcall_NARGS(nargs));
    bind(fname, args, npos, names, positional_max);
    if (kwnames != nullptr) {
        Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t i = 0; i < nkw; ++i)
            bind_keyword(fname, PyTuple_GET_ITEM(kwnames, i), args[npos + i]);
    }
    require_first(required);
}

Args Args::from_tuple(const char* fname, PyObject* args, PyObject* kwargs,
                      std::initializer_list<const char*> names, std::size_t required,
                      std::size_t positional_max) {
    Args a;
    std::size_t npos = static_cast<std::size_t>(PyTuple_GET_SIZE(args));
    a.bind(fname, &PyTuple_GET_ITEM(args, 0), npos, names, positional_max);
    if (kwargs != nullptr) {
        PyObject *key, *value;
        Py_ssize_t p = 0;
        while (PyDict_Next(kwargs, &p, &key, &value)) a.bind_keyword(fname, key, value);
    }
    a.require_first(required);
    return a;
}

PyObject* Args::object(const char* name) const {
    for (std::size_t i = 0; i < names_.size(); ++i)
        if (std::strcmp(names_[i], name) == 0) return values_[i];
    raise(PyExc_SystemError, "binding asks for unknown argument '" + std::string(name) + "'");
}

void Args::missing(const char* name) const {
    raise(PyExc_TypeError, fname_ + "() missing required argument '" + name + "'");
}

}  // namespace zelk_py::kit
