#pragma once
// Sparse multivariate polynomial over a coefficient domain: a hash map from
// exponent vectors (exactly n_vars entries, entry 0 the main variable) to
// nonzero coefficients. The only monomial order is Lex. No result depends on
// a map's visiting order: leading terms are Lex maxima, listings are sorted,
// and the integer content takes its sign from the leading coefficient.
//
// A product or quotient from the packed kernels, and a sum or difference
// with one, keeps its term list and builds the map on first use (once, under std::call_once, so concurrent
// readers are safe); a result that is only multiplied again or measured never
// builds one.
//
// Written once, generic over the domain; compiled for IntegerDomain,
// RationalDomain and FiniteField in sparse.cpp (sparse_impl.hpp holds the
// definitions for any other domain). Values are plain: several threads may
// read one polynomial, and polynomials may be built on any thread.
//
// Failures: combining polynomials of different variable counts, a monomial
// of the wrong length, a variable index out of range and div_scalar by zero
// are broken invariants (zelk_core::Panic with a fixed text). Exponent sums
// past 2^64 - 1 throw zelk_core::OverflowError "monomial exponent overflow".
// Polynomials over two different prime fields throw zelk_core::UserError
// "cannot combine elements of GF(5) and GF(7)".
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "core/error.hpp"
#include "domain/domain.hpp"
#include "domain/finite_field.hpp"
#include "domain/integer.hpp"
#include "domain/rational.hpp"
#include "poly/sparse/packed_monomial.hpp"
#include "poly/sparse/sparse_packed.hpp"

namespace zelk_poly::sparse {

using zelk_domain::domain::IntegerDomain;
using zelk_domain::domain::RationalDomain;
using zelk_domain::finite_field::FiniteField;
using zelk_domain::integer::Integer;
using zelk_domain::rational::Rational;

// Lexicographic order: entry 0 most significant, entries unsigned; a proper
// prefix is the smaller vector.
struct Lex {
    static std::strong_ordering compare(const ExponentVector& a, const ExponentVector& b) {
        const std::size_t n = a.size() < b.size() ? a.size() : b.size();
        for (std::size_t i = 0; i < n; ++i) {
            if (a[i] != b[i]) return a[i] < b[i] ? std::strong_ordering::less : std::strong_ordering::greater;
        }
        return a.size() <=> b.size();
    }
    // a < b under Lex.
    bool operator()(const ExponentVector& a, const ExponentVector& b) const { return compare(a, b) < 0; }
};

// An exponent (or exponent sum) past 2^64 - 1: the one error every
// monomial product, degree and division raises for it.
[[noreturn]] inline void throw_exponent_overflow() {
    throw zelk_core::OverflowError("monomial exponent overflow");
}

// a + b, or OverflowError "monomial exponent overflow" past 2^64 - 1.
inline std::uint64_t add_exponents(std::uint64_t a, std::uint64_t b) {
    std::uint64_t s;
    if (__builtin_add_overflow(a, b, &s)) [[unlikely]] throw_exponent_overflow();
    return s;
}

// Entry-wise maximum over the shorter length.
ExponentVector monomial_lcm(const ExponentVector& a, const ExponentVector& b);

// a[i] >= b[i] at every position both have: the monomial b divides a.
inline bool monomial_divides(const ExponentVector& b, const ExponentVector& a) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] < b[i]) return false;
    }
    return true;
}

// Keyed hash of exponent vectors. A default-constructed hasher draws fresh
// keys (the process seed and a per-process counter), so every new map is
// keyed apart; a copied map copies its hasher and so keeps its keys.
class ExponentHash {
public:
    using is_avalanching = std::true_type;
    ExponentHash();
    std::size_t operator()(const ExponentVector& e) const {
        std::uint64_t h = k0_ ^ e.size();
        for (std::uint64_t w : e) {
            h ^= w;
            h *= 0x9e3779b97f4a7c15ULL;
            h ^= h >> 29;
        }
        h ^= k1_;
        h *= 0xd6e8feb86659fd93ULL;
        h ^= h >> 32;
        return static_cast<std::size_t>(h);
    }

private:
    std::uint64_t k0_, k1_;
};

