#pragma once
// The binding kit: everything a binding file needs.
//
// - Signatures: one kit::Signature per callable gives both its docstring
//   (text-signature line first) and the names Args binds by.
// - Tables: kit::method / class_method / function and kit::TypeBuilder build
//   method tables and type slots; class files never cast function pointers.
// - Arguments: kit::Args binds by position and keyword and converts through
//   kit::Convert<T>; a failed conversion keeps its type and message and gets
//   the note "while processing '<name>'".
// - Values: the quiet readers of python/kit/readers.hpp (kit::read_i64,
//   read_i64_pair, read_items, ...) give nothing for another form, so each
//   class raises its own message and keeps its own order of rules.
// - Errors: every entry point runs inside kit::bridge, the one place where C++
//   exceptions become Python exceptions. It also counts calls nested on the
//   thread (a signal handler or callback calling zelk again) and raises
//   RecursionError past a small fixed depth, so re-entry never exhausts the
//   C stack.
// - Borrows: only mutable classes take borrows. A class whose methods never
//   change the receiver takes none (a reader cannot be disturbed); a class
//   with a method that changes its receiver specialises kit::is_mutable and
//   borrows the receiver in every method, shared to read and exclusively to
//   change it (RuntimeError "Already mutably borrowed" / "Already borrowed").
// - Attributes: kit::attribute declares a read-only attribute by how it is
//   read from the object's value (python/kit/getters.hpp).
// - Operators: kit::binary_operator and kit::equality give NotImplemented for
//   an operand of a foreign type, so Python tries its reflected method.
// - Results: kit::list_of and kit::tuple_of build lists and tuples from C++
//   results; a failed item drops what was built, so nothing leaks.
// - Registration: a binding file exposes a bindings() function and marks
//   itself with ZELK_BINDING_FILE; the module entry lists every such file.
// - Classes: every module object makes its own types and keeps them in its
//   state; a binding file names a class by its kit::ClassKey and asks for
//   its type from a context object (kit::type_for: the module, or an object
//   or class of it), so what a call builds is of the caller's module.
#include "python/kit/args.hpp"
#include "python/kit/classes.hpp"
#include "python/kit/convert.hpp"
#include "python/kit/errors.hpp"
#include "python/kit/getters.hpp"
#include "python/kit/lists.hpp"
#include "python/kit/numbers.hpp"
#include "python/kit/object.hpp"
#include "python/kit/operators.hpp"
#include "python/kit/readers.hpp"
#include "python/kit/ref.hpp"
#include "python/kit/registry.hpp"
#include "python/kit/signature.hpp"
#include "python/kit/table.hpp"
