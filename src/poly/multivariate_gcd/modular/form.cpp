#include "poly/multivariate_gcd/modular/images.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace zelk_poly::multivariate_gcd::images {

// h's form, when sparse interpolation needs fewer univariate gcds per
// image than the dense recursion over x_1 .. x_{m-1} (their degrees in
// h plus one, multiplied), and h has two exponents of x_0 or more (one
// alone cannot fix the images' scales).
// anchored: when the leading monomial is not alone at its degree but
// another is at its own, that one fixes the scales.
// degree: h's degree in each variable.
std::optional<Images::Form> Images::univariate_form(std::vector<Mono> monomials, const std::vector<std::uint32_t>& degree,
                                                    bool anchored) {
    const std::size_t m = degree.size();
    Form form;
    form.monomials = std::move(monomials);
    form.top = form.monomials[0][0];
    const std::size_t t = form.monomials.size();
    form.members.resize(form.top + 1);
    for (std::size_t i = 0; i < t; ++i) form.members[form.monomials[i][0]].push_back(i);
    std::size_t groups = 0, largest = 0;
    for (const auto& g : form.members) {
        groups += !g.empty();
        largest = std::max(largest, g.size());
    }
    if (groups < 2) return std::nullopt;
    // Unknowns: the coefficients but the leading one (1) and a scale per
    // round; each round gives an equation per group. One round spare.
    form.rounds = std::max((t + groups - 2) / (groups - 1), largest) + 1;
    form.anchor = form.top;
    if (anchored && form.members[form.top].size() > 1) {
        for (std::size_t d = form.top; d-- > 0;) {
            if (form.members[d].size() == 1) {
                form.anchor = d;
                form.anchored = true;
                form.rounds = largest + 1;
                break;
            }
        }
    }
    // The system is solved densely: its cube, and its size, must stay
    // small beside the images (at most about 2^24 products, 2 MB).
    if (t - 1 + form.rounds > kMaxSparseUnknowns) return std::nullopt;
    std::uint64_t dense = 1;
    for (std::size_t i = 1; i < m && dense <= form.rounds; ++i) dense *= std::uint64_t{degree[i]} + 1;
    if (dense <= form.rounds) return std::nullopt;
    return form;
}

// h's monomials, Lex-leading first.
std::vector<Mono> Images::sorted_monomials(const WordTerms& h) {
    std::vector<Mono> out;
    out.reserve(h.size());
    for (const Term& t : h) out.push_back(t.e);
    std::sort(out.begin(), out.end(), [](const Mono& a, const Mono& b) { return lex_less(b, a); });
    return out;
}

std::optional<Images::Form> Images::form_of(const WordTerms& h, std::size_t m, const Level& level) {
    if (m < 2) return std::nullopt;
    const std::vector<Mono> sorted = sorted_monomials(h);
    std::vector<std::uint32_t> degree(m, 0);  // one scan for every choice below
    for (const Mono& e : sorted) {
        for (std::size_t i = 0; i < m; ++i) degree[i] = std::max(degree[i], e[i]);
    }
    std::optional<Form> single = univariate_form(sorted, degree, level.route != SparseImages::Univariate);
    if (level.route == SparseImages::Univariate || m < 3) return single;
    // Bivariate images (x_1 .. x_{m-1} but the second variable at powers
    // of beta, a dense gcd in x_0 and it per point): only the monomials
    // sharing both exponents
    // share an equation, so far fewer rounds, each dearer by the dense
    // gcd. Taken when a pair holds one monomial alone (its coefficient
    // fixes the scales) and the estimated work falls.
    // The second variable: the one whose pairs with x_0 hold the fewest
    // monomials at most (the rounds), the first of equals.
    Form form;
    std::uint32_t d1 = 0;
    std::size_t largest = 0;
    const std::uint32_t top = sorted[0][0];
    for (std::size_t v = 1; v < m; ++v) {
        const std::uint32_t dv = degree[v];
        if ((std::uint64_t{top} + 1) * (std::uint64_t{dv} + 1) > kMaxPairImage) continue;
        Form trial;
        trial.monomials = sorted;
        trial.pairs = true;
        trial.second = v;
        trial.top = top;
        trial.stride = dv + 1;
        trial.members.resize((trial.top + 1) * trial.stride);
        for (std::size_t i = 0; i < trial.monomials.size(); ++i) {
            trial.members[trial.key(trial.monomials[i])].push_back(i);
        }
        // The anchor: the highest key holding one monomial.
        std::size_t most = 0;
        bool anchored = false;
        for (std::size_t k = 0; k < trial.members.size(); ++k) {
            most = std::max(most, trial.members[k].size());
            if (trial.members[k].size() == 1) {
                trial.anchor = k;
                anchored = true;
            }
        }
        if (!anchored || (form.pairs && most >= largest)) continue;
        form = std::move(trial);
        largest = most;
        d1 = dv;
    }
    if (!form.pairs) return single;
    // Bivariate images too wide to lay out densely: the univariate ones.
    if ((level.degree[0] + 1) * (level.degree[form.second] + 1) > kMaxPairImage) return single;
    form.rounds = largest + 1;
    if (level.route == SparseImages::Bivariate) return form;
    // Products per round: a term each, plus per point of the second
    // variable (about the gcd's degree in it) the images' values, a gcd
    // in x_0 and the point's overhead.
    const std::uint64_t gcd_x0 = 3 * level.degree[0] * level.degree[0] + 100;
    const std::uint64_t d0 = level.degree[0], dv = level.degree[form.second];
    const std::uint64_t per_pair = level.terms + (d1 + 1) * (2 * (d0 + 1) * (dv + 1) + gcd_x0 + kPointOverhead);
    if (single) {
        // Univariate images with no lone monomial to anchor them: the
        // elimination of their scales, up to groups * rounds^2 row
        // updates per round, eight to a product (they run in vector
        // lanes), and the blocks, about a product per monomial.
        std::uint64_t per_single = level.terms + gcd_x0;
        if (!single->anchored && single->members[single->top].size() > 1) {
            std::uint64_t groups = 0;
            for (const auto& g : single->members) groups += !g.empty();
            per_single += groups * single->rounds * single->rounds / 8 + single->monomials.size();
        }
        if (single->rounds * per_single <= form.rounds * per_pair) return single;
    }
    std::uint64_t dense = 1;
    for (std::size_t i = 1; i < m && dense <= form.rounds; ++i) {
        if (form.at_beta(i)) dense *= std::uint64_t{degree[i]} + 1;
    }
    if (dense <= form.rounds) return single;
    return form;
}

