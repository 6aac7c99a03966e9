// The partial relations' graph: cycles of large primes make full relations.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "domain/number_theory/qsieve.hpp"

namespace zelk_domain::number_theory::factor::qs {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

std::optional<Relation> PartialGraph::add(u64 p, u64 q, Relation&& rel) {
    if (p == q) {  // the cofactor is a square already
        rel.large.push_back(p);
        return std::move(rel);
    }
    const bool full = rels_.size() >= kMaxEdges;
    if (full && (!id_.contains(p) || !id_.contains(q))) return std::nullopt;
    const u32 u = vertex(p), v = vertex(q);
    const u32 ru = find(u), rv = find(v);
    if (ru != rv) {
        if (full) return std::nullopt;
        // The smaller tree is hung below the other: rooted at its own end of
        // the edge (the pointers on the path to its old root turned round).
        const bool u_small = size_[ru] <= size_[rv];
        const u32 x = u_small ? u : v, y = u_small ? v : u;
        const u32 e = static_cast<u32>(rels_.size());
        rels_.push_back(std::move(rel));
        std::pair<u32, u32> carry{y, e};
        for (u32 w = x;;) {
            const auto next = up_[w];
            up_[w] = carry;
            if (next.first == kRoot) break;
            carry = {w, next.second};
            w = next.first;
        }
        parent_[u_small ? ru : rv] = u_small ? rv : ru;
        size_[u_small ? rv : ru] += size_[u_small ? ru : rv];
        return std::nullopt;
    }
    // The path from u to v in their tree: up from u marking, up from v to
    // the first marked vertex (their lowest common ancestor). Trees are
    // joined small under large, so the walks stay short.
    ++stamp_;
    for (u32 w = u;; w = up_[w].first) {
        seen_[w] = stamp_;
        if (up_[w].first == kRoot) break;
    }
    u32 top = v;
    while (seen_[top] != stamp_) top = up_[top].first;
    std::vector<u32> path, cycle;  // the edges and the vertices of the cycle
    for (u32 w = u; w != top; w = up_[w].first) {
        path.push_back(up_[w].second);
        cycle.push_back(w);
    }
    for (u32 w = v; w != top; w = up_[w].first) {
        path.push_back(up_[w].second);
        cycle.push_back(w);
    }
    cycle.push_back(top);
    if (path.size() == 1 && rels_[path[0]].ys[0] == rel.ys[0]) return std::nullopt;  // found twice
    for (u32 e : path) {
        const Relation& r = rels_[e];
        rel.ys.insert(rel.ys.end(), r.ys.begin(), r.ys.end());
        rel.factors.insert(rel.factors.end(), r.factors.begin(), r.factors.end());
    }
    for (u32 w : cycle)
        if (prime_[w] != 1) rel.large.push_back(prime_[w]);
    return std::move(rel);
}

u32 PartialGraph::vertex(u64 prime) {
    auto [it, fresh] = id_.try_emplace(prime, static_cast<u32>(prime_.size()));
    if (fresh) {
        prime_.push_back(prime);
        parent_.push_back(it->second);
        size_.push_back(1);
        up_.emplace_back(kRoot, 0);
        seen_.push_back(0);
    }
    return it->second;
}

u32 PartialGraph::find(u32 v) {
    while (parent_[v] != v) {
        parent_[v] = parent_[parent_[v]];
        v = parent_[v];
    }
    return v;
}

}  // namespace zelk_domain::number_theory::factor::qs