// g[i] holds the coefficient of x^i of p(x) and becomes that of p(x + a):
// Horner's rule in place, r = r (x + a) + g[s] for s = n - 1 .. 0 with r in
// g[s + 1 ..]. Each pass reads only entries it has not yet written, so its
// steps do not wait on one another as repeated synthetic division's do.
template <zelk_domain::domain::Domain D>
void taylor_shift(const D& d, std::span<typename D::Element> g, const typename D::Element& a) {
    if (g.size() < 2 || d.is_zero(a)) return;
    const std::size_t n = g.size() - 1;
    if constexpr (std::is_integral_v<typename D::Element>) {
        // Words: no zero test, and a local copy of the field so that the
        // stores into g do not reload its constants.
        const D f = d;
        const typename D::Element alpha = a;
        for (std::size_t s = n; s-- > 0;) {
            for (std::size_t i = s; i < n; ++i) g[i] = f.add(g[i], f.mul(alpha, g[i + 1]));
        }
    } else {
        for (std::size_t s = n; s-- > 0;) {
            for (std::size_t i = s; i < n; ++i) {
                if (!d.is_zero(g[i + 1])) zelk_domain::domain::addmul(d, g[i], a, g[i + 1]);
            }
        }
    }
}

template <zelk_domain::domain::Domain D, class O = Lex>
class SparseMultivariatePolynomial {
public:
    using Domain = D;
    using Order = O;
    using Element = typename D::Element;
    using TermMap = boost::unordered_flat_map<ExponentVector, Element, ExponentHash>;
    // (exponent vector, coefficient), referring into the polynomial: valid
    // until it is next changed or dropped.
    using TermRef = std::pair<const ExponentVector&, const Element&>;

    // The zero polynomial in n_vars variables over d.
    SparseMultivariatePolynomial(D d, std::uint64_t n_vars) : domain_(std::move(d)), n_vars_(n_vars) {}
    explicit SparseMultivariatePolynomial(std::uint64_t n_vars)
        requires std::default_initializable<D>
        : n_vars_(n_vars) {}

    // ---- Construction and term access ----

    // set_term for every pair in list order: a later pair for the same
    // (normalised) vector replaces an earlier one, a zero removes it.
    // Coefficients are stored as given (over GF(p) callers pass residues).
    static SparseMultivariatePolynomial from_terms(D d, std::uint64_t n_vars,
                                                   std::vector<std::pair<ExponentVector, Element>> terms);
    static SparseMultivariatePolynomial from_terms(std::uint64_t n_vars,
                                                   std::vector<std::pair<ExponentVector, Element>> terms)
        requires std::default_initializable<D>
    {
        return from_terms(D{}, n_vars, std::move(terms));
    }
    // Adopts a map whose keys all have n_vars entries (panics "exponent
    // vector must have length {n_vars}" otherwise); zero coefficients are dropped.
    static SparseMultivariatePolynomial from_map(D d, std::uint64_t n_vars, TermMap terms);
    // Adopts a packed list as the kernels leave it: descending Lex, no zero
    // coefficient (panics "from_term_list: not a kernel's list" when unpacked
    // or out of order); callers that build the terms from kernel results
    // keep them as a list, not a map.
    static SparseMultivariatePolynomial from_term_list(D d, sparse_packed::TermList<Element> t);

    static SparseMultivariatePolynomial zero(const D& d, std::uint64_t n_vars) {
        return SparseMultivariatePolynomial(d, n_vars);
    }
    // The zero polynomial / the constant 1 with self's domain and n_vars.
    SparseMultivariatePolynomial zero() const { return SparseMultivariatePolynomial(domain_, n_vars_); }
    SparseMultivariatePolynomial one() const;

    // Exactly n_vars entries: the list's, zero-padded or cut.
    ExponentVector normalize_exp(const ExponentVector& e) const;
    // Stores c at the normalised vector; a zero c removes the term.
    void set_term(ExponentVector e, Element c);
    // Adds c onto the term at the normalised vector; a zero sum removes it.
    void append_monomial(Element c, const ExponentVector& e);
    // A copy of the coefficient at the normalised vector, zero when absent.
    Element coeff(const ExponentVector& e) const;

