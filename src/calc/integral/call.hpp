#pragma once
// What one call of the elementary pass carries: its nesting and the
// counters that bound the recursion through the driver. The named
// constructors are the fixed shapes a call comes in; the stages use them
// rather than filling the fields.

namespace zelk_calc::integral {

struct IntegrateCall {
    // Nesting of the elementary pass (it answers Integral from its limit on).
    unsigned depth = 0;
    // Whether the driver may use the integral rule table.
    bool rules = true;
    // Residual integrals of the rule table nested in this call.
    unsigned rule_depth = 0;
    // Integrations by parts of the heuristic stage nested in this call.
    unsigned heuristic_depth = 0;

    // A top-level integration.
    static constexpr IntegrateCall top(bool rules) { return {0, rules, 0, 0}; }
    // A stage's sub-integral, with the rule table and fresh counters.
    static constexpr IntegrateCall stage() { return {0, true, 0, 0}; }
    // A stage's substituted or rewritten integrand: it starts two levels
    // down, so what it nests in turn stays shallow.
    static constexpr IntegrateCall rewritten() { return {2, true, 0, 0}; }
    // A residual integral of the rule table at `rule_depth`.
    static constexpr IntegrateCall rule(unsigned rule_depth) { return {0, true, rule_depth, 0}; }
    // A by-parts step of the heuristic stage at `depth`, its nesting
    // `heuristic_depth`.
    static constexpr IntegrateCall heuristic(unsigned depth, unsigned heuristic_depth) {
        return {depth, true, 0, heuristic_depth};
    }

    // The same call one level down (a factor of a product).
    constexpr IntegrateCall nested() const { return {depth + 1, rules, rule_depth, heuristic_depth}; }
    // The same counters from the top of the pass (a rewritten integrand
    // the driver integrates again).
    constexpr IntegrateCall restarted() const { return {0, rules, rule_depth, heuristic_depth}; }
};

}  // namespace zelk_calc::integral
