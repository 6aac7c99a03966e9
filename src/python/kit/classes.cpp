/*
 * Keeps a list of the live module objects so that the header's lookups can skip any search while
 * exactly one exists, and performs the search otherwise. module_added and module_removed change
 * the list under a mutex and then republish `sole`: the single state when the list has one entry,
 * null for none or several. The searched lookups find a state from a context object: a module
 * checked against our definition, or a type or instance whose MRO reaches a heap type created with
 * one of our module objects.
 */
#include "python/kit/classes.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

namespace zelk_py::kit {

namespace {

std::mutex live_mutex;
std::vector<ModuleState*> live;  // module objects from exec to free

// Called only with live_mutex held; the release store pairs with the header's acquire load, so a
// reader that sees the pointer also sees the state's filled table.
void update_sole() {
    classes_detail::sole.store(live.size() == 1 ? live.front() : nullptr, std::memory_order_release);
}

}  // namespace

void module_added(ModuleState* state) {
    std::lock_guard lock(live_mutex);
    live.push_back(state);
    update_sole();
}

void module_removed(ModuleState* state) {
    std::lock_guard lock(live_mutex);
    // Erase-remove drops every occurrence; a state absent from the list leaves it unchanged.
    live.erase(std::remove(live.begin(), live.end(), state), live.end());
    update_sole();
}

ModuleState* state_of_type(PyTypeObject* type) {
    // The first class of ours along the MRO: the type itself unless it is a
    // Python subclass.
    PyObject* mro = type->tp_mro;
    const Py_ssize_t n = mro == nullptr ? 0 : PyTuple_GET_SIZE(mro);
    for (Py_ssize_t i = 0; i < n; ++i) {
        auto* t = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i));
        // Static types carry no ht_module; Python subclasses are heap types whose module is null
        // or not ours, so the walk goes on past them.
        if (!PyType_HasFeature(t, Py_TPFLAGS_HEAPTYPE)) continue;
        PyObject* module = reinterpret_cast<PyHeapTypeObject*>(t)->ht_module;
        if (module != nullptr && PyModule_GetDef(module) == &module_definition())
            return static_cast<ModuleState*>(PyModule_GetState(module));
    }
    return nullptr;
}

PyTypeObject* classes_detail::type_for_searched(PyObject* context, const ClassKey& key) {
    ModuleState* state = nullptr;
    if (PyModule_Check(context)) {
        if (PyModule_GetDef(context) == &module_definition())
            state = static_cast<ModuleState*>(PyModule_GetState(context));
    } else {
        state = state_of_type(PyType_Check(context) ? reinterpret_cast<PyTypeObject*>(context) : Py_TYPE(context));
    }
    // slot -1 means no exec step has assigned this key a row yet.
    if (state == nullptr || key.slot < 0 || state->types[key.slot] == nullptr)
        raise(PyExc_RuntimeError, std::string("zelk: no ") + key.name + " class for this object's module");
    return state->types[key.slot];
}

bool classes_detail::is_instance_searched(PyObject* obj, const ClassKey& key) {
    ModuleState* state = state_of_type(Py_TYPE(obj));
    return state != nullptr && key.slot >= 0 && state->types[key.slot] != nullptr &&
           PyObject_TypeCheck(obj, state->types[key.slot]) != 0;
}

}  // namespace zelk_py::kit