    // The Lex-largest term (one scan); nothing for the zero polynomial.
    std::optional<TermRef> leading_term() const;
    // Its coefficient; null for the zero polynomial. A kept list's first.
    const Element* leading_coeff() const;
    // Every term, ascending in Lex (the leading term last).
    std::vector<TermRef> sorted_terms() const;
    // The largest exponent sum; nothing for the zero polynomial.
    std::optional<std::uint64_t> total_degree() const;

    std::uint64_t n_vars() const { return n_vars_; }
    const D& domain() const { return domain_; }
    const TermMap& terms() const {
        if (!listed_) return terms_;
        std::call_once(listed_->built, [l = listed_.get()] { l->build(); });
        return listed_->map;
    }
    std::size_t size() const { return listed_ ? listed_->list.size() : terms_.size(); }
    bool is_zero() const { return size() == 0; }

    // Same terms, same domain value, same n_vars; map order plays no part.
    friend bool operator==(const SparseMultivariatePolynomial& a, const SparseMultivariatePolynomial& b) {
        return a.n_vars_ == b.n_vars_ && a.domain_ == b.domain_ && a.size() == b.size() && a.terms() == b.terms();
    }

    // ---- Arithmetic (results take self's domain value) ----

    // With a kernel's list on either side, one merge into a list (descending
    // Lex); otherwise a map.
    SparseMultivariatePolynomial add(const SparseMultivariatePolynomial& other) const;
    SparseMultivariatePolynomial sub(const SparseMultivariatePolynomial& other) const;
    SparseMultivariatePolynomial neg() const;
    // Hash accumulation over all pairs of terms; cancelled terms leave at once.
    SparseMultivariatePolynomial mul(const SparseMultivariatePolynomial& other) const;
    SparseMultivariatePolynomial mul_scalar(const Element& c) const;
    // self times x^m; m must have exactly n_vars entries.
    SparseMultivariatePolynomial mul_monomial(const ExponentVector& m) const;

    friend SparseMultivariatePolynomial operator+(const SparseMultivariatePolynomial& a,
                                                  const SparseMultivariatePolynomial& b) {
        return a.add(b);
    }
    friend SparseMultivariatePolynomial operator-(const SparseMultivariatePolynomial& a,
                                                  const SparseMultivariatePolynomial& b) {
        return a.sub(b);
    }
    friend SparseMultivariatePolynomial operator-(const SparseMultivariatePolynomial& a) { return a.neg(); }
    friend SparseMultivariatePolynomial operator*(const SparseMultivariatePolynomial& a,
                                                  const SparseMultivariatePolynomial& b) {
        return a.mul(b);
    }

    // ---- Exact division, content, primitive part ----

    // The quotient when divisor divides self exactly; nothing otherwise
    // (also for a zero divisor). Zero divided by nonzero is zero.
    std::optional<SparseMultivariatePolynomial> checked_div_exact(const SparseMultivariatePolynomial& divisor) const;
    // The quotient of self on division by divisor as reduce by that one
    // divisor forms it, the remainder dropped (zero for a zero divisor). No
    // product below the divisor's leading monomial is formed: for a divisor
    // known to divide, the exact quotient at a fraction of
    // checked_div_exact's work.
    SparseMultivariatePolynomial div(const SparseMultivariatePolynomial& divisor) const;
    // The rational gcd fold over the coefficients: some nonzero coefficient
    // (0 for the zero polynomial). Only a common factor to divide out.
    Rational content() const
        requires sparse_packed::RationalElements<D>;
    // Divided by the integer content, signed so that the Lex-leading
    // coefficient of the result is positive: -2x - 4 gives x + 2.
    SparseMultivariatePolynomial primitive_part() const
        requires sparse_packed::IntegerElements<D>;
    // Every coefficient divided by s; s = 0 panics "div_scalar: cannot invert zero".
    SparseMultivariatePolynomial div_scalar(const Element& s) const
        requires zelk_domain::domain::is_field_v<D>;

    // ---- Reduction and S-polynomials ----

    // The complete remainder of self on division by the divisors (the first
    // divisor, in list order, whose leading monomial divides the current
    // leading term cancels it; otherwise the term moves to the remainder).
    // Zero divisors are ignored. Over the integers a term whose coefficient
    // the divisor's leading coefficient does not divide moves to the remainder.
    SparseMultivariatePolynomial reduce(std::span<const SparseMultivariatePolynomial> divisors) const;
    // Fraction-free: lc(g) x^(L - lm f) f - lc(f) x^(L - lm g) g, L = lcm of
    // the leading monomials; zero when either is zero.
    SparseMultivariatePolynomial spoly(const SparseMultivariatePolynomial& g) const;

