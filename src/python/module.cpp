// The module entry: PyInit_zelk hands back the definition; the execution step
// sets the version and adds every registered class and function in the fixed
// order of the table below.
#include <cstring>
#include <string>

#include "python/kit/kit.hpp"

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

bool in_table(const char* name) {
    for (const char* c : kClasses)
        if (std::strcmp(c, name) == 0) return true;
    for (const char* f : kFunctions)
        if (std::strcmp(f, name) == 0) return true;
    return false;
}

void add_classes(PyObject* module) {
    for (const char* name : kClasses) {
        kit::TypeFactory make = kit::registered_class(name);
        if (make == nullptr) continue;
        PyTypeObject* type = make();
        if (type == nullptr) throw kit::ErrorAlreadySet{};
        if (PyModule_AddObjectRef(module, name, reinterpret_cast<PyObject*>(type)) < 0)
            throw kit::ErrorAlreadySet{};
    }
}

void add_functions(PyObject* module) {
    kit::Ref module_name = kit::Ref::steal(kit::check(PyModule_GetNameObject(module)));
    for (const char* name : kFunctions) {
        PyMethodDef* def = kit::registered_function(name);
        if (def == nullptr) continue;
        kit::Ref fn = kit::Ref::steal(kit::check(PyCFunction_NewEx(def, module, module_name.get())));
        if (PyModule_AddObjectRef(module, name, fn.get()) < 0) throw kit::ErrorAlreadySet{};
    }
}

int exec_module(PyObject* module) {
    return kit::bridge_int([&]() -> int {
        if (!PyModule_Check(module)) kit::wrong_type("module", module);
        // A binding registered under a name the table does not know is a build fault.
        std::string unknown;
        kit::for_each_registered(
            [](const char* name, void* ctx) {
                if (!in_table(name)) *static_cast<std::string*>(ctx) += std::string(" ") + name;
            },
            &unknown);
        if (!unknown.empty()) kit::raise(PyExc_SystemError, "unregistered names:" + unknown);
        if (PyModule_AddStringConstant(module, "__version__", kVersion) < 0)
            throw kit::ErrorAlreadySet{};
        add_classes(module);
        add_functions(module);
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
    0,
    nullptr,
    slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace zelk_py::module

PyMODINIT_FUNC PyInit_zelk() { return PyModuleDef_Init(&zelk_py::module::definition); }
