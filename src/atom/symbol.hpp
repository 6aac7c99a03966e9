#pragma once
// Interned names. Every variable name, function head and wildcard name is a
// Symbol: a permanent copy of its bytes, shared by the whole process.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

namespace zelk_atom {

class AtomNode;

namespace detail {
// The permanent record of one name; never freed.
struct SymbolData {
    std::uint64_t hash;  // seeded hash of the bytes followed by 0xFF
    std::uint32_t len;   // bytes (a longer name is refused at interning)
    char bytes[1];       // `len` bytes follow (the array is over-allocated)
};
}  // namespace detail

class Symbol {
public:
    // The empty name.
    Symbol();

    // Interns `name` (any bytes, no validation; the empty name is allowed):
    // the same bytes always give the same storage. Thread-safe: takes the
    // process-wide table's one lock for a lookup and at most one insertion.
    static Symbol intern(std::string_view name);

    std::string_view name() const { return {data_->bytes, data_->len}; }
    std::size_t size() const { return data_->len; }
    // Seeded hash of the bytes (consistent with ==; equal within a process).
    std::uint64_t hash() const { return data_->hash; }
    // Identity of the storage; equal exactly when the bytes are equal.
    const void* id() const { return data_; }

    // Debug form: Symbol("name") with the name escaped as a string literal.
    std::string debug() const;

    // Same bytes <=> same storage, so equality is one pointer comparison.
    friend bool operator==(Symbol a, Symbol b) { return a.data_ == b.data_; }
    // Bytes compared as unsigned values, a proper prefix first.
    friend std::strong_ordering operator<=>(Symbol a, Symbol b) {
        if (a.data_ == b.data_) return std::strong_ordering::equal;
        int c = a.name().compare(b.name());  // char_traits<char>: unsigned bytes
        return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    }

private:
    friend class AtomNode;
    explicit Symbol(const detail::SymbolData* d) : data_(d) {}
    const detail::SymbolData* data_;
};

// Hasher for boost::unordered_flat_map keyed by Symbol.
struct SymbolHash {
    using is_avalanching = std::true_type;
    std::size_t operator()(Symbol s) const { return s.hash(); }
};

}  // namespace zelk_atom

template <>
struct std::hash<zelk_atom::Symbol> {
    std::size_t operator()(zelk_atom::Symbol s) const { return s.hash(); }
};
