#include "atom/atom.hpp"

#include <algorithm>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <cstring>
#include <limits>
#include <mutex>

#include "atom/traverse.hpp"
#include "core/hashing.hpp"

namespace zelk_atom {

using zelk_core::hashing::combine;

static_assert(sizeof(AtomNode) == 32, "nodes are meant to take half a cache line");

AtomNode::AtomNode(Kind kind, const Atom* items, std::size_t len) : kind_(kind), len_(static_cast<std::uint32_t>(len)) {
    // Reachable from user text (a sum of 2^32 terms): a user error.
    if (len > std::numeric_limits<std::uint32_t>::max()) throw zelk_core::UserError("atom list too long");
    p_.list.items = items;
}

AtomNode AtomNode::num(std::int64_t value) {
    AtomNode n(Kind::Num, nullptr, 0);
    n.p_.num.value = value;
    return n;
}
AtomNode AtomNode::var(Symbol name) {
    AtomNode n(Kind::Var, nullptr, 0);
    n.p_.list.name = name.data_;
    return n;
}
AtomNode AtomNode::fun(Symbol name, std::span<const Atom> args) {
    AtomNode n(Kind::Fun, args.data(), args.size());
    n.p_.list.name = name.data_;
    return n;
}
AtomNode AtomNode::add(std::span<const Atom> terms) { return AtomNode(Kind::Add, terms.data(), terms.size()); }
AtomNode AtomNode::mul(std::span<const Atom> factors) { return AtomNode(Kind::Mul, factors.data(), factors.size()); }
AtomNode AtomNode::pow(Atom base, Atom exponent) {
    AtomNode n(Kind::Pow, nullptr, 0);
    n.p_.pair[0] = base;
    n.p_.pair[1] = exponent;
    return n;
}

namespace {

// Fills in the structural hash and the depth of a node from its children's.
void seal(const AtomNode& n, std::uint64_t& hash, std::uint32_t& depth) {
    static const std::uint64_t seed = zelk_core::hashing::mix(zelk_core::hashing::process_seed() ^ 0x5a17);
    std::uint64_t h = combine(seed, static_cast<std::uint64_t>(n.kind()));
    std::uint32_t d = 1;
    switch (n.kind()) {
        case Kind::Num:
            h = combine(h, static_cast<std::uint64_t>(n.num()));
            break;
        case Kind::Var:
            h = combine(h, n.name().hash());
            break;
        case Kind::Fun:
        case Kind::Add:
        case Kind::Mul: {
            if (n.kind() == Kind::Fun) h = combine(h, n.name().hash());
            auto list = n.args();
            h = combine(h, list.size());
            std::uint32_t below = 0;
            // Children's hashes are mixed already: a rolling sum (one multiply
            // deep per child, where a full mix is several) keeps long lists cheap.
            std::uint64_t rolled = 0;
            for (std::size_t i = 0; i < list.size(); ++i) {
                Atom c = list[i];
                rolled = (rolled + c.hash()) * 0x9e3779b97f4a7c15ULL;
                // A sum heading a sum (a product heading a product) shares its level.
                std::uint32_t cd = (i == 0 && c.kind() == n.kind() && n.kind() != Kind::Fun) ? c.depth() - 1 : c.depth();
                below = std::max(below, cd);
            }
            h = combine(h, rolled);
            d = below + 1;
            break;
        }
        case Kind::Pow: {
            Atom b = n.args()[0], e = n.args()[1];
            h = combine(combine(h, b.hash()), e.hash());
            d = std::max(b.depth(), e.depth()) + 1;
            break;
        }
    }
    hash = h;
    depth = d;
}

// Equality of two nodes whose children belong to one store: identity of children.
bool shallow_equal(const AtomNode& a, const AtomNode& b) {
    if (a.hash() != b.hash() || a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case Kind::Num: return a.num() == b.num();
        case Kind::Var: return a.name() == b.name();
        case Kind::Fun:
            if (!(a.name() == b.name())) return false;
            [[fallthrough]];
        default: {
            auto x = a.args(), y = b.args();
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i)
                if (!x[i].same(y[i])) return false;
            return true;
        }
    }
}

struct NodeHash {
    using is_avalanching = std::true_type;
    std::size_t operator()(const AtomNode* n) const { return n->hash(); }
};
// An entry of the interning set. Interning inserts the caller's node and, when
// it is new, points the entry at the stored copy (equal, so hashed alike):
// one probe of the table instead of a lookup and an insertion.
struct NodeRef {
    mutable const AtomNode* node;
};
struct NodeRefHash {
    using is_avalanching = std::true_type;
    std::size_t operator()(NodeRef n) const { return n.node->hash(); }
};
struct NodeEq {
    bool operator()(NodeRef a, NodeRef b) const { return shallow_equal(*a.node, *b.node); }
};

struct Guard {
    bool& flag;
    explicit Guard(bool& f) : flag(f) {
        ZELK_ASSERT(!flag, "atom arena already borrowed");
        flag = true;
    }
    ~Guard() { flag = false; }
};

}  // namespace

struct AtomArena::Map {
    boost::unordered_flat_set<NodeRef, NodeRefHash, NodeEq> nodes;
    boost::unordered_flat_map<const AtomNode*, NormalEntry, NodeHash> normal;
    mutable std::mutex attached_lock;
    boost::unordered_flat_map<const void*, std::shared_ptr<const void>> attached;
};

