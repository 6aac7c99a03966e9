#include "poly/groebner/f4.hpp"

#include <bit>
#include <numeric>
#include <new>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "poly/groebner/memory.hpp"

namespace zelk_poly::groebner::f4 {

namespace {

constexpr std::size_t kNone = ~std::size_t{0};

ExponentVector difference(const ExponentVector& b, const ExponentVector& a) {
    ExponentVector d(b.size() < a.size() ? b.size() : a.size());
    for (std::size_t k = 0; k < d.size(); ++k) d[k] = b[k] - a[k];
    return d;
}

std::uint64_t pair_sugar(const CriticalPair& p, const std::vector<Element>& basis,
                         const std::vector<std::uint64_t>& sugar) {
    // Wrapping like the pair degree: it only orders pairs.
    const std::uint64_t si = sugar[p.i] + p.degree - detail::wrapping_degree(basis[p.i].monomials.front());
    const std::uint64_t sj = sugar[p.j] + p.degree - detail::wrapping_degree(basis[p.j].monomials.front());
    return si < sj ? sj : si;
}

}  // namespace

void make_primitive(std::vector<Integer>& c) {
    if (c.empty()) return;
    Integer g = c.front().abs();
    for (std::size_t k = 1; k < c.size() && !g.is_one(); ++k) g = Integer::gcd(g, c[k]);
    if (c.front().is_negative()) g = -g;
    if (g.is_one()) return;
    for (Integer& x : c) x = Integer::divexact(x, g);
}

Element to_element(const QPolynomial& p) {
    Element e;
    e.n_vars = p.n_vars();
    const auto terms = p.sorted_terms();
    Integer common = 1;
    for (const auto& t : terms) common = Integer::lcm(common, t.second.denom());
    e.monomials.reserve(terms.size());
    e.coeffs.reserve(terms.size());
    for (auto it = terms.rbegin(); it != terms.rend(); ++it) {
        e.monomials.push_back(it->first);
        e.coeffs.push_back(it->second.numer() * Integer::divexact(common, it->second.denom()));
    }
    make_primitive(e.coeffs);
    return e;
}

QPolynomial to_monic(const Element& e) {
    std::vector<std::pair<ExponentVector, Rational>> terms;
    terms.reserve(e.size());
    for (std::size_t k = 0; k < e.size(); ++k) terms.emplace_back(e.monomials[k], Rational(e.coeffs[k], e.coeffs[0]));
    return QPolynomial::from_terms(e.n_vars, std::move(terms));
}

QMemory::QMemory(const char* engine_name) : budget(memory_budget_now()), engine(engine_name) {}

void QMemory::require(std::uint64_t step) const {
    if (basis > budget || step > budget - basis) decline();
}

void QMemory::decline() const {
    throw zelk_core::MemoryBudgetError(std::string(engine) + " over Q needs more than its memory budget of " +
                                       std::to_string(budget) + " bytes");
}

std::uint64_t QMemory::bytes(const Element& e) {
    // A vector's exponents live apart past four variables.
    std::uint64_t b = e.size() * (sizeof(ExponentVector) + (e.n_vars > 4 ? 8 * e.n_vars : 0));
    for (const Integer& c : e.coeffs) b += bytes(c);
    return b;
}

void QMemory::add(const Element& e) {
    basis += bytes(e);
    require();
}

namespace {

std::uint64_t row_bytes(const IntRow& r) {
    std::uint64_t b = r.columns.size() * sizeof(std::size_t);
    for (const Integer& c : r.coeffs) b += QMemory::bytes(c);
    return b;
}

}  // namespace

IntRow reduce_dense(std::vector<Integer>& acc, std::size_t start, std::size_t from, std::span<const PivotRef> pivots) {
    const std::size_t n = acc.size();
    ZELK_ASSERT(pivots.size() == n && start <= from, "pivot table and row disagree");
    Integer scale, b, g;
    // Each scaling adds its size to every entry; on noon-4 a row swelled to
    // twenty times its final size before the content was taken at the end.
    // Taking it after every scaling costs more gcds than it saves on the
    // smaller systems, so it is taken once the scalings since the last time
    // add up to kContentBits. At half this bound the dense quadrics paid
    // more in gcds than the smaller rows saved (bench/groebner/py_groebner.py,
    // row quadrics-3).
    constexpr std::uint64_t kContentBits = 16384;
    std::uint64_t grown = 0;
    for (std::size_t c = from; c < n; ++c) {
        if (acc[c].is_zero()) continue;
        const PivotRef& p = pivots[c];
        if (p.size == 0) continue;
        // One step per big-integer product: a pivot row of thousands of
        // entries of thousands of bits is long work on its own.
        zelk_core::interrupt::poll(static_cast<std::uint32_t>(std::min<std::size_t>(p.size + n - start, 1u << 16)));
        b = std::move(acc[c]);
        acc[c] = Integer();
        const Integer& a = p.coeffs[0];
        if (!a.is_one()) {
            g = Integer::gcd(a, b);
            scale = Integer::divexact(a, g);
            b = Integer::divexact(b, g);
            if (!scale.is_one()) {
                grown += scale.bits();
                const bool take = grown >= kContentBits;
                if (take) {
                    grown = 0;
                    g = b;
                }
                for (std::size_t k = start; k < n; ++k) {
                    if (acc[k].is_zero()) continue;
                    acc[k] *= scale;
                    if (take && !g.is_one()) g = Integer::gcd(g, acc[k]);
                }
                if (take && !g.is_one()) {
                    for (std::size_t k = start; k < n; ++k) {
                        if (!acc[k].is_zero()) acc[k] = Integer::divexact(acc[k], g);
                    }
                    b = Integer::divexact(b, g);
                }
            }
        }
        for (std::size_t k = 1; k < p.size; ++k) acc[p.columns[k]].sub_mul(b, p.coeffs[k]);
    }
    IntRow r;
    for (std::size_t c = start; c < n; ++c) {
        if (acc[c].is_zero()) continue;
        r.coeffs.push_back(std::move(acc[c]));
        r.columns.push_back(c);
    }
    make_primitive(r.coeffs);
    return r;
}

void Matrix::reset() {
    rows.clear();
    n_vars = 0;
    exponents.clear();
    pending.clear();
    done.clear();
    sorted.clear();
    reduced.clear();
    heads_.clear();
    next_.clear();
    row_keys_.clear();
}

std::uint64_t Matrix::hash(std::span<const std::uint64_t> m) const {
    // The map mixes in the process seed; equal hashes only chain.
    std::uint64_t h = 0;
    for (std::uint64_t x : m) h = (std::rotl(h, 7) ^ x) * 0x9e3779b97f4a7c15ULL;
    return h;
}

std::optional<std::size_t> Matrix::find_column(std::span<const std::uint64_t> m) const {
    ZELK_ASSERT(n_columns() == 0 || m.size() == n_vars, "monomial has the wrong length");
    auto it = heads_.find(hash(m));
    if (it == heads_.end()) return std::nullopt;
    for (std::size_t c = it->second; c != kNone; c = next_[c]) {
        if (std::equal(m.begin(), m.end(), exponents.begin() + c * n_vars)) return c;
    }
    return std::nullopt;
}

// The monomial at the end of exponents becomes column n_columns() under h.
std::size_t Matrix::new_column(std::uint64_t h) {
    const std::size_t c = n_columns();
    auto [it, fresh] = heads_.try_emplace(h, c);
    next_.push_back(fresh ? kNone : it->second);
    it->second = c;
    done.push_back(0);
    pending.push_back(c);
    return c;
}

void Matrix::add_product(const Element& g, std::span<const std::uint64_t> u) {
    if (g.is_zero()) return;
    ZELK_ASSERT(u.size() == g.n_vars && (n_columns() == 0 || n_vars == g.n_vars), "multiplier has the wrong length");
    n_vars = g.n_vars;
    ProductRow row{&g, {}};
    row.columns.reserve(g.size());
    for (const ExponentVector& e : g.monomials) {
        // Built in place at the end; dropped again when it has a column.
        const std::size_t at = exponents.size();
        exponents.resize(at + n_vars);
        for (std::size_t k = 0; k < n_vars; ++k) exponents[at + k] = zelk_poly::sparse::add_exponents(e[k], u[k]);
        const std::span<const std::uint64_t> m(exponents.data() + at, n_vars);
        const std::uint64_t h = hash(m);
        std::size_t c = kNone;
        if (auto it = heads_.find(h); it != heads_.end()) {
            for (std::size_t d = it->second; d != kNone && c == kNone; d = next_[d]) {
                if (std::equal(m.begin(), m.end(), exponents.begin() + d * n_vars)) c = d;
            }
        }
        if (c == kNone) {
            c = new_column(h);
        } else {
            exponents.resize(at);
        }
        row.columns.push_back(c);
    }
    rows.push_back(std::move(row));
}

void Matrix::add_product_of(std::size_t k, const Element& g, std::span<const std::uint64_t> u) {
    const std::size_t before = rows.size();
    add_product(g, u);
    if (rows.size() > before) row_keys_.insert({k, rows.back().columns.front()});
}

void Matrix::add_pair_rows(std::span<const CriticalPair> selected, const std::vector<Element>& basis,
                           const StoredMultiples<Element>& multiples) {
    for (const CriticalPair& p : selected) {
        ZELK_ASSERT(p.i < basis.size() && p.j < basis.size() && p.i < multiples.size() && p.j < multiples.size() &&
                        !basis[p.i].is_zero() && !basis[p.j].is_zero(),
                    "critical pair refers to no basis element");
        for (std::size_t k : {p.i, p.j}) {
            if (auto c = find_column(p.lcm); c && has_row(k, *c)) continue;
            const ExponentVector u = difference(p.lcm, basis[k].monomials.front());
            auto [g, d] = find_simplified(multiples[k], u, basis[k]);
            add_product_of(k, *g, d);
        }
        if (auto c = find_column(p.lcm)) done[*c] = 1;
    }
}

void Matrix::symbolic_preprocessing(const std::vector<Element>& basis, const StoredMultiples<Element>& multiples,
                                    const DivisorIndex& index, Reducer choice) {
    auto lead_of = [&](std::size_t k) -> const ExponentVector* {
        ZELK_ASSERT(k < basis.size() && k < multiples.size(), "divisor index names no basis element");
        return basis[k].is_zero() ? nullptr : &basis[k].monomials.front();
    };
    auto size_of = [&](std::size_t k) { return basis[k].size(); };
    while (!pending.empty()) {
        zelk_core::interrupt::poll();
        const std::size_t c = pending.back();
        pending.pop_back();
        if (index.empty()) continue;
        const std::optional<std::size_t> r = choice == Reducer::Smallest ? index.find_smallest(column(c), lead_of)
                                                                         : index.find_fewest_terms(column(c), lead_of, size_of);
        if (!r) continue;
        done[c] = 1;
        // The same product as a pair row would only reduce to zero.
        if (has_row(*r, c)) continue;
        const ExponentVector& lead = basis[*r].monomials.front();
        u_.resize(n_vars);
        for (std::size_t k = 0; k < n_vars; ++k) u_[k] = exponents[c * n_vars + k] - lead[k];
        if (multiples[*r].empty()) {
            add_product_of(*r, basis[*r], u_);
        } else {
            auto [g, d] = find_simplified(multiples[*r], ExponentVector(u_.begin(), u_.end()), basis[*r]);
            add_product_of(*r, *g, d);
        }
    }
}

void Matrix::order() {
    const std::size_t n = n_columns();
    sorted.resize(n);
    std::iota(sorted.begin(), sorted.end(), std::size_t{0});
    // Descending Lex.
    std::sort(sorted.begin(), sorted.end(), [&](std::size_t a, std::size_t b) {
        return std::lexicographical_compare(exponents.begin() + b * n_vars, exponents.begin() + (b + 1) * n_vars,
                                            exponents.begin() + a * n_vars, exponents.begin() + (a + 1) * n_vars);
    });
    std::vector<std::size_t> rank(n);
    for (std::size_t r = 0; r < n; ++r) rank[sorted[r]] = r;
    for (ProductRow& row : rows) {
        for (std::size_t& c : row.columns) c = rank[c];
    }
    sort_rows(rows);
}

void Matrix::eliminate(const QMemory* memory) {
    const std::size_t n = sorted.size();
    // The columns' exponents, the rows' column lists, the pivot table and
    // the accumulator, then each reduced row as it comes.
    std::uint64_t step = n * (8 * n_vars + sizeof(PivotRef) + sizeof(Integer));
    for (const ProductRow& row : rows) step += row.size() * sizeof(std::size_t);
    auto charge = [&](std::uint64_t more, std::uint64_t less) {
        step = step + more - less;
        if (memory != nullptr) memory->require(step);
    };
    charge(0, 0);
    pivots.assign(n, PivotRef{});
    acc.resize(n);
    reduced.clear();
    std::vector<const ProductRow*> rest;
    for (const ProductRow& row : rows) {
        if (row.empty()) continue;
        ZELK_ASSERT(row.columns.back() < n, "column beyond the matrix");
        PivotRef& slot = pivots[row.columns.front()];
        if (slot.size == 0) {
            slot = PivotRef{row.element->coeffs.data(), row.columns.data(), row.size()};
        } else {
            rest.push_back(&row);
        }
    }
    for (const ProductRow* row : rest) {
        const std::size_t start = row->columns.front();
        for (std::size_t k = 0; k < row->size(); ++k) acc[row->columns[k]] = row->element->coeffs[k];
        IntRow r = reduce_dense(acc, start, start, pivots);
        if (r.empty()) continue;
        charge(row_bytes(r), 0);
        reduced.push_back(std::move(r));
        // The heap buffers stay put when `reduced` grows.
        pivots[reduced.back().columns.front()] = reduced.back().ref();
    }
    // The new rows by descending first column: each is reduced by pivots
    // that are final already.
    std::vector<std::size_t> back(reduced.size());
    std::iota(back.begin(), back.end(), std::size_t{0});
    std::sort(back.begin(), back.end(),
              [&](std::size_t a, std::size_t b) { return reduced[a].columns.front() > reduced[b].columns.front(); });
    for (std::size_t i : back) {
        IntRow& r = reduced[i];
        const std::size_t lead = r.columns.front();
        bool reducible = false;
        for (std::size_t k = 1; k < r.columns.size() && !reducible; ++k) reducible = pivots[r.columns[k]].size != 0;
        if (!reducible) continue;
        const std::uint64_t had = row_bytes(r);
        for (std::size_t k = 0; k < r.columns.size(); ++k) acc[r.columns[k]] = std::move(r.coeffs[k]);
        r = reduce_dense(acc, lead, lead + 1, pivots);
        charge(row_bytes(r), had);
        pivots[lead] = r.ref();
    }
}

std::vector<Element> minimize(std::vector<Element> g) {
    // As groebner::minimize, on leading monomials alone: of equal ones the
    // last stays.
    const std::size_t n = g.size();
    std::vector<char> keep(n, 1);
    for (std::size_t i = 0; i < n; ++i) {
        ZELK_ASSERT(!g[i].is_zero(), "minimize: zero element in the basis");
        for (std::size_t j = 0; j < n; ++j) {
            if (j != i && keep[j] && zelk_poly::sparse::monomial_divides(g[j].monomials.front(), g[i].monomials.front())) {
                keep[i] = 0;
                break;
            }
        }
    }
    std::vector<Element> r;
    r.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (keep[i]) r.push_back(std::move(g[i]));
    }
    return r;
}

