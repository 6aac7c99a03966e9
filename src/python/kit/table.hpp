#pragma once
// Method tables and type slots from typed functions: every cast to the C
// API's generic function types happens here, never in a class file.
//
//   PyMethodDef methods[] = {
//       kit::method<kDeriv>(dual_deriv),          // kDeriv: a kit::Signature with $self
//       kit::class_method<kVariable>(variable),
//       kit::kEndMethods,
//   };
//   kit::ClassKey hyper_dual_class{"HyperDual", [](PyObject* module) {
//       return kit::TypeBuilder<Box>("zelk.HyperDual", doc)
//           .methods(methods).repr(dual_repr).add(dual_add).make(module);
//   }};
#include <vector>

#include "python/kit/object.hpp"
#include "python/kit/signature.hpp"

namespace zelk_py::kit {

// METH_FASTCALL | METH_KEYWORDS: every argument goes through Args.
using FastcallFn = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
// METH_NOARGS: a method whose signature is ($self) alone.
using NoArgsFn = PyObject* (*)(PyObject*, PyObject*);

namespace table_detail {

inline PyCFunction erase(FastcallFn f) { return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f)); }
inline PyCFunction erase(NoArgsFn f) { return f; }
inline int flags_of(FastcallFn) { return METH_FASTCALL | METH_KEYWORDS; }
inline int flags_of(NoArgsFn) { return METH_NOARGS; }

}  // namespace table_detail

// A method of instances: the signature starts with $self.
template <const auto& Sig, class F>
PyMethodDef method(F f) {
    static_assert(Sig.has_self(), "a method's signature starts with $self");
    static_assert(!std::is_same_v<F, NoArgsFn> || Sig.params().count == 0, "METH_NOARGS takes no arguments");
    return {Sig.name(), table_detail::erase(f), table_detail::flags_of(f), Sig.doc()};
}

// A method called on the class, as a static method is, whose first argument
// is the class: what it builds is of the class's module (a static method gets
// no first argument, so could not tell).
template <const auto& Sig>
PyMethodDef class_method(FastcallFn f) {
    static_assert(!Sig.has_self(), "a class method's signature names no $self");
    return {Sig.name(), table_detail::erase(f), METH_FASTCALL | METH_KEYWORDS | METH_CLASS, Sig.doc()};
}

// A module-level function.
template <const auto& Sig>
PyMethodDef function(FastcallFn f) {
    static_assert(!Sig.has_self(), "a module function has no $self");
    return {Sig.name(), table_detail::erase(f), METH_FASTCALL | METH_KEYWORDS, Sig.doc()};
}

inline constexpr PyMethodDef kEndMethods = {nullptr, nullptr, 0, nullptr};

// Creates a type for Object<T>. Immutable, final and constructible unless
// told otherwise; dealloc is always Object<T>'s.
template <class T>
class TypeBuilder {
public:
    // `name` ("zelk.X") must outlive the type (a literal): the interpreter keeps it.
    TypeBuilder(const char* name, const char* doc) : name_(name) {
        put(Py_tp_doc, const_cast<char*>(doc));
        put(Py_tp_dealloc, reinterpret_cast<void*>(&dealloc<T>));
    }

    // Subclassable from Python (and therefore not an immutable type).
    TypeBuilder& subclassable() {
        flags_ = (flags_ & ~Py_TPFLAGS_IMMUTABLETYPE) | Py_TPFLAGS_BASETYPE;
        return *this;
    }
    // Objects come only from the class's own functions, never from calling it.
    TypeBuilder& no_constructor() {
        flags_ |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
        return *this;
    }

    // `m` and `g` must outlive the type (static arrays).
    TypeBuilder& methods(PyMethodDef* m) { return put(Py_tp_methods, m); }
    TypeBuilder& getset(PyGetSetDef* g) { return put(Py_tp_getset, g); }

    TypeBuilder& construct(newfunc f) { return put(Py_tp_new, reinterpret_cast<void*>(f)); }
    TypeBuilder& init(initproc f) { return put(Py_tp_init, reinterpret_cast<void*>(f)); }
    TypeBuilder& call(ternaryfunc f) { return put(Py_tp_call, reinterpret_cast<void*>(f)); }
    TypeBuilder& iter(getiterfunc f) { return put(Py_tp_iter, reinterpret_cast<void*>(f)); }
    TypeBuilder& next(iternextfunc f) { return put(Py_tp_iternext, reinterpret_cast<void*>(f)); }
    // obj[key], len(obj), and obj[i] of the sequence protocol (iteration and unpacking).
    TypeBuilder& subscript(binaryfunc f) { return put(Py_mp_subscript, reinterpret_cast<void*>(f)); }
    TypeBuilder& length(lenfunc f) { return put(Py_mp_length, reinterpret_cast<void*>(f)); }
    TypeBuilder& item(ssizeargfunc f) { return put(Py_sq_item, reinterpret_cast<void*>(f)); }
    TypeBuilder& repr(reprfunc f) { return put(Py_tp_repr, reinterpret_cast<void*>(f)); }
    TypeBuilder& str(reprfunc f) { return put(Py_tp_str, reinterpret_cast<void*>(f)); }
    TypeBuilder& hash(hashfunc f) { return put(Py_tp_hash, reinterpret_cast<void*>(f)); }
    TypeBuilder& richcompare(richcmpfunc f) { return put(Py_tp_richcompare, reinterpret_cast<void*>(f)); }

    TypeBuilder& add(binaryfunc f) { return put(Py_nb_add, reinterpret_cast<void*>(f)); }
    TypeBuilder& subtract(binaryfunc f) { return put(Py_nb_subtract, reinterpret_cast<void*>(f)); }
    TypeBuilder& multiply(binaryfunc f) { return put(Py_nb_multiply, reinterpret_cast<void*>(f)); }
    TypeBuilder& matrix_multiply(binaryfunc f) { return put(Py_nb_matrix_multiply, reinterpret_cast<void*>(f)); }
    TypeBuilder& true_divide(binaryfunc f) { return put(Py_nb_true_divide, reinterpret_cast<void*>(f)); }
    TypeBuilder& floor_divide(binaryfunc f) { return put(Py_nb_floor_divide, reinterpret_cast<void*>(f)); }
    TypeBuilder& remainder(binaryfunc f) { return put(Py_nb_remainder, reinterpret_cast<void*>(f)); }
    TypeBuilder& truth(inquiry f) { return put(Py_nb_bool, reinterpret_cast<void*>(f)); }
    TypeBuilder& power(ternaryfunc f) { return put(Py_nb_power, reinterpret_cast<void*>(f)); }
    TypeBuilder& negative(unaryfunc f) { return put(Py_nb_negative, reinterpret_cast<void*>(f)); }
    TypeBuilder& absolute(unaryfunc f) { return put(Py_nb_absolute, reinterpret_cast<void*>(f)); }

    // The type object of `module` (a new reference, kept in the module's state).
    PyTypeObject* make(PyObject* module) {
        std::vector<PyType_Slot> slots = slots_;
        slots.push_back({0, nullptr});
        PyType_Spec spec = {name_, static_cast<int>(sizeof(Object<T>)), 0, flags_, slots.data()};
        return reinterpret_cast<PyTypeObject*>(check(PyType_FromModuleAndSpec(module, &spec, nullptr)));
    }

private:
    TypeBuilder& put(int slot, void* p) {
        slots_.push_back({slot, p});
        return *this;
    }

    const char* name_;
    unsigned int flags_ = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE;
    std::vector<PyType_Slot> slots_;
};

}  // namespace zelk_py::kit
