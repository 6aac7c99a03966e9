// The tensor functions: texts in, texts out. Each call parses into its own
// store and uses the parsed expression as written (normalising would sort
// tensor arguments).
#include <algorithm>
#include <boost/unordered/unordered_flat_map.hpp>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "atom/print.hpp"
#include "atom/tensor/canon.hpp"
#include "atom/tensor/dummy.hpp"
#include "atom/tensor/tensor.hpp"
#include "atom/tensor/young.hpp"
#include "parse/parser.hpp"
#include "core/text.hpp"
#include "python/kit/kit.hpp"

namespace zelk_py::tensor {

namespace canon = zelk_atom::tensor::canon;
using zelk_atom::Atom;
using zelk_atom::AtomArena;
using zelk_core::arena::Arena;

// A dict read as its (key, value) pairs in iteration order.
template <class V>
struct Dict {
    // Pairs keep the dict's iteration order. A Python dict holds no duplicate keys, so no name
    // appears twice.
    std::vector<std::pair<std::string, V>> items;
};

}  // namespace zelk_py::tensor

namespace zelk_py::kit {

// Lets Args::get read a Python dict as Dict<V>; each key must convert to std::string and each
// value to V.
template <class V>
struct Convert<tensor::Dict<V>> {
    static tensor::Dict<V> from_py(PyObject* obj) {
        // A non-dict argument is reported through wrong_type as expecting "dict".
        if (!PyDict_Check(obj)) wrong_type("dict", obj);
        tensor::Dict<V> out;
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        // PyDict_Next hands out borrowed references in iteration order. pos is its private cursor
        // and must start at 0.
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

// Call forms and docstrings for the three text-in, text-out functions.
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
    // atoms is built on arena. Members are constructed in declaration order and destroyed in
    // reverse, so the arena exists before the atom store and outlives it.
    Arena arena{65536};
    AtomArena atoms{arena};
};

// Turns the UTF-8 bytes of s into a Python str; check handles a null result from the C API.
PyObject* text(const std::string& s) { return kit::check(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()))); }

// Marked noreturn, so in the per-term lambda the std::get after it only runs on a CanonTerm
// result.
[[noreturn]] void fail(const canon::TensorCanonError& e) {
    throw zelk_core::UserError("canonicalisation error: " + e.debug());
}

// Order matters: parse first, then register every tensor symmetry and the optional index groups in
// ctx, and only then canonicalise terms. Each term is canonicalised independently against the same
// ctx. The store s dies at return, so the result is printed to text first.
PyObject* py_canonicalize_tensors(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return bridge([&]() -> PyObject* {
        Args in(kCanonicalize, args, nargs, kwnames);
        const std::string expr = in.get<std::string>("expr");
        const auto specs = in.get<Dict<std::string>>("specs");
        // index_groups may be left out or given as None; either way no groups are inserted.
        const auto groups = in.get_or<std::optional<Dict<std::uint64_t>>>("index_groups", std::nullopt);
        Store s;
        const Atom parsed = zelk_parse::parser::parse_or_throw(s.atoms, expr, "parse error: ");
        canon::CanonContext ctx;
        for (const auto& [name, spec] : specs.items)
            ctx.registry.register_tensor(zelk_atom::Symbol::intern(name), zelk_atom::tensor::spec::parse_symmetry_spec(spec));
        if (groups)
            for (const auto& [name, g] : groups->items) ctx.index_groups.insert_or_assign(zelk_atom::Symbol::intern(name), g);
        // Canonicalises one term, turning a canonicalisation error into a UserError and returning
        // the CanonTerm otherwise.
        auto one = [&](Atom term) {
            auto r = canon::canonicalize_single_term(s.atoms, term, ctx);
            if (auto* e = std::get_if<canon::TensorCanonError>(&r)) fail(*e);
            return std::get<canon::CanonTerm>(std::move(r));
        };
        // A single term returns as it is, with no check on its free indices.
        if (!parsed.is_add()) return text(zelk_atom::to_string(one(parsed).term));
        std::vector<Atom> out;
        std::vector<Atom> reference;
        // Every term's free-index list must equal the first term's as a whole ordered list. A sum
        // like a(i) + b(j) therefore raises InconsistentOpenIndices.
        for (Atom term : canon::terms_of(parsed)) {
            canon::CanonTerm c = one(term);
            if (out.empty())
                reference = c.free;
            else if (c.free != reference)
                fail(canon::TensorCanonError(canon::TensorCanonError::Kind::InconsistentOpenIndices));
            out.push_back(c.term);
        }
        // The canonical terms are rebuilt into a sum in s.atoms, in their input order, before
        // printing.
        return text(zelk_atom::to_string(s.atoms.add(out)));
    });
}

