/*
 * Turns the C++ exception being handled into the Python error indicator, one catch clause per
 * exception family. It also attaches a note to the pending error and runs the interpreter's signal
 * handlers. The bad_alloc and length_error clauses precede std::exception, so they reach
 * PyErr_NoMemory rather than RuntimeError.
 */
#include "python/kit/errors.hpp"

#include <new>
#include <stdexcept>

#include "core/error.hpp"
#include "core/interrupt.hpp"

namespace zelk_py::kit {

void set_python_error_from_current_exception() noexcept {
    try {
        // Rethrows the exception in flight so the clauses below can sort it by type; outside a
        // catch block this calls std::terminate.
        throw;
    } catch (const ErrorAlreadySet&) {
        // The caller returns a failure value after this, so an indicator must exist even when none
        // was set.
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error indicator not set");
    } catch (const zelk_core::interrupt::Interrupted&) {
        // The signal handler has set KeyboardInterrupt (or whatever it raised).
        if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
    } catch (const PyError& e) {
        PyErr_SetString(e.type, e.message.c_str());
    } catch (const zelk_core::UserError& e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const zelk_core::OverflowError& e) {
        PyErr_SetString(PyExc_OverflowError, e.what());
    } catch (const zelk_core::NotImplementedError& e) {
        PyErr_SetString(PyExc_NotImplementedError, e.what());
    } catch (const zelk_core::Panic& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (const zelk_core::MemoryBudgetError& e) {
        PyErr_SetString(PyExc_MemoryError, e.what());
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::length_error&) {
        // A container asked for more than it can ever hold: out of memory too.
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "unknown C++ exception");
    }
}

void add_note_to_current_error(const std::string& note) noexcept {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    // Normalising makes value an exception instance, which add_note needs; a failed add_note is
    // cleared so the original error is restored unchanged.
    PyErr_NormalizeException(&type, &value, &tb);
    if (value != nullptr) {
        PyObject* r = PyObject_CallMethod(value, "add_note", "s", note.c_str());
        if (r == nullptr) PyErr_Clear();
        Py_XDECREF(r);
    }
    PyErr_Restore(type, value, tb);
}

namespace detail {

bool python_signals_pending() { return PyErr_CheckSignals() != 0; }

}  // namespace detail
}  // namespace zelk_py::kit
