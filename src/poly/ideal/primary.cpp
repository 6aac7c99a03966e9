#include "poly/ideal/primary.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "domain/modular/prime_stream.hpp"
#include "domain/modular/word_field.hpp"
#include "poly/factor/algebraic.hpp"
#include "poly/groebner/basis.hpp"
#include "poly/groebner/dispatch.hpp"
#include "poly/ideal/dependence.hpp"
#include "poly/ideal/fglm_walk.hpp"
#include "poly/ideal/primary_pos_dim.hpp"
#include "poly/ideal/radical.hpp"
#include "poly/ideal/zero_dim.hpp"
#include "poly/core/matrix_modular.hpp"
#include "poly/core/pool.hpp"
#include "poly/core/rational_reconstruction.hpp"

namespace zelk_poly::ideal {

using zelk_domain::integer::Integer;
using zelk_domain::rational::Rational;
using zelk_poly::sparse::ExponentVector;
using zelk_poly::sparse::RationalDomain;

namespace {

std::vector<QPolynomial> basis_with(std::span<const QPolynomial> basis, QPolynomial extra) {
    std::vector<QPolynomial> gens(basis.begin(), basis.end());
    gens.push_back(std::move(extra));
    return zelk_poly::groebner::groebner_basis(gens).polys;
}

// Up to this quotient dimension a component's basis comes from linear
// algebra in the quotient; over Q its cost grows past the cube, and by
// dimension 104 the multi-modular engine is ahead
// (bench/groebner/ideal_radical.py, rows cubed-line and cyclic-4).
constexpr std::uint64_t kQuotientAlgebraDim = 64;

// A basis in shape position: x_i - g_i(x_last) for every other variable and
// h(x_last), x_last the least variable.
bool in_shape_position(std::span<const QPolynomial> basis) {
    if (basis.empty()) return false;
    const std::size_t n = basis.front().n_vars();
    if (basis.size() != n) return false;
    std::vector<bool> seen(n, false);
    for (const QPolynomial& g : basis) {
        const ExponentVector& lm = g.leading_term()->first;
        std::size_t var = n - 1;
        for (std::size_t i = 0; i + 1 < n; ++i) {
            if (lm[i] != 0) var = i;
        }
        if (var != n - 1 && lm[var] != 1) return false;
        if (seen[var]) return false;
        seen[var] = true;
        for (const auto& [e, c] : g.terms()) {
            if (e == lm) continue;
            for (std::size_t i = 0; i + 1 < n; ++i) {
                if (e[i] != 0) return false;
            }
        }
    }
    return true;
}

// The ideal of a shape basis plus p(x_last), for p dividing its h: the
// reduced basis is p and the other polynomials' remainders by it (leading
// monomials pairwise coprime, tails below deg p), no Groebner basis needed.
std::vector<QPolynomial> shape_with(std::span<const QPolynomial> basis, QPolynomial p) {
    zelk_poly::groebner::GroebnerBasis<RationalDomain, zelk_poly::sparse::Lex> g;
    const std::size_t last = p.n_vars() - 1;
    for (const QPolynomial& b : basis) {
        if (b.leading_term()->first[last] == 0) g.polys.push_back(b.reduce(std::span<const QPolynomial>(&p, 1)));
    }
    g.polys.push_back(std::move(p));
    return zelk_poly::groebner::auto_reduce(zelk_poly::groebner::minimize(std::move(g))).polys;
}

using zelk_domain::modular::WordField;
using Residues = std::vector<std::uint64_t>;

// r mod f over GF(p), f monic of degree e >= 1; r ends with length e.
void reduce_mod(const WordField& wf, Residues& r, const Residues& f) {
    const std::size_t e = f.size() - 1;
    for (std::size_t t = r.size(); t-- > e;) {
        wf.row_submul(std::span(r).subspan(t - e, e), r[t], std::span(f).first(e));
    }
    r.resize(e);
}

// a b mod f over GF(p), f monic of degree e >= 1, a and b of length e.
Residues mul_mod(const WordField& wf, const Residues& a, const Residues& b, const Residues& f) {
    const std::size_t e = f.size() - 1;
    Residues prod(2 * e - 1, 0);
    for (std::size_t i = 0; i < e; ++i) wf.row_addmul(std::span(prod).subspan(i, e), a[i], b);
    reduce_mod(wf, prod, f);
    return prod;
}

// Classes in a quotient modulo p, one after another: a class in the span
// of the earlier independent ones gives its combination.
class WordDependence {
public:
    explicit WordDependence(const WordField& wf) : rows_(WordRows{wf}) {}