PyObject* py_young_project(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return bridge([&]() -> PyObject* {
        Args in(kYoung, args, nargs, kwnames);
        const std::string expr = in.get<std::string>("expr");
        PyObject* tab = in.object("tableau");
        // A str argument is refused as not being a list before the list conversion runs.
        if (tab != nullptr && PyUnicode_Check(tab)) kit::wrong_type("a list", tab);
        const auto tableau = in.get<std::vector<std::uint64_t>>("tableau");
        Store s;
        const Atom parsed = zelk_parse::parser::parse_or_throw(s.atoms, expr, "parse error: ");
        // A sum that wraps fits no call.
        std::uint64_t total = 0;
        // Only a function call can be projected; any other expression falls through to the
        // unchanged return.
        bool fits = parsed.is_fun();
        for (std::uint64_t r : tableau) {
            // With unsigned arithmetic, a sum smaller than before means it wrapped past the
            // std::uint64_t maximum.
            if (total + r < total) fits = false;
            total += r;
        }
        // The row lengths must add up to the argument count. Example: [2, 1] projects f(a, b, c)
        // (total 3), while g(a, b) comes back unchanged as text.
        if (!fits || total != parsed.args().size()) return text(zelk_atom::to_string(parsed));
        return text(zelk_atom::to_string(zelk_atom::tensor::young::apply_projector(s.atoms, parsed, tableau)));
    });
}

// Parses expr into a fresh store, renames its dummy indices with dummy::refresh, and returns the
// printed result.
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


// The class Tensor: one tensor value with its own store, never changed.
using zelk_atom::tensor::Position;
using zelk_atom::tensor::TensorSymmetry;

// A copy of a tensor with labels as plain strings, so it depends on no store and can be rebuilt
// into any other.
struct Snapshot {
    std::string name;
    TensorSymmetry symmetry;
    std::vector<std::pair<std::string, Position>> slots;
};

// The atoms in value live in *store. Holding the store through unique_ptr keeps its address fixed
// when a PyTensor is moved into a Python object, so those atoms stay valid.
struct PyTensor {
    std::unique_ptr<Store> store;
    zelk_atom::tensor::Tensor value;

    // Labels created in slot order, so first occurrence is identity order.
    static PyTensor from(const Snapshot& s) {
        // value starts with empty slots and takes the name and symmetry from the snapshot.
        PyTensor t{std::make_unique<Store>(), {{}, s.name, s.symmetry}};
        for (const auto& [label, pos] : s.slots) t.value.slots.emplace_back(t.store->atoms.var(label), pos);
        return t;
    }
    // Labels are printed back to strings, which makes the copy independent of this tensor's store.
    Snapshot snapshot() const {
        Snapshot s{value.name, value.symmetry, {}};
        for (const auto& [label, pos] : value.slots) s.slots.emplace_back(zelk_atom::to_string(label), pos);
        return s;
    }
};

}  // namespace

extern kit::ClassKey tensor_class;

