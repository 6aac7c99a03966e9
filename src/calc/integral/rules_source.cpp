#include <functional>
#include <memory>
#include <string>
#include <variant>

#include <boost/unordered/unordered_flat_map.hpp>

#include "atom/copy.hpp"
#include "calc/integral/rules.hpp"
#include "core/error.hpp"
#include "parse/parser.hpp"

// The table read once per thread and variable, the per-store copies a
// call makes of the rules that can fire, and the lease that shares them.
namespace zelk_calc::integral::rules {

using zelk_rewrite::rules::Rule;

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word_char(char c) { return c == '_' || is_ascii_letter(c) || is_ascii_digit(c); }

bool valid_var_name(std::string_view v) {
    if (v.empty() || !is_ascii_letter(v[0])) return false;
    for (char c : v.substr(1))
        if (!is_ascii_letter(c) && !is_ascii_digit(c)) return false;
    return true;
}

HeadKey head_of_pattern(const Pattern& p) {
    switch (p.kind()) {
        case Pattern::Kind::Fun: return HeadKey::fun(p.name());
        case Pattern::Kind::Add: return HeadKey::add();
        case Pattern::Kind::Mul: return HeadKey::mul();
        case Pattern::Kind::Pow: return HeadKey::pow();
        default: return HeadKey::any();
    }
}

}  // namespace

std::string bake_var(std::string_view text, std::string_view var) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (!is_word_char(text[i])) {
            out += text[i++];
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && is_word_char(text[j])) ++j;
        std::string_view run = text.substr(i, j - i);
        if (run == "x")
            out += var;
        else
            out += run;
        i = j;
    }
    return out;
}

void wildcard_names(const Pattern& p, std::vector<Symbol>& out) {
    // Explicit stack, children pushed in reverse for left-to-right order.
    std::vector<const Pattern*> stack{&p};
    while (!stack.empty()) {
        const Pattern* q = stack.back();
        stack.pop_back();
        if (q->kind() == Pattern::Kind::Wildcard) {
            out.push_back(q->name());
            continue;
        }
        std::span<const Pattern> items = q->items();
        for (std::size_t i = items.size(); i-- > 0;) stack.push_back(&items[i]);
    }
}

struct TemplateSource {
    Pattern lhs;
    Pattern rhs;
    Predicate condition;
};

// The table for one variable, parsed once into a store of its own that lives
// as long as a table or the thread's cache holds it: tables copy the atoms
// into their own store, so nothing they give points into another store.
struct RuleSource {
    std::string var;
    bool valid = false;  // false: the name clashes with a wildcard
    std::unique_ptr<zelk_core::arena::Arena> memory;
    std::unique_ptr<AtomArena> atoms;
    boost::unordered_flat_map<HeadKey, std::vector<TemplateSource>, zelk_rewrite::rules::HeadKeyHash> templates;
    std::vector<ClosureRule> builders;  // table order
};

namespace {

void parse_source(RuleSource& src) {
    const Symbol x = Symbol::intern(src.var);
    AtomArena& arena = *src.atoms;
    std::vector<Symbol> names;
    for (const RuleSpec& spec : rule_specs()) {
        const std::string_view text = std::visit([](const auto& s) { return s.pattern; }, spec);
        zelk_parse::parser::ParseResult parsed = zelk_parse::parser::parse(arena, bake_var(text, src.var));
        if (!parsed) return;
        Pattern pattern = Pattern::from_atom(*parsed);
        // A coefficient wildcard also matches a bare factor with coefficient
        // 1, so sin(b_*x) covers sin(x).
        pattern.allow_unit_coefficients(arena.num(1));
        names.clear();
        wildcard_names(pattern, names);
        for (Symbol n : names)
            if (n == x) return;
        if (const Template* t = std::get_if<Template>(&spec)) {
            zelk_parse::parser::ParseResult rhs = zelk_parse::parser::parse(arena, bake_var(t->result, src.var));
            ZELK_ASSERT(rhs, "built-in rule pattern is valid");
            const HeadKey head = HeadKey::of(pattern);
            src.templates[head].push_back(TemplateSource{std::move(pattern), Pattern::from_atom(*rhs), t->condition});
        } else {
            const Builder& bs = std::get<Builder>(spec);
            const HeadKey head = head_of_pattern(pattern);
            src.builders.push_back(ClosureRule{head, std::move(pattern), bs.build, bs.condition});
        }
    }
    src.valid = true;
}

// Sources kept per thread, for the last few variables used.
constexpr std::size_t kKeptSources = 8;
thread_local std::vector<std::shared_ptr<const RuleSource>> SOURCES;

std::shared_ptr<const RuleSource> source_for(std::string_view var) {
    for (const auto& s : SOURCES)
        if (s->var == var) return s;
    auto src = std::make_shared<RuleSource>();
    src->var = std::string(var);
    src->memory = std::make_unique<zelk_core::arena::Arena>();
    src->atoms = std::make_unique<AtomArena>(*src->memory);
    parse_source(*src);
    if (SOURCES.size() == kKeptSources) SOURCES.erase(SOURCES.begin());
    SOURCES.push_back(src);
    return src;
}

}  // namespace

