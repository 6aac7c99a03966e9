#include "poly/multivariate_gcd/modular/images.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/interrupt.hpp"
#include "poly/multivariate_gcd/budget.hpp"

namespace zelk_poly::multivariate_gcd::images {

// The monic gcd (Lex-leading coefficient 1) of f and g (nonzero, n variables).
std::optional<WordTerms> Images::gcd(const WordTerms& f, const WordTerms& g, std::size_t n) {
    zelk_core::interrupt::poll();
    if (n == 1) return to_terms({Mono{}}, {monic_gcd(to_uni(f), to_uni(g))});
    return gcd(split(f, n - 1), split(g, n - 1), n);
}

// The same on f and g split in their last variable (n >= 2).
// (One function, long: the interpolations, the sparse form, the images
// taken ahead and the line checks share the tries' state, and all restart
// together when an image has a smaller leading monomial.)
std::optional<WordTerms> Images::gcd(Split sf, Split sg, std::size_t n) {
    const std::size_t v = n - 1;
    const Uni cf = content(sf), cg = content(sg);
    const Uni c = monic_gcd(cf, cg);
    divide(sf, cf);
    divide(sg, cg);
    auto only_last = [](const Split& s) {
        return s.prefix.size() == 1 && std::all_of(s.prefix[0].begin(), s.prefix[0].end(), [](Word x) { return x == 0; });
    };
    const WordTerms constant_part = to_terms({Mono(v, 0)}, {c});
    if (only_last(sf) || only_last(sg)) return constant_part;
    const Uni lf = Uni::from_coeffs(sf.coeff(sf.size() - 1), field_);
    const Uni lg = Uni::from_coeffs(sg.coeff(sg.size() - 1), field_);
    const Uni gamma = monic_gcd(lf, lg);
    const std::size_t need = static_cast<std::size_t>(gamma.degree()) + std::min(sf.degree(), sg.degree()) + 1;
    // The scaled images in Newton form. With gamma a power x^k (sparse
    // inputs mostly) the gcd's leading coefficient is a constant times
    // x^k' for some k' <= k unknown, and the images times a^(k - j)
    // (j = 0 .. k) lie on a polynomial of the gcd's own degree in x at
    // j = k - k': each shift interpolated apart, the first whose images
    // agree stops the level deg + 2 images in, not deg + k - k' + 2.
    const bool power = std::count_if(gamma.coeffs.begin(), gamma.coeffs.end(), [](Word x) { return x != 0; }) == 1;
    // (Each shift keeps its own copy of the images: a few only.)
    const std::size_t shifts =
        power && gamma.degree() <= kMaxShifts ? static_cast<std::size_t>(gamma.degree()) : 0;
    std::vector<Interpolator> newton;
    for (std::size_t j = 0; j <= shifts; ++j) newton.emplace_back(field_);
    Mono best;
    // The form of the image the interpolation started from, when its
    // terms need fewer points than the dense recursion (Zippel).
    std::optional<Weights> sparse;
    // The images on the line of sparse's weights, per shift, while
    // every image came with those weights (see line_check); else empty.
    std::vector<Line> line;
    // Sparse images of a large level taken ahead together (see batch),
    // with sparse's weights; dropped whenever those change.
    std::vector<Ahead> ahead;
    std::size_t next = 0;
    // The interpolations' images (per shift: the coefficient and its
    // Newton value per monomial and image, about) and those ahead.
    GcdBytes held;
    std::size_t image_words = 0;
    const bool large = sf.nz_value.size() + sg.nz_value.size() >= kBatchTerms;
    const std::size_t limit = 2 * need + 16;
    for (std::size_t tries = 0; tries < limit; ++tries) {
        Word a;
        std::optional<WordTerms> h;
        if (next < ahead.size()) {
            a = ahead[next].a;
            h = std::move(ahead[next++].h);
        } else {
            a = point();
            if (value(lf, a) == 0 || value(lg, a) == 0) continue;
            ahead.clear();
            next = 0;
            if (sparse) {
                // Once checked, the images up to the next check still
                // ahead (or all the level needs) together; else one.
                std::size_t target = need;
                if (!line.empty()) {
                    const std::size_t second =
                        shifts == 0 && gamma.degree() > 0 ? sparse->check_at + static_cast<std::size_t>(gamma.degree()) : 0;
                    for (const std::size_t at : {sparse->check_at, second}) {
                        if (at > newton[0].size()) {
                            target = std::min(target, at);
                            break;
                        }
                    }
                }
                const std::size_t want = target > newton[0].size() ? target - newton[0].size() : 1;
                if (large && sparse->checked && want >= 2) {
                    ahead = batch(*sparse, a, std::min(want, kMaxBatch), lf, lg, tries, limit);
                    h = std::move(ahead[0].h);
                    next = 1;
                } else {
                    h = sparse_image(*sparse, a, points_);
                }
            }
        }
        if (sparse) {
            // Perhaps an unlucky beta: another one for the next point.
            if (h) {
                sparse->checked = true;
            } else {
                sparse = weights(std::move(sparse->form), sf, sg);
                line.clear();
                ahead.clear();
                next = 0;
            }
        }
        if (!h && n > 2) h = gcd(split_at(sf, a), split_at(sg, a), n - 1);
        if (!h && n == 2) {
            zelk_core::interrupt::poll();
            h = to_terms({Mono{}}, {monic_gcd(at(sf, a), at(sg, a))});
        }
        if (!h) return std::nullopt;
        const Mono& lm = leading(*h).e;
        if (std::all_of(lm.begin(), lm.end(), [](Word x) { return x == 0; })) return constant_part;
        if (newton[0].size() == 0 || lex_less(lm, best)) {
            for (Interpolator& x : newton) x.clear();
            image_words = 0;
            best = lm;
            sparse.reset();
            ahead.clear();
            next = 0;
            if (auto form = form_of(*h, n - 1, Level(sf, sg, route_))) sparse = weights(std::move(*form), sf, sg);
            line.assign(sparse && sparse->check_at > 0 ? shifts + 1 : 0, Line(field_));
        } else if (lex_less(best, lm)) {
            continue;  // a proper multiple of the gcd's image
        }
        const std::size_t line_words = line.empty() ? 0 : std::size_t{best[0]} + 1;
        image_words += (shifts + 1) * (2 * h->size() + line_words);
        std::size_t ahead_words = 0;
        for (std::size_t k = next; k < ahead.size(); ++k) ahead_words += ahead[k].h ? ahead[k].h->size() * n : 0;
        held.set(8 * (image_words + ahead_words));
        // (a is not 0 when shifts > 0: gamma(0) = 0 divides lf(0).)
        Word scale = value(gamma, a);
        const Word a_inv = shifts > 0 ? *field_.inv(a) : 1;
        std::size_t done = newton.size();
        const std::vector<Word> seen = !line.empty() ? line_values(*sparse, *h, best[0]) : std::vector<Word>{};
        std::vector<Word> scaled(seen.size());
        for (std::size_t j = 0; j <= shifts; ++j, scale = field_.mul(scale, a_inv)) {
            for (const Term& t : *h) newton[j].set(t.e, field_.mul(t.c, scale));
            // Early stop: the images so far predict this one, so their
            // interpolant is likely complete (the caller verifies).
            const bool stable = newton[j].add(a) && newton[j].size() < need;
            if (done == newton.size() && ((j == 0 && newton[0].size() == need) || stable)) done = j;
            if (!line.empty()) {
                for (std::size_t d = 0; d < seen.size(); ++d) scaled[d] = mul61(seen[d], scale);
                line[j].add(a, scaled);
            }
        }
        // Without shifts the scaled images have up to gamma's degree
        // more than the gcd's (none when the gcd's leading coefficient
        // is gamma): a second check that many images later.
        const std::size_t images = newton[0].size();
        const bool check = !line.empty() &&
                           (images == sparse->check_at ||
                            (shifts == 0 && gamma.degree() > 0 &&
                             images == sparse->check_at + static_cast<std::size_t>(gamma.degree())));
        if (done == newton.size() && check) {
            done = line_check(*sparse, line, lf, lg);
        }
        if (done < newton.size()) return interpolate(newton[done], c);
    }
    return std::nullopt;
}

// s at x_v = a split in x_{v-1} (s split in x_v, v >= 1), straight
// from the prefixes: ascending, they keep those sharing all exponents
// but the last together.
Split Images::split_at(const Split& s, Word a) const {
    Split out;
    const std::size_t k = s.size();
    out.reserve(k, s.nz_value.size());
    const std::vector<Word> pa = powers(s, a);
    for (std::size_t i = 0; i < k;) {
        const Mono& p = s.prefix[i];
        const std::size_t v = p.size() - 1;
        const std::size_t first = out.nz_value.size();
        std::size_t j = i;
        for (; j < k && std::equal(p.begin(), p.begin() + v, s.prefix[j].begin()); ++j) {
            const Word x = s.value(j, pa);
            if (x == 0) continue;
            out.nz_exp.push_back(s.prefix[j][v]);
            out.nz_value.push_back(x);
        }
        if (out.nz_value.size() > first) {
            out.prefix.emplace_back(p.begin(), p.begin() + v);
            out.close();
        }
        i = j;
    }
    return out;
}

// s (in x_0 and x_1) at x_1 = a, dense in x_0: no monomial per term.
Uni Images::at(const Split& s, Word a) const {
    std::vector<Word> out(s.size() == 0 ? 0 : std::size_t{s.prefix.back()[0]} + 1, 0);
    const std::vector<Word> pa = powers(s, a);
    for (std::size_t i = 0; i < s.size(); ++i) out[s.prefix[i][0]] = s.value(i, pa);
    return Uni::from_coeffs(std::move(out), field_);
}

// The interpolant of the images, made primitive in the last variable,
// times c, made monic.
WordTerms Images::interpolate(const Interpolator& newton, const Uni& c) const {
    std::vector<Mono> prefix;
    std::vector<Uni> coeff;
    newton.for_each([&](const Mono& e, std::vector<Word> values) {
        Uni u = Uni::from_coeffs(std::move(values), field_);
        if (u.is_zero()) return;
        prefix.push_back(e);
        coeff.push_back(std::move(u));
    });
    divide(coeff, content(coeff));
    for (Uni& u : coeff) u = u.mul(c);
    WordTerms out = to_terms(prefix, coeff);
    const Word lc_inv = *field_.inv(leading(out).c);
    for (Term& t : out) t.c = field_.mul(t.c, lc_inv);
    return out;
}

}  // namespace zelk_poly::multivariate_gcd::images
