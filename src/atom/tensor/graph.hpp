#pragma once
// Coloured graphs and their canonical labelling by individualisation and
// refinement. Generic over the node label N (equality and <=>) and the edge
// label E (equality and <=>). Nothing survives a call; all on the calling thread.
#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_set.hpp>

#include "core/error.hpp"
#include "core/hashing.hpp"

namespace zelk_atom::tensor::graph {

using Vertex = std::uint32_t;
using Permutation = std::vector<Vertex>;

template <class N, class E>
struct Graph {
    struct Edge {
        E label;
        Vertex from;
        Vertex to;
        bool directed;
    };
    // (edge index, other vertex)
    using Incidence = std::vector<std::pair<std::uint32_t, Vertex>>;

    std::vector<N> nodes;
    std::vector<Edge> edges;
    std::vector<Incidence> outgoing;
    std::vector<Incidence> incoming;

    std::size_t size() const { return nodes.size(); }

    Vertex add_node(N label) {
        nodes.push_back(std::move(label));
        outgoing.emplace_back();
        incoming.emplace_back();
        return static_cast<Vertex>(nodes.size() - 1);
    }
    void add_directed_edge(Vertex from, Vertex to, E label) {
        ZELK_ASSERT(from < size() && to < size(), "graph: vertex out of range");
        const auto e = static_cast<std::uint32_t>(edges.size());
        edges.push_back({std::move(label), from, to, true});
        outgoing[from].emplace_back(e, to);
        incoming[to].emplace_back(e, from);
    }
    // Listed in the outgoing lists of both ends, in no incoming list.
    void add_undirected_edge(Vertex a, Vertex b, E label) {
        ZELK_ASSERT(a < size() && b < size(), "graph: vertex out of range");
        const auto e = static_cast<std::uint32_t>(edges.size());
        edges.push_back({std::move(label), a, b, false});
        outgoing[a].emplace_back(e, b);
        outgoing[b].emplace_back(e, a);
    }
};

// Ordered cells, each sorted ascending.
struct Partition {
    std::vector<std::vector<Vertex>> cells;
    std::vector<std::uint32_t> cell_of;

    bool discrete() const { return cells.size() == cell_of.size(); }

    void renumber_from(std::size_t c) {
        for (std::size_t k = c; k < cells.size(); ++k)
            for (Vertex v : cells[k]) cell_of[v] = static_cast<std::uint32_t>(k);
    }

    // Cells of equal node labels, by ascending label.
    template <class N, class E>
    static Partition from_graph(const Graph<N, E>& g) {
        Partition p;
        std::vector<Vertex> order(g.size());
        for (Vertex v = 0; v < g.size(); ++v) order[v] = v;
        std::stable_sort(order.begin(), order.end(), [&](Vertex a, Vertex b) { return g.nodes[a] < g.nodes[b]; });
        p.cell_of.assign(g.size(), 0);
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (i == 0 || g.nodes[order[i - 1]] != g.nodes[order[i]]) p.cells.emplace_back();
            p.cells.back().push_back(order[i]);
        }
        for (auto& cell : p.cells) std::sort(cell.begin(), cell.end());
        p.renumber_from(0);
        return p;
    }

    // Splits cells by the cells of their neighbours until nothing splits (an
    // equitable partition). A split cell's groups go in ascending order of
    // their signatures, so the result does not depend on vertex numbering.
    template <class N, class E>
    void refine(const Graph<N, E>& g) {
        struct Entry {
            std::uint32_t cell;
            E label;
            std::uint8_t code;
            auto operator<=>(const Entry&) const = default;
            bool operator==(const Entry&) const = default;
        };
        using Sig = std::vector<Entry>;
        std::vector<std::pair<Sig, Vertex>> sigs;
        for (bool changed = true; changed;) {
            changed = false;
            for (std::size_t c = 0; c < cells.size(); ++c) {
                if (cells[c].size() < 2) continue;
                sigs.clear();
                for (Vertex v : cells[c]) {
                    Sig sig;
                    for (auto [e, w] : g.outgoing[v])
                        sig.push_back({cell_of[w], g.edges[e].label, std::uint8_t(g.edges[e].directed ? 0 : 2)});
                    for (auto [e, w] : g.incoming[v]) sig.push_back({cell_of[w], g.edges[e].label, 1});
                    std::sort(sig.begin(), sig.end());
                    sigs.emplace_back(std::move(sig), v);
                }
                // Stable: each group keeps the cell order of its vertices.
                std::stable_sort(sigs.begin(), sigs.end(),
                                 [](const auto& a, const auto& b) { return a.first < b.first; });
                if (sigs.front().first == sigs.back().first) continue;
                std::vector<std::vector<Vertex>> groups;
                for (std::size_t i = 0; i < sigs.size(); ++i) {
                    if (i == 0 || sigs[i - 1].first != sigs[i].first) groups.emplace_back();
                    groups.back().push_back(sigs[i].second);
                }
                cells[c] = std::move(groups[0]);
                cells.insert(cells.begin() + static_cast<std::ptrdiff_t>(c) + 1,
                             std::make_move_iterator(groups.begin() + 1), std::make_move_iterator(groups.end()));
                renumber_from(c);
                changed = true;
            }
        }
    }
};

