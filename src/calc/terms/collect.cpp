#include "calc/terms/collect.hpp"

#include <algorithm>
#include <cstdint>
#include <span>

#include <boost/unordered/unordered_flat_map.hpp>

#include "atom/normalize.hpp"
#include "atom/print.hpp"
#include "atom/traverse.hpp"
#include "calc/base/expand.hpp"
#include "calc/terms/rational.hpp"
#include "core/interrupt.hpp"
#include "domain/integer.hpp"
#include "domain/rational.hpp"
#include "poly/sparse/sparse.hpp"

namespace zelk_calc::terms {

using zelk_atom::Atom;
using zelk_atom::AtomArena;

namespace {

// The square root of m when m is a perfect square.
std::optional<std::int64_t> exact_sqrt(std::int64_t m) {
    if (m < 0) return std::nullopt;
    auto lo = std::uint64_t{0}, hi = std::uint64_t{3037000500};  // hi^2 > 2^63 - 1
    while (lo < hi) {  // largest s with s*s <= m
        std::uint64_t mid = lo + (hi - lo + 1) / 2;
        if (mid * mid <= static_cast<std::uint64_t>(m)) lo = mid;
        else hi = mid - 1;
    }
    if (lo * lo != static_cast<std::uint64_t>(m)) return std::nullopt;
    return static_cast<std::int64_t>(lo);
}

// Printed forms of bases, by node: one collection meets the same bases in
// many terms.
class Texts {
public:
    const std::string& of(Atom a) {
        auto [it, fresh] = map_.try_emplace(a.id());
        if (fresh) it->second = zelk_atom::to_string(a);
        return it->second;
    }

private:
    boost::unordered_flat_map<const zelk_atom::AtomNode*, std::string> map_;
};

// Adds base^q to the factor list, merging with a base that prints alike.
bool add_factor(std::vector<Factor>& factors, Atom base, const Rat& q, Texts& texts) {
    if (q.is_zero()) return true;
    const std::string& text = texts.of(base);
    for (Factor& f : factors) {
        if (f.text != text) continue;
        auto sum = f.exp + q;
        if (!sum) return false;
        f.exp = *sum;
        return true;
    }
    factors.push_back(Factor{base, q, text});
    return true;
}

// Phase 2: drop cancelled factors and fold numeric bases into the coefficient.
bool fold_numeric_factors(Term& t) {
    std::vector<Factor> kept;
    for (Factor& f : t.factors) {
        if (f.exp.is_zero()) continue;
        if (f.base.is_num()) {
            std::int64_t base = f.base.num();
            Rat exp = f.exp;
            if (exp.den() == 2) {
                auto root = exact_sqrt(base);
                if (!root) {
                    kept.push_back(std::move(f));
                    continue;
                }
                base = *root;
                exp = *Rat::make(f.exp.num(), 1);
            }
            if (auto k = small_integer(exp)) {
                if (!scale(t.coeff, Rat(base).pow(*k))) return false;
                continue;
            }
        }
        kept.push_back(std::move(f));
    }
    t.factors = std::move(kept);
    return true;
}

// (b^q2)^q is b^(q*q2) for every b where the left side is defined when q
// is an integer or |q2| < 1 (q2 = 1 too); (x^2)^(1/2) is |x|, not x.
bool merges_branch_free(const Rat& q, const Rat& q2) {
    if (q.den() == 1) return true;
    auto n = q2.num() < 0 ? -q2.num() : q2.num();
    return n < q2.den() || (q2.num() == 1 && q2.den() == 1);
}

std::string term_key(const std::vector<Factor>& factors) {
    std::vector<std::string> parts;
    parts.reserve(factors.size());
    for (const Factor& f : factors)
        parts.push_back(f.text + "^(" + to_string(f.exp.num()) + "/" + to_string(f.exp.den()) + ")");
    std::sort(parts.begin(), parts.end());
    std::string key;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) key += '*';
        key += parts[i];
    }
    return key;
}

}  // namespace

Atom expand(AtomArena& arena, Atom a) { return zelk_calc::expand::expand_unbounded(arena, a); }