// With pairs, form_of has checked that the images fit kMaxPairImage.
Images::Weights Images::weights(Form form, const Split& sf, const Split& sg) {
    const std::size_t m = form.monomials[0].size();
    std::uint32_t stride = 1;
    if (form.pairs) {
        for (const Split* sp : {&sf, &sg}) {
            for (const Mono& e : sp->prefix) stride = std::max(stride, e[form.second] + 1);
        }
    }
    std::vector<std::vector<Word>> powers(m);  // beta_i^0, beta_i^1, ...
    for (std::size_t i = 1; i < m; ++i) {
        if (!form.at_beta(i)) continue;
        Word b;
        do b = point();
        while (b == 0);
        powers[i] = {1, b};
    }
    std::vector<std::size_t> beta_vars;
    for (std::size_t i = 1; i < m; ++i) {
        if (form.at_beta(i)) beta_vars.push_back(i);
    }
    // Each monomial's weight on its own, no product shared with the one
    // before: the chains of products of successive prefixes overlap.
    auto weight = [&](const Mono& e) {
        Word w = 1;
        for (const std::size_t v : beta_vars) {
            std::vector<Word>& p = powers[v];
            while (p.size() <= e[v]) p.push_back(mul61(p.back(), p[1]));
            w = mul61(w, p[e[v]]);
        }
        return w;
    };
    auto flat = [&](const Split& sp) {
        Flat out;
        const std::size_t k = sp.size();
        out.exps.reserve(sp.nz_value.size());
        out.coeffs.reserve(sp.nz_value.size());
        out.key.reserve(k);
        out.end.reserve(k);
        out.weight.reserve(k);
        for (std::size_t i = 0; i < k; ++i) {
            const Mono& e = sp.prefix[i];
            out.key.push_back(form.pairs ? e[0] * stride + e[form.second] : e[0]);  // below kMaxPairImage
            const Word w = weight(e);
            out.weight.push_back(w);
            // The coefficients times the weight: at a point, one
            // product per term gives the weighted value.
            for (std::size_t j = sp.nz_start[i]; j < sp.nz_start[i + 1]; ++j) {
                out.exps.push_back(sp.nz_exp[j]);
                out.coeffs.push_back(mul61(sp.nz_value[j], w));
                out.top = std::max(out.top, sp.nz_exp[j]);
            }
            ZELK_ASSERT(out.coeffs.size() <= UINT32_MAX, "multivariate gcd: a level has too many terms");
            out.end.push_back(static_cast<std::uint32_t>(out.coeffs.size()));
            out.keys = std::max(out.keys, out.key.back() + 1);
        }
        return by_key(std::move(out));
    };
    Weights out{std::move(form), {}, {}, {}, stride, false, {}, 0, 0};
    for (const Mono& e : out.form.monomials) out.monomial.push_back(weight(e));
    out.inverse = block_inverses(out.form, out.monomial);
    out.f = flat(sf);
    out.g = flat(sg);
    project(out.f, out.form.rounds);
    project(out.g, out.form.rounds);
    out.beta.assign(m, 0);
    for (std::size_t i = 1; i < m; ++i) {
        if (out.form.at_beta(i)) out.beta[i] = powers[i][1];
    }
    out.y = out.form.pairs ? point() : 0;
    // The level's gcd G divides f, so its leading coefficient in x_m
    // does not vanish where f's does not: then G on a line through beta
    // (x_0 and with pairs the second variable at random points, x_m
    // free) keeps its degree in x_m, and the gcd of f and g there
    // bounds it (equal but at unlucky lines).
    const Word r = point();
    std::vector<Word> at_key(std::max(out.f.keys, out.g.keys));
    for (std::size_t k = 0; k < at_key.size(); ++k) {
        at_key[k] = mul61(pow61(r, k / stride), pow61(out.y, k % stride));
    }
    const Uni lf = on_line_of(out.f, at_key), lg = on_line_of(out.g, at_key);
    if (lf.degree() == static_cast<std::ptrdiff_t>(out.f.top) && lg.degree() == static_cast<std::ptrdiff_t>(out.g.top)) {
        out.check_at = static_cast<std::size_t>(monic_gcd(lf, lg).degree()) + 1;
    }
    return out;
}

