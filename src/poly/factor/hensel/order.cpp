// The order of true factors as the subset search over the modular factors of
// f at a prime would accept them: by how many modular factors each reduces
// to, then by the place of the first of them in cantor_zassenhaus's list.
// The list is f's distinct-degree pieces by increasing degree, each split in
// turn; a factor's first modular factor lies in its own lowest piece, so only
// a piece where two factors with as many modular factors start is split.
#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "domain/number_theory/primes.hpp"
#include "poly/core/transform.hpp"
#include "poly/core/word_poly.hpp"
#include "poly/factor/hensel/kernels.hpp"
#include "poly/factor/mod.hpp"

namespace zelk_poly::factor::hensel::kernels {

namespace {

using zelk_domain::modular::WordField;
namespace ff = zelk_poly::factor::finite_field;

std::vector<ZPoly> permuted(std::vector<ZPoly> factors, const std::vector<std::size_t>& order) {
    std::vector<ZPoly> out;
    out.reserve(factors.size());
    for (std::size_t k : order) out.push_back(std::move(factors[k]));
    return out;
}

Words image_mod(const ZPoly& h, const WordField& field) {
    Words w;
    w.reserve(h.coeffs.size());
    for (const Integer& c : h.coeffs) w.push_back(field.from_integer(c));
    trim(w);
    return w;
}

// Placing of true factors at p: count[k] modular factors divide factor k, the
// lowest of its pieces has degree lowest[k], and witness[k] is a nonzero
// polynomial whose irreducible factors of that degree are exactly factor k's.
struct Placing {
    std::vector<std::size_t> count;
    std::vector<std::uint64_t> lowest;
    std::vector<Words> witness;
};

// The search order from the placing; below[d]: f's modular factors in pieces
// of degree below d; piece(d): f's piece of degree d.
template <class Piece>
std::vector<std::size_t> order_of(const Placing& at, const std::map<std::uint64_t, std::size_t>& below,
                                  Piece&& piece, const WordField& field) {
    const std::size_t r = at.count.size();
    std::vector<std::size_t> first(r);
    for (std::size_t k = 0; k < r; ++k) first[k] = below.at(at.lowest[k]);
    std::set<std::uint64_t> to_split;
    for (std::size_t x = 0; x < r; ++x) {
        for (std::size_t y = x + 1; y < r; ++y) {
            if (at.count[x] == at.count[y] && at.lowest[x] == at.lowest[y]) to_split.insert(at.lowest[x]);
        }
    }
    for (const std::uint64_t d : to_split) {
        zelk_core::interrupt::poll();
        // Only tied factors need a place in the split, and only among
        // themselves: a piece sharing factors with one of them alone puts it
        // ahead of the others still unplaced, wherever in the piece its first
        // factor ends up. The split goes on only up to the last piece shared
        // by two unplaced ones; the pieces after it are never split. Which
        // factors are unplaced at a piece depends only on where their first
        // factors lie, so that piece never moves to the right.
        std::map<std::size_t, std::vector<std::size_t>> groups;  // count -> tied factors
        for (std::size_t x = 0; x < r; ++x) {
            for (std::size_t y = 0; y < r; ++y) {
                if (x != y && at.count[x] == at.count[y] && at.lowest[x] == d && at.lowest[y] == d) {
                    groups[at.count[x]].push_back(x);
                    break;
                }
            }
        }
        const auto shares = [&](const Words& g, std::size_t k) {
            if (g.size() == d + 1) {
                Words a = at.witness[k];
                ff::words::rem_monic(a, g, field.engine());
                return a.empty();
            }
            return zelk_poly::word_poly::gcd(g, at.witness[k], field).size() > 1;
        };
        // Sets place[k] (factors before the first piece sharing with k, or
        // one past the one before it for the last of a group) and returns one
        // past the last piece two unplaced factors share, 0 when none is.
        std::vector<std::size_t> place(r, 0);
        const auto placed = [&](const std::vector<Words>& pieces) {
            std::size_t lead = 0;
            for (const auto& [count, members] : groups) {
                std::vector<std::size_t> left = members;
                std::size_t before = 0, last = 0;
                for (std::size_t z = 0; left.size() > 1; before += (pieces[z].size() - 1) / d, ++z) {
                    ZELK_ASSERT(z < pieces.size(), "each modular factor divides a true factor");
                    std::vector<std::size_t> in;
                    for (const std::size_t k : left) {
                        if (shares(pieces[z], k)) in.push_back(k);
                    }
                    if (in.size() > 1) lead = std::max(lead, z + 1);
                    if (in.size() == 1) place[in[0]] = last = before;
                    for (const std::size_t k : in) left.erase(std::find(left.begin(), left.end(), k));
                }
                if (left.size() == 1) place[left[0]] = last + 1;
            }
            return lead;
        };
        const std::vector<Words> split = ff::detail::edf_prefix(piece(d), d, placed);
        ZELK_ASSERT(placed(split) == 0, "the split places every tied factor");
        for (const auto& [count, members] : groups) {
            for (const std::size_t k : members) first[k] += place[k];
        }
    }
    std::vector<std::size_t> order(r);
    for (std::size_t k = 0; k < r; ++k) order[k] = k;
    std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        return at.count[x] != at.count[y] ? at.count[x] < at.count[y] : first[x] < first[y];
    });
    return order;
}

}  // namespace