// One more matrix: the elements and a reducer for every monomial of theirs
// that a leading monomial divides. F4 and Buchberger end here, with no
// auto_reduce after it: over the rationals that reduction took a third of
// katsura-4, and its conversions most of a binomial ideal's time
// (bench/groebner/groebner_q.py binomial rows).
namespace {

// Whether no tail term of an element is divisible by another's leading
// monomial, tested only while that takes few divisibility tests: a small
// basis that passes is reduced once monic, with no matrix.
bool tails_reduced_small(const std::vector<Element>& elements) {
    constexpr std::size_t kMostTests = 1u << 12;
    std::size_t terms = 0;
    for (const Element& e : elements) terms += e.size();
    if (terms * elements.size() > kMostTests) return false;
    for (const Element& e : elements) {
        for (std::size_t t = 1; t < e.size(); ++t) {
            for (const Element& d : elements) {
                if (zelk_poly::sparse::monomial_divides(d.monomials.front(), e.monomials[t])) return false;
            }
        }
    }
    return true;
}

}  // namespace

GroebnerBasis<RationalDomain, Lex> interreduce(std::vector<Element> elements, const QMemory* memory) {
    GroebnerBasis<RationalDomain, Lex> r;
    if (tails_reduced_small(elements)) {
        std::sort(elements.begin(), elements.end(), [](const Element& a, const Element& b) {
            return Lex::compare(a.monomials.front(), b.monomials.front()) < 0;
        });
        for (const Element& e : elements) r.polys.push_back(to_monic(e));
        return r;
    }
    Matrix m;
    DivisorIndex index;
    for (std::size_t k = 0; k < elements.size(); ++k) index.push(elements[k].monomials.front(), k);
    // No stored multiples: every product comes from the element itself.
    const StoredMultiples<Element> none(elements.size());
    m.reset();
    for (std::size_t k = 0; k < elements.size(); ++k) {
        const std::vector<std::uint64_t> one(elements[k].n_vars, 0);
        m.add_product_of(k, elements[k], one);
    }
    m.symbolic_preprocessing(elements, none, index);
    m.order();
    // Leading monomials of a minimal basis differ and divide no other, so
    // every row leads its own column.
    const std::size_t n = m.sorted.size();
    m.pivots.assign(n, PivotRef{});
    m.acc.resize(n);
    for (const ProductRow& row : m.rows) {
        ZELK_ASSERT(m.pivots[row.columns.front()].size == 0, "two rows lead one column");
        m.pivots[row.columns.front()] = PivotRef{row.element->coeffs.data(), row.columns.data(), row.size()};
    }
    std::uint64_t step = n * (8 * m.n_vars + sizeof(PivotRef) + sizeof(Integer));
    for (const ProductRow& row : m.rows) step += row.size() * sizeof(std::size_t);
    r.polys.reserve(elements.size());
    // Rows by ascending column are elements by descending leading monomial;
    // the result ascends.
    for (auto it = m.rows.rbegin(); it != m.rows.rend(); ++it) {
        const ProductRow& row = *it;
        const Element& e = *row.element;
        const std::span<const std::uint64_t> lm = m.monomial(row.columns.front());
        if (!std::equal(lm.begin(), lm.end(), e.monomials.front().begin(), e.monomials.front().end())) {
            continue;  // a reducer row
        }
        const std::size_t lead = row.columns.front();
        for (std::size_t k = 0; k < row.size(); ++k) m.acc[row.columns[k]] = e.coeffs[k];
        IntRow reduced = reduce_dense(m.acc, lead, lead + 1, m.pivots);
        if (memory != nullptr) {
            step += row_bytes(reduced);
            memory->require(step);
        }
        Element h;
        h.n_vars = e.n_vars;
        for (std::size_t c : reduced.columns) h.monomials.emplace_back(m.monomial(c).begin(), m.monomial(c).end());
        h.coeffs = std::move(reduced.coeffs);
        r.polys.push_back(to_monic(h));
    }
    return r;
}

