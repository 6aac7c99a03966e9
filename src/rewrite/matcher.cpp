#include "rewrite/matcher.hpp"

#include <algorithm>
#include <array>
#include <coroutine>
#include <cstddef>
#include <exception>
#include <new>
#include <utility>
#include <vector>

#include "core/interrupt.hpp"

namespace zelk_rewrite::matcher {

using zelk_atom::Kind;
using pattern::WildcardKind;
using PKind = Pattern::Kind;

MatchOutcome Bindings::insert_single(Symbol name, Atom atom) {
    if (const MatchValue* v = get(name)) {
        return v->is_single() && v->atom() == atom ? MatchOutcome::Matched : MatchOutcome::NoMatch;
    }
    entries_.push_back(Entry{name, MatchValue::single(atom)});
    return MatchOutcome::Matched;
}

MatchOutcome Bindings::insert_sequence(Symbol name, std::span<const Atom> atoms) {
    if (const MatchValue* v = get(name)) {
        if (!v->is_sequence()) return MatchOutcome::NoMatch;
        std::span<const Atom> bound = v->atoms();
        return std::equal(bound.begin(), bound.end(), atoms.begin(), atoms.end()) ? MatchOutcome::Matched
                                                                                    : MatchOutcome::NoMatch;
    }
    entries_.push_back(Entry{name, MatchValue::sequence(atoms)});
    return MatchOutcome::Matched;
}

const MatchValue* Bindings::get(Symbol name) const {
    for (const Entry& e : entries_)
        if (e.name == name) return &e.value;
    return nullptr;
}

void Bindings::remove(Symbol name) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->name == name) {
            entries_.erase(it);
            return;
        }
    }
}

namespace {

// Structural equality with the cheap answers first (same node, other kind,
// numbers by value) before the deep comparison.
inline bool equal_atoms(Atom a, Atom b) {
    if (a.same(b)) return true;
    if (a.kind() != b.kind()) return false;
    if (a.is_num()) return a.num() == b.num();
    return a == b;
}

using Flags = boost::container::small_vector<char, 16>;

// The search nests as deep as the pattern and as long as its lists, so each
// of its steps is a coroutine whose frame lives on the heap and a driver loop
// resumes them one at a time: waiting for a sub-match costs no C stack.
// Frames come from a per-thread pool of free blocks by size.
class FramePool {
public:
    static void* get(std::size_t bytes) {
        const std::size_t c = size_class(bytes);
        if (c >= kClasses) return ::operator new(bytes);
        auto& list = free_lists()[c];
        if (!list.empty()) {
            void* p = list.back();
            list.pop_back();
            return p;
        }
        return ::operator new((c + 1) * kGrain);
    }
    static void put(void* p, std::size_t bytes) noexcept {
        const std::size_t c = size_class(bytes);
        auto& lists = free_lists();
        if (c >= kClasses || lists[c].size() >= kKeep) {
            ::operator delete(p);
            return;
        }
        try {
            lists[c].push_back(p);
        } catch (...) {
            ::operator delete(p);
        }
    }

private:
    static constexpr std::size_t kGrain = 128, kClasses = 32, kKeep = 256;
    static std::size_t size_class(std::size_t bytes) { return (bytes + kGrain - 1) / kGrain - 1; }
    struct Lists {
        std::array<std::vector<void*>, kClasses> lists;
        ~Lists() {
            for (auto& l : lists)
                for (void* p : l) ::operator delete(p);
        }
    };
    static std::array<std::vector<void*>, kClasses>& free_lists() {
        thread_local Lists pool;
        return pool.lists;
    }
};

// Resumes the steps of one search. A step awaited within kInline levels of
// the last resume runs at once on the C stack, like a call; a deeper one is
// handed to the driver's loop, so the C stack stays bounded whatever the
// depth of the search.
struct Driver {
    static constexpr unsigned kInline = 24;
    std::coroutine_handle<> running;
    unsigned depth = 0;
};

// One step of the search: co_await a Step to run it and get its outcome.
class [[nodiscard]] Step {
public:
    struct promise_type {
        MatchOutcome value = MatchOutcome::NoMatch;
        std::coroutine_handle<> parent;
        Driver* driver = nullptr;
        bool inline_run = false;  // started by its parent's await, which is still on the stack
        std::exception_ptr error;