struct IntegralRuleTable::Copies {
    boost::unordered_flat_map<HeadKey, std::vector<std::optional<Rule>>, zelk_rewrite::rules::HeadKeyHash> templates;
    std::vector<std::optional<ClosureRule>> builders;
};

IntegralRuleTable::IntegralRuleTable(std::shared_ptr<const RuleSource> source, AtomArena& arena)
    : source_(std::move(source)), arena_(&arena), copies_(std::make_unique<Copies>()) {}
IntegralRuleTable::~IntegralRuleTable() = default;
IntegralRuleTable::IntegralRuleTable(IntegralRuleTable&&) noexcept = default;
IntegralRuleTable& IntegralRuleTable::operator=(IntegralRuleTable&&) noexcept = default;

namespace {
// The pattern over `to`: every atom copied from the source's store.
Pattern copied(AtomArena& to, const RuleSource& src, const Pattern& p) {
    zelk_atom::copy::Options options;
    options.source = src.atoms.get();
    return p.map_atoms([&](Atom a) { return *zelk_atom::copy::copy(to, a, options); });
}

// Matching compares atoms by structure, so a source pattern that does not
// match f proves its copy would not either: only the others are copied.
bool may_match(const Pattern& source_pattern, Atom f) {
    return zelk_rewrite::matcher::match_pattern_with_budget(source_pattern, f).outcome !=
           zelk_rewrite::matcher::MatchOutcome::NoMatch;
}
}  // namespace

std::optional<Atom> IntegralRuleTable::apply_templates(const HeadKey& key, Atom f) const {
    auto it = source_->templates.find(key);
    if (it == source_->templates.end()) return std::nullopt;
    const std::vector<TemplateSource>& sources = it->second;
    std::vector<std::optional<Rule>>& rules = copies_->templates[key];
    rules.resize(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const TemplateSource& t = sources[i];
        // The source pattern is matched only to spare copying a rule that
        // cannot apply; a rule already copied matches in apply itself.
        if (!rules[i]) {
            if (!may_match(t.lhs, f)) continue;
            zelk_rewrite::rules::Condition cond;
            if (t.condition != nullptr)
                cond = [c = t.condition, x = Symbol::intern(source_->var)](const Bindings& b) { return c(b, x); };
            rules[i] = Rule::from_template(copied(*arena_, *source_, t.lhs), copied(*arena_, *source_, t.rhs),
                                           std::move(cond));
        }
        if (auto r = rules[i]->apply(*arena_, f)) return r;
    }
    return std::nullopt;
}

std::vector<const Pattern*> IntegralRuleTable::template_patterns(const HeadKey& key) const {
    std::vector<const Pattern*> out;
    if (auto it = source_->templates.find(key); it != source_->templates.end())
        for (const TemplateSource& t : it->second) out.push_back(&t.lhs);
    return out;
}

std::span<const ClosureRule> IntegralRuleTable::builders() const { return source_->builders; }

const ClosureRule* IntegralRuleTable::builder_for(std::size_t i, Atom f) const {
    const ClosureRule& src = source_->builders[i];
    std::vector<std::optional<ClosureRule>>& copies = copies_->builders;
    copies.resize(source_->builders.size());
    if (!copies[i]) {
        if (!may_match(src.pattern, f)) return nullptr;
        copies[i] = ClosureRule{src.head, copied(*arena_, *source_, src.pattern), src.build, src.condition};
    }
    return &*copies[i];
}

std::optional<IntegralRuleTable> build_rule_table(AtomArena& arena, std::string_view var) {
    if (!valid_var_name(var)) return std::nullopt;
    std::shared_ptr<const RuleSource> src = source_for(var);
    if (!src->valid) return std::nullopt;
    return IntegralRuleTable(std::move(src), arena);
}

namespace {
thread_local const TableLease* LEASES = nullptr;
}  // namespace

TableLease::TableLease(AtomArena& arena, std::string_view var) : arena_(&arena), var_(var) {
    for (const TableLease* l = LEASES; l != nullptr; l = l->outer_) {
        if (l->arena_ == arena_ && l->var_ == var_) {
            table_ = l->table_;
            return;
        }
    }
    own_ = build_rule_table(arena, var);
    table_ = own_ ? &*own_ : nullptr;
    outer_ = LEASES;
    LEASES = this;
    pushed_ = true;
}

TableLease::~TableLease() {
    if (pushed_) LEASES = outer_;
}

}  // namespace zelk_calc::integral::rules
