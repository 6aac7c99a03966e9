// The module entry: PyInit_zelk hands back the definition; the execution step
// sets the version and adds the classes and functions of every binding file
// on the list below, in the fixed order of the registration table. Each
// module object makes its own types and keeps them in its state.
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "python/kit/kit.hpp"

// Each binding file's bindings().
namespace zelk_py {
namespace expression { kit::Bindings bindings(); }
namespace domain { kit::Bindings bindings(); }
namespace double_float { kit::Bindings bindings(); }
namespace dual { kit::Bindings bindings(); }
namespace ntheory { kit::Bindings bindings(); }
namespace polynomial { kit::Bindings bindings(); }
namespace algebraic { kit::Bindings bindings(); }
namespace matrix { kit::Bindings bindings(); }
namespace solve { kit::Bindings bindings(); }
namespace eval { kit::Bindings bindings(); }
namespace numeric { kit::Bindings bindings(); }
namespace tensor { kit::Bindings bindings(); }
namespace groebner {
kit::Bindings bindings();
kit::Bindings system_bindings();
}  // namespace groebner
namespace ode { kit::Bindings bindings(); }
namespace ode_ivp { kit::Bindings bindings(); }
}  // namespace zelk_py

namespace zelk_py::module {
namespace {

constexpr const char* kVersion = ZELK_VERSION;

// Rows 1-25 are classes, rows 26-57 functions; the order is part of the API.
constexpr const char* kClasses[] = {
    "Expression", "ExpressionEvaluator", "DiophantineSolution", "Polynomial",
    "PolynomialFactor", "AlgebraicExtension", "AlgebraicElement", "AlgebraicPolynomial",
    "AlgebraicFactor", "Matrix", "IntegerDomain", "RationalDomain", "FiniteField", "Vegas",
    "IntegrateResult", "Tensor", "DualShape", "HyperDual", "DoubleF64", "GroebnerBasis",
    "RealSolution", "PolynomialSystemSolution", "HilbertSeries", "PrimaryComponent",
    "MultivariatePolynomial",
};
constexpr const char* kFunctions[] = {
    "solve_linear_rational", "solve_linear_integer", "solve_diophantine", "integrate_1d",
    "contract_tensors", "tensor_symmetrise_sign", "canonicalize_tensors", "young_project",
    "refresh_dummies", "classify_ode", "dsolve", "dsolve_ivp", "factorint", "isprime",
    "isprime_u64", "nextprime", "discrete_log", "crt", "jacobi_symbol", "totient", "mobius",
    "divisor_count", "divisor_sigma", "liouville_lambda", "py_groebner_basis",
    "py_ideal_contains", "py_solve_polynomial_system", "py_hilbert_series", "py_ideal_radical",
    "py_primary_decomposition", "py_is_zero_dimensional", "py_eliminate",
};

// Every binding file of the module. A file compiled in but missing here fails
// the import (see ZELK_BINDING_FILE).
constexpr kit::BindingsFn kBindingFiles[] = {
    expression::bindings, domain::bindings, double_float::bindings, dual::bindings, ntheory::bindings,
    polynomial::bindings, algebraic::bindings,
    matrix::bindings, solve::bindings,
    numeric::bindings, eval::bindings, tensor::bindings,
    groebner::bindings, groebner::system_bindings, ode::bindings, ode_ivp::bindings,
};

bool in_table(const char* name) {
    for (const char* c : kClasses)
        if (std::strcmp(c, name) == 0) return true;
    for (const char* f : kFunctions)
        if (std::strcmp(f, name) == 0) return true;
    return false;
}

[[noreturn]] void refuse(const std::string& why) { kit::raise(PyExc_ImportError, "zelk: " + why); }

// The classes and functions of every listed file, checked against the table
// and against the files compiled in.
struct Collected {
    std::vector<kit::ClassKey*> classes;
    std::vector<PyMethodDef*> functions;