        Step get_return_object() { return Step(Handle::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        struct Final {
            bool await_ready() noexcept { return false; }
            void await_suspend(std::coroutine_handle<promise_type> h) noexcept {
                promise_type& p = h.promise();
                if (!p.inline_run) p.driver->running = p.parent;  // else its parent's await goes on
            }
            void await_resume() noexcept {}
        };
        Final final_suspend() noexcept { return {}; }
        void return_value(MatchOutcome v) { value = v; }
        void unhandled_exception() { error = std::current_exception(); }
        static void* operator new(std::size_t bytes) { return FramePool::get(bytes); }
        static void operator delete(void* p, std::size_t bytes) noexcept { FramePool::put(p, bytes); }
    };
    using Handle = std::coroutine_handle<promise_type>;

    Step(Step&& o) noexcept : h_(std::exchange(o.h_, {})) {}
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;
    Step& operator=(Step&&) = delete;
    ~Step() {
        if (h_) h_.destroy();
    }

    bool await_ready() noexcept { return false; }
    // False: the step is done and the awaiting one goes on at once.
    bool await_suspend(Handle parent) noexcept {
        promise_type& p = h_.promise();
        p.parent = parent;
        p.driver = parent.promise().driver;
        Driver& d = *p.driver;
        if (d.depth < Driver::kInline) {
            p.inline_run = true;
            ++d.depth;
            h_.resume();
            --d.depth;
            if (h_.done()) return false;
            p.inline_run = false;  // it waits on a deeper step, which the driver runs
            return true;
        }
        d.running = h_;
        return true;
    }
    MatchOutcome await_resume() {
        if (h_.promise().error) std::rethrow_exception(h_.promise().error);
        return h_.promise().value;
    }

    // Runs the search to its outcome on the caller's stack.
    MatchOutcome run() {
        Driver d;
        d.running = h_;
        h_.promise().driver = &d;
        while (d.running) {
            std::coroutine_handle<> next = std::exchange(d.running, {});
            next.resume();
        }
        return await_resume();
    }

private:
    explicit Step(Handle h) : h_(h) {}
    Handle h_;
};

// One top-level match: the shared step counter and the steps of the search.
// Steps are counted exactly where a list element binds or matches, so the
// budget is the same however the search is organised around it.
class Matcher {
public:
    Step match_atom(const Pattern& p, Atom a, Bindings& b);

private:
    bool exhausted() const { return steps_ >= MATCH_STEP_BUDGET; }
    void count() { ++steps_; }
    // What the list matchers give past the last pattern, without a step of
    // their own (the usual last step of a match).
    MatchOutcome all_used(const Flags& used) const {
        if (exhausted()) return MatchOutcome::Exhausted;
        return std::all_of(used.begin(), used.end(), [](char u) { return u != 0; }) ? MatchOutcome::Matched
                                                                                   : MatchOutcome::NoMatch;
    }
    MatchOutcome ordered_end(std::size_t d, std::size_t n) const {
        if (exhausted()) return MatchOutcome::Exhausted;
        return d >= n ? MatchOutcome::Matched : MatchOutcome::NoMatch;
    }

    Step match_nary_ordered(std::span<const Pattern> ps, std::size_t i, std::span<const Atom> atoms, std::size_t d,
                            Bindings& b);
    Step match_nary_ac(std::span<const Pattern> ps, std::size_t i, std::span<const Atom> atoms, Flags& used,
                       Bindings& b);
    Step take_equal(std::span<const Pattern> ps, std::size_t i, std::span<const Atom> atoms, Flags& used,
                    Bindings& b, Atom value, bool counted);
    Step enumerate_subsets(std::span<const Pattern> ps, std::size_t i, std::span<const Atom> atoms, Flags& used,
                           Bindings& b);
    Step enumerate_combinations_step(std::span<const Pattern> ps, std::size_t i, std::span<const Atom> atoms,
                                     std::span<const std::size_t> combo, Flags& used, Bindings& b);
    Step bound_sequence_combinations(std::span<const Pattern> ps, std::size_t i, std::span<const Atom> atoms,
                                     std::span<const std::size_t> cand, std::span<const Atom> seq, Flags& used,
                                     Bindings& b);