// r[j] = b^-1[a[j]].
inline Permutation compose_permutations(const Permutation& a, const Permutation& b) {
    ZELK_ASSERT(a.size() == b.size(), "compose_permutations: lengths differ");
    Permutation inv(b.size());
    for (std::size_t j = 0; j < b.size(); ++j) {
        ZELK_ASSERT(b[j] < b.size(), "compose_permutations: entry out of range");
        inv[b[j]] = static_cast<Vertex>(j);
    }
    Permutation r(a.size());
    for (std::size_t j = 0; j < a.size(); ++j) {
        ZELK_ASSERT(a[j] < a.size(), "compose_permutations: entry out of range");
        r[j] = inv[a[j]];
    }
    return r;
}

// Orbits of the group generated by `gens` on 0..n-1, each ascending, by smallest element.
std::vector<std::vector<Vertex>> compute_orbits(const std::vector<Permutation>& gens, std::size_t n);

// Order of the group generated by `gens`, counted by enumeration; nothing when
// it exceeds `limit` elements (a count is never guessed).
inline constexpr std::uint64_t kGroupSizeLimit = 1000000;
std::optional<std::uint64_t> group_size(const std::vector<Permutation>& gens, std::size_t n,
                                        std::uint64_t limit = kGroupSizeLimit);

template <class N, class E>
struct CanonicalForm {
    Graph<N, E> graph;
    std::vector<Vertex> labelling;           // vertex at canonical position j
    std::vector<Permutation> automorphisms;  // vertex permutations found by the search

    std::optional<std::uint64_t> group_size() const { return graph::group_size(automorphisms, labelling.size()); }
    std::vector<std::vector<Vertex>> orbits() const { return compute_orbits(automorphisms, labelling.size()); }
};

namespace detail {

template <class E>
struct CertEntry {
    std::uint32_t a;
    std::uint32_t b;
    E label;
    std::uint8_t code;
    auto operator<=>(const CertEntry&) const = default;
    bool operator==(const CertEntry&) const = default;
};

template <class N, class E>
std::vector<CertEntry<E>> certificate(const Graph<N, E>& g, const std::vector<Vertex>& pos) {
    std::vector<CertEntry<E>> cert;
    for (Vertex v = 0; v < g.size(); ++v)
        for (auto [e, w] : g.outgoing[v])
            cert.push_back({pos[v], pos[w], g.edges[e].label, std::uint8_t(g.edges[e].directed ? 0 : 2)});
    for (Vertex v = 0; v < g.size(); ++v)
        for (auto [e, w] : g.incoming[v]) cert.push_back({pos[w], pos[v], g.edges[e].label, 1});
    std::sort(cert.begin(), cert.end());
    return cert;
}

// Whether v lies in the orbit of one of `kept` under the automorphisms that
// fix every vertex of `path` (only those may prune below the path).
bool in_kept_orbit(const std::vector<Permutation>& autos, const std::vector<Vertex>& path,
                   const std::vector<Vertex>& kept, Vertex v);

}  // namespace detail