std::vector<ZPoly> in_search_order(std::vector<ZPoly> factors, const std::vector<Words>& L, std::uint64_t p) {
    const WordField field(p);
    std::vector<Words> images;
    images.reserve(factors.size());
    for (const ZPoly& h : factors) images.push_back(image_mod(h, field));
    std::vector<std::size_t> count(factors.size(), 0), first(factors.size(), L.size());
    Words a;
    for (std::size_t i = 0; i < L.size(); ++i) {
        zelk_core::interrupt::poll();
        bool found = false;
        for (std::size_t k = 0; k < factors.size() && !found; ++k) {
            a = images[k];
            ff::words::rem_monic(a, L[i], field.engine());
            if (!a.empty()) continue;
            ++count[k];
            first[k] = std::min(first[k], i);
            found = true;
        }
        ZELK_ASSERT(found, "each modular factor divides a true factor");
    }
    std::vector<std::size_t> order(factors.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        return count[x] != count[y] ? count[x] < count[y] : first[x] < first[y];
    });
    return permuted(std::move(factors), order);
}

std::vector<ZPoly> in_piece_order(std::vector<ZPoly> factors, std::uint64_t p, const Pieces& pieces,
                                  const std::vector<std::uint64_t>& modular_degrees) {
    if (factors.size() < 2) return factors;
    const WordField field(p);
    std::map<std::uint64_t, std::size_t> below;
    std::size_t seen = 0;
    for (const auto& [q, d] : pieces) {
        below[d] = seen;
        seen += static_cast<std::size_t>(q.degree()) / d;
    }
    const std::size_t r = factors.size();
    Placing at{std::vector<std::size_t>(r, 0), std::vector<std::uint64_t>(r, 0), std::vector<Words>(r)};
    for (std::size_t k = 0; k < r; ++k) {
        zelk_core::interrupt::poll();
        Words image = image_mod(factors[k], field);
        make_monic(image, field.engine());
        const std::size_t n = image.size() - 1;
        if (k < modular_degrees.size() && modular_degrees[k] != 0) {
            at.count[k] = n / modular_degrees[k];
            at.lowest[k] = modular_degrees[k];
            at.witness[k] = std::move(image);
            continue;
        }
        // the factor's own pieces are its gcds with f's
        std::size_t left = n;
        for (const auto& [q, d] : pieces) {
            if (left == 0) break;
            Words g = zelk_poly::word_poly::gcd(q.coeffs, image, field);
            const std::size_t e = g.size() - 1;
            if (e == 0) continue;
            at.count[k] += e / d;
            left -= e;
            if (at.lowest[k] == 0) {
                at.lowest[k] = d;
                at.witness[k] = std::move(g);
            }
        }
        ZELK_ASSERT(left == 0, "a true factor is a product of modular factors");
    }
    const auto piece = [&](std::uint64_t d) {
        for (const auto& [q, e] : pieces) {
            if (e == d) return q;
        }
        ZELK_ASSERT(false, "a factor's lowest piece is one of f's");
        return pieces.front().first;
    };
    return permuted(std::move(factors), order_of(at, below, piece, field));
}

