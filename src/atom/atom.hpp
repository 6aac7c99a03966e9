#pragma once
// Interned, immutable expression nodes. An AtomArena guarantees that
// structurally equal nodes built through it are one node, so inside one
// store equality is identity; across stores it is a deep comparison.
//
// Depth: every node records its depth, and no node deeper than kMaxDepth can
// be built (DepthError). A sum whose first child is a sum, or a product whose
// first child is a product, shares that child's level: raw chains a + b + c +
// ... nest to the left once per term and may be arbitrarily long. Walks over
// atoms go through atom/traverse.hpp, whose stack is on the heap and which
// can take such a chain as one node.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "atom/symbol.hpp"
#include "core/arena.hpp"
#include "core/error.hpp"

namespace zelk_atom {

// Node kinds; the numbering is part of the total order of atoms.
enum class Kind : std::uint8_t { Num = 0, Var = 1, Fun = 2, Add = 3, Mul = 4, Pow = 5 };

// Deepest node that can be built (a number or a variable has depth 1).
inline constexpr std::uint32_t kMaxDepth = 1000;

// Building a node deeper than kMaxDepth. A user mistake (ValueError in Python).
class DepthError : public zelk_core::UserError {
public:
    DepthError() : zelk_core::UserError("expression nested too deeply") {}
};

class AtomNode;

// Handle to an interned node; freely copied; valid while its arena lives.
class Atom {
public:
    // A null handle, only as a placeholder before assignment.
    Atom() = default;
    explicit Atom(const AtomNode* node) : node_(node) {}

    const AtomNode& node() const { return *node_; }
    // Identity of the node (equal atoms of one store have the same id).
    const AtomNode* id() const { return node_; }
    bool is_null() const { return node_ == nullptr; }
    // Same node (identity), as opposed to == (structure).
    bool same(Atom other) const { return node_ == other.node_; }

    inline Kind kind() const;
    bool is_num() const { return kind() == Kind::Num; }
    bool is_var() const { return kind() == Kind::Var; }
    bool is_fun() const { return kind() == Kind::Fun; }
    bool is_add() const { return kind() == Kind::Add; }
    bool is_mul() const { return kind() == Kind::Mul; }
    bool is_pow() const { return kind() == Kind::Pow; }
    // `Num` with exactly this value.
    inline bool is_num(std::int64_t value) const;

    inline std::int64_t num() const;               // Num
    inline Symbol name() const;                    // Var, Fun
    inline std::span<const Atom> args() const;     // Fun: arguments; Add, Mul: children;
                                                   // Pow: {base, exponent}; else empty
    std::span<const Atom> children() const { return args(); }
    inline Atom base() const;                      // Pow
    inline Atom exp() const;                       // Pow
    inline std::uint32_t depth() const;
    // Structural hash, seeded per process: equal atoms (of any stores) hash alike.
    inline std::uint64_t hash() const;

    // The printed form (atom/print.hpp).
    std::string to_string() const;

    // Structural equality, across stores too.
    friend bool operator==(Atom a, Atom b);
    // The total order of atoms (Num < Var < Fun < Add < Mul < Pow, then payload).
    friend std::strong_ordering operator<=>(Atom a, Atom b);

private:
    const AtomNode* node_ = nullptr;
};

bool operator==(Atom a, Atom b);
std::strong_ordering operator<=>(Atom a, Atom b);
// Same as <=>, spelled as a function.
std::strong_ordering compare(Atom a, Atom b);
std::ostream& operator<<(std::ostream& os, Atom a);  // printed form

// Hasher for boost::unordered_flat_map keyed by Atom (structural, consistent with ==).
struct AtomHash {
    using is_avalanching = std::true_type;
    std::size_t operator()(Atom a) const { return a.hash(); }
};
// Hasher and equality by node identity, for maps whose atoms all belong to one store.
struct AtomIdHash {
    using is_avalanching = std::true_type;
    std::size_t operator()(Atom a) const { return a.hash(); }
};
struct AtomIdEq {
    bool operator()(Atom a, Atom b) const { return a.same(b); }
};

// The content of a node. Build one with the static makers and hand it to
// AtomArena::intern; the list it refers to may live anywhere until then
// (interning copies it into the arena when the node is new). Depth and hash
// are filled in by interning.
class AtomNode {
public:
    static AtomNode num(std::int64_t value);
    static AtomNode var(Symbol name);
    static AtomNode fun(Symbol name, std::span<const Atom> args);
    static AtomNode add(std::span<const Atom> terms);
    static AtomNode mul(std::span<const Atom> factors);
    static AtomNode pow(Atom base, Atom exponent);

    Kind kind() const { return kind_; }
    std::int64_t num() const { return p_.num.value; }
    Symbol name() const { return Symbol(p_.list.name); }
    std::span<const Atom> args() const {
        return kind_ == Kind::Pow ? std::span<const Atom>(p_.pair, 2) : std::span<const Atom>(p_.list.items, len_);
    }
    std::uint32_t depth() const { return depth_; }
    std::uint64_t hash() const { return hash_; }

private:
    friend class AtomArena;
    friend class Atom;
    AtomNode(Kind kind, const Atom* items, std::size_t len);

