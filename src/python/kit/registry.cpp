#include "python/kit/registry.hpp"

// The linker defines these around the section the records live in.
extern "C" {
extern const zelk_py::kit::BindingFile __start_zelk_binding_files[] __attribute__((weak));
extern const zelk_py::kit::BindingFile __stop_zelk_binding_files[] __attribute__((weak));
}

namespace zelk_py::kit {

std::span<const BindingFile> compiled_binding_files() {
    if (__start_zelk_binding_files == nullptr) return {};
    return {__start_zelk_binding_files, __stop_zelk_binding_files};
}

}  // namespace zelk_py::kit
