#pragma once
// Bump arena: memory handed out by advancing a pointer, all freed at once
// when the arena is dropped. Expression nodes and their child lists live here.
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <vector>

namespace zelk_core::arena {

// One block of arena memory; only the last chunk of an arena is allocated from.
struct Chunk {
    std::byte* base;
    std::size_t size;   // bytes
    std::size_t align;  // always 8
    std::size_t used;   // bytes used from base; used <= size
};

class Arena {
public:
    // Every expression store uses chunks of this size.
    static constexpr std::size_t kExpressionChunkSize = 65536;
    static constexpr std::size_t kAlign = 8;
    // Largest multiple of 8 that is a valid allocation size: 2^63 - 8.
    static constexpr std::size_t kMaxChunk = (std::size_t(1) << 63) - 8;

    // No memory is taken until the first allocation.
    explicit Arena(std::size_t chunk_size = kExpressionChunkSize);
    ~Arena();
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    // `len` fresh, uninitialised bytes aligned to 8, valid until the arena is
    // dropped. A request larger than chunk_size() gets a chunk of exactly its
    // own size. Throws std::bad_alloc when the system has no memory, and the
    // Panic "invalid chunk layout" when a chunk above 2^63 - 8 bytes is needed.
    void* alloc_raw(std::size_t len);

    // Uninitialised room for n objects of a trivially destructible type
    // (n == 0 gives a valid, possibly shared, address).
    template <class T>
    T* alloc_array(std::size_t n) {
        static_assert(alignof(T) <= kAlign && std::is_trivially_destructible_v<T>);
        if (n > kMaxChunk / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(alloc_raw(n * sizeof(T)));
    }

    std::size_t chunk_size() const { return chunk_size_; }
    const std::vector<Chunk>& chunks() const { return chunks_; }

private:
    std::vector<Chunk> chunks_;
    std::size_t chunk_size_;
    bool busy_ = false;  // borrow flag: an allocation is in progress
};

}  // namespace zelk_core::arena
