#include "poly/groebner/multi_modular/batches.hpp"

namespace zelk_poly::groebner::multi_modular {

StopScope::StopScope(const std::atomic<bool>& stop, GiveUp* give_up)
    : stop_(&stop), give_up_(give_up), scope_(&StopScope::stopped, this) {}

bool StopScope::stopped(const void* self) {
    const auto* s = static_cast<const StopScope*>(self);
    if (s->stop_->load(std::memory_order_relaxed)) return true;
    GiveUp* g = s->give_up_;
    if (g == nullptr || g->other_done->load(std::memory_order_relaxed) || std::chrono::steady_clock::now() < g->at)
        return false;
    g->fired.store(true);
    return true;
}

std::vector<std::optional<FpImage>> images_of(std::span<const std::int64_t> primes,
                                                               const Engine& engine, bool small) {
    std::vector<std::optional<FpImage>> out(primes.size());
    on_workers(primes.size(), engine, [&](std::size_t k) { out[k] = engine.image(primes[k]); }, small, small);
    return out;
}

void images_in_turn(std::span<const std::int64_t> primes, const Engine& engine, const Take& take) {
    BatchBeside batch(std::vector<std::int64_t>(primes.begin(), primes.end()), engine, true, 1);
    for (std::size_t k = 0; k < primes.size(); ++k) {
        if (take(k, batch.at(k))) break;
    }
}

FirstImages first_images(std::span<const std::int64_t> primes, const Engine& engine, bool& small,
                         const FirstStep& first) {
    const std::size_t n = primes.size();
    FirstImages out;
    out.rest.resize(n - 1);
    // Under its mutex: how many workers compute.
    Claims claims(n);
    std::size_t computing = 0;
    auto compute = [&](std::size_t k) {
        zelk_poly::pool::SerialFor alone(kSmallImage);
        out.rest[k - 1] = engine.image(primes[k]);
    };
    // The others start at once, in full; all are given up when the first
    // sends the driver to other primes (stop is set then too), those past
    // the second once the first has taken kSmallImage (they are carried).
    std::atomic<bool> dropped{false}, first_done{false};
    std::vector<GiveUp> give_up(n);
    for (GiveUp& g : give_up) {
        g.other_done = &first_done;
        g.at = std::chrono::steady_clock::now() + kSmallImage;
    }
    zelk_poly::pool::Beside beside;
    for (std::size_t k = 1; k < n; ++k) {
        beside.run([&, k] {
            // Task 1 never gives up.
            StopScope scope(claims.stop, k > 1 ? &give_up[k] : nullptr);
            {
                std::lock_guard lock(claims.mutex);
                if (std::exchange(claims.claimed[k], 1)) return;
                ++computing;
            }
            struct Done {
                Claims& claims;
                std::size_t& computing;
                ~Done() {
                    claims.update([this] { --computing; });
                }
            } finished{claims, computing};
            try {
                compute(k);
            } catch (const zelk_core::interrupt::Interrupted&) {
                out.rest[k - 1].reset();
                if (dropped.load()) return;
                if (!give_up[k].fired.load() || claims.stop.load()) throw;
                std::lock_guard lock(claims.mutex);
                claims.claimed[k] = 0;
            }
        });
    }
    try {
        // On this thread, which keeps its host check.
        const auto t0 = std::chrono::steady_clock::now();
        std::optional<FpImage> first_image;
        {
            zelk_poly::pool::SerialFor alone(kSmallImage);
            first_image = engine.image(primes[0]);
        }
        first_done.store(true);
        small = std::chrono::steady_clock::now() - t0 < kSmallImage;
        // Not when the first image sends the driver to other primes.
        if (first_image && engine.keeps && !engine.keeps(primes[0])) {
            dropped.store(true);
            claims.give_up();
        }
        // Carried: primes[carry_from ..], a suffix no worker took.
        std::size_t carry_from = n;
        auto carry = [&](bool from_top) {
            while (carry_from > 1 && from_top && claims.claim(carry_from - 1)) {
                --carry_from;
                out.carried.insert(out.carried.begin(), primes[carry_from]);
            }
        };
        bool released = false;
        const Release release = [&](bool beside_first) {
            if (!std::exchange(released, true)) carry(!beside_first);
        };
        first(primes[0], first_image, release);
        release(false);
        // Those of a large first image nobody took go on; the others no
        // worker took are computed here.
        carry(!small);
        for (std::size_t j = 1; j < carry_from; ++j) {
            if (claims.claim(j)) compute(j);
        }
        // The workers' images, answering to the host meanwhile.
        claims.wait(engine, [&] { return computing == 0; });
        // Images given up in the meantime: carried when on top, else here.
        carry(true);
        for (std::size_t j = 1; j < carry_from; ++j) {
            if (claims.claim(j)) compute(j);
        }
    } catch (...) {
        claims.give_up();
        throw;  // Beside joins the workers, which stop at their next poll
    }
    beside.wait();
    return out;
}

std::optional<FpImage> image_of(std::int64_t p, const Engine& engine) {
    return std::move(images_of(std::span<const std::int64_t>(&p, 1), engine).front());
}

}  // namespace zelk_poly::groebner::multi_modular
