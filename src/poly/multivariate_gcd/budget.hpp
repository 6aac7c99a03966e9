#pragma once
// The memory budget of a multivariate gcd: the bytes that its images modulo
// word primes, their interpolations, the linear forms of its monomial
// solves and its residues per prime hold at once, over the whole gcd and
// all its threads. (Its products and trial divisions have the product's
// own budget, sparse_packed.hpp.) Past it the gcd throws
// zelk_core::MemoryBudgetError "multivariate gcd needs more than its memory
// budget of N bytes".
#include <atomic>
#include <cstdint>

namespace zelk_poly::multivariate_gcd {

inline constexpr std::uint64_t kDefaultGcdBudget = std::uint64_t{4} << 30;

// For every gcd from now on; 0 restores the default. A budget of 2^62
// bytes or more holds as 2^62 - 1 (its error still names the budget set).
void set_gcd_memory_budget(std::uint64_t bytes);
std::uint64_t gcd_memory_budget();

// The bytes one gcd holds, against the budget read when it began (0: the
// budget of the moment, for a thread's account outside any gcd).
class GcdAccount {
public:
    explicit GcdAccount(std::uint64_t budget) : budget_(budget), named_(budget) {}
    // A share of a gcd's budget for one of its parallel tasks: the task is
    // refused past `share`, and the error names the whole gcd's `named`.
    GcdAccount(std::uint64_t share, std::uint64_t named) : budget_(share == 0 ? 1 : share), named_(named) {}
    // Adds delta (negative: gives back); throws past the budget, the
    // failed charge not counted.
    void add(std::int64_t delta);
    // The budget this account holds to, and what is left of it.
    std::uint64_t budget() const;
    std::uint64_t room() const;
    // The budget its error names: the caller's, uncapped (a task's share
    // names the whole gcd's).
    std::uint64_t named() const;

private:
    std::uint64_t budget_;
    std::uint64_t named_;
    std::atomic<std::int64_t> held_{0};
};

// The calling thread's gcd: the innermost scope's account, else one of the
// thread's own (a part of a gcd called alone).
GcdAccount& current_gcd_account();

// Makes account (a new one when null: an outermost gcd) the thread's gcd
// for the scope's life; nested gcds and pool tasks join the outer one.
class GcdScope {
public:
    explicit GcdScope(GcdAccount* account = nullptr);
    ~GcdScope();
    GcdScope(const GcdScope&) = delete;
    GcdScope& operator=(const GcdScope&) = delete;

private:
    GcdAccount own_{gcd_memory_budget()};
    GcdAccount* outer_;
};

// Bytes one part of a gcd holds, charged to the thread's gcd when set and
// given back when dropped.
class GcdBytes {
public:
    GcdBytes() : account_(&current_gcd_account()) {}
    ~GcdBytes() { set(0); }
    GcdBytes(const GcdBytes&) = delete;
    GcdBytes& operator=(const GcdBytes&) = delete;
    void set(std::uint64_t bytes) {
        account_->add(static_cast<std::int64_t>(bytes) - static_cast<std::int64_t>(bytes_));
        bytes_ = bytes;
    }

private:
    GcdAccount* account_;
    std::uint64_t bytes_ = 0;
};

}  // namespace zelk_poly::multivariate_gcd