namespace {

std::optional<Term> decompose_with(Atom term, Texts& texts) {
    Term t;
    std::span<const Atom> list = term.is_mul() ? term.children() : std::span<const Atom>(&term, 1);
    for (Atom f : list) {
        bool ok = true;
        if (f.is_num()) {
            ok = scale(t.coeff, Rat(f.num()));
        } else if (f.is_pow() && f.base().is_num() && f.exp().is_num()) {
            ok = scale(t.coeff, Rat(f.base().num()).pow(f.exp().num()));
        } else if (f.is_pow()) {
            Atom b = f.base(), e = f.exp();
            std::optional<Rat> q = exponent_rat(e);
            std::optional<std::int64_t> k;
            if (q) k = small_integer(*q);
            if (auto r = numeric_pow_rat(b, e)) {
                ok = scale(t.coeff, r);
            } else if (b.is_mul() && k) {
                // (c*u*v)^k is c^k*u^k*v^k for an integer k: without this,
                // (-2*a)^2 - 4*a^2 and x*(-x)^-1 + 1 never collect to 0.
                auto inner = decompose_with(b, texts);
                ok = inner && scale(t.coeff, inner->coeff.pow(*k));
                for (std::size_t i = 0; ok && inner && i < inner->factors.size(); ++i) {
                    auto ek = inner->factors[i].exp * Rat(*k);
                    ok = ek && add_factor(t.factors, inner->factors[i].base, *ek, texts);
                }
            } else if (q) {
                std::optional<Rat> q2 = b.is_pow() ? exponent_rat(b.exp()) : std::nullopt;
                if (q2 && merges_branch_free(*q, *q2)) {
                    auto combined = *q * *q2;
                    ok = combined && add_factor(t.factors, b.base(), *combined, texts);
                } else {
                    ok = add_factor(t.factors, b, *q, texts);
                }
            } else {
                ok = add_factor(t.factors, f, Rat(1), texts);
            }
        } else {
            ok = add_factor(t.factors, f, Rat(1), texts);
        }
        if (!ok) return std::nullopt;
    }
    if (!fold_numeric_factors(t)) return std::nullopt;
    return t;
}

// Terms with one key. `coeff` is empty for a term that could not be
// decomposed and once the running sum overflowed; the entry is then written
// back as its original terms.
struct Entry {
    std::vector<Factor> factors;
    std::optional<Rat> coeff;
    std::vector<Atom> originals;
};

Atom rational_exponent(AtomArena& arena, std::int64_t p, std::int64_t q) { return *rat_to_atom(arena, p, q); }

// The monomial of an entry, or nothing when a part does not fit a 64-bit number.
std::optional<Atom> build_term(AtomArena& arena, const Entry& e) {
    auto num = narrow_i64(e.coeff->num()), den = narrow_i64(e.coeff->den());
    if (!num || !den) return std::nullopt;
    std::vector<Atom> parts;
    if (e.factors.empty() || *num != 1) parts.push_back(arena.num(*num));
    if (*den != 1) parts.push_back(arena.pow(arena.num(*den), arena.num(-1)));
    for (const Factor& f : e.factors) {
        auto p = narrow_i64(f.exp.num()), q = narrow_i64(f.exp.den());
        if (!p || !q) return std::nullopt;
        if (*p == 1 && *q == 1) parts.push_back(f.base);
        else parts.push_back(arena.pow(f.base, rational_exponent(arena, *p, *q)));
    }
    if (parts.size() == 1) return parts[0];
    return arena.mul(parts);
}

// The terms of the normal form of the expansion `e`, up to order and up to
// number terms being combined, neither of which changes what is collected:
// each term is normalised alone, which spares sorting a long sum.
std::vector<Atom> normal_terms(AtomArena& arena, Atom e) {
    std::vector<Atom> raw, terms;
    zelk_atom::normalize::collect_add(std::span<const Atom>(&e, 1), raw);
    for (Atom t : raw) {
        Atom n = zelk_atom::normalize::normalize(arena, t);
        if (n.is_add()) terms.insert(terms.end(), n.children().begin(), n.children().end());
        else if (!n.is_num(0)) terms.push_back(n);
    }
    return terms;
}

Atom collect_expanded(AtomArena& arena, Atom expanded) {
    std::vector<Atom> terms = normal_terms(arena, expanded);

    // Keys are unique among entries, so an index finds what a scan would.
    std::vector<Entry> entries;
    boost::unordered_flat_map<std::string, std::size_t> index;
    Texts texts;
    for (Atom term : terms) {
        zelk_core::interrupt::poll();
        auto d = decompose_with(term, texts);
        if (!d) {
            entries.push_back(Entry{{}, std::nullopt, {term}});
            continue;
        }
        std::string key = term_key(d->factors);
        auto [at, fresh] = index.try_emplace(std::move(key), entries.size());
        if (fresh) {
            entries.push_back(Entry{std::move(d->factors), d->coeff, {term}});
            continue;
        }
        Entry& found = entries[at->second];
        found.originals.push_back(term);
        if (found.coeff) found.coeff = *found.coeff + d->coeff;
    }

    std::vector<Atom> out;
    for (const Entry& e : entries) {
        if (e.coeff && e.coeff->is_zero()) continue;
        std::optional<Atom> t = e.coeff ? build_term(arena, e) : std::nullopt;
        if (t) out.push_back(*t);
        else out.insert(out.end(), e.originals.begin(), e.originals.end());
    }
    if (out.empty()) return arena.num(0);
    if (out.size() == 1) return zelk_atom::normalize::normalize(arena, out[0]);
    return zelk_atom::normalize::normalize(arena, arena.add(out));
}

}  // namespace

