/*
 * Holds the memory budget shared by all later gcds and each thread's current account. An account
 * adds charges atomically and, when a positive charge passes its capped budget, takes the charge
 * back and throws MemoryBudgetError. GcdScope makes an account the thread's current one and puts
 * the previous one back when it is destroyed, so scopes must end in reverse order. With no scope
 * set, current_gcd_account falls back to a thread-local account with budget 0, which reads the
 * global budget at each check.
 */
#include "poly/multivariate_gcd/budget.hpp"

#include <algorithm>
#include <string>

#include "core/error.hpp"

namespace zelk_poly::multivariate_gcd {
namespace {

std::atomic<std::uint64_t> g_gcd_budget{kDefaultGcdBudget};
thread_local GcdAccount* t_current = nullptr;

}  // namespace

void set_gcd_memory_budget(std::uint64_t bytes) {
    g_gcd_budget.store(bytes == 0 ? kDefaultGcdBudget : bytes, std::memory_order_relaxed);
}

std::uint64_t gcd_memory_budget() { return g_gcd_budget.load(std::memory_order_relaxed); }

// Requests past 2^62 bytes are counted as 2^62 (degrees near 2^63: no
// machine holds them), so a budget must stay below that to refuse them:
// larger budgets act as this one (the error still names the caller's).
constexpr std::uint64_t kMostBudget = (std::uint64_t{1} << 62) - 1;

std::uint64_t GcdAccount::budget() const {
    // A budget_ of 0 follows the global budget at each call; for example, 2^63 acts as 2^62 - 1.
    return std::min(budget_ != 0 ? budget_ : gcd_memory_budget(), kMostBudget);
}

std::uint64_t GcdAccount::named() const { return named_ != 0 ? named_ : gcd_memory_budget(); }

std::uint64_t GcdAccount::room() const {
    const std::int64_t held = held_.load(std::memory_order_relaxed);
    const std::uint64_t b = budget();
    // A held count above the budget gives 0 rather than wrapping.
    return held <= 0 ? b : static_cast<std::uint64_t>(held) >= b ? 0 : b - static_cast<std::uint64_t>(held);
}

void GcdAccount::add(std::int64_t delta) {
    const std::int64_t now = held_.fetch_add(delta, std::memory_order_relaxed) + delta;
    const std::uint64_t budget = this->budget();
    // Only charges can throw, so giving bytes back always succeeds.
    if (delta > 0 && static_cast<std::uint64_t>(now) > budget) {
        held_.fetch_sub(delta, std::memory_order_relaxed);
        throw zelk_core::MemoryBudgetError("multivariate gcd needs more than its memory budget of " +
                                           std::to_string(named()) + " bytes");
    }
}

GcdAccount& current_gcd_account() {
    if (t_current) return *t_current;
    static thread_local GcdAccount alone(0);
    return alone;
}

GcdScope::GcdScope(GcdAccount* account) : outer_(t_current) {
    if (account) {
        // When account is null, own_ becomes current only if no scope is set, so a nested null
        // scope joins the outer gcd.
        t_current = account;
    } else if (!t_current) {
        t_current = &own_;
    }
}

GcdScope::~GcdScope() { t_current = outer_; }

}  // namespace zelk_poly::multivariate_gcd
