#pragma once
// What a binding file hands to the module entry: its classes and functions.
// Nothing registers itself at load time; the module entry calls each file's
// bindings function from its own explicit list and adds the names in the
// order of its registration table.
//
// ZELK_BINDING_FILE(fn) additionally puts a constant record of the file in a
// section of its own (no code runs for it). The module entry checks that every
// record it finds is on its list, so a binding file that is compiled in but
// left off the list fails the import instead of vanishing quietly.
#include <span>

#include "python/kit/classes.hpp"

namespace zelk_py::kit {

struct Bindings {
    std::span<ClassKey* const> classes;
    std::span<PyMethodDef> functions;  // ml_name is the Python name
};

using BindingsFn = Bindings (*)();

struct BindingFile {
    const char* name;
    BindingsFn bindings;
};

// Every ZELK_BINDING_FILE record linked into the module.
std::span<const BindingFile> compiled_binding_files();

}  // namespace zelk_py::kit

#define ZELK_BINDING_FILE(file_name, fn)                                                       \
    [[gnu::used, gnu::retain, gnu::section("zelk_binding_files")]] constinit const             \
        ::zelk_py::kit::BindingFile zelk_binding_file_record{file_name, &fn}