Atom combine_like_terms(AtomArena& arena, Atom a) { return collect_expanded(arena, a); }

std::optional<Term> decompose_term(Atom term) {
    Texts texts;
    return decompose_with(term, texts);
}

Atom fold_term(AtomArena& arena, Atom term) {
    auto d = decompose_term(term);
    if (!d) return term;
    if (d->coeff.is_zero()) return arena.num(0);
    auto t = build_term(arena, Entry{std::move(d->factors), d->coeff, {term}});
    return t ? zelk_atom::normalize::normalize(arena, *t) : term;
}

namespace {

namespace traverse = zelk_atom::traverse;
using zelk_poly::sparse::QPolynomial;
using zelk_domain::rational::Rational;

// Like-term collection of a polynomial in its atoms on the sparse
// polynomial arithmetic: the same monomials and coefficients that the
// expansion and the term-by-term collection give, without building the
// expanded sum. Atoms (variables, calls, powers of sums beyond the eighth)
// are generators, told apart by their printed forms as the collector tells
// factors apart; sums and powers 2..8 of sums are multiplied out as the
// expansion does. Anything else (a negative or fractional exponent, a power
// of a product, a coefficient that the 128-bit collector could not carry
// exactly) declines, and the expansion route gives the answer.
class PolynomialCollector {
public:
    explicit PolynomialCollector(AtomArena& arena) : arena_(arena) {}

    std::optional<Atom> run(Atom x) {
        Pass pass{*this};
        if (!traverse::post_order<bool>(x, pass)) return std::nullopt;
        Build build{*this};
        traverse::Memo<Value> memo;
        Value v = traverse::post_order<Value>(x, build, &memo);
        if (!v.ok) return std::nullopt;
        return to_atom(v.p);
    }

private:
    // A converted subterm, with bounds on what the term-by-term route would
    // carry: its number of expanded terms, the largest numerator of their
    // coefficients and a common multiple of their denominators.
    struct Value {
        bool ok = false;
        QPolynomial p{0};
        double count = 1.0, num = 0.0;
        u128 den = 1;
    };

    // 2^100: below it no coefficient, sum or cross product of the 128-bit
    // collector overflows, so both routes agree exactly.
    static constexpr double kExactBound = 1.2676506002282294e30;
    static constexpr u128 kMaxDen = u128{1} << 100;

    // a*b/gcd or a*b, saturating at kMaxDen.
    static u128 combine(u128 a, u128 b, bool lcm) {
        if (lcm) a /= gcd_u128(a, b);
        if (a != 0 && b > kMaxDen / a) return kMaxDen;
        return a * b;
    }

    static bool is_generator(Atom a) {
        if (a.is_var() || a.is_fun()) return true;
        return a.is_pow() && a.base().is_add() && a.exp().is_num() && a.exp().num() > 8;
    }
    // The number k of base^k for a generator (1 for a variable or call).
    static std::uint64_t generator_power(Atom a) { return a.is_pow() ? static_cast<std::uint64_t>(a.exp().num()) : 1; }
    static Atom generator_base(Atom a) { return a.is_pow() ? a.base() : a; }

    std::size_t index_of(Atom base) {
        auto [it, fresh] = index_.try_emplace(zelk_atom::to_string(base), bases_.size());
        if (fresh) bases_.push_back(base);
        return it->second;
    }

    // Pass 1: every node has a place, and the generators are numbered.
    struct Pass {
        PolynomialCollector& self;
        bool known(Atom a, bool& out) {
            if (a.is_num()) {
                out = true;
                return true;
            }
            if (is_generator(a)) {
                self.index_of(generator_base(a));
                out = true;
                return true;
            }
            if (a.is_pow()) {
                const Atom b = a.base(), e = a.exp();
                if (b.is_num() && e.is_num()) {
                    out = numeric_pow_rat(b, e).has_value();
                    return true;
                }
                if (!e.is_num() || e.num() < (b.is_add() ? 1 : 0)) {
                    out = false;
                    return true;
                }
                if (b.is_add()) return false;  // 2..8: multiplied out below
                if (b.is_var() || b.is_fun()) {
                    self.index_of(b);
                    out = true;
                    return true;
                }
                out = false;  // a power of a product or of a power
                return true;
            }
            return false;
        }
        bool leave(const traverse::Node<bool>& n) {
            zelk_core::interrupt::poll();
            return std::all_of(n.kids.begin(), n.kids.end(), [](bool b) { return b; });
        }
    };

