// The primes of the driver and the real engine: the images by the default
// road (or F5's), the width of the primes settled by the first reference,
// and the trace the images after the first follow.
#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "core/interrupt.hpp"
#include "domain/modular/prime_stream.hpp"
#include "poly/groebner/f4.hpp"
#include "poly/groebner/multi_modular/driver.hpp"
#include "poly/groebner/multi_modular/hensel.hpp"
#include "poly/groebner/multi_modular/images.hpp"
#include "poly/core/pool.hpp"

namespace zelk_poly::groebner::multi_modular {

using zelk_domain::modular::PrimeStream;

namespace {

constexpr std::int64_t kPrimeFloor = std::int64_t{1} << 30;
constexpr std::int64_t kPrimeCeiling = std::int64_t{1} << 31;
constexpr std::int64_t kWideFloor = std::int64_t{1} << 61;
constexpr std::int64_t kWideCeiling = std::int64_t{1} << 62;

// The primes of s strictly between floor and ceiling; nothing past them.
std::function<std::optional<std::int64_t>()> stream_within(PrimeStream s, std::int64_t floor, std::int64_t ceiling) {
    auto shared = std::make_shared<PrimeStream>(std::move(s));
    return [shared, floor, ceiling]() -> std::optional<std::int64_t> {
        const std::optional<std::uint64_t> p = shared->next();
        if (!p || *p >= static_cast<std::uint64_t>(ceiling) || *p <= static_cast<std::uint64_t>(floor)) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(*p);
    };
}

std::function<std::optional<std::int64_t>()> stream_below_ceiling(PrimeStream s) {
    return stream_within(std::move(s), kPrimeFloor, kPrimeCeiling);
}

}  // namespace

std::function<std::optional<std::int64_t>()> gb_primes() {
    return stream_below_ceiling(PrimeStream::ascending(static_cast<std::uint64_t>(kPrimeFloor)));
}

std::function<std::optional<std::int64_t>()> gb_wide_primes() {
    return stream_within(PrimeStream::descending(static_cast<std::uint64_t>(kWideCeiling)), kWideFloor, kWideCeiling);
}

namespace {

// The width of the primes: open (0) until the driver settles it from the
// first reference's route, then wide (1) or narrow (-1); the routes of the
// images computed while open, by prime.
struct Width {
    std::mutex mutex;
    std::map<std::int64_t, bool> grevlex;
    std::atomic<int> state{0};
};

// The trace images follow: the latest one a full grevlex run recorded (the
// first image's, or that of an image whose prime departed from it).
// Whichever trace an image follows, its basis is the same.
class TraceSlot {
public:
    std::shared_ptr<const zelk_poly::groebner::f4::F4Trace> get() {
        std::lock_guard lock(mutex_);
        return trace_;
    }
    void put(zelk_poly::groebner::f4::F4Trace t) {
        auto fresh = std::make_shared<const zelk_poly::groebner::f4::F4Trace>(std::move(t));
        std::lock_guard lock(mutex_);
        trace_ = std::move(fresh);
    }

private:
    std::mutex mutex_;
    std::shared_ptr<const zelk_poly::groebner::f4::F4Trace> trace_;
};

}  // namespace

Engine default_engine(std::span<const ZPolynomial> inputs, std::span<const QPolynomial> polys, Images images,
                      bool traced) {
    Engine e;
    // The images side by side share one budget (see SharedAccount).
    auto account = std::make_shared<zelk_poly::groebner::f4::SharedAccount>();
    e.account = account;
    std::shared_ptr<TraceSlot> traced_slot;
    e.next_check_prime = stream_below_ceiling(PrimeStream::descending(static_cast<std::uint64_t>(kPrimeCeiling)));
    if (images == Images::F5) {
        // Its word engines hold 31-bit residues; the images follow the
        // trace of an earlier one's grevlex F4 run as the default road's do.
        e.next_prime = gb_primes();
        auto slot = traced ? std::make_shared<TraceSlot>() : nullptr;
        traced_slot = slot;
        e.image = [inputs, slot, account](std::int64_t p) {
            return account->run([&] {
                zelk_poly::groebner::f4::F4Trace record;
                const auto replay = slot ? slot->get() : nullptr;
                std::optional<FpImage> img = f5_image(inputs, p, slot ? &record : nullptr, replay.get(), true);
                if (img && record.usable()) slot->put(std::move(record));
                return img;
            });
        };
    } else {
        // The first usable image in prime order decides the primes of the
        // rest: below 2^62 when it came by grevlex F4, whose image there
        // costs less than two below 2^31 for twice the bits
        // (bench/groebner/groebner_q.py, rows katsura-5 to -7, cyclic-5/6,
        // eco-7, noon-5, quadrics), else below 2^31, where the Lex engines
        // run. The primes
        // start below 2^62, so the first batch can run side by side; when the
        // decision is narrow the driver drops what that batch drew past the
        // reference. The driver settles it, so it does not depend on timing.
        auto width = std::make_shared<Width>();
        e.next_prime = [width, narrow = gb_primes(), big = gb_wide_primes()]() {
            return width->state.load(std::memory_order_acquire) < 0 ? narrow() : big();
        };
        e.keeps = [width](std::int64_t p) {
            std::lock_guard lock(width->mutex);
            auto it = width->grevlex.find(p);
            return it != width->grevlex.end() && it->second;
        };
        e.settle = [width, keeps = e.keeps](std::int64_t p) {
            const bool grevlex = keeps(p);
            {
                std::lock_guard lock(width->mutex);
                width->grevlex.clear();
            }
            width->state.store(grevlex ? 1 : -1, std::memory_order_release);
            return grevlex;
        };
        // Images after the first follow its grevlex F4 run without the rows
        // that reduced to zero there (katsura-5/6, cyclic-5: most of them).
        auto slot = traced ? std::make_shared<TraceSlot>() : nullptr;
        traced_slot = slot;
        e.image = [inputs, width, slot, account](std::int64_t p) {
            return account->run([&] {
                zelk_poly::groebner::f4::F4Trace record;
                const auto replay = slot ? slot->get() : nullptr;
                std::optional<FpImage> img = modular_image(inputs, p, slot ? &record : nullptr, replay.get(), true);
                if (img && record.usable()) slot->put(std::move(record));
                if (img && width->state.load(std::memory_order_acquire) == 0) {
                    std::lock_guard lock(width->mutex);
                    width->grevlex[p] = img->grevlex();
                }
                return img;
            });
        };
    }
    // Both roads' images record the trace in the slot; a check follows it
    // only to the leading monomials (see Driver::check_image).
    if (auto slot = traced_slot) {
        e.leads = [inputs, slot, account](std::int64_t p) {
            return account->run([&]() -> std::optional<LmSet> {
                const auto replay = slot->get();
                if (!replay) return std::nullopt;
                return traced_leads(inputs, p, *replay);
            });
        };
    }
    e.lift = [inputs](std::int64_t p, std::span<const FpPoly> basis) {
        return hensel_lift_groebner(inputs, p, basis, [] { zelk_core::interrupt::poll_now(); });
    };
    e.fallback = [polys] { return zelk_poly::groebner::f4::f4(polys); };
    e.poll = [] { zelk_core::interrupt::poll_now(); };
    e.batch_size = std::max<std::size_t>(zelk_poly::pool::thread_count(), 1);
    e.lift_after = kNeverLift;
    e.grow_batches = true;
    return e;
}

}  // namespace zelk_poly::groebner::multi_modular