    // Nothing when v is independent (it becomes the next row); otherwise c
    // with v + sum c_j row_j = 0 over the rows so far.
    std::optional<Residues> add(Residues v) {
        Residues combo(rows_.size() + 1, 0);
        combo.back() = 1;
        std::optional<Residues> out = rows_.add(std::move(v), std::move(combo));
        if (out) out->pop_back();
        return out;
    }

private:
    DependenceRows<WordRows> rows_;
};

// A component's reduced Lex basis modulo p: lead k + sum_j coeffs[k][j]
// standard[j], over the standard monomials found before lead k.
struct ComponentImage {
    std::vector<ExponentVector> leads;
    std::vector<ExponentVector> standard;
    std::vector<Residues> coeffs;
};

// FGLM in a quotient modulo p: one(size) is the class of 1, times(cls, i)
// that of x_i times cls.
template <class One, class Times>
ComponentImage fglm_image(const WordField& wf, std::size_t n, One&& one, Times&& times) {
    ComponentImage out;
    WordDependence finder(wf);
    fglm_walk<Residues>(n, one, times, [&](const ExponentVector& m, const Residues& cls) {
        if (auto combo = finder.add(cls)) {
            out.leads.push_back(m);
            out.coeffs.push_back(std::move(*combo));
            return true;
        }
        out.standard.push_back(m);
        return false;
    });
    return out;
}

// FGLM in GF(p)[T]/(f), where x_i acts as g_i(T) (each reduced below deg f).
ComponentImage component_image(const WordField& wf, const std::vector<Residues>& g, const Residues& f) {
    const std::size_t e = f.size() - 1;
    return fglm_image(
        wf, g.size(),
        [e] {
            Residues one(e, 0);
            one[0] = 1;
            return one;
        },
        [&](const Residues& cls, std::size_t i) { return mul_mod(wf, cls, g[i], f); });
}

// Images taken before a coefficient list is given up: about 4,000 bits.
constexpr std::size_t kMaxImages = 64;

// Reconstruction is tried after these many images and at doublings after.
bool try_after(std::size_t images) { return images <= 4 || (images & (images - 1)) == 0 || images % 12 == 0; }

// One Garner step: residues (modulo `modulus`) lifted to agree with image
// modulo wf's prime too; the caller multiplies the modulus.
void crt_step(const WordField& wf, std::vector<Integer>& residues, std::span<const std::uint64_t> image,
              const Integer& modulus) {
    const std::uint64_t inv = *wf.inv(wf.from_integer(modulus));
    for (std::size_t j = 0; j < residues.size(); ++j) {
        const std::uint64_t t = wf.mul(wf.sub(image[j], wf.from_integer(residues[j])), inv);
        if (t != 0) residues[j] += modulus * Integer(t);
    }
}

// The images of one component folded by Chinese remaindering.
struct ComponentAcc {
    std::vector<ExponentVector> leads;
    std::vector<ExponentVector> standard;
    std::vector<std::vector<Integer>> residues;
    Integer modulus{1};
    std::size_t images = 0;
    std::size_t strays = 0;  // images with another staircase, passed over
    std::optional<std::vector<QPolynomial>> basis;

    // Still taking images: not settled, and below the images' limit.
    bool open() const { return !basis && images < kMaxImages; }

    // At the images reconstruction is tried after, the candidate's reduced
    // basis when it holds the ideal and h(form) (component_holds).
    void settle(std::span<const QPolynomial> ideal, const QPoly& h, const QPolynomial& form);

    void fold(const WordField& wf, ComponentImage image) {
        if (images > 0 && (image.leads != leads || image.standard != standard)) {
            // A prime that changes the staircase is unlucky; the majority stays.
            if (++strays <= images) return;
            images = 0;
        }
        if (images == 0) {
            leads = std::move(image.leads);
            standard = std::move(image.standard);
            residues.assign(image.coeffs.size(), {});
            for (std::size_t k = 0; k < image.coeffs.size(); ++k) {
                for (std::uint64_t c : image.coeffs[k]) residues[k].emplace_back(c);
            }
            modulus = Integer(wf.modulus());
            images = 1;
            strays = 0;
            return;
        }
        for (std::size_t k = 0; k < residues.size(); ++k) crt_step(wf, residues[k], image.coeffs[k], modulus);
        modulus *= Integer(wf.modulus());
        ++images;
    }

