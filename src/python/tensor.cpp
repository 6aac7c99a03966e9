// The tensor functions: texts in, texts out. Each call parses into its own
// store and uses the parsed expression as written (normalising would sort
// tensor arguments).
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "atom/print.hpp"
#include "atom/tensor/canon.hpp"
#include "atom/tensor/dummy.hpp"
#include "atom/tensor/young.hpp"
#include "parse/parser.hpp"
#include "python/kit/kit.hpp"

namespace zelk_py::tensor {

namespace canon = zelk_atom::tensor::canon;
using zelk_atom::Atom;
using zelk_atom::AtomArena;
using zelk_core::arena::Arena;

// A dict read as its (key, value) pairs in iteration order.
template <class V>
struct Dict {
    std::vector<std::pair<std::string, V>> items;
};

}  // namespace zelk_py::tensor

namespace zelk_py::kit {

template <class V>
struct Convert<tensor::Dict<V>> {
    static tensor::Dict<V> from_py(PyObject* obj) {
        if (!PyDict_Check(obj)) wrong_type("dict", obj);
        tensor::Dict<V> out;
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        while (PyDict_Next(obj, &pos, &key, &value)) {
            Ref k = Ref::borrow(key), v = Ref::borrow(value);
            out.items.emplace_back(Convert<std::string>::from_py(k.get()), Convert<V>::from_py(v.get()));
        }
        return out;
    }
};

}  // namespace zelk_py::kit

namespace zelk_py::tensor {

using kit::Args;
using kit::bridge;

namespace {

constexpr kit::Signature kCanonicalize{
    "canonicalize_tensors(expr, specs, index_groups=None)",
    "Canonicalise a tensor expression using the graph-isomorphism engine.\n\n"
    "`specs` is a dict mapping tensor name \u2192 symmetry spec string:\n"
    "`\"none\"`, `\"symmetric\"`, `\"antisymmetric\"`."};
constexpr kit::Signature kYoung{
    "young_project(expr, tableau)",
    "Apply a Young projector to a tensor expression.\n\n"
    "`tableau` is a list of row lengths, e.g. `[2, 1]` for \u25a1\u25a1/\u25a1."};
constexpr kit::Signature kRefresh{"refresh_dummies(expr, specs)",
                                  "Refresh (rename) dummy indices in a tensor expression."};

// A fresh store for one call.
struct Store {
    Arena arena{65536};
    AtomArena atoms{arena};
};

PyObject* text(const std::string& s) { return kit::check(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()))); }

[[noreturn]] void fail(const canon::TensorCanonError& e) {
    throw zelk_core::UserError("canonicalisation error: " + e.debug());
}

PyObject* py_canonicalize_tensors(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return bridge([&]() -> PyObject* {
        Args in(kCanonicalize, args, nargs, kwnames);
        const std::string expr = in.get<std::string>("expr");
        const auto specs = in.get<Dict<std::string>>("specs");
        const auto groups = in.get_or<std::optional<Dict<std::uint64_t>>>("index_groups", std::nullopt);
        Store s;
        const Atom parsed = zelk_parse::parser::parse_or_throw(s.atoms, expr, "parse error: ");
        canon::CanonContext ctx;
        for (const auto& [name, spec] : specs.items)
            ctx.registry.register_tensor(zelk_atom::Symbol::intern(name), zelk_atom::tensor::spec::parse_symmetry_spec(spec));
        if (groups)
            for (const auto& [name, g] : groups->items) ctx.index_groups.insert_or_assign(zelk_atom::Symbol::intern(name), g);
        auto one = [&](Atom term) {
            auto r = canon::canonicalize_single_term(s.atoms, term, ctx);
            if (auto* e = std::get_if<canon::TensorCanonError>(&r)) fail(*e);
            return std::get<canon::CanonTerm>(std::move(r));
        };
        if (!parsed.is_add()) return text(zelk_atom::to_string(one(parsed).term));
        std::vector<Atom> out;
        std::vector<Atom> reference;
        for (Atom term : canon::terms_of(parsed)) {
            canon::CanonTerm c = one(term);
            if (out.empty())
                reference = c.free;
            else if (c.free != reference)
                fail(canon::TensorCanonError(canon::TensorCanonError::Kind::InconsistentOpenIndices));
            out.push_back(c.term);
        }
        return text(zelk_atom::to_string(s.atoms.add(out)));
    });
}

PyObject* py_young_project(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return bridge([&]() -> PyObject* {
        Args in(kYoung, args, nargs, kwnames);
        const std::string expr = in.get<std::string>("expr");
        PyObject* tab = in.object("tableau");
        if (tab != nullptr && PyUnicode_Check(tab)) kit::wrong_type("a list", tab);
        const auto tableau = in.get<std::vector<std::uint64_t>>("tableau");
        Store s;
        const Atom parsed = zelk_parse::parser::parse_or_throw(s.atoms, expr, "parse error: ");
        // A sum that wraps fits no call.
        std::uint64_t total = 0;
        bool fits = parsed.is_fun();
        for (std::uint64_t r : tableau) {
            if (total + r < total) fits = false;
            total += r;
        }
        if (!fits || total != parsed.args().size()) return text(zelk_atom::to_string(parsed));
        return text(zelk_atom::to_string(zelk_atom::tensor::young::apply_projector(s.atoms, parsed, tableau)));
    });
}

PyObject* py_refresh_dummies(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return bridge([&]() -> PyObject* {
        Args in(kRefresh, args, nargs, kwnames);
        const std::string expr = in.get<std::string>("expr");
        (void)in.get<Dict<std::string>>("specs");  // read, not consulted
        Store s;
        const Atom parsed = zelk_parse::parser::parse_or_throw(s.atoms, expr, "parse error: ");
        return text(zelk_atom::to_string(zelk_atom::tensor::dummy::refresh(s.atoms, parsed)));
    });
}

PyMethodDef functions[] = {
    kit::function<kCanonicalize>(py_canonicalize_tensors),
    kit::function<kYoung>(py_young_project),
    kit::function<kRefresh>(py_refresh_dummies),
};

}  // namespace

kit::Bindings bindings() { return {{}, functions}; }
ZELK_BINDING_FILE("tensor", bindings);

}  // namespace zelk_py::tensor