std::vector<ZPoly> in_degree_order(std::vector<ZPoly> factors, std::uint64_t p,
                                   const std::vector<std::uint64_t>& modular_degrees) {
    if (factors.size() < 2) return factors;
    const WordField field(p);
    const std::size_t r = factors.size();
    Placing at{std::vector<std::size_t>(r), modular_degrees, std::vector<Words>(r)};
    std::map<std::uint64_t, std::size_t> below;  // degree d -> modular factors of f of degree < d, once summed
    for (std::size_t k = 0; k < r; ++k) {
        at.witness[k] = image_mod(factors[k], field);
        make_monic(at.witness[k], field.engine());
        at.count[k] = (at.witness[k].size() - 1) / modular_degrees[k];
        below[modular_degrees[k]] += at.count[k];
    }
    std::size_t seen = 0;
    for (auto& [d, n] : below) seen += std::exchange(n, seen);
    const auto piece = [&](std::uint64_t d) {
        WPoly out = WPoly::from_coeffs({1}, field);
        for (std::size_t k = 0; k < r; ++k) {
            if (modular_degrees[k] == d) out = out.mul(WPoly::from_coeffs(at.witness[k], field));
        }
        return out;
    };
    return permuted(std::move(factors), order_of(at, below, piece, field));
}

}  // namespace zelk_poly::factor::hensel::kernels

namespace zelk_poly::factor::hensel::detail {

using zelk_domain::modular::WordField;
using zelk_poly::dense::WPoly;

std::vector<ZPoly> in_factor_order(const ZPoly& f, std::vector<ZPoly> factors) {
    ZELK_ASSERT(f.coeffs.size() >= 2 && f.coeffs.back().is_one(), "ordering the factors of a monic polynomial");
    if (factors.size() < 2) return factors;
    // zassenhaus's first prime: its search order is the order of the result
    zelk_domain::number_theory::PrimesFrom primes(Integer(2));
    std::uint64_t p = 0;
    std::optional<WPoly> fp;
    while (!fp) {
        zelk_core::interrupt::poll();
        p = *primes.next()->to_u64();
        fp = factor::detail::square_free_image(f, p);
    }
    // f's piece of degree d is the product of the factors' pieces of degree
    // d, so the factors' own pieces place them without f's.
    const std::size_t r = factors.size();
    kernels::Placing at{std::vector<std::size_t>(r), std::vector<std::uint64_t>(r), std::vector<kernels::Words>(r)};
    std::vector<kernels::Pieces> pieces(r);
    std::map<std::uint64_t, std::size_t> below;  // degree d -> modular factors of f of degree < d, once summed
    for (std::size_t k = 0; k < r; ++k) {
        std::optional<WPoly> hp = factor::detail::square_free_image(factors[k], p);
        ZELK_ASSERT(hp.has_value(), "a factor of a square-free image is square-free");
        pieces[k] = zelk_poly::factor::finite_field::detail::cantor_zassenhaus_pieces(zelk_poly::transform::monic(*hp));
        for (const auto& [q, d] : pieces[k]) {
            at.count[k] += static_cast<std::size_t>(q.degree()) / d;
            below[d] += static_cast<std::size_t>(q.degree()) / d;
        }
        at.lowest[k] = pieces[k].front().second;
        at.witness[k] = pieces[k].front().first.coeffs;
    }
    std::size_t seen = 0;
    for (auto& [d, n] : below) seen += std::exchange(n, seen);
    const WordField field(p);
    const auto piece = [&](std::uint64_t d) {
        WPoly out = WPoly::from_coeffs({1}, field);
        for (std::size_t k = 0; k < r; ++k) {
            for (const auto& [q, e] : pieces[k]) {
                if (e == d) out = out.mul(q);
            }
        }
        return out;
    };
    return kernels::permuted(std::move(factors), kernels::order_of(at, below, piece, field));
}

}  // namespace zelk_poly::factor::hensel::detail