// The canonical labelling: the leaf of greatest certificate, the first one
// reached in depth-first order; equal leaves give automorphisms that prune.
template <class N, class E>
CanonicalForm<N, E> canonical_form(const Graph<N, E>& g) {
    const std::size_t n = g.size();
    CanonicalForm<N, E> out;
    struct Frame {
        Partition p;
        Vertex via;  // the vertex individualised to reach it (unused at the root)
        std::vector<Vertex> candidates;
        std::size_t next = 0;
        std::vector<Vertex> kept;
        bool expanded = false;
    };
    std::vector<Frame> stack;
    if (n > 0) {
        Frame root{Partition::from_graph(g), 0, {}, 0, {}, false};
        root.p.refine(g);
        stack.push_back(std::move(root));
    }
    std::optional<std::vector<detail::CertEntry<E>>> best;
    std::vector<Vertex> best_order;
    std::optional<std::vector<detail::CertEntry<E>>> first;
    std::vector<Vertex> first_order, first_path;
    std::vector<Vertex> path, pos(n);
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.p.discrete()) {
            std::vector<Vertex> order(n);
            for (std::size_t j = 0; j < n; ++j) order[j] = f.p.cells[j][0];
            for (std::size_t j = 0; j < n; ++j) pos[order[j]] = static_cast<Vertex>(j);
            auto cert = detail::certificate(g, pos);
            // A leaf equal to the first or the best one gives an automorphism:
            // the vertex at position j here maps to that leaf's vertex there.
            auto record = [&](const std::vector<Vertex>& other) {
                Permutation sigma(n);
                for (std::size_t j = 0; j < n; ++j) sigma[order[j]] = other[j];
                out.automorphisms.push_back(std::move(sigma));
            };
            if (!best) {
                first_path = path;
                first = cert;
                first_order = order;
                best = std::move(cert);
                best_order = std::move(order);
            } else if (cert == *first) {
                record(first_order);
                // The subtree below where this path left the first one is an
                // image of one already searched: return to that branching.
                std::size_t d = 0;
                while (d < path.size() && d < first_path.size() && path[d] == first_path[d]) ++d;
                const std::size_t keep = std::min(d + 1, stack.size() - 1);  // the leaf goes at least
                while (stack.size() > keep) {
                    stack.pop_back();
                    path.pop_back();
                }
                continue;
            } else if (cert > *best) {
                best = std::move(cert);
                best_order = std::move(order);
            } else if (cert == *best) {
                record(best_order);
            }
            stack.pop_back();
            if (!stack.empty() && !path.empty()) path.pop_back();
            continue;
        }
        if (!f.expanded) {
            f.expanded = true;
            std::size_t target = 0, size = SIZE_MAX;
            for (std::size_t c = 0; c < f.p.cells.size(); ++c)
                if (f.p.cells[c].size() >= 2 && f.p.cells[c].size() < size) {
                    size = f.p.cells[c].size();
                    target = c;
                }
            f.candidates = f.p.cells[target];
        }
        if (f.next == f.candidates.size()) {
            stack.pop_back();
            if (!stack.empty() && !path.empty()) path.pop_back();
            continue;
        }
        const Vertex v = f.candidates[f.next++];
        if (!f.kept.empty() && !out.automorphisms.empty() &&
            detail::in_kept_orbit(out.automorphisms, path, f.kept, v))
            continue;
        f.kept.push_back(v);
        Partition child = f.p;
        const std::uint32_t t = child.cell_of[v];
        auto& cell = child.cells[t];
        cell.erase(std::find(cell.begin(), cell.end(), v));
        child.cells.insert(child.cells.begin() + t, std::vector<Vertex>{v});
        child.renumber_from(t);
        child.refine(g);
        path.push_back(v);
        stack.push_back(Frame{std::move(child), v, {}, 0, {}, false});
    }
    if (n == 0) return out;
    out.labelling = std::move(best_order);
    for (std::size_t j = 0; j < n; ++j) pos[out.labelling[j]] = static_cast<Vertex>(j);
    for (std::size_t j = 0; j < n; ++j) out.graph.add_node(g.nodes[out.labelling[j]]);
    for (const auto& e : g.edges) {
        if (e.directed)
            out.graph.add_directed_edge(pos[e.from], pos[e.to], e.label);
        else
            out.graph.add_undirected_edge(pos[e.from], pos[e.to], e.label);
    }
    return out;
}

}  // namespace zelk_atom::tensor::graph