GroebnerBasis<RationalDomain, Lex> interreduce(const GroebnerBasis<RationalDomain, Lex>& g) {
    std::vector<Element> elements;
    elements.reserve(g.polys.size());
    for (const QPolynomial& p : g.polys) elements.push_back(to_element(p));
    return interreduce(std::move(elements));
}

namespace {

GroebnerBasis<RationalDomain, Lex> f4_within(std::span<const QPolynomial> polys, QMemory& memory) {
    std::vector<Element> inputs;
    for (const QPolynomial& p : polys) {
        if (!p.is_zero()) inputs.push_back(to_element(p));
    }
    if (inputs.empty()) return {};

    std::vector<Element> basis;
    std::vector<std::uint64_t> sugar;  // per element
    std::vector<CriticalPair> pairs;
    StoredMultiples<Element> multiples;
    DivisorIndex index;
    MonomialSet leads;
    const std::uint64_t n_vars = inputs.front().n_vars;

    auto add = [&](Element h, std::uint64_t s) {
        update_pairs(basis, pairs, multiples, std::move(h));
        sugar.push_back(s);
        const Element& g = basis.back();
        if (g.is_zero()) return;
        memory.add(g);
        index.push(g.monomials.front(), basis.size() - 1);
        leads.insert(g.monomials.front());
    };
    for (Element& h : inputs) {
        std::uint64_t s = 0;
        for (const ExponentVector& e : h.monomials) s = std::max(s, detail::wrapping_degree(e));
        add(std::move(h), s);
    }

    Matrix m;
    std::vector<CriticalPair> selected;
    while (!pairs.empty()) {
        zelk_core::interrupt::poll_now();
        // Pairs by sugar, not by the degree of the lcm: under Lex a low lcm
        // degree says little, and on eco-6 the lcm degree order grows
        // intermediate coefficients past 10000 bits. Pairs of one (i, j)
        // share their sugar, so selecting by it removes exactly the
        // selected index pairs.
        selected = take_lowest(pairs, [&](const CriticalPair& p) { return pair_sugar(p, basis, sugar); });
        const std::uint64_t d = pair_sugar(selected.front(), basis, sugar);  // the new elements' sugar

        m.reset();
        m.add_pair_rows(selected, basis, multiples);
        if (m.rows.empty()) continue;
        m.symbolic_preprocessing(basis, multiples, index);
        if (m.n_columns() == 0) continue;
        m.order();
        m.eliminate(&memory);

        for (IntRow& row : m.reduced) {
            if (m.is_done(row.columns.front())) continue;
            Element h;
            h.n_vars = n_vars;
            h.monomials.reserve(row.columns.size());
            for (std::size_t c : row.columns) h.monomials.emplace_back(m.monomial(c).begin(), m.monomial(c).end());
            if (leads.contains(h.monomials.front())) continue;
            h.coeffs = std::move(row.coeffs);
            add(std::move(h), d);
        }
    }
    std::erase_if(basis, [](const Element& e) { return e.is_zero(); });
    return interreduce(minimize(std::move(basis)), &memory);
}

}  // namespace

GroebnerBasis<RationalDomain, Lex> f4(std::span<const QPolynomial> polys) {
    QMemory memory;
    try {
        return f4_within(polys, memory);
    } catch (const zelk_core::MemoryBudgetError&) {
        throw;
    } catch (const std::bad_alloc&) {
        // The system's refusal below the budget is the budget's decline too.
        memory.decline();
    }
}

}  // namespace zelk_poly::groebner::f4