// fl's prefixes grouped by key, in their order within a key: the
// rounds sum each key's run in registers, and pairs' keys come in
// no order otherwise. (Sums modulo p: the order changes no value.)
Images::Flat Images::by_key(Flat fl) {
    const std::size_t k = fl.key.size();
    if (std::is_sorted(fl.key.begin(), fl.key.end())) return fl;
    std::vector<std::uint32_t> first(std::size_t{fl.keys} + 1, 0);
    for (std::uint32_t x : fl.key) ++first[x + 1];
    for (std::size_t x = 1; x < first.size(); ++x) first[x] += first[x - 1];
    std::vector<std::uint32_t> place(k);
    for (std::size_t i = 0; i < k; ++i) place[first[fl.key[i]]++] = static_cast<std::uint32_t>(i);
    Flat out;
    out.top = fl.top;
    out.keys = fl.keys;
    out.key.reserve(k);
    out.end.reserve(k);
    out.weight.reserve(k);
    out.exps.reserve(fl.exps.size());
    out.coeffs.reserve(fl.coeffs.size());
    for (const std::uint32_t i : place) {
        out.key.push_back(fl.key[i]);
        out.weight.push_back(fl.weight[i]);
        for (std::uint32_t j = i == 0 ? 0 : fl.end[i - 1]; j < fl.end[i]; ++j) {
            out.exps.push_back(fl.exps[j]);
            out.coeffs.push_back(fl.coeffs[j]);
        }
        out.end.push_back(static_cast<std::uint32_t>(out.coeffs.size()));
    }
    return out;
}

// fl's sums per pair (key, exponent of x_m) for the given rounds (see
// Flat), made when the pairs number at most half the prefixes and their
// sums take no more words than fl's terms and prefixes: each of the level's
// images (about the gcd's degree in x_m plus two) then reads the pairs,
// not the terms (row variables=9 of bench/poly/multivariate_gcd_sweep).
// One product per term and round here, as one image took before.
void Images::project(Flat& fl, std::size_t rounds) {
    const std::size_t k = fl.key.size();
    if (k == 0 || rounds == 0) return;
    constexpr std::uint32_t kNone = UINT32_MAX;
    std::vector<std::uint32_t> slot(std::size_t{fl.top} + 1, kNone);
    std::vector<std::uint32_t> touched;
    // Each key's run in turn: first counting the pairs, then summing.
    auto runs = [&](auto&& at_term) {
        for (std::size_t i = 0; i < k;) {
            const std::uint32_t key = fl.key[i];
            std::size_t j = i;
            for (; j < k && fl.key[j] == key; ++j) {
                for (std::uint32_t t = j == 0 ? 0 : fl.end[j - 1]; t < fl.end[j]; ++t) at_term(key, j, t);
            }
            for (const std::uint32_t e : touched) slot[e] = kNone;
            touched.clear();
            i = j;
        }
    };
    std::size_t pairs = 0;
    runs([&](std::uint32_t, std::size_t, std::uint32_t t) {
        if (slot[fl.exps[t]] != kNone) return;
        slot[fl.exps[t]] = 0;
        touched.push_back(fl.exps[t]);
        ++pairs;
    });
    if (2 * pairs > k || pairs * rounds > fl.coeffs.size() + k) return;
    fl.pair_key.reserve(pairs);
    fl.pair_exp.reserve(pairs);
    fl.pair_sum.assign(pairs * rounds, 0);
    fl.pair_rounds = rounds;
    runs([&](std::uint32_t key, std::size_t j, std::uint32_t t) {
        const std::uint32_t e = fl.exps[t];
        if (slot[e] == kNone) {
            slot[e] = static_cast<std::uint32_t>(fl.pair_key.size());
            touched.push_back(e);
            fl.pair_key.push_back(key);
            fl.pair_exp.push_back(e);
        }
        Word* row = fl.pair_sum.data() + std::size_t{slot[e]} * rounds;
        const Word w = fl.weight[j];
        Word v = fl.coeffs[t];
        for (std::size_t r = 0; r < rounds; ++r, v = mul61(v, w)) row[r] = add61(row[r], v);
    });
}

