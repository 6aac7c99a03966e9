/*
 * Builds, folds and prints the post-order node lists of EvalTree. Builders append each child
 * tree's nodes with shifted child indices and push the parent last, so a child always sits below
 * its parent. fold_constants and debug depend on that order to handle each node in one forward
 * pass after its children. Folding writes into a scratch tree through an old-to-new index map,
 * then copies out only what the new root reaches.
 */
#include "eval/tree.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "atom/traverse.hpp"
#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "eval/instruction.hpp"

namespace zelk_eval {

EvalTree EvalTree::constant(double v) {
    EvalTree t;
    t.push({Kind::Const, v, {}, {}});
    return t;
}

EvalTree EvalTree::var(std::string name) {
    EvalTree t;
    t.push({Kind::Var, 0.0, std::move(name), {}});
    return t;
}

// Shifts every child index of t by the current size; the returned root() is t's root because t's
// nodes are appended last.
std::uint32_t EvalTree::append(EvalTree&& t) {
    const auto offset = static_cast<std::uint32_t>(nodes_.size());
    for (Node& n : t.nodes_) {
        for (std::uint32_t& k : n.kids) k += offset;
        nodes_.push_back(std::move(n));
    }
    return root();
}

EvalTree EvalTree::with_kids(Kind kind, std::string name, std::vector<EvalTree> kids) {
    EvalTree t;
    Node n{kind, 0.0, std::move(name), {}};
    // Children are appended in argument order before the parent is pushed, so Pow keeps base at
    // kids[0] and exponent at kids[1].
    for (EvalTree& k : kids) n.kids.push_back(t.append(std::move(k)));
    t.push(std::move(n));
    return t;
}

EvalTree EvalTree::fun(std::string name, std::vector<EvalTree> args) {
    return with_kids(Kind::Fun, std::move(name), std::move(args));
}
EvalTree EvalTree::add(std::vector<EvalTree> terms) { return with_kids(Kind::Add, {}, std::move(terms)); }
EvalTree EvalTree::mul(std::vector<EvalTree> factors) { return with_kids(Kind::Mul, {}, std::move(factors)); }
EvalTree EvalTree::pow(EvalTree base, EvalTree exponent) {
    std::vector<EvalTree> kids;
    kids.push_back(std::move(base));
    kids.push_back(std::move(exponent));
    return with_kids(Kind::Pow, {}, std::move(kids));
}

EvalTree EvalTree::from_atom(zelk_atom::Atom root) {
    using zelk_atom::Kind;
    EvalTree t;
    // fold passes each atom the indices its children's calls returned, and push returns the new
    // index, so kids map straight onto this tree's positions.
    zelk_atom::traverse::fold<std::uint32_t>(root, [&](const zelk_atom::traverse::Node<std::uint32_t>& n) {
        const zelk_atom::Atom a = n.atom;
        Node out{EvalTree::Kind::Const, 0.0, {}, {n.kids.begin(), n.kids.end()}};
        switch (a.kind()) {
            case Kind::Num: out.value = static_cast<double>(a.num()); break;
            case Kind::Var:
                out.kind = EvalTree::Kind::Var;
                out.name = std::string(a.name().name());
                break;
            case Kind::Fun:
                out.kind = EvalTree::Kind::Fun;
                out.name = std::string(a.name().name());
                break;
            case Kind::Add: out.kind = EvalTree::Kind::Add; break;
            case Kind::Mul: out.kind = EvalTree::Kind::Mul; break;
            case Kind::Pow: out.kind = EvalTree::Kind::Pow; break;
        }
        return t.push(std::move(out));
    });
    return t;
}

EvalTree EvalTree::fold_constants() const {
    // Fold into a scratch list in post-order, then keep what the root reaches
    // (a folded node may drop or replace children already emitted).
    EvalTree scratch;
    // to[i] is the scratch index standing for original node i; a parent reads its children's
    // entries, which post-order fills first.
    std::vector<std::uint32_t> to(nodes_.size());
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        zelk_core::interrupt::poll();
        const Node& n = nodes_[i];
        std::vector<std::uint32_t> kids;
        kids.reserve(n.kids.size());
        for (std::uint32_t k : n.kids) kids.push_back(to[k]);
        auto is_const = [&](std::uint32_t k) { return scratch.nodes_[k].kind == Kind::Const; };
        auto value = [&](std::uint32_t k) { return scratch.nodes_[k].value; };
        auto make_const = [&](double v) { return scratch.push({Kind::Const, v, {}, {}}); };
        std::uint32_t r = 0;
        switch (n.kind) {
            case Kind::Const:
            case Kind::Var: r = scratch.push({n.kind, n.value, n.name, {}}); break;
            case Kind::Fun: {
                std::optional<BuiltinOp> op;
                // Only a one-argument call to a name BuiltinOp recognises is evaluated; unknown
                // names and other argument counts stay calls even with constant arguments.
                if (kids.size() == 1 && is_const(kids[0])) op = BuiltinOp::from_name(n.name);
                r = op ? make_const(op->apply(value(kids[0]))) : scratch.push({Kind::Fun, 0.0, n.name, kids});
                break;
            }
            case Kind::Add:
            case Kind::Mul: {
                const bool sum = n.kind == Kind::Add;
                double acc = sum ? 0.0 : 1.0;
                bool seen = false;
                std::vector<std::uint32_t> rest;
                for (std::uint32_t k : kids) {
                    if (is_const(k)) {
                        // Constants combine in child order into one placed last: Add(2, x, 3)
                        // becomes Add(x, 5), Add(x, 2, -2) becomes x, and Mul(x, 1) becomes x.
                        acc = sum ? acc + value(k) : acc * value(k);
                        seen = true;
                    } else {
                        rest.push_back(k);
                    }
                }
                // A zero product wins over every other factor: Mul(x, 0) folds to 0 whatever x
                // evaluates to.
                if (!sum && seen && acc == 0.0) {
                    r = make_const(0.0);
                } else if (rest.empty()) {
                    r = make_const(acc);
                } else if (seen && !(acc == (sum ? 0.0 : 1.0))) {  // NaN counts as different
                    rest.push_back(make_const(acc));
                    r = scratch.push({n.kind, 0.0, {}, std::move(rest)});
                } else if (rest.size() == 1) {
                    r = rest[0];
                } else {
                    r = scratch.push({n.kind, 0.0, {}, std::move(rest)});
                }
                break;
            }
            case Kind::Pow: {
                ZELK_ASSERT(kids.size() == 2, "a power has two children");
                if (is_const(kids[0]) && is_const(kids[1])) {
                    r = make_const(std::pow(value(kids[0]), value(kids[1])));
                } else if (is_const(kids[1]) && value(kids[1]) == 0.0) {
                    r = make_const(1.0);
                } else if (is_const(kids[1]) && value(kids[1]) == 1.0) {
                    r = kids[0];
                } else {
                    r = scratch.push({Kind::Pow, 0.0, {}, std::move(kids)});
                }
                break;
            }
        }
        to[i] = r;
    }
    // Keep the nodes the root reaches, in their order.
    std::vector<char> live(scratch.nodes_.size(), 0);
    // The root's scratch index can lie below the last scratch node (Add(x, 0) maps to x's index),
    // so the sweep starts at top, and folded-away constants stay unmarked.
    const std::uint32_t top = to.back();
    live[top] = 1;
    // One backward pass marks every reachable node because scratch also places each child below
    // its parent.
    for (std::size_t i = top + 1; i-- > 0;)
        if (live[i])
            for (std::uint32_t k : scratch.nodes_[i].kids) live[k] = 1;
    EvalTree out;
    std::vector<std::uint32_t> renum(scratch.nodes_.size());
    for (std::size_t i = 0; i <= top; ++i) {
        if (!live[i]) continue;
        Node n = std::move(scratch.nodes_[i]);
        for (std::uint32_t& k : n.kids) k = renum[k];
        renum[i] = out.push(std::move(n));
    }
    return out;
}

