#pragma once
// Named external functions a compiled program may call.
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zelk_eval {

class FunctionMap {
public:
    using Fn = std::function<double(std::span<const double>)>;

    // Adds (or replaces) the function `name`; returns its index.
    std::size_t add(std::string name, Fn fn);
    // Makes `alias` another name of `target`.
    void add_alias(std::string alias, std::string target) { aliases_[std::move(alias)] = std::move(target); }

    // The index of `name`: exactly, then lower-cased; then through an alias,
    // exactly, then lower-cased.
    std::optional<std::size_t> resolve_idx(std::string_view name) const;

    std::size_t size() const { return functions_.size(); }
    const std::string& name(std::size_t i) const { return functions_[i].first; }
    double call(std::size_t i, std::span<const double> args) const { return functions_[i].second(args); }

private:
    std::vector<std::pair<std::string, Fn>> functions_;
    std::unordered_map<std::string, std::size_t> index_;
    std::unordered_map<std::string, std::string> aliases_;
};

}  // namespace zelk_eval
