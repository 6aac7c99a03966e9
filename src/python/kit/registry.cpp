#include "python/kit/registry.hpp"

#include <cstring>
#include <vector>

namespace zelk_py::kit {
namespace {

struct Entry {
    const char* name;
    TypeFactory make;
    PyMethodDef* def;
};

// Function-local so registration works whatever the static-init order.
std::vector<Entry>& entries() {
    static std::vector<Entry> all;
    return all;
}

const Entry* find(const char* name) {
    for (const Entry& e : entries())
        if (std::strcmp(e.name, name) == 0) return &e;
    return nullptr;
}

}  // namespace

bool register_class(const char* name, TypeFactory make) {
    entries().push_back({name, make, nullptr});
    return true;
}

bool register_function(PyMethodDef* def) {
    entries().push_back({def->ml_name, nullptr, def});
    return true;
}

TypeFactory registered_class(const char* name) {
    const Entry* e = find(name);
    return e ? e->make : nullptr;
}

PyMethodDef* registered_function(const char* name) {
    const Entry* e = find(name);
    return e ? e->def : nullptr;
}

void for_each_registered(void (*visit)(const char*, void*), void* ctx) {
    for (const Entry& e : entries()) visit(e.name, ctx);
}

}  // namespace zelk_py::kit