// count grows by constant nodes, not distinct values: two Const(2) nodes add 2, while names dedupe
// in the set.
void scan_tree(const EvalTree& tree, std::set<std::string>& names, std::size_t& count) {
    for (std::size_t i = 0; i < tree.size(); ++i) {
        const EvalTree::Node& n = tree.node(static_cast<std::uint32_t>(i));
        if (n.kind == EvalTree::Kind::Const) ++count;
        if (n.kind == EvalTree::Kind::Var) names.insert(n.name);
    }
}

namespace {

std::string shortest(double v) {
    // NaN never compares equal to itself, so the round-trip loop below would never stop early on
    // it.
    if (std::isnan(v)) return "NaN";
    char buf[40];
    // Keeps the first precision whose text reads back as v: 0.1 stops at one digit, 1/3 needs 16.
    // Seventeen digits always round-trip a double, and an infinity prints as inf at one digit.
    for (int p = 1; p <= 17; ++p) {
        std::snprintf(buf, sizeof buf, "%.*g", p, v);
        if (std::strtod(buf, nullptr) == v) break;
    }
    return buf;
}

}  // namespace

std::string EvalTree::debug() const {
    std::vector<std::string> text(nodes_.size());
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        const Node& n = nodes_[i];
        std::string kids;
        for (std::size_t k = 0; k < n.kids.size(); ++k) {
            if (k > 0) kids += ", ";
            // Each child has one parent, so its text can be moved into the parent's and is not
            // needed again.
            kids += std::move(text[n.kids[k]]);
        }
        switch (n.kind) {
            case Kind::Const: text[i] = "Const(" + shortest(n.value) + ")"; break;
            case Kind::Var: text[i] = "Var(" + n.name + ")"; break;
            case Kind::Fun: text[i] = "Fun(" + n.name + ", [" + kids + "])"; break;
            case Kind::Add: text[i] = "Add(" + kids + ")"; break;
            case Kind::Mul: text[i] = "Mul(" + kids + ")"; break;
            case Kind::Pow: text[i] = "Pow(" + kids + ")"; break;
        }
    }
    return text.back();
}

}  // namespace zelk_eval