AtomArena::AtomArena(zelk_core::arena::Arena& arena) : arena_(arena), map_(std::make_unique<Map>()) {}
AtomArena::~AtomArena() = default;

std::size_t AtomArena::size() const { return map_->nodes.size(); }

std::shared_ptr<const void> AtomArena::attachment(const void* key) const {
    const std::lock_guard lock(map_->attached_lock);
    auto it = map_->attached.find(key);
    return it == map_->attached.end() ? nullptr : it->second;
}

std::shared_ptr<const void> AtomArena::attach(const void* key, std::shared_ptr<const void> value) {
    const std::lock_guard lock(map_->attached_lock);
    return map_->attached.try_emplace(key, std::move(value)).first->second;
}

void AtomArena::reserve(std::size_t n) { map_->nodes.reserve(map_->nodes.size() + n); }

const AtomArena::NormalEntry* AtomArena::find_normal(Atom a) const {
    if (a.node().self_normal_) {
        self_entry_ = {a, true};
        return &self_entry_;
    }
    auto it = map_->normal.find(a.id());
    return it == map_->normal.end() ? nullptr : &it->second;
}

void AtomArena::remember_normal(Atom a, NormalEntry entry) {
    // Its own fixed normal form, the usual case, is a flag on the node.
    if (entry.fixed && entry.normal.same(a)) {
        // An older entry for the node stays in the map, shadowed by the flag.
        a.node().self_normal_ = true;
        return;
    }
    a.node().self_normal_ = false;
    map_->normal.insert_or_assign(a.id(), entry);
}

std::span<const Atom> AtomArena::copy_list(std::span<const Atom> list) {
    if (list.empty()) return {};
    Atom* p = arena_.alloc_array<Atom>(list.size());
    std::memcpy(static_cast<void*>(p), list.data(), list.size() * sizeof(Atom));
    return {p, list.size()};
}

Atom AtomArena::intern(const AtomNode& node) {
    // Sealed before the node is copied whole: callers have just written it
    // field by field, and a wide read right after such writes stalls.
    std::uint64_t hash = 0;
    std::uint32_t depth = 0;
    seal(node, hash, depth);
    if (depth > kMaxDepth) throw DepthError();
    AtomNode key = node;
    key.self_normal_ = false;  // a property of a stored node, never of a request
    key.hash_ = hash;
    key.depth_ = static_cast<std::uint16_t>(depth);
    Guard guard(busy_);
    auto [it, inserted] = map_->nodes.insert(NodeRef{&key});
    if (!inserted) return Atom(it->node);
    const bool listed = key.kind_ == Kind::Fun || key.kind_ == Kind::Add || key.kind_ == Kind::Mul;
    const std::size_t slots = 1 + (listed ? key.args().size() : 0);
    if (slots > kMaxSlots - slots_) {
        map_->nodes.erase(it);
        throw zelk_core::MemoryBudgetError(
            "expression too large: it would pass the budget of 2^24 nodes and arguments (about 300 MB) of one "
            "expression store");
    }
    // Until the entry points at the stored node it refers to `key`: an
    // allocation that fails takes the entry out again.
    AtomNode* stored;
    try {
        if (listed) {
            key.p_.list.items = copy_list(key.args()).data();
        }
        stored = arena_.alloc_array<AtomNode>(1);
    } catch (...) {
        map_->nodes.erase(it);
        throw;
    }
    std::memcpy(static_cast<void*>(stored), &key, sizeof(AtomNode));
    it->node = stored;
    slots_ += slots;
    return Atom(stored);
}

namespace {

// Compares the heads of x and y; kDescend when their lists decide.
template <bool EqualityOnly>
inline __attribute__((always_inline)) int compare_head(Atom x, Atom y) {
    if (x.same(y)) return 0;
    if constexpr (EqualityOnly) {
        if (x.hash() != y.hash()) return 1;
    }
    if (x.kind() != y.kind()) return x.kind() < y.kind() ? -1 : 1;
    switch (x.kind()) {
        case Kind::Num: return x.num() == y.num() ? 0 : (x.num() < y.num() ? -1 : 1);
        case Kind::Var: {
            auto c = x.name() <=> y.name();
            return c == 0 ? 0 : (c < 0 ? -1 : 1);
        }
        case Kind::Fun: {
            auto c = x.name() <=> y.name();
            if (c != 0) return c < 0 ? -1 : 1;
            break;
        }
        default: break;
    }
    if constexpr (EqualityOnly) {
        if (x.args().size() != y.args().size()) return 1;
    }
    return traverse::kDescend;
}

template <bool EqualityOnly>
int deep_compare(Atom x, Atom y) {
    // Through a lambda, so that the head comparison is inlined into the walk.
    return traverse::lockstep(x, y, [](Atom a, Atom b) { return compare_head<EqualityOnly>(a, b); });
}

}  // namespace

bool operator==(Atom a, Atom b) {
    if (a.same(b)) return true;
    if (a.is_null() || b.is_null()) return false;
    return deep_compare<true>(a, b) == 0;
}

std::strong_ordering compare(Atom a, Atom b) {
    int r = deep_compare<false>(a, b);
    return r == 0 ? std::strong_ordering::equal : (r < 0 ? std::strong_ordering::less : std::strong_ordering::greater);
}

std::strong_ordering operator<=>(Atom a, Atom b) { return compare(a, b); }

}  // namespace zelk_atom