namespace {

// The PyTensor held inside a Python Tensor object.
const PyTensor& val(PyObject* obj) { return kit::value<PyTensor>(obj); }

constexpr kit::Signature kTensor{
    "Tensor(name, slots, symmetry=\"none\")",
    "A tensor: a named object with a list of index slots and an optional slot\n"
    "symmetry. Each tensor owns its own private arena; contraction rebuilds the\n"
    "operands into a fresh arena so lifetimes stay decoupled."};
constexpr kit::Signature kSlots{"slots($self)", "Return the slots as a list of `(label, position)` string pairs."};
constexpr kit::Signature kDummyLabels{
    "dummy_labels($self)",
    "Return the dummy labels (labels occurring exactly twice across the\nslots)."};
constexpr kit::Signature kToStringAtom{"to_string_atom($self)",
                                       "Render the tensor as an `Atom` function node `name(slot, slot, ...)`."};
constexpr kit::Signature kContract{
    "contract_tensors(a, b)",
    "Contract two tensors by summing over shared dummy indices (equal label,\n"
    "opposite variance).\n\n"
    "Returns a `(kind, payload)` tuple where `kind` is `\"product\"` or\n"
    "`\"scalar\"`. For `\"product\"`, `payload` is a list of resulting tensors\n"
    "(their free slots concatenated). For `\"scalar\"`, `payload` is the\n"
    "string form of the contracted atom expression."};
constexpr kit::Signature kSign{
    "tensor_symmetrise_sign(tensor)",
    "Return the symmetrisation sign of a tensor (+1 or -1).\n\n"
    "For `symmetry=\"none\"` and `\"symmetric\"` this is always +1. For\n"
    "`\"antisymmetric\"` it returns the parity of the slot-sorting permutation."};

// ASCII-only lowercasing; bytes outside 'A'-'Z', including any non-ASCII byte, pass through
// unchanged.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Builds a Snapshot from the arguments and turns it into a PyTensor with its own store. Symmetry
// and position texts match without regard to ASCII case, with aliases: "Sym" means symmetric and
// "skew" means antisymmetric. An empty symmetry text counts as "none".
PyObject* py_tensor_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return bridge([&]() -> PyObject* {
        auto in = Args::from_tuple(kTensor, args, kwargs);
        Snapshot snap{in.get<std::string>("name"), TensorSymmetry::None, {}};
        const std::string sym = in.get_or<std::string>("symmetry", "none");
        const std::string key = lower(sym);
        if (sym.empty() || key == "none")
            snap.symmetry = TensorSymmetry::None;
        else if (key == "sym" || key == "symmetric")
            snap.symmetry = TensorSymmetry::Symmetric;
        else if (key == "skew" || key == "antisym" || key == "antisymmetric")
            snap.symmetry = TensorSymmetry::Antisymmetric;
        else
            kit::raise(PyExc_ValueError, "symmetry must be 'none', 'symmetric', or 'antisymmetric', got " +
                                             zelk_core::text::debug_quoted(sym));
        // Any iterable is accepted for slots. If it cannot be iterated, the pending Python error
        // is cleared and replaced by the ValueError below.
        PyObject* iter = PyObject_GetIter(in.object("slots"));
        if (iter == nullptr) {
            PyErr_Clear();
            kit::raise(PyExc_ValueError, "slots must be a list of (label, position) pairs");
        }
        kit::Ref it = kit::Ref::steal(iter);
        // PyIter_Next returns null both at the end and on an error, which is why the error state
        // is checked after the loop.
        while (PyObject* raw = PyIter_Next(it.get())) {
            kit::Ref item = kit::Ref::steal(raw);
            PyObject* obj = item.get();
            // Each item must be a tuple of exactly two str values; a list pair or a non-str label
            // is refused.
            if (!PyTuple_Check(obj) || PyTuple_GET_SIZE(obj) != 2 || !PyUnicode_Check(PyTuple_GET_ITEM(obj, 0)) ||
                !PyUnicode_Check(PyTuple_GET_ITEM(obj, 1)))
                kit::raise(PyExc_ValueError, "each slot must be a (label, position) pair");
            std::string label = kit::from_py<std::string>(PyTuple_GET_ITEM(obj, 0));
            std::string pos = kit::from_py<std::string>(PyTuple_GET_ITEM(obj, 1));
            // Positions accept up/upper/contravariant and down/lower/covariant,
            // case-insensitively.
            const std::string p = lower(pos);
            Position where;
            if (p == "up" || p == "upper" || p == "contravariant")
                where = Position::Upper;
            else if (p == "down" || p == "lower" || p == "covariant")
                where = Position::Lower;
            else
                kit::raise(PyExc_ValueError,
                           "position must be 'upper' or 'lower', got " + zelk_core::text::debug_quoted(pos));
            snap.slots.emplace_back(std::move(label), where);
        }
        // This separates an error raised during iteration from normal exhaustion, so such an error
        // propagates instead of producing a partial tensor.
        if (PyErr_Occurred()) throw kit::ErrorAlreadySet{};
        return kit::new_object(type, PyTensor::from(snap));
    });
}