    QPolynomial constant(const Rational& q) const {
        QPolynomial p(bases_.size());
        p.set_term(zelk_poly::sparse::ExponentVector(bases_.size(), 0), q);
        return p;
    }
    QPolynomial monomial(std::size_t i, std::uint64_t k) const {
        zelk_poly::sparse::ExponentVector e(bases_.size(), 0);
        e[i] = k;
        QPolynomial p(bases_.size());
        p.set_term(e, Rational(1));
        return p;
    }
    static Value make(QPolynomial p, double count, double num, u128 den) {
        Value v{true, std::move(p), count, num, den};
        const double d = static_cast<double>(den);
        if (den >= kMaxDen || !(count * num * d * d < kExactBound)) v.ok = false;
        return v;
    }
    Value constant_value(const Rat& r) const {
        const double n = static_cast<double>(r.num());
        return make(constant(to_rational(r)), 1.0, n < 0 ? -n : n, static_cast<u128>(r.den()));
    }

    // Pass 2: the polynomial of every node.
    struct Build {
        PolynomialCollector& self;
        bool known(Atom a, Value& out) {
            if (a.is_num()) {
                out = self.constant_value(Rat(a.num()));
                return true;
            }
            if (is_generator(a)) {
                out = make(self.monomial(self.index_.at(zelk_atom::to_string(generator_base(a))), generator_power(a)), 1.0,
                           1.0, 1);
                return true;
            }
            if (a.is_pow() && a.base().is_num()) {
                out = self.constant_value(*numeric_pow_rat(a.base(), a.exp()));
                return true;
            }
            if (a.is_pow() && !a.base().is_add()) {
                out = make(self.monomial(self.index_.at(zelk_atom::to_string(a.base())),
                                         static_cast<std::uint64_t>(a.exp().num())),
                           1.0, 1.0, 1);
                return true;
            }
            return false;
        }
        Value leave(const traverse::Node<Value>& n) {
            zelk_core::interrupt::poll();
            for (const Value& k : n.kids)
                if (!k.ok) return Value{};
            const Atom a = n.atom;
            if (a.is_add()) {
                Value v = n.kids[0];
                for (std::size_t i = 1; i < n.kids.size(); ++i) {
                    v.p = v.p + n.kids[i].p;
                    v.count += n.kids[i].count;
                    v.num = std::max(v.num, n.kids[i].num);
                    v.den = combine(v.den, n.kids[i].den, true);
                }
                return make(std::move(v.p), v.count, v.num, v.den);
            }
            // a product, or a power 2..8 of a sum multiplied out factor by factor
            const bool product = a.is_mul();
            const std::size_t factors = product ? n.kids.size() : static_cast<std::size_t>(a.exp().num());
            Value v = n.kids[0];
            for (std::size_t i = 1; i < factors; ++i) {
                const Value& f = product ? n.kids[i] : n.kids[0];
                v.count *= f.count;
                v.num *= f.num;
                v.den = combine(v.den, f.den, false);
                const double d = static_cast<double>(v.den);
                if (v.den >= kMaxDen || !(v.count * v.num * d * d < kExactBound)) return Value{};
                v.p = v.p * f.p;
            }
            return make(std::move(v.p), v.count, v.num, v.den);
        }
    };

    std::optional<Atom> to_atom(const QPolynomial& p) {
        std::vector<Atom> out;
        for (const auto& [e, c] : p.terms()) {
            auto num = c.numer().to_i64(), den = c.denom().to_i64();
            if (!num || !den) return std::nullopt;  // the other route keeps such terms as they were
            Entry entry{{}, Rat::make(*num, *den), {}};
            for (std::size_t i = 0; i < e.size(); ++i) {
                if (e[i] == 0) continue;
                if (e[i] > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
                entry.factors.push_back(Factor{bases_[i], Rat(static_cast<std::int64_t>(e[i])), std::string()});
            }
            auto t = build_term(arena_, entry);
            if (!t) return std::nullopt;
            out.push_back(*t);
        }
        if (out.empty()) return arena_.num(0);
        if (out.size() == 1) return zelk_atom::normalize::normalize(arena_, out[0]);
        return zelk_atom::normalize::normalize(arena_, arena_.add(out));
    }

    AtomArena& arena_;
    std::vector<Atom> bases_;
    boost::unordered_flat_map<std::string, std::size_t> index_;
};

}  // namespace

Atom collect_terms(AtomArena& arena, Atom a) {
    Atom x = zelk_atom::normalize::normalize(arena, a);
    if (auto p = PolynomialCollector(arena).run(x)) return *p;
    return collect_terms_by_expansion(arena, x);
}

Atom collect_terms_by_expansion(AtomArena& arena, Atom a) {
    Atom x = zelk_atom::normalize::normalize(arena, a);
    try {
        return collect_expanded(arena, expand(arena, x));
    } catch (const zelk_atom::DepthError&) {
        return x;  // the expansion would nest too deeply to build
    }
}

}  // namespace zelk_calc::terms
