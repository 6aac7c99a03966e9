#include "atom/symbol.hpp"

#include <boost/unordered/unordered_flat_map.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#include "core/error.hpp"
#include "core/hashing.hpp"
#include "core/text.hpp"

namespace zelk_atom {
namespace {

// Hash input of a name: its bytes followed by 0xFF.
std::uint64_t name_hash(std::string_view name) {
    std::uint64_t h = zelk_core::hashing::hash_bytes(name.data(), name.size());
    return zelk_core::hashing::combine(h, 0xFF);
}

struct NameHash {
    using is_transparent = void;
    using is_avalanching = std::true_type;
    std::size_t operator()(std::string_view s) const { return name_hash(s); }
};

// The process-wide table. Keys view the permanent copies, so each name is
// stored once; nothing is ever removed or freed.
struct Table {
    std::mutex lock;
    boost::unordered_flat_map<std::string_view, const detail::SymbolData*, NameHash, std::equal_to<>> names;
};

Table& table() {
    static Table* t = new Table();  // never destroyed: symbols outlive every static
    return *t;
}

const detail::SymbolData* make_permanent(std::string_view name, std::uint64_t hash) {
    // Reachable from user text (a 4 GiB identifier): a user error, not a broken invariant.
    if (name.size() > std::numeric_limits<std::uint32_t>::max())
        throw zelk_core::UserError("symbol name too long");
    std::size_t bytes = offsetof(detail::SymbolData, bytes) + name.size() + 1;
    auto* d = static_cast<detail::SymbolData*>(std::malloc(bytes));
    if (d == nullptr) throw std::bad_alloc();
    d->hash = hash;
    d->len = static_cast<std::uint32_t>(name.size());
    if (!name.empty()) std::memcpy(d->bytes, name.data(), name.size());
    d->bytes[name.size()] = '\0';
    return d;
}

}  // namespace

Symbol Symbol::intern(std::string_view name) {
    std::uint64_t h = name_hash(name);
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.names.find(name);
    if (it != t.names.end()) return Symbol(it->second);
    const detail::SymbolData* d = make_permanent(name, h);
    t.names.emplace(std::string_view(d->bytes, d->len), d);
    return Symbol(d);
}

Symbol::Symbol() {
    static const Symbol empty = intern(std::string_view());
    data_ = empty.data_;
}

std::string Symbol::debug() const { return "Symbol(" + zelk_core::text::debug_quoted(name()) + ")"; }

}  // namespace zelk_atom
