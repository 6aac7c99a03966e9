#pragma once
// The classes of one module object. The module's exec step makes the type of
// every class for that module object (PyType_FromModuleAndSpec) and keeps it
// in the module's state, so two module objects (a re-import, another
// interpreter) never share a type. A binding file names a class by its
// ClassKey; the module a type is wanted for is found from a context object:
// the module itself, or a type or an instance of one of its classes (a
// Python subclass included).
//
//   kit::ClassKey matrix_class{"Matrix", make_matrix_type};
//   kit::type_for(self, matrix_class)      // the Matrix type of self's module
//   kit::is_instance(obj, matrix_class)    // obj's own module decides
#include <atomic>

#include "python/kit/errors.hpp"

namespace zelk_py::kit {

struct ClassKey {
    const char* name;                         // the Python name
    PyTypeObject* (*make)(PyObject* module);  // a new reference, owned by the module's state
    int slot = -1;                            // its row in the state; fixed by the exec step
};

// Room for every class of the module.
inline constexpr int kMaxClasses = 32;

struct ModuleState {
    PyTypeObject* types[kMaxClasses];
};

// The module's definition (the module entry defines it): a module object is
// ours when its definition is this one.
PyModuleDef& module_definition();

// The state of the module whose class `type` is or derives from; null for a
// type of no module of ours.
ModuleState* state_of_type(PyTypeObject* type);

// The module entry reports each module object from its exec step until it
// is freed. An object keeps its class and so its module alive: while one
// module object is alive, every object of ours is of its classes, and the
// lookups below take its state without a search.
void module_added(ModuleState* state);
void module_removed(ModuleState* state);

namespace classes_detail {
inline std::atomic<ModuleState*> sole{nullptr};
PyTypeObject* type_for_searched(PyObject* context, const ClassKey& key);
bool is_instance_searched(PyObject* obj, const ClassKey& key);
}  // namespace classes_detail

// The type of `key` in the module of `context`. RuntimeError when the context
// belongs to no module of ours (a fault of the caller).
inline PyTypeObject* type_for(PyObject* context, const ClassKey& key) {
    ModuleState* sole = classes_detail::sole.load(std::memory_order_acquire);
    if (sole != nullptr && key.slot >= 0 && sole->types[key.slot] != nullptr) return sole->types[key.slot];
    return classes_detail::type_for_searched(context, key);
}

// obj is an instance of `key`'s class of its own module (subclasses included).
inline bool is_instance(PyObject* obj, const ClassKey& key) {
    ModuleState* sole = classes_detail::sole.load(std::memory_order_acquire);
    if (sole != nullptr && key.slot >= 0 && sole->types[key.slot] != nullptr)
        return PyObject_TypeCheck(obj, sole->types[key.slot]) != 0;
    return classes_detail::is_instance_searched(obj, key);
}

}  // namespace zelk_py::kit