// fl with x_0 .. x_{m-1} on the line: each prefix times at_key of its key.
Uni Images::on_line_of(const Flat& fl, const std::vector<Word>& at_key) const {
    std::vector<Word> out(fl.top + std::size_t{1}, 0);
    std::size_t begin = 0;
    for (std::size_t i = 0; i < fl.key.size(); ++i) {
        const Word x = at_key[fl.key[i]];
        for (std::size_t j = begin; j < fl.end[i]; ++j) out[fl.exps[j]] = add61(out[fl.exps[j]], mul61(fl.coeffs[j], x));
        begin = fl.end[i];
    }
    return Uni::from_coeffs(std::move(out), field_);
}

// An image on the line through s's beta, x_0 left free: its
// coefficients in x_0 (top + 1 of them).
std::vector<Word> Images::line_values(const Weights& s, const WordTerms& h, std::uint32_t top) {
    std::vector<Word> out(top + std::size_t{1}, 0);
    for (const Term& t : h) {
        Word w = t.c;
        for (std::size_t i = 1; i < t.e.size(); ++i) {
            if (t.e[i] == 0) continue;
            if (s.beta[i] != 0) {
                w = mul61(w, pow61(s.beta[i], t.e[i]));
            } else if (s.form.pairs && i == s.form.second) {
                w = mul61(w, pow61(s.y, t.e[i]));
            }
        }
        out[t.e[0]] = add61(out[t.e[0]], w);
    }
    return out;
}

// The shift whose interpolant, on the line through s's beta at a new
// point of x_m, is a multiple of the gcd of f and g there (in x_0);
// line.size() for none. One round of an image instead of a whole
// image to confirm the interpolant: on that line the images reproduce
// the gcd's exactly whatever their form, as the whole image would.
std::size_t Images::line_check(const Weights& s, const std::vector<Line>& line, const Uni& lf, const Uni& lg) {
    Word a;
    do a = point();
    while (value(lf, a) == 0 || value(lg, a) == 0);
    const std::vector<Word> pa = powers_of(s, a);
    Terms tf = at_point(s.f, pa, 1, s.stride), tg = at_point(s.g, pa, 1, s.stride);
    if (tf.empty || tg.empty) return line.size();
    const std::uint32_t stride = s.stride;
    auto in_x0 = [&](Terms& t) {
        const std::size_t d = t.top / stride;
        const std::span<const Word> c = next_image(t, (d + 1) * stride);
        std::vector<Word> u(d + 1);
        for (std::size_t e0 = 0; e0 <= d; ++e0) u[e0] = value61(c.subspan(e0 * stride, stride), s.y);
        return Uni::from_coeffs(std::move(u), field_);
    };
    const Uni fa = in_x0(tf), ga = in_x0(tg);
    if (fa.is_zero() || ga.is_zero()) return line.size();
    const Uni u = monic_gcd(fa, ga);
    const std::size_t top = s.form.top;
    if (u.degree() != static_cast<std::ptrdiff_t>(top)) return line.size();
    std::vector<Word> q(top + 1);
    for (std::size_t j = 0; j < line.size(); ++j) {
        for (std::size_t d = 0; d <= top; ++d) q[d] = value61(line[j].monomial(d), a);
        bool same = q[top] != 0;
        for (std::size_t d = 0; d < top && same; ++d) same = q[d] == mul61(u.coeffs[d], q[top]);
        if (same) return j;
    }
    return line.size();
}

}  // namespace zelk_poly::multivariate_gcd::images