    // ---- Main-variable tools (x_0 is the main variable) ----

    // The coefficient of x_0^k, same n_vars, free of x_0.
    SparseMultivariatePolynomial coeff_of_var_pow(std::uint64_t k) const;
    // The coefficient of the highest power of x_0 (zero for zero).
    SparseMultivariatePolynomial leading_coeff_in() const;
    // The largest exponent of x_v (0 for zero; an index beyond n_vars reads 0).
    std::uint64_t degree_in(std::size_t v) const;
    // Terms free of x_0, with position 0 removed (n_vars - 1 variables).
    SparseMultivariatePolynomial drop_main_var() const;
    // A new x_0 with exponent 0 in front (n_vars + 1 variables).
    SparseMultivariatePolynomial embed_new_main() const;
    // Terms free of x_var_index, that position removed; panics
    // "var_index ({}) must be < n_vars ({})" for an index out of range.
    SparseMultivariatePolynomial drop_variable(std::size_t var_index) const;
    // x_v := a, position v removed (n_vars - 1 variables). Both eval forms
    // panic "var_index ({}) must be < n_vars ({})" for v out of range.
    SparseMultivariatePolynomial eval(std::size_t v, const Element& a) const;
    // x_v := a, n_vars kept, free of x_v.
    SparseMultivariatePolynomial eval_keep(std::size_t v, const Element& a) const;
    // g_0 .. g_d with self = sum g_j (x_v - a)^j, d = degree_in(v), each free
    // of x_v; one zero entry for the zero polynomial.
    std::vector<SparseMultivariatePolynomial> taylor_coefficients(std::size_t v, const Element& a) const;

    using TermList = sparse_packed::TermList<Element>;
    // The terms as the packed kernels read them: a kernel's kept list, or one
    // filled into scratch in the order of terms(). Callers that divide one
    // polynomial by many keep it instead of copying the terms each time.
    const TermList& term_list(TermList& scratch) const;

private:
    // The terms as the division kernels read a dividend: a kernel's kept
    // list, or the map's terms packed one word a term and sorted descending
    // into scratch, so that the kernels take them in place, as a kernel's
    // list (term_list when the degrees need more than one word).
    const TermList& dividend_list(TermList& scratch) const;
    // A kernel's terms (descending Lex, no zero coefficient) and the map
    // built from them on first use; shared by copies, never changed after.
    struct Listed {
        explicit Listed(TermList t) : list(std::move(t)) {}
        ~Listed() {
            if constexpr (requires { Integer::release_all(list.coeffs); }) Integer::release_all(list.coeffs);
        }
        Listed(const Listed&) = delete;
        Listed& operator=(const Listed&) = delete;
        void build();
        TermList list;
        std::once_flag built;
        TermMap map;
    };
    // The result r of a kernel: its terms kept as the list.
    void adopt(TermList&& t) { listed_ = std::make_shared<Listed>(std::move(t)); }
    // Makes terms_ the polynomial's own map, ready to change.
    void own();

    void require_compatible(const SparseMultivariatePolynomial& other) const;
    template <bool Subtract>
    SparseMultivariatePolynomial add_or_sub(const SparseMultivariatePolynomial& other) const;

    TermMap terms_;  // empty while listed_ holds the terms
    std::shared_ptr<Listed> listed_;
    D domain_;
    std::uint64_t n_vars_ = 0;
};

using ZPolynomial = SparseMultivariatePolynomial<IntegerDomain, Lex>;
using QPolynomial = SparseMultivariatePolynomial<RationalDomain, Lex>;
using FPolynomial = SparseMultivariatePolynomial<FiniteField, Lex>;

extern template class SparseMultivariatePolynomial<IntegerDomain, Lex>;
extern template class SparseMultivariatePolynomial<RationalDomain, Lex>;
extern template class SparseMultivariatePolynomial<FiniteField, Lex>;

}  // namespace zelk_poly::sparse
