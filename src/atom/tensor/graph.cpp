/*
 * Supplies the permutation-group helpers behind canonical_form: inverses, orbit computation, exact
 * group order by enumeration, and the pruning test asking whether a branch candidate is the image
 * of an already kept vertex. compute_orbits and group_size add the inverses of the generators
 * before closing under them, and assert that every generator has length n.
 */
#include "atom/tensor/graph.hpp"

#include <deque>

namespace zelk_atom::tensor::graph {

namespace {

// inv[p[j]] = j, so inv undoes p: p = [2,0,1] gives [1,2,0].
Permutation inverse(const Permutation& p) {
    Permutation inv(p.size());
    for (std::size_t j = 0; j < p.size(); ++j) {
        ZELK_ASSERT(p[j] < p.size(), "permutation entry out of range");
        inv[p[j]] = static_cast<Vertex>(j);
    }
    return inv;
}

// Combines the entries in order, so equal permutations hash equally.
struct PermHash {
    std::size_t operator()(const Permutation& p) const {
        std::uint64_t h = 0;
        for (Vertex v : p) h = zelk_core::hashing::combine(h, v);
        return h;
    }
};

}  // namespace

std::vector<std::vector<Vertex>> compute_orbits(const std::vector<Permutation>& gens, std::size_t n) {
    std::vector<std::vector<Vertex>> orbits;
    std::vector<Permutation> all = gens;
    for (const auto& g : gens) {
        ZELK_ASSERT(g.size() == n, "compute_orbits: permutation of the wrong length");
        all.push_back(inverse(g));
    }
    std::vector<char> seen(n, 0);
    std::vector<Vertex> stack;
    // Each unseen vertex starts a new orbit, which a depth-first closure under the generators and
    // their inverses then collects.
    for (Vertex j = 0; j < n; ++j) {
        if (seen[j]) continue;
        seen[j] = 1;
        stack.push_back(j);
        std::vector<Vertex> orbit;
        while (!stack.empty()) {
            const Vertex x = stack.back();
            stack.pop_back();
            orbit.push_back(x);
            for (const auto& g : all)
                if (!seen[g[x]]) {
                    seen[g[x]] = 1;
                    stack.push_back(g[x]);
                }
        }
        std::sort(orbit.begin(), orbit.end());
        orbits.push_back(std::move(orbit));
    }
    return orbits;  // already by smallest element: j runs upwards
}

std::optional<std::uint64_t> group_size(const std::vector<Permutation>& gens, std::size_t n, std::uint64_t limit) {
    std::vector<Permutation> all = gens;
    for (const auto& g : gens) {
        ZELK_ASSERT(g.size() == n, "group_size: permutation of the wrong length");
        all.push_back(inverse(g));
    }
    Permutation id(n);
    for (std::size_t j = 0; j < n; ++j) id[j] = static_cast<Vertex>(j);
    boost::unordered_flat_set<Permutation, PermHash> set{id};
    std::deque<Permutation> queue{id};
    while (!queue.empty()) {
        // Breadth-first from the identity: composing each element with every generator and inverse
        // gives tau(i) = g(sigma(i)), and new elements are queued until the set closes.
        Permutation sigma = std::move(queue.front());
        queue.pop_front();
        for (const auto& g : all) {
            Permutation tau(n);
            for (std::size_t i = 0; i < n; ++i) tau[i] = g[sigma[i]];
            if (set.insert(tau).second) {
                // Stopping as soon as the set passes limit bounds the work; a group of exactly
                // limit elements is still counted.
                if (set.size() > limit) return std::nullopt;
                queue.push_back(std::move(tau));
            }
        }
    }
    return set.size();
}

namespace detail {

bool in_kept_orbit(const std::vector<Permutation>& autos, const std::vector<Vertex>& path,
                   const std::vector<Vertex>& kept, Vertex v) {
    // Only automorphisms fixing every vertex of path are used for the test.
    std::vector<const Permutation*> usable;
    for (const auto& a : autos) {
        bool fixes = true;
        for (Vertex u : path)
            if (a[u] != u) {
                fixes = false;
                break;
            }
        if (fixes) usable.push_back(&a);
    }
    // Without a usable automorphism nothing is pruned.
    if (usable.empty()) return false;
    // Finite group: closing under the generators alone reaches whole orbits.
    std::vector<char> seen(usable.front()->size(), 0);
    std::vector<Vertex> queue(kept.begin(), kept.end());
    for (Vertex u : kept) seen[u] = 1;
    // Breadth-first over the orbits of the kept vertices; v is pruned as soon as it is reached.
    for (std::size_t i = 0; i < queue.size(); ++i) {
        const Vertex x = queue[i];
        if (x == v) return true;
        for (const Permutation* p : usable)
            if (!seen[(*p)[x]]) {
                seen[(*p)[x]] = 1;
                queue.push_back((*p)[x]);
            }
    }
    return false;
}

}  // namespace detail

}  // namespace zelk_atom::tensor::graph
