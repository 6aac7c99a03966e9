/*
 * Turns one product term into a canonical form by encoding it as a coloured graph, labelling that
 * graph canonically, and rebuilding the term from the labelling. Each registered tensor factor
 * becomes a head vertex with one slot vertex per argument. An argument held by exactly two slots
 * joins them with a contraction edge carrying its index group, and other factors become scalar
 * vertices. After graph::canonical_form, contracted pairs get fresh names in canonical vertex
 * order, heads are rebuilt in that order with hidden slots sorted by their new arguments, and
 * scalars go first by printed text. Errors are returned as TensorCanonError in the result variant.
 */
#include "atom/tensor/canon.hpp"

#include <algorithm>
#include <boost/unordered/unordered_flat_set.hpp>
#include <optional>

#include "atom/print.hpp"
#include "atom/traverse.hpp"
#include "core/siphash.hpp"

namespace zelk_atom::tensor::canon {

namespace {

// Maps each error kind to its enumerator name for debug(); a value outside the enumerators falls
// through to the empty string.
const char* kind_name(TensorCanonError::Kind k) {
    switch (k) {
        case TensorCanonError::Kind::ContractedMoreThanOnce: return "ContractedMoreThanOnce";
        case TensorCanonError::Kind::BadContraction: return "BadContraction";
        case TensorCanonError::Kind::NotATensor: return "NotATensor";
        case TensorCanonError::Kind::InconsistentOpenIndices: return "InconsistentOpenIndices";
        case TensorCanonError::Kind::UnsupportedPower: return "UnsupportedPower";
    }
    return "";
}

// Names of all variables in `a`.
boost::unordered_flat_set<Symbol, SymbolHash> variable_names(Atom a) {
    // Gathers the name of every variable node the traversal enters; leave builds nothing, so the
    // traversal runs only for its enter calls.
    struct Visitor {
        boost::unordered_flat_set<Symbol, SymbolHash> names;
        void enter(Atom x, Atom) {
            if (x.is_var()) names.insert(x.name());
        }
        traverse::Unit leave(const traverse::Node<traverse::Unit>&) { return {}; }
    } v;
    traverse::post_order<traverse::Unit>(a, v);
    return std::move(v.names);
}

// One encoded tensor factor: its slot vertices in the sorted encoding order, the name and argument
// count used to rebuild it, and its head vertex in the input graph.
struct HeadInfo {
    std::vector<graph::Vertex> slots;
    Symbol name;
    std::size_t arity;
    graph::Vertex node;
};

// Index atoms in first-occurrence order, with their slot vertices.
struct Occurrences {
    // Keyed by atom identity; the mapped value indexes both atoms and slots, which grow in step.
    boost::unordered_flat_map<Atom, std::size_t, AtomIdHash, AtomIdEq> index;
    std::vector<Atom> atoms;
    std::vector<std::vector<graph::Vertex>> slots;

    std::size_t count(Atom a) const {
        auto it = index.find(a);
        return it == index.end() ? 0 : slots[it->second].size();
    }
    // A first sighting appends a new entry, so atoms stay in first-occurrence order, and every
    // call records one more slot. E.g. add(x,3), add(y,4), add(x,7) gives atoms [x, y] and slots
    // [[3,7],[4]].
    void add(Atom a, graph::Vertex v) {
        auto [it, fresh] = index.try_emplace(a, atoms.size());
        if (fresh) {
            atoms.push_back(a);
            slots.emplace_back();
        }
        slots[it->second].push_back(v);
    }
};

// Builds the term graph factor by factor; uses must be filled before the first encode_factor call,
// because each slot's dummy flag is read from it.
struct Encoder {
    const CanonContext& context;
    TermGraph g;
    std::vector<HeadInfo> heads;
    Occurrences occ;
    boost::unordered_flat_map<graph::Vertex, Atom> owner;  // slot vertex to the argument it held
    std::vector<Atom> scalars;
    // Argument occurrence counts over the whole term, known before encoding
    // so that contracted slots are coloured without their input names.
    boost::unordered_flat_map<Atom, std::size_t, AtomIdHash, AtomIdEq> uses;

