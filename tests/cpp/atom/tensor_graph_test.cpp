#include "atom/tensor/graph.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <vector>

using namespace zelk_atom::tensor::graph;

namespace {

using G = Graph<int, int>;

// The graph with vertex v renamed perm[v], edges in a shuffled order.
G relabel(const G& g, const std::vector<Vertex>& perm, std::mt19937& rng) {
    G h;
    std::vector<int> labels(g.size());
    for (Vertex v = 0; v < g.size(); ++v) labels[perm[v]] = g.nodes[v];
    for (int l : labels) h.add_node(l);
    auto edges = g.edges;
    std::shuffle(edges.begin(), edges.end(), rng);
    for (const auto& e : edges) {
        if (e.directed)
            h.add_directed_edge(perm[e.from], perm[e.to], e.label);
        else
            h.add_undirected_edge(perm[e.from], perm[e.to], e.label);
    }
    return h;
}

// A graph's identity independent of edge insertion order.
auto fingerprint(const G& g) {
    std::vector<Vertex> id(g.size());
    std::iota(id.begin(), id.end(), 0);
    return std::make_pair(g.nodes, detail::certificate(g, id));
}

G cycle(int n, bool directed) {
    G g;
    for (int i = 0; i < n; ++i) g.add_node(0);
    for (int i = 0; i < n; ++i) {
        if (directed)
            g.add_directed_edge(i, (i + 1) % n, 1);
        else
            g.add_undirected_edge(i, (i + 1) % n, 1);
    }
    return g;
}

}  // namespace

TEST(TensorGraph, EmptyAndDiscreteGraphs) {
    auto empty = canonical_form(G{});
    EXPECT_TRUE(empty.labelling.empty());
    EXPECT_EQ(empty.graph.size(), 0u);
    EXPECT_EQ(empty.group_size(), 1u);
    EXPECT_TRUE(empty.orbits().empty());

    // Labels 2, 0, 1: the initial partition is discrete and sorted by label.
    G g;
    g.add_node(2);
    g.add_node(0);
    g.add_node(1);
    g.add_directed_edge(0, 1, 5);
    auto cf = canonical_form(g);
    EXPECT_EQ(cf.labelling, (std::vector<Vertex>{1, 2, 0}));
    EXPECT_EQ(cf.group_size(), 1u);
    EXPECT_EQ(cf.graph.nodes, (std::vector<int>{0, 1, 2}));
    ASSERT_EQ(cf.graph.edges.size(), 1u);
    EXPECT_EQ(cf.graph.edges[0].from, 2u);
    EXPECT_EQ(cf.graph.edges[0].to, 0u);
}

TEST(TensorGraph, AutomorphismsGroupAndOrbits) {
    G two;
    two.add_node(7);
    two.add_node(7);
    auto cf = canonical_form(two);
    EXPECT_EQ(cf.group_size(), 2u);
    EXPECT_EQ(cf.orbits(), (std::vector<std::vector<Vertex>>{{0, 1}}));

    struct Case {
        int n;
        bool directed;
        std::uint64_t order;
    };
    for (Case c : {Case{5, false, 10}, Case{6, true, 6}, Case{8, false, 16}}) {
        auto f = canonical_form(cycle(c.n, c.directed));
        EXPECT_EQ(f.group_size(), c.order) << c.n;
        EXPECT_EQ(f.orbits().size(), 1u);
    }
}

TEST(TensorGraph, RefinementSplitsInAscendingSignatureOrder) {
    // Vertices 0 and 1 share a label; only one has an edge to the label-1
    // vertex. Whichever it is, the edgeless one comes first.
    for (Vertex with_edge : {0u, 1u}) {
        G g;
        g.add_node(0);
        g.add_node(0);
        g.add_node(1);
        g.add_directed_edge(with_edge, 2, 3);
        auto p = Partition::from_graph(g);
        p.refine(g);
        ASSERT_EQ(p.cells.size(), 3u);
        EXPECT_EQ(p.cells[0], std::vector<Vertex>{1 - with_edge});
        EXPECT_EQ(p.cells[1], std::vector<Vertex>{with_edge});
    }
    // Refinement runs to a fixpoint: a path's ends and middles part, and the
    // middles' split reaches back to the cell before it.
    G path;
    for (int i = 0; i < 4; ++i) path.add_node(0);
    for (int i = 0; i < 3; ++i) path.add_undirected_edge(i, i + 1, 1);
    auto q = Partition::from_graph(path);
    q.refine(path);
    EXPECT_EQ(q.cells, (std::vector<std::vector<Vertex>>{{0, 3}, {1, 2}}));
}

