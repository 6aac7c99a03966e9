#pragma once
// Binding files register their classes and functions here at load time; the
// module entry adds them in the fixed order of its registration table.
#include "python/kit/errors.hpp"

namespace zelk_py::kit {

using TypeFactory = PyTypeObject* (*)();

bool register_class(const char* name, TypeFactory make);
bool register_function(PyMethodDef* def);

// The registered factory of `name`, or null.
TypeFactory registered_class(const char* name);
// The registered function `name`, or null.
PyMethodDef* registered_function(const char* name);
// Every registered name (to catch a name missing from the table).
void for_each_registered(void (*visit)(const char* name, void* ctx), void* ctx);

}  // namespace zelk_py::kit

#define ZELK_KIT_CAT2(a, b) a##b
#define ZELK_KIT_CAT(a, b) ZELK_KIT_CAT2(a, b)
#define ZELK_REGISTER_CLASS(name, factory)                                   \
    [[maybe_unused]] static const bool ZELK_KIT_CAT(zelk_registered_, __LINE__) = \
        ::zelk_py::kit::register_class(name, factory)
#define ZELK_REGISTER_FUNCTION(def)                                          \
    [[maybe_unused]] static const bool ZELK_KIT_CAT(zelk_registered_, __LINE__) = \
        ::zelk_py::kit::register_function(&(def))