    // A registered tensor becomes a head vertex coloured by the hash of its name plus one slot
    // vertex per argument, a power is refused, and anything else becomes a scalar vertex coloured
    // by the hash of its printed form.
    std::optional<TensorCanonError> encode_factor(Atom f) {
        if (f.is_fun()) {
            const spec::SymmetrySpec* sp = context.registry.find(f.name());
            // A call to an unregistered function cannot be encoded and stops the whole term.
            if (sp == nullptr) return TensorCanonError(TensorCanonError::Kind::NotATensor, f.name());
            const graph::Vertex head = g.add_node({TgNode::Kind::Head, hash(f.name().name())});
            const auto args = f.args();
            struct Pair {
                std::size_t slot;
                bool hidden;
                bool dummy;
                std::string text;
            };
            std::vector<Pair> pairs;
            // A slot is a dummy when its argument appears exactly twice across all registered
            // factors; only a non-dummy slot's printed text colours it.
            for (std::size_t i = 0; i < args.size(); ++i)
                pairs.push_back({i, sp->is_slot_hidden(i), uses[args[i]] == 2, to_string(args[i])});
            // Hidden free indices by text, then hidden dummies, then ordered slots by index.
            std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
                // Hidden slots precede ordered ones, which keep slot order; among hidden slots
                // free ones precede dummies, free ones sort by text, and dummies compare equal, so
                // they stay in slot order.
                if (a.hidden != b.hidden) return a.hidden;
                if (!a.hidden) return a.slot < b.slot;
                if (a.dummy != b.dummy) return b.dummy;
                return !a.dummy && a.text < b.text;
            });
            HeadInfo info{{}, f.name(), args.size(), head};
            std::uint32_t rank = 0;
            for (const Pair& p : pairs) {
                const Atom arg = args[p.slot];
                // Dummy slots share colour 0, so their input names cannot affect the labelling;
                // free slots are told apart by the hash of their text.
                const graph::Vertex s = g.add_node({TgNode::Kind::Slot, p.dummy ? 0 : hash(p.text)});
                owner.emplace(s, arg);
                // An ordered slot keeps its slot index as position; a hidden one is given its rank
                // below.
                TgEdge e{TgEdge::Kind::HeadToSlot, static_cast<std::uint32_t>(p.slot), !p.hidden, 0};
                // Hidden free slots get ranks 0, 1, 2, ... in text order, and every hidden dummy
                // gets the next rank without advancing it. E.g. hidden arguments b, a, d, e with d
                // and e contracted give a rank 0, b rank 1, and d and e both rank 2.
                if (p.hidden) e.position = rank;
                if (p.hidden && !p.dummy) ++rank;
                g.add_directed_edge(head, s, e);
                occ.add(arg, s);
                info.slots.push_back(s);
            }
            heads.push_back(std::move(info));
            return std::nullopt;
        }
        if (f.is_pow()) return TensorCanonError(TensorCanonError::Kind::UnsupportedPower);
        // A scalar vertex has no edges and takes part in the labelling only through its colour;
        // the factor itself is kept for the final product.
        g.add_node({TgNode::Kind::Scalar, hash(to_string(f))});
        scalars.push_back(f);
        return std::nullopt;
    }
};

// Per rebuilt slot: its contraction partner in canonical numbering, if any, its edge position,
// whether the slot is hidden, and its argument after renaming.
struct SlotInfo {
    std::optional<graph::Vertex> partner;  // canonical position of the other end
    std::uint64_t group = 0;
    std::uint32_t position;
    graph::Vertex node;  // canonical position
    bool hidden;
    Atom arg;  // the rebuilt argument
};

// E.g. group 0 with k 3 gives d3; group 2 with k 3 gives d2_3.
std::string dummy_name(std::uint64_t group, std::uint64_t k) {
    return group == 0 ? "d" + std::to_string(k) : "d" + std::to_string(group) + "_" + std::to_string(k);
}

bool by_text(Atom a, Atom b) { return to_string(a) < to_string(b); }

}  // namespace

// Only the kinds that carry a symbol print it in parentheses; the others print the bare kind name.
std::string TensorCanonError::debug() const {
    std::string out = kind_name(kind_);
    if (kind_ == Kind::ContractedMoreThanOnce || kind_ == Kind::BadContraction || kind_ == Kind::NotATensor)
        out += "(" + symbol_.debug() + ")";
    return out;
}