    Collected() {
        const auto compiled = kit::compiled_binding_files();
        for (const kit::BindingFile& file : compiled) {
            bool listed = false;
            for (kit::BindingsFn fn : kBindingFiles) listed |= fn == file.bindings;
            if (!listed) refuse(std::string("binding file '") + file.name + "' is missing from the module's list");
        }
        // Every listed file has its record too, so the check above cannot go
        // quiet because the records were lost.
        for (kit::BindingsFn fn : kBindingFiles) {
            bool recorded = false;
            for (const kit::BindingFile& file : compiled) recorded |= fn == file.bindings;
            if (!recorded) refuse("a listed binding file has no ZELK_BINDING_FILE record");
        }
        for (kit::BindingsFn fn : kBindingFiles) {
            kit::Bindings b = fn();
            for (kit::ClassKey* c : b.classes) classes.push_back(c);
            for (PyMethodDef& f : b.functions) functions.push_back(&f);
        }
        for (const kit::ClassKey* c : classes)
            if (!in_table(c->name))
                refuse(std::string("class '") + c->name + "' is missing from the registration table");
        for (PyMethodDef* f : functions)
            if (!in_table(f->ml_name))
                refuse(std::string("function '") + f->ml_name + "' is missing from the registration table");
    }

    kit::ClassKey* find_class(const char* name) const {
        for (kit::ClassKey* c : classes)
            if (std::strcmp(c->name, name) == 0) return c;
        return nullptr;
    }
    PyMethodDef* find_function(const char* name) const {
        for (PyMethodDef* f : functions)
            if (std::strcmp(f->ml_name, name) == 0) return f;
        return nullptr;
    }
};

static_assert(std::size(kClasses) <= kit::kMaxClasses);

// Every class's type, made for this module object and kept in its state; a
// class's row in the state is its row in the table, the same for every module.
void add_classes(PyObject* module, const Collected& bound) {
    auto* state = static_cast<kit::ModuleState*>(PyModule_GetState(module));
    kit::module_added(state);
    for (int i = 0; i < static_cast<int>(std::size(kClasses)); ++i) {
        if (kit::ClassKey* c = bound.find_class(kClasses[i])) c->slot = i;
    }
    for (int i = 0; i < static_cast<int>(std::size(kClasses)); ++i) {
        const kit::ClassKey* c = bound.find_class(kClasses[i]);
        if (c == nullptr) continue;  // not built yet
        state->types[i] = c->make(module);
        if (PyModule_AddObjectRef(module, kClasses[i], reinterpret_cast<PyObject*>(state->types[i])) < 0)
            throw kit::ErrorAlreadySet{};
    }
}

int traverse_module(PyObject* module, visitproc visit, void* arg) {
    auto* state = static_cast<kit::ModuleState*>(PyModule_GetState(module));
    if (state == nullptr) return 0;
    for (PyTypeObject* type : state->types) Py_VISIT(type);
    return 0;
}

int clear_module(PyObject* module) {
    auto* state = static_cast<kit::ModuleState*>(PyModule_GetState(module));
    if (state == nullptr) return 0;
    for (PyTypeObject*& type : state->types) Py_CLEAR(type);
    return 0;
}

void free_module(void* module) {
    clear_module(static_cast<PyObject*>(module));
    if (auto* state = static_cast<kit::ModuleState*>(PyModule_GetState(static_cast<PyObject*>(module))))
        kit::module_removed(state);
}

void add_functions(PyObject* module, const Collected& bound) {
    kit::Ref module_name = kit::Ref::steal(kit::check(PyModule_GetNameObject(module)));
    for (const char* name : kFunctions) {
        PyMethodDef* def = bound.find_function(name);
        if (def == nullptr) continue;  // not built yet
        kit::Ref fn = kit::Ref::steal(kit::check(PyCFunction_NewEx(def, module, module_name.get())));
        if (PyModule_AddObjectRef(module, name, fn.get()) < 0) throw kit::ErrorAlreadySet{};
    }
}

int exec_module(PyObject* module) {
    return kit::bridge_int([&]() -> int {
        if (!PyModule_Check(module)) kit::wrong_type("module", module);
        const Collected bound;
        if (PyModule_AddStringConstant(module, "__version__", kVersion) < 0)
            throw kit::ErrorAlreadySet{};
        add_classes(module, bound);
        add_functions(module, bound);
        return 0;
    });
}

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT,
    "zelk",
    "The Zelk Python module entry point.\n\n"
    "The function name `zelk` determines the exported symbol `PyInit_zelk`,\n"
    "which Python looks for when importing the module named `zelk`.",
    sizeof(kit::ModuleState),
    nullptr,
    slots,
    traverse_module,
    clear_module,
    free_module,
};

}  // namespace
}  // namespace zelk_py::module

namespace zelk_py::kit {
PyModuleDef& module_definition() { return module::definition; }
}  // namespace zelk_py::kit

PyMODINIT_FUNC PyInit_zelk() { return PyModuleDef_Init(&zelk_py::module::definition); }
