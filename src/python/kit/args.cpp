/*
 * Binds one call's arguments into the slots of its signature's parameters, then checks that the
 * required ones arrived. Both calling conventions take the same steps in the same order:
 * positional values first, then each keyword, then the required check, so a keyword that names a
 * slot already filled by position is reported as a repeated argument. values_ holds borrowed
 * pointers indexed like params_.names, and a null slot means the argument was not given. The
 * accessors in the header read slots through object().
 */
#include "python/kit/args.hpp"

#include <algorithm>
#include <string>

namespace zelk_py::kit {

void Args::note_argument(std::string_view name) {
    // Attaches to the Python error currently set, after a failed conversion, e.g. "while
    // processing 'b'".
    add_note_to_current_error("while processing '" + std::string(name) + "'");
}

void Args::bind_positional(PyObject* const* pos, std::size_t npos) {
    // Capped at the parameter count, so no positional value lands past the last named parameter.
    // Example: fname "f", limit 2, three given: "f() takes 2 positional arguments but 3 were
    // given".
    const std::size_t max_pos = std::min(params_.positional_max, params_.count);
    if (npos > max_pos) {
        raise(PyExc_TypeError, std::string(params_.fname) + "() takes " + std::to_string(max_pos) +
                                   " positional argument" + (max_pos == 1 ? "" : "s") + " but " +
                                   std::to_string(npos) + (npos == 1 ? " was" : " were") + " given");
    }
    for (std::size_t i = 0; i < npos; ++i) values_[i] = pos[i];
}

void Args::require_first() const {
    // Only the first `required` slots are checked; parameters after them have defaults and may
    // stay null.
    for (std::size_t i = 0; i < params_.required; ++i)
        if (values_[i] == nullptr) missing(params_.names[i]);
}

void Args::bind_keyword(PyObject* key, PyObject* value) {
    Py_ssize_t size = 0;
    // Fails for a key that is not a str or cannot be encoded as UTF-8; Python has then set the
    // error, which is passed on.
    const char* data = PyUnicode_AsUTF8AndSize(key, &size);
    if (data == nullptr) throw ErrorAlreadySet{};
    // The whole name: one with a NUL inside must not match its prefix.
    const std::string_view k(data, static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < params_.count; ++i) {
        if (params_.names[i] == k) {
            // A slot is already filled either by a positional value or by an earlier keyword with
            // the same name.
            if (values_[i] != nullptr)
                raise(PyExc_TypeError, std::string(params_.fname) +
                                           "() got multiple values for argument '" + std::string(k) + "'");
            values_[i] = value;
            return;
        }
    }
    raise(PyExc_TypeError,
          std::string(params_.fname) + "() got an unexpected keyword argument '" + std::string(k) + "'");
}

void Args::bind_vector(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // PyVectorcall_NARGS strips the offset flag bit from nargs; keyword values follow the
    // positional ones in args, so keyword i's value is args[npos + i].
    const auto npos = static_cast<std::size_t>(PyVectorcall_NARGS(nargs));
    bind_positional(args, npos);
    if (kwnames != nullptr) {
        const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t i = 0; i < nkw; ++i)
            bind_keyword(PyTuple_GET_ITEM(kwnames, i), args[npos + static_cast<std::size_t>(i)]);
    }
    require_first();
}

void Args::bind_tuple(PyObject* args, PyObject* kwargs) {
    const auto npos = static_cast<std::size_t>(PyTuple_GET_SIZE(args));
    bind_positional(&PyTuple_GET_ITEM(args, 0), npos);
    if (kwargs != nullptr) {
        PyObject *key, *value;
        Py_ssize_t p = 0;
        while (PyDict_Next(kwargs, &p, &key, &value)) bind_keyword(key, value);
    }
    require_first();
}

PyObject* Args::object(std::string_view name) const {
    for (std::size_t i = 0; i < params_.count; ++i)
        if (params_.names[i] == name) return values_[i];
    // A name absent from the signature is a fault of the binding code, so it raises SystemError
    // instead of returning null, which would read as an omitted argument.
    raise(PyExc_SystemError, "binding asks for unknown argument '" + std::string(name) + "'");
}

void Args::missing(std::string_view name) const {
    raise(PyExc_TypeError, std::string(params_.fname) + "() missing required argument '" + std::string(name) + "'");
}

}  // namespace zelk_py::kit

// The signature parser, checked by the compiler.
namespace zelk_py::kit {
namespace {
// Compile-time checks of Signature's parsing: commas and parentheses inside a default or a quoted
// string do not split parameters, $self is not counted, the bare * ends the positional ones (b is
// the last), and only a, without a default, is required.
constexpr Signature kProbe{"probe($self, a, b=(1, 2), *, c=None, d='x, )')", "Summary."};
static_assert(kProbe.has_self());
static_assert(std::string_view(kProbe.name()) == "probe");
static_assert(std::string_view(kProbe.doc()) ==
              "probe($self, a, b=(1, 2), *, c=None, d='x, )')\n--\n\nSummary.");
static_assert(kProbe.params().count == 4 && kProbe.params().required == 1 && kProbe.params().positional_max == 2);
static_assert(kProbe.params().names[1] == "b" && kProbe.params().names[3] == "d");
constexpr Signature kBare{"bare()", ""};
static_assert(!kBare.has_self() && kBare.params().count == 0);
}  // namespace
}  // namespace zelk_py::kit