std::uint64_t hash(std::string_view text) {
    // The text is copied so that one 0xFF byte can be appended before hashing.
    std::string bytes(text);
    bytes.push_back(static_cast<char>(0xFF));
    return zelk_core::siphash::siphash13(0, 0, bytes.data(), bytes.size());
}

std::vector<Atom> flatten(Atom a, Kind kind) {
    // Other nodes are leaves; a node of `kind` lists its operands' lists in order.
    struct Visitor {
        Kind kind;
        // A node of another kind is reported as a known leaf and becomes a one-element list; a
        // node of `kind` concatenates its children's lists. E.g. Mul(a, Mul(b, c)) gives [a, b,
        // c].
        bool known(Atom x, std::vector<Atom>& out) {
            if (x.kind() == kind) return false;
            out.push_back(x);
            return true;
        }
        std::vector<Atom> leave(const traverse::Node<std::vector<Atom>>& n) {
            std::vector<Atom> out;
            for (const auto& k : n.kids) out.insert(out.end(), k.begin(), k.end());
            return out;
        }
    };
    if (a.kind() != kind) return {a};
    return traverse::post_order<std::vector<Atom>>(a, Visitor{kind});
}

CanonResult canonicalize_single_term(AtomArena& arena, Atom term, const CanonContext& context) {
    // A lone symmetric tensor: its arguments sorted, repetitions not contracted.
    if (term.is_fun()) {
        const spec::SymmetrySpec* sp = context.registry.find(term.name());
        // The shortcut applies only to a registered tensor with symmetric slots and no
        // antisymmetric ones, and only when every slot is hidden.
        if (sp != nullptr && !sp->symmetric.empty() && sp->antisymmetric.empty()) {
            bool all_hidden = true;
            for (std::size_t i = 0; i < term.args().size() && all_hidden; ++i) all_hidden = sp->is_slot_hidden(i);
            if (all_hidden) {
                std::vector<Atom> args(term.args().begin(), term.args().end());
                std::stable_sort(args.begin(), args.end(), by_text);
                // The sorted arguments are all reported free, even one repeated within the tensor,
                // and no graph is built.
                return CanonTerm{args, {}, arena.fun(term.name(), args)};
            }
        }
    }

    const std::vector<Atom> factors = factors_of(term);
    // Counting comes before encoding: each argument of each registered factor is counted once per
    // slot, so encode_factor can tell dummies from free indices on first sight.
    Encoder enc{context, {}, {}, {}, {}, {}, {}};
    for (Atom f : factors)
        if (f.is_fun() && context.registry.find(f.name()) != nullptr)
            for (Atom a : f.args()) ++enc.uses[a];
    for (Atom f : factors)
        if (auto err = enc.encode_factor(f)) return *err;

    // Each distinct argument must fill one or two slots; three or more fail with its printed text
    // as the symbol, and exactly two join the slots by an undirected contraction edge coloured by
    // the index's group, 0 for an unlisted name.
    for (std::size_t i = 0; i < enc.occ.atoms.size(); ++i) {
        const auto& slots = enc.occ.slots[i];
        const Symbol name = Symbol::intern(to_string(enc.occ.atoms[i]));
        if (slots.size() > 2) return TensorCanonError(TensorCanonError::Kind::ContractedMoreThanOnce, name);
        if (slots.size() < 2) continue;
        auto it = context.index_groups.find(name);
        const std::uint64_t group = it == context.index_groups.end() ? 0 : it->second;
        enc.g.add_undirected_edge(slots[0], slots[1], {TgEdge::Kind::Contraction, 0, false, group});
    }

    const auto cf = graph::canonical_form(enc.g);
    const TermGraph& cg = cf.graph;
    const std::size_t n = cg.size();

    // Dummy names, numbered per group by the smaller canonical position of
    // their pair, skipping names the term already uses for anything else.
    auto taken = variable_names(term);
    // Contracted variables release their names for reuse, since they are renamed away; every other
    // variable name stays taken.
    for (std::size_t i = 0; i < enc.occ.atoms.size(); ++i)
        if (enc.occ.slots[i].size() == 2 && enc.occ.atoms[i].is_var()) taken.erase(enc.occ.atoms[i].name());
    boost::unordered_flat_map<std::uint64_t, std::uint64_t> counters;
    std::vector<Atom> dummy_of(n);
    std::vector<std::optional<graph::Vertex>> partner(n);
    // Walks canonical vertices upwards; each contraction edge is in the outgoing lists of both
    // ends, so partner is set at both.
    for (graph::Vertex j = 0; j < n; ++j) {
        for (auto [e, w] : cg.outgoing[j]) {
            const auto& edge = cg.edges[e];
            if (edge.label.kind != TgEdge::Kind::Contraction) continue;
            partner[j] = w;
            // Only the smaller end names the pair, so each group's numbering follows the smaller
            // canonical position of its pairs.
            if (w < j) continue;  // met from its smaller end already
            std::uint64_t& k = counters[edge.label.group];
            std::string name = dummy_name(edge.label.group, k);
            while (taken.contains(Symbol::intern(name))) name = dummy_name(edge.label.group, ++k);
            // The counter moves past the chosen number. E.g. in group 0 with d0 taken, the first
            // pair gets d1 and the next search starts at d2.
            ++k;
            dummy_of[j] = dummy_of[w] = arena.var(name);
        }
    }

    // labelling maps a canonical position back to an input vertex, and head_of maps that input
    // head vertex to its HeadInfo.
    boost::unordered_flat_map<graph::Vertex, std::size_t> head_of;
    for (std::size_t h = 0; h < enc.heads.size(); ++h) head_of.emplace(enc.heads[h].node, h);

    CanonTerm out;
    // Adds an atom at most once per list, keeping first-seen order; the scan is linear.
    auto note = [](std::vector<Atom>& list, Atom a) {
        if (std::find(list.begin(), list.end(), a) == list.end()) list.push_back(a);
    };
    std::vector<Atom> rebuilt;
    for (graph::Vertex j = 0; j < n; ++j) {
        if (cg.nodes[j].kind != TgNode::Kind::Head) continue;
        const HeadInfo& info = enc.heads[head_of.at(cf.labelling[j])];
        std::vector<SlotInfo> slots;
        for (auto [e, w] : cg.outgoing[j]) {
            const auto& edge = cg.edges[e];
            if (edge.label.kind != TgEdge::Kind::HeadToSlot) continue;
            // An ordered edge means a visible slot, so hidden is its negation; a contracted slot
            // takes its pair's fresh name, any other the argument it held in the input.
            SlotInfo s{partner[w], 0, edge.label.position, w, !edge.label.ordered, Atom()};
            s.arg = s.partner ? dummy_of[w] : enc.owner.at(cf.labelling[w]);
            slots.push_back(s);
        }
        ZELK_ASSERT(slots.size() == info.arity, "tensor canon: slot count changed");
        // Hidden slots by their new arguments, then the others by position.
        std::vector<std::string> texts(slots.size());
        for (std::size_t i = 0; i < slots.size(); ++i) texts[i] = to_string(slots[i].arg);
        std::vector<std::size_t> order(slots.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        // Hidden slots come first, sorted by their printed new arguments, then ordered slots by
        // the original slot index their edge position still holds.
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            if (slots[a].hidden != slots[b].hidden) return slots[a].hidden;
            if (slots[a].hidden) return texts[a] < texts[b];
            return slots[a].position < slots[b].position;
        });
        std::vector<Atom> args;
        for (std::size_t i : order) {
            args.push_back(slots[i].arg);
            // Contracted arguments go to dummies, others to free, each listed once in the order
            // met.
            note(slots[i].partner ? out.dummies : out.free, slots[i].arg);
        }
        rebuilt.push_back(arena.fun(info.name, args));
    }
    // Other factors first, by their printed forms.
    std::vector<Atom> all = enc.scalars;
    // Scalar factors come first, sorted by printed form, then the tensors in canonical order.
    std::stable_sort(all.begin(), all.end(), by_text);
    all.insert(all.end(), rebuilt.begin(), rebuilt.end());
    // An empty product becomes the number 1, and a single factor stands alone without a product
    // node.
    if (all.empty())
        out.term = arena.num(1);
    else if (all.size() == 1)
        out.term = all[0];
    else
        out.term = arena.mul(all);
    return out;
}

}  // namespace zelk_atom::tensor::canon