// The canonical graph does not depend on vertex numbering or edge order;
// symmetric graphs exercise the pruning.
TEST(TensorGraph, CanonicalGraphIsInvariantUnderRelabelling) {
    std::mt19937 rng(12345);
    std::vector<G> graphs{cycle(6, false), cycle(7, true)};
    // Two triangles versus a hexagon share degrees: refinement alone can't tell.
    G tri = cycle(3, false);
    for (int i = 0; i < 3; ++i) tri.add_node(0);
    for (int i = 0; i < 3; ++i) tri.add_undirected_edge(3 + i, 3 + (i + 1) % 3, 1);
    graphs.push_back(tri);
    // Unions of three random perfect matchings: regular, one colour, so only
    // the search tells vertices apart and pruning is exercised below the root.
    for (int k = 0; k < 30; ++k) {
        G g;
        const int n = 2 * (3 + int(rng() % 5));
        for (int i = 0; i < n; ++i) g.add_node(0);
        for (int m = 0; m < 3; ++m) {
            std::vector<Vertex> p(n);
            std::iota(p.begin(), p.end(), 0);
            std::shuffle(p.begin(), p.end(), rng);
            for (int i = 0; i < n; i += 2) g.add_undirected_edge(p[i], p[i + 1], 1);
        }
        graphs.push_back(g);
    }
    for (int k = 0; k < 40; ++k) {
        G g;
        const int n = 3 + int(rng() % 10);
        for (int i = 0; i < n; ++i) g.add_node(int(rng() % 3));
        const int m = int(rng() % (2 * n));
        for (int i = 0; i < m; ++i) {
            Vertex a = rng() % n, b = rng() % n;
            if (rng() % 2)
                g.add_directed_edge(a, b, int(rng() % 2));
            else
                g.add_undirected_edge(a, b, int(rng() % 2));
        }
        graphs.push_back(g);
    }
    for (const auto& g : graphs) {
        const auto want = fingerprint(canonical_form(g).graph);
        for (int r = 0; r < 8; ++r) {
            std::vector<Vertex> perm(g.size());
            std::iota(perm.begin(), perm.end(), 0);
            std::shuffle(perm.begin(), perm.end(), rng);
            EXPECT_EQ(fingerprint(canonical_form(relabel(g, perm, rng)).graph), want);
        }
    }
    EXPECT_NE(fingerprint(canonical_form(tri).graph), fingerprint(canonical_form(cycle(6, false)).graph));
}

TEST(TensorGraph, PermutationHelpers) {
    Permutation a{2, 0, 3, 1};
    EXPECT_EQ(compose_permutations(a, a), (Permutation{0, 1, 2, 3}));
    EXPECT_THROW(compose_permutations(a, Permutation{0, 1}), zelk_core::Panic);
    EXPECT_THROW(G{}.add_directed_edge(0, 1, 0), zelk_core::Panic);
    // Counted up to the limit, never past it.
    auto sym = [](Vertex n) {
        Permutation swap(n), rot(n);
        std::iota(swap.begin(), swap.end(), 0);
        std::swap(swap[0], swap[1]);
        for (Vertex i = 0; i < n; ++i) rot[i] = (i + 1) % n;
        return std::vector<Permutation>{swap, rot};
    };
    EXPECT_EQ(group_size(sym(7), 7), 5040u);
    EXPECT_EQ(group_size(sym(7), 7, 5040), 5040u);
    EXPECT_EQ(group_size(sym(7), 7, 5039), std::nullopt);
    EXPECT_EQ(compute_orbits({}, 3), (std::vector<std::vector<Vertex>>{{0}, {1}, {2}}));
}