    std::optional<std::vector<QPolynomial>> candidate() const {
        const std::uint64_t n = leads.front().size();
        std::vector<QPolynomial> out;
        for (std::size_t k = 0; k < leads.size(); ++k) {
            zelk_core::interrupt::poll();
            std::vector<std::pair<ExponentVector, Rational>> terms{{leads[k], Rational(1)}};
            for (std::size_t j = 0; j < residues[k].size(); ++j) {
                if (residues[k][j].is_zero()) continue;
                std::optional<Rational> c = zelk_poly::rational_reconstruction(residues[k][j], modulus);
                if (!c) return std::nullopt;
                terms.emplace_back(standard[j], std::move(*c));
            }
            out.push_back(QPolynomial::from_terms(n, std::move(terms)));
        }
        return out;
    }
};

// Whether the candidate is a Groebner basis whose ideal holds `ideal` and
// f(form): it then contains <ideal> + <f(form)>, and is that ideal when it
// has as many standard monomials as that ideal's quotient has dimensions
// (the callers count them).
bool component_holds(const zelk_poly::groebner::GroebnerBasis<RationalDomain, zelk_poly::sparse::Lex>& candidate,
                     std::span<const QPolynomial> ideal, const QPoly& f, const QPolynomial& form) {
    if (!zelk_poly::groebner::is_groebner_basis(candidate)) return false;
    for (const QPolynomial& g : ideal) {
        zelk_core::interrupt::poll();
        if (!g.reduce(candidate.polys).is_zero()) return false;
    }
    return eval_mod(f, form, candidate.polys).is_zero();
}

void ComponentAcc::settle(std::span<const QPolynomial> ideal, const QPoly& h, const QPolynomial& form) {
    if (!try_after(images)) return;
    std::optional<std::vector<QPolynomial>> found = candidate();
    if (!found) return;
    zelk_poly::groebner::GroebnerBasis<RationalDomain, zelk_poly::sparse::Lex> reduced{std::move(*found)};
    if (!component_holds(reduced, ideal, h, form)) return;
    basis = zelk_poly::groebner::auto_reduce(zelk_poly::groebner::minimize(std::move(reduced))).polys;
}

// The settled bases, nothing where a component was declined.
std::vector<std::optional<std::vector<QPolynomial>>> take_bases(std::vector<ComponentAcc>& acc) {
    std::vector<std::optional<std::vector<QPolynomial>>> out(acc.size());
    for (std::size_t c = 0; c < acc.size(); ++c) out[c] = std::move(acc[c].basis);
    return out;
}

// The matrix of multiplication by form in the tables; nothing when p
// divides a denominator of its coefficients.
std::optional<Residues> form_matrix(const WordField& wf, const QuotientModPrime& quotient, const QPolynomial& form) {
    Residues c(form.n_vars(), 0);
    for (const auto& [e, coeff] : form.terms()) {
        const std::optional<std::uint64_t> r = wf.from_rational(coeff);
        if (!r) return std::nullopt;
        std::size_t v = 0;
        while (e[v] == 0) ++v;
        c[v] = wf.add(c[v], *r);
    }
    return linear_matrix(wf, quotient, c);
}

// Q[x]/R modulo a word prime for a separating form l: x_i = g_i(l), and
// l's minimal polynomial mu (monic of degree d = dim Q[x]/R).
struct FormImage {
    WordField wf;
    std::vector<Residues> g;  // each of length d
    Residues mu;              // d + 1 coefficients, low first
};

// The image at wf's prime; nothing when p divides a denominator of form's
// coefficients or form does not separate modulo p.
std::optional<FormImage> form_image(const WordField& wf, const QuotientModPrime& quotient, const QPolynomial& form) {
    const std::optional<Residues> lmat = form_matrix(wf, quotient, form);
    if (!lmat) return std::nullopt;
    std::optional<KrylovSolution> solved = solve_krylov(wf, quotient, *lmat, form.n_vars());
    if (!solved) return std::nullopt;
    return FormImage{wf, std::move(solved->g), std::move(solved->mu)};
}

// Quotient tables at word primes, descending from below 2^62.
using QuotientTables = std::vector<std::pair<WordField, QuotientModPrime>>;
constexpr std::uint64_t kFirstPrimeBound = zelk_domain::modular::kLargestPrimeBelow2Pow62 + 1;

struct SeparatingForm {
    std::uint64_t c;
    std::vector<std::optional<FormImage>> images;  // at the tables tried, nothing where l failed
    QuotientTables tables;                          // the tables not tried, imaged next
    std::uint64_t bound;                            // the primes after them lie below this
};

// The first c whose linear_form(n, n, c) separates the points of the
// radical (dim Q[x]/R = points), read modulo two word primes instead of
// from minimal polynomials over Q: independence modulo a prime proves it,
// and a c both primes reject is one the minimal polynomial over Q rejects
// too unless both divide the same Krylov determinant. Nothing when the
// tables decline.
std::optional<SeparatingForm> separating_form_by_images(std::span<const QPolynomial> radical, std::uint64_t points) {
    const std::uint64_t n = radical.front().n_vars();
    SeparatingForm out{0, {}, {}, kFirstPrimeBound};
    auto primes = zelk_domain::modular::PrimeStream::descending(kFirstPrimeBound);
    for (int tries = 0; tries < 4 && out.tables.size() < 2; ++tries) {
        out.bound = *primes.next();
        const WordField wf(out.bound);
        std::optional<QuotientModPrime> quotient = quotient_mod_prime(radical, points, wf);
        if (quotient) out.tables.emplace_back(wf, std::move(*quotient));
    }
    if (out.tables.size() < 2) return std::nullopt;
    // Independence of 1, l, ..., l^(d-1) modulo p shows that l's minimal
    // polynomial has degree d over Q; the image that shows it is kept.
    for (; out.c < points * points * n + 2; ++out.c) {
        const QPolynomial form = linear_form(n, n, out.c);
        for (std::size_t k = 0; k < out.tables.size(); ++k) {
            std::optional<FormImage> image = form_image(out.tables[k].first, out.tables[k].second, form);
            if (!image) continue;
            out.images.assign(k, std::nullopt);
            out.images.push_back(std::move(image));
            out.tables.erase(out.tables.begin(), out.tables.begin() + static_cast<std::ptrdiff_t>(k + 1));
            return out;
        }
    }
    return std::nullopt;
}

// The images made at once stay within this many bytes of tables (each
// image's tables are at most kCertificateMaxBytes and a Krylov system).
constexpr std::size_t kImageBatchBytes = std::size_t{256} << 20;

// The images at successive word primes, each made once and shared by the
// minimal polynomial and the components. With more than one thread a batch
// of primes is imaged at once; the usable ones are kept in prime order, so
// the sequence does not depend on the thread count.
class FormImages {
public:
    // `made` and then `tables` (from separating_form_by_images) come first,
    // then the primes below `bound`.
    FormImages(std::span<const QPolynomial> radical, std::uint64_t points, const QPolynomial& form,
               std::vector<std::optional<FormImage>> made = {}, QuotientTables tables = {},
               std::uint64_t bound = kFirstPrimeBound)
        : radical_(radical), points_(points), form_(form), made_(std::move(made)), tables_(std::move(tables)),
          primes_(zelk_domain::modular::PrimeStream::descending(bound)) {}