    // 32 bytes: the payload is read according to the kind.
    Kind kind_;
    // Set by the store when the node is known to be its own normal form
    // (a lookup saved on the commonest answer of normalize's memo).
    mutable bool self_normal_ = false;
    std::uint16_t depth_ = 0;
    std::uint32_t len_ = 0;  // Fun, Add, Mul
    std::uint64_t hash_ = 0;
    union Payload {
        struct {
            std::int64_t value;
        } num;  // Num
        struct {
            const detail::SymbolData* name;  // Var, Fun
            const Atom* items;               // Fun, Add, Mul
        } list;
        Atom pair[2];  // Pow: base and exponent
        Payload() : list{nullptr, nullptr} {}
    } p_;
    static_assert(kMaxDepth < 65535);
};

Kind Atom::kind() const { return node_->kind(); }
bool Atom::is_num(std::int64_t value) const { return node_->kind() == Kind::Num && node_->num() == value; }
std::int64_t Atom::num() const { return node_->num(); }
Symbol Atom::name() const { return node_->name(); }
std::span<const Atom> Atom::args() const { return node_->args(); }
Atom Atom::base() const { return node_->p_.pair[0]; }
Atom Atom::exp() const { return node_->p_.pair[1]; }
std::uint32_t Atom::depth() const { return node_->depth(); }
std::uint64_t Atom::hash() const { return node_->hash(); }

// The store: creates nodes in a bump arena and hash-conses them. Single owner,
// one thread at a time. Children handed to it must be atoms of this store.
class AtomArena {
public:
    // An empty store over `arena`, which must outlive it.
    explicit AtomArena(zelk_core::arena::Arena& arena);
    ~AtomArena();
    AtomArena(const AtomArena&) = delete;
    AtomArena& operator=(const AtomArena&) = delete;

    // The atom of an equal node already in the store, or a new one (node and
    // list copied into the arena). O(arity): children are compared by identity.
    // Throws DepthError when the node would be deeper than kMaxDepth, and
    // MemoryBudgetError when the store would hold more than kMaxSlots nodes
    // and list entries: every operation that grows expressions builds them
    // here, so none can take the machine's memory from a small input.
    Atom intern(const AtomNode& node);

    Atom num(std::int64_t value) { return intern(AtomNode::num(value)); }
    Atom var(std::string_view name) { return intern(AtomNode::var(Symbol::intern(name))); }
    Atom var(Symbol name) { return intern(AtomNode::var(name)); }
    Atom fun(std::string_view name, std::span<const Atom> args) {
        return intern(AtomNode::fun(Symbol::intern(name), args));
    }
    Atom fun(Symbol name, std::span<const Atom> args) { return intern(AtomNode::fun(name, args)); }
    Atom fun(std::string_view name, std::initializer_list<Atom> args) {
        return fun(name, std::span<const Atom>(args.begin(), args.size()));
    }
    // Raw sum and product: no flattening, sorting or folding (see normalize).
    Atom add(std::span<const Atom> terms) { return intern(AtomNode::add(terms)); }
    Atom add(std::initializer_list<Atom> terms) { return add(std::span<const Atom>(terms.begin(), terms.size())); }
    Atom mul(std::span<const Atom> factors) { return intern(AtomNode::mul(factors)); }
    Atom mul(std::initializer_list<Atom> factors) { return mul(std::span<const Atom>(factors.begin(), factors.size())); }
    Atom pow(Atom base, Atom exponent) { return intern(AtomNode::pow(base, exponent)); }

    // A copy of `list` in the arena (empty lists need no storage).
    std::span<const Atom> copy_list(std::span<const Atom> list);

    // Room for about n more nodes in the interning map (a hint).
    void reserve(std::size_t n);

    // normalize's memo: the normal form of an atom of this store, and
    // whether that form is known to normalise to itself. Lets a shared
    // subtree, or an atom that is already a normal form, cost one lookup.
    struct NormalEntry {
        Atom normal;
        bool fixed;
    };
    // The entry found is valid until the next call.
    const NormalEntry* find_normal(Atom a) const;
    void remember_normal(Atom a, NormalEntry entry);

    // What an upper layer builds once per store (a rule table built in it),
    // filed under a key of that layer's own (the address of one of its
    // statics) and kept until the store goes. `attach` keeps the first value
    // filed under a key and returns it. Both may be called from several
    // threads at once.
    std::shared_ptr<const void> attachment(const void* key) const;
    std::shared_ptr<const void> attach(const void* key, std::shared_ptr<const void> value);

    zelk_core::arena::Arena& arena() { return arena_; }
    // Number of distinct nodes interned so far.
    std::size_t size() const;

    static constexpr std::size_t kMaxSlots = std::size_t{1} << 24;

private:
    struct Map;
    zelk_core::arena::Arena& arena_;
    std::size_t slots_ = 0;  // nodes and list entries stored
    std::unique_ptr<Map> map_;
    bool busy_ = false;  // guards the map against re-entrant use
    mutable NormalEntry self_entry_{};  // what find_normal answers for a self_normal_ node
};

}  // namespace zelk_atom

template <>
struct std::hash<zelk_atom::Atom> {
    std::size_t operator()(zelk_atom::Atom a) const { return a.hash(); }
};