// rank is the slot count; the name and symmetry text are printed with debug_quoted.
PyObject* py_tensor_repr(PyObject* self) {
    return bridge([&]() -> PyObject* {
        const auto& t = val(self).value;
        return kit::to_py("Tensor(" + zelk_core::text::debug_quoted(t.name) + ", rank=" +
                          std::to_string(t.slots.size()) + ", symmetry=" +
                          zelk_core::text::debug_quoted(zelk_atom::tensor::symmetry_text(t.symmetry)) + ")");
    });
}

PyObject* py_tensor_slots(PyObject* self, PyObject*) {
    return bridge([&]() -> PyObject* {
        // The snapshot turns labels into strings, and each position goes out as its position_text.
        return kit::list_of(val(self).snapshot().slots, [](const auto& slot) {
            return kit::tuple_of(slot.first, zelk_atom::tensor::position_text(slot.second));
        });
    });
}

// The linear search makes the count quadratic in the slot count. Position is ignored, and only
// labels seen exactly twice count. Example: (i, up), (j, down), (i, down) gives ["i"], while a
// label used three times is left out.
PyObject* py_tensor_dummy_labels(PyObject* self, PyObject*) {
    return bridge([&]() -> PyObject* {
        // First-occurrence order, not a hash map's.
        const auto& slots = val(self).value.slots;
        std::vector<std::pair<Atom, int>> counts;
        for (const auto& [label, pos] : slots) {
            auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first.same(label); });
            if (it == counts.end())
                counts.emplace_back(label, 1);
            else
                ++it->second;
        }
        std::vector<std::string> dummies;
        for (const auto& [label, n] : counts)
            if (n == 2) dummies.push_back(zelk_atom::to_string(label));
        return kit::list_of(dummies);
    });
}

// t is const, but the unique_ptr does not pass const on to the store, so to_atom can still build
// the node in the tensor's own store.
PyObject* py_tensor_to_string_atom(PyObject* self, PyObject*) {
    return bridge([&]() -> PyObject* {
        const PyTensor& t = val(self);
        return text(zelk_atom::to_string(t.value.to_atom(t.store->atoms)));
    });
}

// a and b are rebuilt from snapshots into private copies, so the contraction never touches the
// arguments' stores. Each resulting tensor lives in s, which dies at return, so it is
// re-snapshotted into a new Tensor with its own store.
PyObject* py_contract_tensors(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return bridge([&]() -> PyObject* {
        Args in(kContract, args, nargs, kwnames);
        const PyTensor a = PyTensor::from(val(in.get<kit::InstanceOf<tensor_class>>("a").obj).snapshot());
        const PyTensor b = PyTensor::from(val(in.get<kit::InstanceOf<tensor_class>>("b").obj).snapshot());
        Store s;
        auto r = zelk_atom::tensor::contract(a.value, b.value, s.atoms);
        // A scalar result is already text and goes out as ("scalar", text).
        if (r.is_scalar()) return kit::tuple_of("scalar", std::get<std::string>(r.value));
        kit::Ref list = kit::Ref::steal(kit::list_of(std::get<0>(r.value), [module](const auto& t) {
            Snapshot snap{t.name, t.symmetry, {}};
            for (const auto& [label, pos] : t.slots) snap.slots.emplace_back(zelk_atom::to_string(label), pos);
            return kit::new_object(module, tensor_class, PyTensor::from(snap));
        }));
        return kit::tuple_of("product", std::move(list));
    });
}