    std::uint32_t steps_ = 0;
};

bool has_children(Atom a) { return a.is_fun() || a.is_add() || a.is_mul(); }

Step Matcher::match_atom(const Pattern& p, Atom a, Bindings& b) {
    if (exhausted()) co_return MatchOutcome::Exhausted;
    switch (p.kind()) {
        case PKind::Literal:
            co_return equal_atoms(p.atom(), a) ? MatchOutcome::Matched : MatchOutcome::NoMatch;
        case PKind::Wildcard:
            switch (p.wildcard_kind()) {
                case WildcardKind::Single:
                    co_return b.insert_single(p.name(), a);
                case WildcardKind::Sequence:
                    if (!has_children(a) || a.args().empty()) co_return MatchOutcome::NoMatch;
                    co_return b.insert_sequence(p.name(), a.args());
                case WildcardKind::OptionalSequence:
                    if (!has_children(a)) co_return MatchOutcome::NoMatch;
                    co_return b.insert_sequence(p.name(), a.args());
            }
            co_return MatchOutcome::NoMatch;
        case PKind::Pow: {
            if (!a.is_pow()) co_return MatchOutcome::NoMatch;
            MatchOutcome r = co_await match_atom(p.base(), a.base(), b);
            if (r != MatchOutcome::Matched) co_return r;
            co_return co_await match_atom(p.exponent(), a.exp(), b);
        }
        case PKind::Fun:
            if (!a.is_fun() || !(a.name() == p.name())) co_return MatchOutcome::NoMatch;
            if (p.items().empty()) co_return a.args().empty() ? MatchOutcome::Matched : MatchOutcome::NoMatch;
            if (exhausted()) co_return MatchOutcome::Exhausted;
            co_return co_await match_nary_ordered(p.items(), 0, a.args(), 0, b);
        case PKind::Add:
        case PKind::Mul: {
            if (p.kind() == PKind::Mul && !a.is_mul() && !p.unit().is_null()) {
                // A bare factor: the coefficient wildcard takes the unit.
                const std::size_t w = p.items()[0].is_wildcard(WildcardKind::Single) ? 0 : 1;
                Bindings copy = b;
                if (copy.insert_single(p.items()[w].name(), p.unit()) != MatchOutcome::Matched)
                    co_return MatchOutcome::NoMatch;
                count();
                MatchOutcome r = co_await match_atom(p.items()[1 - w], a, copy);
                if (r == MatchOutcome::Matched) b = std::move(copy);
                co_return r;
            }
            if (a.kind() != (p.kind() == PKind::Add ? Kind::Add : Kind::Mul)) co_return MatchOutcome::NoMatch;
            if (exhausted()) co_return MatchOutcome::Exhausted;
            std::span<const Pattern> ps = p.items();
            if (ps.empty()) co_return a.args().empty() ? MatchOutcome::Matched : MatchOutcome::NoMatch;
            // The children in atom order, sorted once for the whole search.
            boost::container::small_vector<Atom, 16> sorted(a.args().begin(), a.args().end());
            if (sorted.size() <= 16) {
                // Insertion sort: stable, and no buffer to allocate for the usual short lists.
                for (std::size_t j = 1; j < sorted.size(); ++j) {
                    Atom v = sorted[j];
                    std::size_t t = j;
                    for (; t > 0 && v < sorted[t - 1]; --t) sorted[t] = sorted[t - 1];
                    sorted[t] = v;
                }
            } else {
                std::stable_sort(sorted.begin(), sorted.end(), [](Atom x, Atom y) { return x < y; });
            }
            Flags used(sorted.size(), 0);
            co_return co_await match_nary_ac(ps, 0, sorted, used, b);
        }
    }
    co_return MatchOutcome::NoMatch;
}

Step Matcher::match_nary_ordered(std::span<const Pattern> ps, std::size_t i, std::span<const Atom> atoms,
                                 std::size_t d, Bindings& b) {
    if (exhausted()) co_return MatchOutcome::Exhausted;
    const std::size_t k = ps.size(), n = atoms.size();
    if (i == k) co_return ordered_end(d, n);
    const Pattern& p = ps[i];
    if (p.is_sequence()) {
        const bool optional = p.is_wildcard(WildcardKind::OptionalSequence);
        if (d > n || (!optional && d == n)) co_return MatchOutcome::NoMatch;
        for (std::size_t len = optional ? 0 : 1; len <= n - d; ++len) {
            Bindings copy = b;
            if (copy.insert_sequence(p.name(), atoms.subspan(d, len)) != MatchOutcome::Matched) continue;
            count();
            MatchOutcome r = (i + 1 == k ? ordered_end(d + len, n) : co_await match_nary_ordered(ps, i + 1, atoms, d + len, copy));
            if (r == MatchOutcome::Exhausted) co_return r;
            if (r == MatchOutcome::Matched) {
                b = std::move(copy);
                co_return r;
            }
        }
        co_return MatchOutcome::NoMatch;
    }
    if (d >= n) co_return MatchOutcome::NoMatch;
    Bindings copy = b;
    if (p.is_wildcard(WildcardKind::Single)) {
        if (copy.insert_single(p.name(), atoms[d]) != MatchOutcome::Matched) co_return MatchOutcome::NoMatch;
    } else {
        MatchOutcome r = co_await match_atom(p, atoms[d], copy);
        if (r != MatchOutcome::Matched) co_return r;
    }
    count();
    MatchOutcome r = (i + 1 == k ? ordered_end(d + 1, n) : co_await match_nary_ordered(ps, i + 1, atoms, d + 1, copy));
    if (r == MatchOutcome::Matched) b = std::move(copy);
    co_return r;
}

Step Matcher::match_nary_ac(std::span<const Pattern> ps, std::size_t i, std::span<const Atom> atoms, Flags& used,
                            Bindings& b) {
    if (exhausted()) co_return MatchOutcome::Exhausted;
    const std::size_t k = ps.size(), n = atoms.size();
    if (i == k) co_return all_used(used);
    const Pattern& p = ps[i];
    if (p.is_sequence()) co_return co_await enumerate_subsets(ps, i, atoms, used, b);

    if (p.is_wildcard(WildcardKind::Single)) {
        if (const MatchValue* v = b.get(p.name())) {
            if (!v->is_single()) co_return MatchOutcome::NoMatch;
            co_return co_await take_equal(ps, i, atoms, used, b, v->atom(), false);
        }
        for (std::size_t j = 0; j < n; ++j) {
            if (used[j]) continue;
            used[j] = 1;
            b.insert_single(p.name(), atoms[j]);
            count();
            MatchOutcome r = (i + 1 == ps.size() ? all_used(used) : co_await match_nary_ac(ps, i + 1, atoms, used, b));
            if (r == MatchOutcome::Matched) co_return r;
            b.remove(p.name());
            used[j] = 0;
            if (r == MatchOutcome::Exhausted) co_return r;
        }
        co_return MatchOutcome::NoMatch;
    }

    if (p.kind() == PKind::Literal) co_return co_await take_equal(ps, i, atoms, used, b, p.atom(), true);

    for (std::size_t j = 0; j < n; ++j) {
        if (used[j]) continue;
        Bindings copy = b;
        if (co_await match_atom(p, atoms[j], copy) != MatchOutcome::Matched) continue;
        used[j] = 1;
        count();
        MatchOutcome r = (i + 1 == ps.size() ? all_used(used) : co_await match_nary_ac(ps, i + 1, atoms, used, copy));
        if (r == MatchOutcome::Matched) {
            b = std::move(copy);
            co_return r;
        }
        used[j] = 0;
        if (r == MatchOutcome::Exhausted) co_return r;
    }
    co_return MatchOutcome::NoMatch;
}

// Each free atom equal to `value` in turn, the rest matched from i + 1. A
// literal counts a step per candidate; a wildcard already bound counts none.
Step Matcher::take_equal(std::span<const Pattern> ps, std::size_t i, std::span<const Atom> atoms, Flags& used,
                         Bindings& b, Atom value, bool counted) {
    for (std::size_t j = 0; j < atoms.size(); ++j) {
        if (used[j] || !equal_atoms(atoms[j], value)) continue;
        used[j] = 1;
        if (counted) count();
        MatchOutcome r = (i + 1 == ps.size() ? all_used(used) : co_await match_nary_ac(ps, i + 1, atoms, used, b));
        if (r == MatchOutcome::Matched) co_return r;
        used[j] = 0;
        if (r == MatchOutcome::Exhausted) co_return r;
    }
    co_return MatchOutcome::NoMatch;
}

// Sizes in increasing order, combinations of the free positions in
// lexicographic order within a size.
Step Matcher::enumerate_subsets(std::span<const Pattern> ps, std::size_t i, std::span<const Atom> atoms,
                                Flags& used, Bindings& b) {
    if (exhausted()) co_return MatchOutcome::Exhausted;
    const Pattern& p = ps[i];
    const bool optional = p.is_wildcard(WildcardKind::OptionalSequence);
    std::vector<std::size_t> cand;
    for (std::size_t j = 0; j < atoms.size(); ++j)
        if (!used[j]) cand.push_back(j);
    const std::size_t m = cand.size(), rest = ps.size() - i - 1;
    if (!optional && m == 0) co_return MatchOutcome::NoMatch;
    const std::size_t max_size = m >= rest ? m - rest : 0;
    const std::size_t min_size = optional ? 0 : 1;

    // An insertion into a bound name succeeds only for the bound value: no
    // other combination can count a step, so only those are generated.
    if (const MatchValue* v = b.get(p.name())) {
        if (!v->is_sequence()) co_return MatchOutcome::NoMatch;
        AtomList seq(v->atoms().begin(), v->atoms().end());
        if (seq.size() < min_size || seq.size() > max_size) co_return MatchOutcome::NoMatch;
        co_return co_await bound_sequence_combinations(ps, i, atoms, cand, seq, used, b);
    }

    std::vector<std::size_t> idx;
    std::vector<std::size_t> combo;
    for (std::size_t s = min_size; s <= max_size; ++s) {
        idx.resize(s);
        for (std::size_t t = 0; t < s; ++t) idx[t] = t;
        while (true) {
            combo.resize(s);
            for (std::size_t t = 0; t < s; ++t) combo[t] = cand[idx[t]];
            MatchOutcome r = co_await enumerate_combinations_step(ps, i, atoms, combo, used, b);
            if (r != MatchOutcome::NoMatch) co_return r;
            // Next combination of s indices out of m, lexicographically.
            std::size_t t = s;
            while (t > 0 && idx[t - 1] == m - s + (t - 1)) --t;
            if (t == 0) break;
            ++idx[t - 1];
            for (std::size_t u = t; u < s; ++u) idx[u] = idx[u - 1] + 1;
        }
    }
    co_return MatchOutcome::NoMatch;
}

Step Matcher::enumerate_combinations_step(std::span<const Pattern> ps, std::size_t i, std::span<const Atom> atoms,
                                          std::span<const std::size_t> combo, Flags& used, Bindings& b) {
    if (exhausted()) co_return MatchOutcome::Exhausted;
    AtomList chosen;
    for (std::size_t j : combo) {
        used[j] = 1;
        chosen.push_back(atoms[j]);
    }
    auto clear = [&] {
        for (std::size_t j : combo) used[j] = 0;
    };
    Bindings copy = b;
    if (copy.insert_sequence(ps[i].name(), chosen) != MatchOutcome::Matched) {
        clear();
        co_return MatchOutcome::NoMatch;
    }
    count();
    MatchOutcome r = (i + 1 == ps.size() ? all_used(used) : co_await match_nary_ac(ps, i + 1, atoms, used, copy));
    if (r == MatchOutcome::Matched) {
        b = std::move(copy);
        co_return r;
    }
    clear();
    co_return r;
}

// The combinations (in lexicographic order) whose atoms equal `seq` pairwise.
// The atoms are sorted, so such a combination picks, for each element of seq,
// a later position holding an equal atom; a branch is pruned as soon as too
// few equal atoms remain for the rest of seq's run of that value. Depth-first
// over the elements of seq, on an explicit stack of positions into cand.
Step Matcher::bound_sequence_combinations(std::span<const Pattern> ps, std::size_t i, std::span<const Atom> atoms,
                                          std::span<const std::size_t> cand, std::span<const Atom> seq,
                                          Flags& used, Bindings& b) {
    const std::size_t s = seq.size();
    std::vector<std::size_t> combo(s);
    // needed[t]: how many elements from t on equal seq[t] (its run's remainder).
    std::vector<std::size_t> needed(s);
    for (std::size_t t = s; t-- > 0;) needed[t] = (t + 1 < s && seq[t + 1] == seq[t]) ? needed[t + 1] + 1 : 1;
    auto available = [&](std::size_t from, Atom value) {
        std::size_t c = 0;
        for (std::size_t u = from; u < cand.size(); ++u)
            if (atoms[cand[u]] == value) ++c;
        return c;
    };
    // next[t]: the position into cand that element t tries next.
    std::vector<std::size_t> next{0};
    while (!next.empty()) {
        const std::size_t t = next.size() - 1;
        if (t == s) {
            MatchOutcome r = co_await enumerate_combinations_step(ps, i, atoms, combo, used, b);
            if (r != MatchOutcome::NoMatch) co_return r;
            next.pop_back();
            continue;
        }
        bool descended = false;
        for (std::size_t& u = next[t]; u < cand.size(); ++u) {
            zelk_core::interrupt::poll();
            if (!(atoms[cand[u]] == seq[t])) continue;
            if (available(u, seq[t]) < needed[t]) {
                u = cand.size();
                break;
            }
            combo[t] = cand[u];
            const std::size_t from = ++u;
            next.push_back(from);
            descended = true;
            break;
        }
        if (!descended) next.pop_back();
    }
    co_return MatchOutcome::NoMatch;
}

// A necessary condition for a match, checked without bindings or steps: the
// kinds, heads and fixed arities agree, literals in fixed positions are equal
// and every literal element of a sum or product is among its children.
// A Single wildcard named m times in a sum or product binds m equal
// children: some child must occur at least as often as the most repeated
// name. (Lists without sequences, so as long as the pattern's.)
bool repeats_fit(std::span<const Pattern> items, std::span<const Atom> kids) {
    std::size_t most = 1;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!items[i].is_wildcard(WildcardKind::Single)) continue;
        std::size_t same = 1;
        for (std::size_t j = i + 1; j < items.size(); ++j)
            same += items[j].is_wildcard(WildcardKind::Single) && items[j].name() == items[i].name();
        most = std::max(most, same);
    }
    if (most == 1) return true;
    for (std::size_t i = 0; i < kids.size(); ++i) {
        std::size_t same = 1;
        for (std::size_t j = i + 1; j < kids.size(); ++j) same += equal_atoms(kids[i], kids[j]);
        if (same >= most) return true;
    }
    return false;
}

// A conjunction, so checked in any order: on an explicit stack of pairs.
bool may_match(const Pattern& root, Atom root_atom) {
    boost::container::small_vector<std::pair<const Pattern*, Atom>, 8> todo{{&root, root_atom}};
    while (!todo.empty()) {
        auto [pp, a] = todo.back();
        todo.pop_back();
        const Pattern& p = *pp;
        switch (p.kind()) {
            case PKind::Literal:
                if (!equal_atoms(p.atom(), a)) return false;
                break;
            case PKind::Wildcard:
                break;
            case PKind::Pow:
                if (!a.is_pow()) return false;
                todo.emplace_back(&p.exponent(), a.exp());
                todo.emplace_back(&p.base(), a.base());
                break;
            case PKind::Fun: {
                if (!a.is_fun() || !(a.name() == p.name())) return false;
                std::span<const Pattern> items = p.items();
                if (p.has_sequence_item()) break;
                if (items.size() != a.args().size()) return false;
                for (std::size_t i = items.size(); i-- > 0;) todo.emplace_back(&items[i], a.args()[i]);
                break;
            }
            case PKind::Add:
            case PKind::Mul: {
                if (p.kind() == PKind::Mul && !a.is_mul() && !p.unit().is_null()) {
                    const std::size_t w = p.items()[0].is_wildcard(WildcardKind::Single) ? 0 : 1;
                    todo.emplace_back(&p.items()[1 - w], a);
                    break;
                }
                if (a.kind() != (p.kind() == PKind::Add ? Kind::Add : Kind::Mul)) return false;
                std::span<const Pattern> items = p.items();
                std::span<const Atom> kids = a.args();
                if (!p.has_sequence_item() && items.size() != kids.size()) return false;
                for (const Pattern& q : items) {
                    if (q.kind() != PKind::Literal) continue;
                    const Atom lit = q.atom();
                    auto equal = [lit](Atom k) { return equal_atoms(k, lit); };
                    if (std::find_if(kids.begin(), kids.end(), equal) == kids.end()) return false;
                }
                if (!p.has_sequence_item() && !repeats_fit(items, kids)) return false;
                break;
            }
        }
    }
    return true;
}

}  // namespace

MatchResult match_pattern_with_budget(const Pattern& pattern, Atom atom) {
    // A refusal here is the outcome the full match would give; only its
    // step counter, discarded with it, would differ.
    if (!may_match(pattern, atom)) return MatchResult(MatchOutcome::NoMatch);
    MatchResult result(MatchOutcome::NoMatch);
    Matcher m;
    result.outcome = m.match_atom(pattern, atom, result.bindings).run();
    if (result.outcome != MatchOutcome::Matched) result.bindings = Bindings();
    return result;
}

}  // namespace zelk_rewrite::matcher