    // The i-th usable image; null when the primes passed over (a denominator
    // divisible by p, l not separating modulo p) outnumber the usable ones
    // by 4, or past the tables' bounds.
    const FormImage* at(std::size_t i) {
        while (images_.size() <= i && !exhausted_) {
            zelk_core::interrupt::poll();
            std::vector<std::optional<FormImage>> batch;
            if (!made_.empty() || !tables_.empty()) {
                batch = std::exchange(made_, {});
                const std::size_t first = batch.size();
                batch.resize(first + tables_.size());
                zelk_poly::pool::parallel_for_index(tables_.size(), [&](std::size_t k) {
                    batch[first + k] = form_image(tables_[k].first, tables_[k].second, form_);
                });
                tables_.clear();
            } else {
                std::vector<std::uint64_t> ps;
                const std::size_t want = std::clamp<std::size_t>(
                    kImageBatchBytes / std::max<std::size_t>(1, table_bytes()), 1, zelk_poly::pool::thread_count());
                while (ps.size() < want) {
                    const std::optional<std::uint64_t> p = primes_.next();
                    if (!p) break;
                    ps.push_back(*p);
                }
                if (ps.empty()) exhausted_ = true;
                batch.resize(ps.size());
                zelk_poly::pool::parallel_for_index(ps.size(), [&](std::size_t k) {
                    const WordField wf(ps[k]);
                    const std::optional<QuotientModPrime> quotient = quotient_mod_prime(radical_, points_, wf);
                    if (quotient) batch[k] = form_image(wf, *quotient, form_);
                });
            }
            for (std::optional<FormImage>& image : batch) {
                if (image) {
                    images_.push_back(std::move(*image));
                } else if (++skipped_ > images_.size() + 4) {
                    exhausted_ = true;
                    break;
                }
            }
        }
        return i < images_.size() ? &images_[i] : nullptr;
    }

private:
    // One image's working tables: the quotient's and the Krylov system.
    std::size_t table_bytes() const {
        const std::size_t n = form_.n_vars();
        return (n + 2) * points_ * points_ * sizeof(std::uint64_t) + points_ * (points_ + n + 1) * sizeof(std::uint64_t);
    }

