#include "core/arena.hpp"

#include <cstdlib>

#include "core/error.hpp"

namespace zelk_core::arena {
namespace {

// Sets the borrow flag for one allocation; a nested allocation is a bug.
struct Borrow {
    bool& flag;
    explicit Borrow(bool& f) : flag(f) {
        ZELK_ASSERT(!flag, "arena already borrowed");
        flag = true;
    }
    ~Borrow() { flag = false; }
};

bool valid_layout(std::size_t size, std::size_t align) { return align == Arena::kAlign && size <= Arena::kMaxChunk; }

}  // namespace

Arena::Arena(std::size_t chunk_size) : chunk_size_(chunk_size) {}

Arena::~Arena() {
    for (const Chunk& c : chunks_) {
        // Every chunk was created under this rule; checked again before freeing.
        if (!valid_layout(c.size, c.align)) continue;  // never reached; a destructor must not throw
        ::operator delete(c.base, std::align_val_t(c.align));
    }
}

void* Arena::alloc_raw(std::size_t len) {
    Borrow borrow(busy_);
    if (!chunks_.empty()) {
        Chunk& last = chunks_.back();
        std::size_t start = (last.used + (kAlign - 1)) & ~(kAlign - 1);
        if (start >= last.used && start <= last.size && len <= last.size - start) {
            last.used = start + len;
            return last.base + start;
        }
    }
    std::size_t size = len > chunk_size_ ? len : chunk_size_;
    // Chunk sizes are multiples of 8 only implicitly; the size itself is what
    // the system allocator receives.
    ZELK_ASSERT(valid_layout(size, kAlign), "invalid chunk layout");
    chunks_.reserve(chunks_.size() + 1);  // may throw before anything is allocated
    // Throws std::bad_alloc when the system has no memory: never a bad address.
    auto* base = static_cast<std::byte*>(::operator new(size == 0 ? 1 : size, std::align_val_t(kAlign)));
    chunks_.push_back(Chunk{base, size, kAlign, len});
    return base;
}

}  // namespace zelk_core::arena
