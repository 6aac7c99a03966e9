#include "poly/multivariate_gcd/modular/images.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/interrupt.hpp"
#include "poly/core/matrix_modular.hpp"
#include "poly/core/pool.hpp"

namespace zelk_poly::multivariate_gcd::images {

// Coefficients of images computed ahead at most (2 MB).
constexpr std::size_t kMaxAhead = std::size_t{1} << 18;

// a^0 .. a^top for the exponents of x_m in s's f and g.
std::vector<Word> Images::powers_of(const Weights& s, Word a) {
    std::vector<Word> pa{1};
    for (std::uint32_t k = 1; k <= std::max(s.f.top, s.g.top); ++k) pa.push_back(mul61(pa.back(), a));
    return pa;
}

// fl at x_m = a (pa its powers) and its first rounds (of the given
// number) in the same pass: the values are not read back for them.
Images::Terms Images::at_point(const Flat& fl, const std::vector<Word>& pa, std::size_t rounds, std::uint32_t stride) const {
    Terms t;
    t.flat = &fl;
    t.left = rounds;
    t.width = (std::size_t{fl.keys} / stride + 1) * stride;
    if (fl.pair_rounds >= rounds && rounds * t.width <= kMaxAhead) {
        projected(t, pa, rounds);
    } else {
        pass(t, &pa);
    }
    return t;
}

// All the rounds at once from fl's pairs (see project); the largest key
// with a prefix nonzero at the point from the prefixes, the last key first.
void Images::projected(Terms& t, const std::vector<Word>& pa, std::size_t rounds) {
    const Flat& fl = *t.flat;
    for (std::size_t i = fl.key.size(); i-- > 0;) {
        Word v = 0;
        for (std::uint32_t j = i == 0 ? 0 : fl.end[i - 1]; j < fl.end[i]; ++j) v = add61(v, mul61(fl.coeffs[j], pa[fl.exps[j]]));
        if (v != 0) {
            t.top = fl.key[i];
            t.empty = false;
            break;
        }
    }
    const std::size_t width = t.width, stride = fl.pair_rounds;
    t.ahead.assign(rounds * width, 0);
    for (std::size_t p = 0; p < fl.pair_key.size(); ++p) {
        const Word x = pa[fl.pair_exp[p]];
        const Word* row = fl.pair_sum.data() + p * stride;
        Word* out = t.ahead.data() + fl.pair_key[p];
        for (std::size_t r = 0; r < rounds; ++r) out[r * width] = add61(out[r * width], mul61(row[r], x));
    }
    t.used = 0;
    t.count = rounds;
    t.left = 0;
}

// Rounds of eight at most per pass over the terms: each value runs
// through its powers in registers, and a level too large for the cache
// is read once per pass, not once per round. The keys come in runs
// (long with univariate images): each run sums in registers. The first
// pass (pa given) computes the values at the point too.
// Keep: rounds are left after these, so the values are kept at the
// next power (else neither that product nor the store is made).
template <std::size_t R, bool Keep>
void Images::next_images(Terms& t, const std::vector<Word>* pa, Word* out) {
    const Flat& fl = *t.flat;
    const std::size_t k = fl.key.size(), size = t.width;
    const std::uint32_t* key = fl.key.data();
    const std::uint32_t* end = fl.end.data();
    const std::uint32_t* exps = fl.exps.data();
    const Word* coeffs = fl.coeffs.data();
    const Word* weight = fl.weight.data();
    Word* value = t.value.data();
    if (k == 0) return;
    std::uint32_t run = key[0], top = 0;
    bool any = false;
    Word acc[R] = {};
    std::uint32_t begin = 0;
    for (std::size_t i = 0; i < k; ++i) {
        if (key[i] != run) {
#pragma GCC unroll 8
            for (std::size_t r = 0; r < R; ++r) {
                out[r * size + run] = add61(out[r * size + run], acc[r]);
                acc[r] = 0;
            }
            run = key[i];
        }
        Word v;
        if (pa) {
            v = 0;
            for (std::uint32_t j = begin; j < end[i]; ++j) v = add61(v, mul61(coeffs[j], (*pa)[exps[j]]));
            begin = end[i];
            // No branch on v.
            top = v != 0 ? std::max(top, key[i]) : top;
            any = any || v != 0;
        } else {
            v = value[i];
        }
        const Word w = weight[i];
        // Unrolled: the sums stay in registers.
#pragma GCC unroll 8
        for (std::size_t r = 0; r < R; ++r) {
            acc[r] = add61(acc[r], v);
            if (Keep || r + 1 < R) v = mul61(v, w);
        }
        if constexpr (Keep) value[i] = v;
    }
#pragma GCC unroll 8
    for (std::size_t r = 0; r < R; ++r) out[r * size + run] = add61(out[r * size + run], acc[r]);
    if (pa) {
        t.top = top;
        t.empty = !any;
    }
}

template <bool Keep>
void Images::dispatch(Terms& t, const std::vector<Word>* pa, std::size_t count) {
    switch (count) {
        case 1: next_images<1, Keep>(t, pa, t.ahead.data()); break;
        case 2: next_images<2, Keep>(t, pa, t.ahead.data()); break;
        case 3: next_images<3, Keep>(t, pa, t.ahead.data()); break;
        case 4: next_images<4, Keep>(t, pa, t.ahead.data()); break;
        case 5: next_images<5, Keep>(t, pa, t.ahead.data()); break;
        case 6: next_images<6, Keep>(t, pa, t.ahead.data()); break;
        case 7: next_images<7, Keep>(t, pa, t.ahead.data()); break;
        default: next_images<8, Keep>(t, pa, t.ahead.data()); break;
    }
}

// The next rounds into t.ahead (pa: the first pass, see next_images).
void Images::pass(Terms& t, const std::vector<Word>* pa) {
    const std::size_t count =
        std::max<std::size_t>(1, std::min({t.left, std::size_t{8}, kMaxAhead / std::max<std::size_t>(t.width, 1)}));
    t.ahead.assign(count * t.width, 0);
    if (t.left > count) {
        t.value.resize(t.flat->key.size());
        dispatch<true>(t, pa, count);
    } else {
        dispatch<false>(t, pa, count);
    }
    t.used = 0;
    t.count = count;
    t.left -= std::min(t.left, count);
}

// The next round's image: its first size coefficients by key (size at
// most the width, the keys past it zero), the values moved on to the
// next power of their weights.
std::span<const Word> Images::next_image(Terms& t, std::size_t size) const {
    ZELK_ASSERT(size <= t.width, "multivariate gcd: an image is wider than its level");
    ZELK_ASSERT(t.used < t.count || t.left > 0, "multivariate gcd: more rounds than asked for");
    if (t.used == t.count) pass(t, nullptr);
    return {t.ahead.data() + t.used++ * t.width, size};
}

// Sparse images at a and the next count - 1 usable points (drawn in
// turn, each a try), in parallel on the pool: each draws its own
// points (for bivariate images) from a seed drawn here, so the
// images are the same at any thread count.
// (Unusable points count as tries here, the others when taken.)
std::vector<Images::Ahead> Images::batch(const Weights& s, Word a, std::size_t count, const Uni& lf, const Uni& lg,
                                         std::size_t& tries, std::size_t limit) {
    std::vector<Ahead> out{{a, std::nullopt}};
    std::vector<std::uint64_t> seeds{points_.next()};
    while (out.size() < count && tries + out.size() < limit) {
        const Word b = point();
        if (value(lf, b) == 0 || value(lg, b) == 0) {
            ++tries;
            continue;
        }
        out.push_back({b, std::nullopt});
        seeds.push_back(points_.next());
    }
    zelk_poly::pool::parallel_for_index(out.size(), [&](std::size_t i) {
        SplitMix points(seeds[i]);
        out[i].h = sparse_image(s, out[i].a, points);
    });
    return out;
}

// The monic gcd of f and g at x_{m} = a (in x_0 .. x_{m-1}) when it has
// the form's monomials (Zippel's sparse interpolation): x_1 .. x_{m-1}
// at powers beta^j, one univariate gcd per power, known only up to a
// scale each; the coefficients and the scales solve one linear system
// (the leading coefficient is 1), whose spare equations check the form
// until an image has fit it (see Weights::checked).
// Nothing when the form does not fit or an evaluation is unlucky; the
// caller then recurses densely.
std::optional<WordTerms> Images::sparse_image(const Weights& s, Word a, SplitMix& points) const {
    const Form& form = s.form;
    const auto& members = form.members;
    // When the leading monomial is alone in its group (x_0 to the top
    // degree), that group's equations fix the scales (s_j = w_0^j, the
    // image being monic) and the system falls apart into one small one
    // per group: sum over the group of c_i w_i^j = w_0^j u_d, the
    // anchored images with the top degree for anchor. Same solution,
    // same rank and consistency conditions as the whole. Otherwise the
    // scales come first, from a small system of their own (see
    // scales), and then the blocks as well.
    if (form.pairs || form.anchored || members[form.top].size() == 1) return anchored_image(s, a, points);
    // Once checked, no spare round (as anchored images) while every
    // group stays below the rounds, as the scales need.
    std::size_t largest = 0;
    for (const auto& g : members) largest = std::max(largest, g.size());
    const bool spare = !s.checked || largest + 1 >= form.rounds;
    const std::size_t t = form.monomials.size(), rounds = form.rounds - (spare ? 0 : 1);
    const std::vector<Word> pa = powers_of(s, a);
    Terms tf = at_point(s.f, pa, rounds, s.stride), tg = at_point(s.g, pa, rounds, s.stride);
    const std::uint64_t df = tf.top, dg = tg.top;
    auto image = [&](Terms& terms, std::uint64_t d) {
        const std::span<const Word> c = next_image(terms, d + 1);
        return Uni::from_coeffs(std::vector<Word>(c.begin(), c.end()), field_);
    };
    const std::vector<Word>& w = s.monomial;
    // Per degree u_d for each round.
    std::vector<std::vector<Word>> values(form.top + 1);
    for (std::size_t d = 0; d < values.size(); ++d) {
        if (!members[d].empty()) values[d].reserve(rounds);
    }
    for (std::size_t j = 0; j < rounds; ++j) {
        zelk_core::interrupt::poll();
        const Uni uf = image(tf, df), ug = image(tg, dg);
        if (uf.degree() != static_cast<std::ptrdiff_t>(df) || ug.degree() != static_cast<std::ptrdiff_t>(dg)) {
            return std::nullopt;
        }
        const Uni u = monic_gcd(uf, ug);
        if (u.degree() != static_cast<std::ptrdiff_t>(form.top)) return std::nullopt;
        for (std::uint64_t d = 0; d <= form.top; ++d) {
            if (members[d].empty()) {
                if (u.coeffs[d] != 0) return std::nullopt;
            } else {
                values[d].push_back(u.coeffs[d]);
            }
        }
    }
    std::vector<Word> c(t, 0);
    std::vector<Word> scale;
    if (!scales(form, w, values, rounds, scale)) return std::nullopt;
    for (std::size_t d = 0; d < values.size(); ++d) {
        for (std::size_t j = 0; j < values[d].size(); ++j) values[d][j] = field_.mul(scale[j], values[d][j]);
    }
    if (!solve_blocks(s, values, c, kNoKey) || c[0] == 0) return std::nullopt;
    const Word inv = *field_.inv(c[0]);
    for (Word& x : c) x = field_.mul(x, inv);
    return terms_of(form, c);
}

// The scales s_j (s_0 = 1) of univariate images u_j with no lone
// monomial at a degree: per group d, sum over it of c_i w_i^(j+1) =
// s_j u_d,j. The sequences of the left side are those annihilated by
// z^l M_d(z) (l = 0 .. rounds - 1 - |d|, M_d the monic polynomial with
// the group's weights for roots) read as a recurrence, so each such
// shift gives an equation in the scales alone: rounds - 1 unknowns
// instead of rounds plus every coefficient. False unless they have
// exactly one solution.
bool Images::scales(const Form& form, const std::vector<Word>& w, const std::vector<std::vector<Word>>& u,
                    std::size_t rounds, std::vector<Word>& s) const {
    if (rounds < 2) return false;
    const std::size_t cols = rounds - 1, width = rounds;
    std::vector<Word> table, m;
    for (std::size_t d = 0; d < u.size(); ++d) {
        const std::size_t k = form.members[d].size();
        if (k == 0) continue;
        if (k >= rounds) return false;
        m.assign(1, 1);  // low degrees first
        for (std::size_t i : form.members[d]) {
            m.push_back(0);
            for (std::size_t r = m.size() - 1; r > 0; --r) m[r] = field_.sub(m[r - 1], field_.mul(w[i], m[r]));
            m[0] = field_.neg(field_.mul(w[i], m[0]));
        }
        for (std::size_t l = 0; l + k < rounds; ++l) {
            const std::size_t row = table.size();
            table.resize(row + width, 0);
            for (std::size_t r = 0; r <= k; ++r) {
                const Word x = field_.mul(m[r], u[d][l + r]);
                if (l + r == 0) {
                    table[row + cols] = field_.neg(x);
                } else {
                    table[row + l + r - 1] = x;
                }
            }
        }
    }
    const std::size_t rows = table.size() / width;
    if (rows < cols || zelk_poly::matrix::modular::gauss_jordan(field_, rows, cols, width, table.data(), true) != cols) {
        return false;
    }
    for (std::size_t r = cols; r < rows; ++r) {
        if (table[r * width + cols] != 0) return false;
    }
    s.assign(rounds, 1);
    for (std::size_t j = 1; j < rounds; ++j) s[j] = table[(j - 1) * width + cols];
    return true;
}

WordTerms Images::terms_of(const Form& form, const std::vector<Word>& c) {
    WordTerms out{{form.monomials[0], 1}};
    for (std::size_t i = 1; i < c.size(); ++i) {
        if (c[i] != 0) out.push_back({form.monomials[i], c[i]});
    }
    return out;
}

// With M_d the monic polynomial with the key's weights w_j for roots and
// q_j = M_d / (z - w_j), sum_t q_j[t] v_t = x_j w_j q_j(w_j) for values
// v_t = sum_j x_j w_j^(t + 1): row j of the inverse is q_j / (w_j q_j(w_j)).
// Keys with equal or zero weights get none (their solve fails as before).
std::vector<std::vector<Word>> Images::block_inverses(const Form& form, const std::vector<Word>& w) const {
    std::vector<std::vector<Word>> out(form.members.size());
    std::vector<Word> nodes, sorted, master;
    for (std::size_t d = 0; d < form.members.size(); ++d) {
        const std::size_t k = form.members[d].size();
        if (k == 0) continue;
        nodes.clear();
        for (std::size_t i : form.members[d]) nodes.push_back(w[i]);
        sorted = nodes;
        std::sort(sorted.begin(), sorted.end());
        if (sorted[0] == 0 || std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) continue;
        master.assign(1, 1);
        for (const Word x : nodes) {
            master.push_back(0);
            for (std::size_t r = master.size() - 1; r > 0; --r) master[r] = field_.sub(master[r - 1], field_.mul(x, master[r]));
            master[0] = field_.neg(field_.mul(x, master[0]));
        }
        std::vector<Word>& inv = out[d];
        inv.assign(k * k, 0);
        for (std::size_t j = 0; j < k; ++j) {
            Word* q = inv.data() + j * k;
            Word carry = 0;
            for (std::size_t t = k; t-- > 0;) {
                carry = field_.add(master[t + 1], field_.mul(carry, nodes[j]));
                q[t] = carry;
            }
            Word at = 0;
            for (std::size_t t = k; t-- > 0;) at = field_.add(field_.mul(at, nodes[j]), q[t]);
            const Word scale = *field_.inv(field_.mul(at, nodes[j]));
            for (std::size_t t = 0; t < k; ++t) q[t] = field_.mul(q[t], scale);
        }
    }
    return out;
}

// skip: a key left out (its coefficients known), or kNoKey.
bool Images::solve_blocks(const Weights& s, const std::vector<std::vector<Word>>& values, std::vector<Word>& c,
                          std::size_t skip) const {
    const Form& form = s.form;
    const std::vector<Word>& w = s.monomial;
    std::vector<Word> nodes, power, x;
    for (std::size_t d = 0; d < values.size(); ++d) {
        const std::size_t k = form.members[d].size();
        if (k == 0 || d == skip) continue;
        const std::vector<Word>& inv = s.inverse[d];
        if (inv.empty() || values[d].size() < k) return false;  // equal weights: the block is singular
        nodes.clear();
        for (std::size_t i : form.members[d]) nodes.push_back(w[i]);
        x.assign(k, 0);
        for (std::size_t j = 0; j < k; ++j) {
            const Word* row = inv.data() + j * k;
            Word sum = 0;
            for (std::size_t t = 0; t < k; ++t) sum = field_.add(sum, field_.mul(row[t], values[d][t]));
            x[j] = sum;
        }
        power = nodes;
        for (std::size_t j = 0; j < values[d].size(); ++j) {
            if (j >= k) {
                Word sum = 0;
                for (std::size_t r = 0; r < k; ++r) sum = field_.add(sum, field_.mul(x[r], power[r]));
                if (sum != values[d][j]) return false;
            }
            for (std::size_t r = 0; r < k; ++r) power[r] = field_.mul(power[r], nodes[r]);
        }
        for (std::size_t r = 0; r < k; ++r) c[form.members[d][r]] = x[r];
    }
    return true;
}

// sparse_image scaled by the anchor's lone monomial: with pairs, the
// variables but x_0 and the second at powers of beta and the monic gcd
// in those two at each (dense). Scaled to the anchor's weight's power, the images fix
// the coefficients over the anchor's, each key its own block; the
// leading one's then makes them monic.
std::optional<WordTerms> Images::anchored_image(const Weights& s, Word a, SplitMix& points) const {
    const Form& form = s.form;
    const std::size_t t = form.monomials.size(), rounds = form.rounds - (s.checked ? 1 : 0);
    const std::vector<Word> pa = powers_of(s, a);
    Terms tf = at_point(s.f, pa, rounds, s.stride), tg = at_point(s.g, pa, rounds, s.stride);
    if (tf.empty || tg.empty) return std::nullopt;
    const std::uint32_t stride = s.stride;
    const std::size_t df = tf.top / stride, dg = tg.top / stride;
    // The form's degree in the second variable, and that of its
    // leading coefficient in x_0.
    // (The stride is that degree plus one; the keys of the top degree
    // in x_0 come last.)
    std::uint32_t d1 = 0, lead1 = 0;
    if (form.pairs) {
        d1 = form.stride - 1;
        const std::size_t first = form.top * form.stride;
        for (std::size_t k = first; k < form.members.size(); ++k) {
            if (!form.members[k].empty()) lead1 = static_cast<std::uint32_t>(k - first);
        }
    }
    // The image as polynomials in the second variable, by exponent of x_0.
    auto image = [&](Terms& terms, std::size_t d) {
        const std::span<const Word> c = next_image(terms, (d + 1) * stride);
        std::vector<Uni> out;
        out.reserve(d + 1);
        for (std::size_t i = 0; i <= d; ++i) {
            out.push_back(Uni::from_coeffs(std::vector<Word>(c.begin() + i * stride, c.begin() + (i + 1) * stride), field_));
        }
        return out;
    };
    // The monic gcd's image, by key; nothing when its leading monomial
    // is not the form's (the image of the gcd divides it, and is equal
    // exactly when the leading monomials agree).
    auto gcd_image = [&]() -> std::optional<std::vector<Word>> {
        if (!form.pairs) {
            const std::span<const Word> cf = next_image(tf, df + 1), cg = next_image(tg, dg + 1);
            const Uni fa = Uni::from_coeffs(std::vector<Word>(cf.begin(), cf.end()), field_);
            const Uni ga = Uni::from_coeffs(std::vector<Word>(cg.begin(), cg.end()), field_);
            if (fa.degree() != static_cast<std::ptrdiff_t>(df) || ga.degree() != static_cast<std::ptrdiff_t>(dg)) {
                return std::nullopt;
            }
            Uni u = monic_gcd(fa, ga);
            if (u.degree() != static_cast<std::ptrdiff_t>(form.top)) return std::nullopt;
            return std::move(u.coeffs);
        }
        std::vector<Uni> fa = image(tf, df), ga = image(tg, dg);
        if (fa.back().is_zero() || ga.back().is_zero()) return std::nullopt;
        std::optional<std::vector<Uni>> u = pair_gcd(std::move(fa), std::move(ga), form.top, d1, lead1, points);
        if (!u || u->size() != form.top + 1 || u->back().degree() != static_cast<std::ptrdiff_t>(lead1)) {
            return std::nullopt;
        }
        std::vector<Word> out(form.members.size(), 0);
        for (std::size_t e0 = 0; e0 <= form.top; ++e0) {
            const std::vector<Word>& row = (*u)[e0].coeffs;
            if (row.size() > form.stride) return std::nullopt;
            std::copy(row.begin(), row.end(), out.begin() + e0 * form.stride);
        }
        return out;
    };
    const std::vector<Word>& w = s.monomial;
    std::vector<Word> wj = w;
    std::vector<std::vector<Word>> values(form.members.size());
    for (std::size_t k = 0; k < values.size(); ++k) {
        if (!form.members[k].empty() && k != form.anchor) values[k].reserve(rounds);
    }
    const std::size_t anchor = form.members[form.anchor][0];
    for (std::size_t j = 0; j < rounds; ++j) {
        zelk_core::interrupt::poll();
        const std::optional<std::vector<Word>> u = gcd_image();
        if (!u) return std::nullopt;
        // The anchor's coefficient is nonzero in the gcd's image.
        if ((*u)[form.anchor] == 0) return std::nullopt;
        const Word scale = field_.mul(wj[anchor], *field_.inv((*u)[form.anchor]));
        for (std::size_t k = 0; k < form.members.size(); ++k) {
            if (form.members[k].empty()) {
                if ((*u)[k] != 0) return std::nullopt;
            } else if (k != form.anchor) {
                values[k].push_back(field_.mul(scale, (*u)[k]));
            }
        }
        for (std::size_t i = 0; i < t; ++i) wj[i] = field_.mul(wj[i], w[i]);
    }
    std::vector<Word> c(t, 0);
    c[anchor] = 1;
    if (!solve_blocks(s, values, c, form.anchor) || c[0] == 0) return std::nullopt;
    const Word inv = *field_.inv(c[0]);
    for (Word& x : c) x = field_.mul(x, inv);
    return terms_of(form, c);
}

// The monic gcd (Lex-leading coefficient 1) of a and b in x_0 and x_1
// (here the second variable; polynomials in x_1 by exponent of x_0,
// leading ones nonzero), when
// its degree in x_0 is d0, in x_1 d1 and that of its leading
// coefficient in x_0 e1; nothing otherwise or at an unlucky point.
// Brown's dense method: contents in x_1 apart, images at points of x_1
// scaled by the gcd gamma of the leading coefficients. The scaled gcd
// is gamma / lc times the gcd: degree deg gamma - e1 + d1 in x_1, so
// that many points and one (a wrong form gives a wrong image, which the
// spare round or the caller's check rejects).
std::optional<std::vector<Uni>> Images::pair_gcd(std::vector<Uni> a, std::vector<Uni> b, std::size_t d0,
                                                 std::size_t d1, std::size_t e1, SplitMix& points) const {
    const Uni ca = content(a), cb = content(b);
    divide(a, ca);
    divide(b, cb);
    const Uni c = monic_gcd(ca, cb);
    if (static_cast<std::size_t>(c.degree()) > e1 || e1 > d1) return std::nullopt;
    const Uni& la = a.back();
    const Uni& lb = b.back();
    const Uni gamma = monic_gcd(la, lb);
    auto degree = [](const std::vector<Uni>& p) {
        std::ptrdiff_t d = 0;
        for (const Uni& u : p) d = std::max(d, u.degree());
        return static_cast<std::size_t>(d);
    };
    // gamma is a multiple of the leading coefficient of gcd / c.
    if (static_cast<std::size_t>(gamma.degree() + c.degree()) < e1) return std::nullopt;
    // The scaled gcd's degree in x_1 at most.
    const std::size_t bound = static_cast<std::size_t>(gamma.degree()) +
                              std::min({degree(a), degree(b), d1 - e1});
    zelk_poly::newton::NewtonInterpolator<WordField> newton(field_);
    std::vector<Word> at_a(a.size()), at_b(b.size());
    for (std::size_t tries = 0; newton.size() <= bound; ++tries) {
        if (tries > bound + 8) return std::nullopt;
        const Word y = field_.cast_u64(points.next());
        const Word sa = value(la, y), sb = value(lb, y);
        if (sa == 0 || sb == 0) continue;
        for (std::size_t i = 0; i < a.size(); ++i) at_a[i] = value(a[i], y);
        for (std::size_t i = 0; i < b.size(); ++i) at_b[i] = value(b[i], y);
        Uni h = Uni::from_coeffs(zelk_poly::word_poly::gcd(at_a, at_b, field_), field_);
        if (static_cast<std::size_t>(h.degree()) != d0) return std::nullopt;
        const Word scale = value(gamma, y);
        for (Word& x : h.coeffs) x = field_.mul(x, scale);
        newton.add(y, h.coeffs);
    }
    std::vector<Uni> out;
    out.reserve(d0 + 1);
    for (std::size_t i = 0; i <= d0; ++i) out.push_back(Uni::from_coeffs(newton.monomial(i), field_));
    divide(out, content(out));
    if (c.degree() > 0) {
        for (Uni& u : out) u = u.mul(c);
    }
    const Word inv = *field_.inv(out.back().lcoeff());
    for (Uni& u : out) u = u.mul_scalar(inv);
    return out;
}

}  // namespace zelk_poly::multivariate_gcd::images