    std::span<const QPolynomial> radical_;
    std::uint64_t points_;
    const QPolynomial& form_;
    std::vector<std::optional<FormImage>> made_;
    QuotientTables tables_;
    zelk_domain::modular::PrimeStream primes_;
    std::vector<FormImage> images_;
    std::size_t skipped_ = 0;
    bool exhausted_ = false;
};

// l's minimal polynomial over Q from the images' by Chinese remaindering
// and rational reconstruction, tried at every image (cheap beside an
// image's d^3). Not a proof: the components' check proves
// it (see primary_decomp_zero_dim).
std::optional<QPoly> minimal_polynomial_by_images(FormImages& images, std::size_t d) {
    std::vector<Integer> residues(d + 1);
    Integer modulus(1);
    for (std::size_t k = 0; k < kMaxImages; ++k) {
        const FormImage* image = images.at(k);
        if (image == nullptr) return std::nullopt;
        const WordField& wf = image->wf;
        crt_step(wf, residues, image->mu, modulus);
        modulus *= Integer(wf.modulus());
        std::vector<Rational> coeffs;
        for (std::size_t t = 0; t <= d; ++t) {
            zelk_core::interrupt::poll();
            std::optional<Rational> c = zelk_poly::rational_reconstruction(residues[t], modulus);
            if (!c) break;
            coeffs.push_back(std::move(*c));
        }
        if (coeffs.size() == d + 1) return QPoly::from_coeffs(std::move(coeffs), RationalDomain{});
    }
    return std::nullopt;
}

using WordPoly = zelk_poly::dense::DenseUnivariatePolynomial<WordField>;

// p modulo the word prime, made monic; nothing when it divides a
// denominator or the leading coefficient.
std::optional<WordPoly> word_image(const WordField& wf, const QPoly& p) {
    Residues c(p.coeffs.size());
    for (std::size_t t = 0; t < c.size(); ++t) {
        const std::optional<std::uint64_t> r = wf.from_rational(p.coeffs[t]);
        if (!r) return std::nullopt;
        c[t] = *r;
    }
    if (c.empty() || c.back() == 0) return std::nullopt;
    const std::uint64_t inv = *wf.inv(c.back());
    for (auto& x : c) x = wf.mul(x, inv);
    return WordPoly::from_coeffs(std::move(c), wf);
}

// The reduced bases of the primes R + <f(form)> over the factors f, R the
// radical whose images `images` holds and form a separating linear form:
// Q[x]/R = Q[form] then, x_i = g_i(form), so the component's quotient is
// Q[T]/(f), of dimension deg f, and FGLM there modulo word primes gives its
// images. `ideal` generates R; the images are combined, reconstructed and
// checked over Q (component_holds). Nothing at the positions declined.
std::vector<std::optional<std::vector<QPolynomial>>> primes_by_images(FormImages& images,
                                                                      std::span<const QPolynomial> ideal,
                                                                      const QPolynomial& form,
                                                                      std::span<const QPoly> factors) {
    const std::size_t k = factors.size();
    std::vector<ComponentAcc> acc(k);
    const std::uint64_t n = form.n_vars();
    for (std::size_t index = 0; std::ranges::any_of(acc, &ComponentAcc::open); ++index) {
        const FormImage* image = images.at(index);
        if (image == nullptr) break;
        const WordField& wf = image->wf;
        zelk_poly::pool::parallel_for_index(k, [&](std::size_t c) {
            if (!acc[c].open()) return;
            const QPoly& f = factors[c];
            const auto fw = word_image(wf, f);
            if (!fw) return;
            const Residues& fp = fw->coeffs;
            const std::size_t e = fp.size() - 1;
            std::vector<Residues> gf(n);
            for (std::size_t i = 0; i < n; ++i) {
                gf[i] = image->g[i];
                reduce_mod(wf, gf[i], fp);
            }
            acc[c].fold(wf, component_image(wf, gf, fp));
            // The component's quotient has dimension deg f (the check counts on it).
            if (acc[c].standard.size() != e) return;
            acc[c].settle(ideal, f, form);
        });
    }
    return take_bases(acc);
}

// The reduced bases of the primary parts I + <h(form)>, h = f^m over the
// factors f of form's minimal polynomial mu modulo I (reduced basis `basis`,
// dim Q[x]/I = dimension), for I not radical. Modulo p, A = Q[x]/I splits
// as the product of the A e_f, e_f = u_f(form) the idempotent with u_f = 1
// modulo h and 0 modulo mu/h, and I + <h(form)> has quotient A e_f: FGLM
// on the classes x^a e_f gives its image. `gens` generate I. Each basis
// returned holds I and h(form); only the caller's count of their standard
// monomials against dimension proves them.
std::vector<std::optional<std::vector<QPolynomial>>> primaries_by_images(std::span<const QPolynomial> basis,
                                                                         std::span<const QPolynomial> gens,
                                                                         std::uint64_t dimension,
                                                                         const QPolynomial& form, const QPoly& mu,
                                                                         std::span<const QPoly> powers) {
    const std::size_t k = powers.size();
    std::vector<ComponentAcc> acc(k);
    const std::uint64_t n = form.n_vars();
    const std::size_t d = dimension;
    const std::size_t big_d = static_cast<std::size_t>(mu.degree());
    if (!quotient_tables_fit(n, dimension)) return take_bases(acc);  // declined at every prime
    auto primes = zelk_domain::modular::PrimeStream::descending(kFirstPrimeBound);
    std::size_t images = 0;
    std::size_t skipped = 0;
    while (std::ranges::any_of(acc, &ComponentAcc::open) && skipped <= images + 4) {
        zelk_core::interrupt::poll();
        const std::optional<std::uint64_t> p = primes.next();
        if (!p) break;
        const WordField wf(*p);
        const std::optional<QuotientModPrime> quotient = quotient_mod_prime(basis, dimension, wf);
        const std::optional<Residues> lmat = quotient ? form_matrix(wf, *quotient, form) : std::nullopt;
        const std::optional<WordPoly> mu_p = word_image(wf, mu);
        if (!lmat || !mu_p) {
            ++skipped;
            continue;
        }
        ++images;
        // 1, l, ..., l^(D-1) for D = deg mu: u_f(l) is a combination of them.
        Residues krylov(d * big_d, 0);
        krylov_columns(wf, d, big_d, big_d, *lmat, krylov);
        zelk_poly::pool::parallel_for_index(k, [&](std::size_t c) {
            if (!acc[c].open()) return;
            const std::optional<WordPoly> h = word_image(wf, powers[c]);
            if (!h) return;
            const auto qr = mu_p->div_rem(*h);
            if (!qr || !qr->second.is_zero()) return;
            const auto [g, sh, tr] = h->extended_gcd_poly(qr->first);
            if (g.degree() != 0) return;  // h and mu/h meet modulo p
            const WordPoly u = tr.mul(qr->first);  // 1 modulo h, 0 modulo mu/h
            Residues e(d, 0);
            for (std::size_t t = 0; t < u.coeffs.size() && t < big_d; ++t) {
                if (u.coeffs[t] == 0) continue;
                for (std::size_t r = 0; r < d; ++r) e[r] = wf.add(e[r], wf.mul(u.coeffs[t], krylov[r * big_d + t]));
            }
            acc[c].fold(wf, fglm_image(wf, n, [&e] { return e; },
                                       [&](const Residues& cls, std::size_t i) {
                                           Residues out(d);
                                           zelk_poly::matrix::modular::mul(wf, d, d, 1, quotient->times[i].data(),
                                                                           cls.data(), out.data());
                                           return out;
                                       }));
            acc[c].settle(gens, powers[c], form);
        });
    }
    return take_bases(acc);
}

}  // namespace

QPolynomial linear_form(std::uint64_t count, std::uint64_t n, std::uint64_t c) {
    std::vector<std::pair<ExponentVector, Rational>> terms;
    Rational coeff(1);
    for (std::uint64_t i = 0; i < count; ++i) {
        ExponentVector e(n, 0);
        e[i] = 1;
        terms.emplace_back(std::move(e), coeff);
        coeff *= Rational(Integer(c));
    }
    return QPolynomial::from_terms(n, std::move(terms));
}

namespace {

// A linear form that takes distinct values at the points of the radical,
// with what was learnt on the way to it.
struct FormChoice {
    QPolynomial form;
    std::optional<std::size_t> separating;  // a variable that separates alone
    std::optional<QPoly> mu_radical;        // the form's minimal polynomial modulo the radical
    std::optional<SeparatingForm> chosen;   // the form found by images, with them
};

FormChoice choose_form(std::span<const QPolynomial> radical, std::uint64_t points, bool by_images) {
    const std::uint64_t n = radical.front().n_vars();
    FormChoice out{QPolynomial(n), separating_variable(radical, points), std::nullopt, std::nullopt};
    if (auto v = out.separating; v && *v != 0) {
        // A variable that separates on its own spares the normal forms.
        ExponentVector e(n, 0);
        e[*v] = 1;
        out.form.append_monomial(Rational(1), e);
        out.mu_radical = minimal_polynomial_mod(radical, out.form);
    } else if (by_images && (out.chosen = separating_form_by_images(radical, points))) {
        out.form = linear_form(n, n, out.chosen->c);
    } else {
        // Only finitely many c fail to separate the points; c = 0 keeps x0 when x0 does.
        for (std::uint64_t c = 0;; ++c) {
            out.form = linear_form(n, n, c);
            out.mu_radical = minimal_polynomial_mod(radical, out.form);
            if (static_cast<std::uint64_t>(out.mu_radical->degree()) == points) break;
            ZELK_ASSERT(c < points * points * n + 2, "primary_decomp_zero_dim: no separating form");
        }
    }
    return out;
}

// The highest power of each factor that divides mu, and its exponent: the
// power cuts out the factor's primary part.
std::pair<std::vector<QPoly>, std::vector<std::size_t>> factor_powers(const QPoly& mu,
                                                                     std::span<const QPoly> factors) {
    std::vector<QPoly> powers;
    std::vector<std::size_t> multiplicities;
    for (const QPoly& f : factors) {
        QPoly rest = mu;
        QPoly power = QPoly::one(RationalDomain{});
        std::size_t multiplicity = 0;
        for (;;) {
            auto qr = rest.div_rem(f);
            if (!qr || !qr->second.is_zero()) break;
            rest = std::move(qr->first);
            power = power.mul(f);
            ++multiplicity;
        }
        powers.push_back(std::move(power));
        multiplicities.push_back(multiplicity);
    }
    return {std::move(powers), std::move(multiplicities)};
}

// Each part from images contains its primary component, whose quotients'
// dimensions add up to dim Q[x]/I: when theirs add up to it as well, each is
// its component; otherwise those parts are made over Q by `over_q(index)`.
template <class OverQ>
void prove_primaries(std::vector<PrimaryComponent>& out,
                     const std::vector<std::optional<std::vector<QPolynomial>>>& primaries, std::uint64_t dimension,
                     OverQ&& over_q) {
    if (std::none_of(primaries.begin(), primaries.end(), [](const auto& p) { return p.has_value(); })) return;
    std::uint64_t total = 0;
    for (const PrimaryComponent& c : out) total += quotient_dimension(c.primary);
    if (total == dimension) return;
    for (std::size_t index = 0; index < out.size(); ++index) {
        if (primaries[index]) out[index].primary = over_q(index);
    }
}

}  // namespace

std::vector<PrimaryComponent> primary_decomp_zero_dim(std::span<const QPolynomial> basis,
                                                     std::span<const QPolynomial> gens, bool by_images) {
    if (gens.empty()) gens = basis;
    const std::vector<QPolynomial> radical = radical_zero_dim(basis);
    const std::uint64_t n = basis.front().n_vars();
    const std::uint64_t points = quotient_dimension(radical);
    ZELK_ASSERT(points >= 1, "primary_decomp_zero_dim: no points");
    FormChoice choice = choose_form(radical, points, by_images);
    const QPolynomial& form = choice.form;
    const std::optional<QPoly>& mu_radical = choice.mu_radical;
    std::optional<SeparatingForm>& chosen = choice.chosen;
    const bool is_radical = radical.size() == basis.size() && std::equal(radical.begin(), radical.end(), basis.begin());
    // Shape bases, separated by their least variable, split by remainders.
    const bool shape = choice.separating == n - 1 && n >= 2 && in_shape_position(basis) &&
                       (is_radical || in_shape_position(radical));
    // The minimal polynomial and the primes by images modulo word primes,
    // one small FGLM per component, instead of normal forms over Q and a
    // Groebner basis over Q per component (cyclic-5: 20 of them).
    std::optional<FormImages> images;
    if (by_images && !shape) {
        if (chosen) {
            images.emplace(radical, points, form, std::move(chosen->images), std::move(chosen->tables),
                           chosen->bound);
        } else {
            images.emplace(radical, points, form);
        }
    }
    const std::optional<QPoly> mu_guess =
        images && is_radical && !mu_radical ? minimal_polynomial_by_images(*images, points) : std::nullopt;
    QPoly mu = mu_guess                    ? *mu_guess
               : is_radical && mu_radical ? *mu_radical
                                          : minimal_polynomial_mod(is_radical ? radical : basis, form);
    const auto factors_of = [](const QPoly& u) {
        return zelk_poly::factor::algebraic::factor_square_free_rationals(square_free_part(u).coeffs);
    };
    std::vector<QPoly> factors = factors_of(mu);
    const auto primes_of = [&] {
        // One factor needs no split, only the proof of a guessed mu.
        if (!images || (factors.size() <= 1 && !mu_guess)) {
            return std::vector<std::optional<std::vector<QPolynomial>>>(factors.size());
        }
        return primes_by_images(*images, is_radical ? gens : std::span<const QPolynomial>(radical), form, factors);
    };
    std::vector<std::optional<std::vector<QPolynomial>>> primes = primes_of();
    if (mu_guess) {
        // Each prime that holds has quotient Q[T]/(f), so f divides the true
        // minimal polynomial; the factors are coprime, so when all hold and
        // their degrees fill the quotient, the guess is the true one.
        std::uint64_t degrees = 0;
        for (const QPoly& f : factors) degrees += static_cast<std::uint64_t>(f.degree());
        if (degrees != points || !std::all_of(primes.begin(), primes.end(), [](const auto& p) { return p.has_value(); })) {
            QPoly exact = minimal_polynomial_mod(radical, form);
            if (!(exact == mu)) {
                mu = std::move(exact);
                factors = factors_of(mu);
                primes = primes_of();
            }
        }
    }
    if (factors.size() <= 1) {
        return {PrimaryComponent{std::vector<QPolynomial>(basis.begin(), basis.end()), radical}};
    }
    // Read only off the shape route.
    const std::uint64_t dimension = is_radical || shape ? points : quotient_dimension(basis);
    const auto powered = factor_powers(mu, factors);
    const std::vector<QPoly>& powers = powered.first;
    const std::vector<std::size_t>& multiplicities = powered.second;
    std::vector<std::optional<std::vector<QPolynomial>>> primaries(factors.size());
    if (images && !is_radical) primaries = primaries_by_images(basis, gens, dimension, form, mu, powers);
    std::vector<PrimaryComponent> out;
    out.reserve(factors.size());
    const auto primary_over_q = [&](std::size_t index) {
        const QPolynomial h = eval_mod(powers[index], form, basis);
        return dimension <= kQuotientAlgebraDim ? zero_dim_with(basis, h) : basis_with(gens, h);
    };
    for (std::size_t index = 0; index < factors.size(); ++index) {
        const QPoly& f = factors[index];
        const QPoly& power = powers[index];
        const std::size_t multiplicity = multiplicities[index];
        // The caller's generators make smaller images than the Lex basis
        // (whose high powers swell the graded matrices); they generate the
        // radical too when the ideal is radical.
        if (shape) {
            std::vector<QPolynomial> primary = shape_with(basis, eval_mod(power, form, basis));
            std::vector<QPolynomial> prime =
                multiplicity == 1 && is_radical ? primary : shape_with(radical, eval_mod(f, form, radical));
            out.push_back(PrimaryComponent{std::move(primary), std::move(prime)});
            continue;
        }
        std::optional<std::vector<QPolynomial>> prime = std::move(primes[index]);
        std::vector<QPolynomial> primary;
        if (multiplicity == 1 && is_radical && prime) {
            primary = *prime;  // the same ideal
        } else if (primaries[index]) {
            primary = std::move(*primaries[index]);
        } else {
            primary = primary_over_q(index);
        }
        if (!prime) {
            if (multiplicity == 1 && is_radical) {
                prime = primary;  // the same ideal: the prime is its own primary part
            } else if (points <= kQuotientAlgebraDim) {
                prime = zero_dim_with(radical, eval_mod(f, form, radical));
            } else {
                prime = basis_with(is_radical ? gens : std::span<const QPolynomial>(radical),
                                   eval_mod(f, form, radical));
            }
        }
        out.push_back(PrimaryComponent{std::move(primary), std::move(*prime)});
    }
    prove_primaries(out, primaries, dimension, primary_over_q);
    return out;
}

std::vector<PrimaryComponent> primary_decomposition(std::span<const QPolynomial> polys) {
    if (polys.empty()) return {};
    std::vector<QPolynomial> g = reduced_basis(polys);
    if (g.empty()) return {PrimaryComponent{}};
    // The unit ideal is not primary and has no associated primes.
    if (g.size() == 1 && g.front().total_degree() == 0) return {};
    // A prime principal ideal is its own one component.
    if (g.size() == 1 && linear_irreducible(g.front())) return {PrimaryComponent{g, g}};
    if (!is_zero_dimensional(g)) return primary_decomp_pos_dim(g, polys);
    return primary_decomp_zero_dim(g, polys);
}

}  // namespace zelk_poly::ideal