PyObject* py_tensor_symmetrise_sign(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return bridge([&]() -> PyObject* {
        Args in(kSign, args, nargs, kwnames);
        const auto& t = val(in.get<kit::InstanceOf<tensor_class>>("tensor").obj).value;
        // Symmetric and unsymmetrised tensors give +1 without looking at the slots.
        if (t.symmetry != TensorSymmetry::Antisymmetric) return kit::check(PyLong_FromLong(1));
        // Label identity is creation order: the first occurrence among the slots.
        using Key = std::pair<std::size_t, int>;
        std::vector<Key> keys;
        keys.reserve(t.slots.size());
        boost::unordered_flat_map<const void*, std::size_t> first;
        for (const auto& [label, pos] : t.slots) {
            // A label's id is the number of keys recorded when it is first seen. Example: slots a,
            // b, a give ids 0, 1, 0.
            const std::size_t id = first.try_emplace(label.id(), keys.size()).first->second;
            keys.emplace_back(id, static_cast<int>(pos));
        }
        // Later labels first; for equal labels the smaller position first.
        auto before = [](const Key& x, const Key& y) {
            return x.first != y.first ? x.first > y.first : x.second < y.second;
        };
        // Inversions counted by a merge sort, n log n: 10^5 slots stay cheap.
        std::vector<Key> scratch(keys.size());
        std::size_t inversions = 0;
        // Bottom-up merge sort. When a right-run element goes first, it passes the mid - i
        // elements left in the left run, each one inversion. Example: two distinct labels give
        // keys (0, p), (1, p); before((1, p), (0, p)) holds, so there is 1 inversion and the
        // result is -1.
        for (std::size_t width = 1; width < keys.size(); width *= 2) {
            for (std::size_t lo = 0; lo + width < keys.size(); lo += 2 * width) {
                const std::size_t mid = lo + width, hi = std::min(lo + 2 * width, keys.size());
                std::size_t i = lo, j = mid, k = lo;
                while (i < mid && j < hi) {
                    if (before(keys[j], keys[i])) inversions += mid - i, scratch[k++] = keys[j++];
                    else scratch[k++] = keys[i++];
                }
                while (i < mid) scratch[k++] = keys[i++];
                while (j < hi) scratch[k++] = keys[j++];
                std::copy(scratch.begin() + static_cast<std::ptrdiff_t>(lo), scratch.begin() + static_cast<std::ptrdiff_t>(hi),
                          keys.begin() + static_cast<std::ptrdiff_t>(lo));
            }
        }
        // The parity of the inversion count gives the sign: odd gives -1, even gives +1.
        return kit::check(PyLong_FromLong(inversions % 2 == 1 ? -1 : 1));
    });
}

// Instance methods of Tensor; kEndMethods closes the table.
PyMethodDef tensor_methods[] = {
    kit::method<kSlots>(py_tensor_slots),
    kit::method<kDummyLabels>(py_tensor_dummy_labels),
    kit::method<kToStringAtom>(py_tensor_to_string_atom),
    kit::kEndMethods,
};

// Read-only attributes. rank is the slot count and symmetry is the same text repr prints.
PyGetSetDef tensor_getset[] = {
    kit::attribute<PyTensor, [](const PyTensor& t) { return t.value.name; }>("name", "The tensor name."),
    kit::attribute<PyTensor, [](const PyTensor& t) { return t.value.slots.size(); }>(
        "rank", "The tensor arity (number of slots)."),
    kit::attribute<PyTensor, [](const PyTensor& t) { return zelk_atom::tensor::symmetry_text(t.value.symmetry); }>(
        "symmetry",
                "The slot symmetry string (\"none\", \"symmetric\", or \"antisymmetric\")."),
    kit::kEndGetSet,
};

kit::ClassKey* const classes[] = {&tensor_class};

// Module-level functions; canonicalize, young_project and refresh_dummies take text and return
// text.
PyMethodDef functions[] = {
    kit::function<kContract>(py_contract_tensors),
    kit::function<kSign>(py_tensor_symmetrise_sign),
    kit::function<kCanonicalize>(py_canonicalize_tensors),
    kit::function<kYoung>(py_young_project),
    kit::function<kRefresh>(py_refresh_dummies),
};

}  // namespace

// The Tensor type is built with py_tensor_new as its constructor, which validates every argument
// before any store is made.
kit::ClassKey tensor_class{"Tensor", [](PyObject* module) {
    return kit::TypeBuilder<PyTensor>("zelk.Tensor", kTensor.doc())
        .methods(tensor_methods)
        .getset(tensor_getset)
        .construct(py_tensor_new)
        .repr(py_tensor_repr)
        .make(module);
}};

// The class list and function table that go to the module, registered under "tensor" below.
kit::Bindings bindings() { return {classes, functions}; }
ZELK_BINDING_FILE("tensor", bindings);

}  // namespace zelk_py::tensor
