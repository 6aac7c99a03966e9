/*
 * Keeps functions in insertion order with a name-to-index map, so compiled Call instructions refer
 * to them by index; aliases map one name to another.
 */
#include "eval/function_map.hpp"

#include "eval/instruction.hpp"

namespace zelk_eval {

std::size_t FunctionMap::add(std::string name, Fn fn) {
    // Re-adding a name replaces the function but keeps its index, so indices handed out earlier
    // stay valid.
    if (auto it = index_.find(name); it != index_.end()) {
        functions_[it->second].second = std::move(fn);
        return it->second;
    }
    index_.emplace(name, functions_.size());
    functions_.emplace_back(std::move(name), std::move(fn));
    return functions_.size() - 1;
}

std::optional<std::size_t> FunctionMap::resolve_idx(std::string_view name) const {
    const std::string exact(name);
    const std::string low = ascii_lower(name);
    // Direct names win over aliases: an alias spelled like a function name is never reached.
    if (!index_.empty()) {
        if (auto it = index_.find(exact); it != index_.end()) return it->second;
        if (auto it = index_.find(low); it != index_.end()) return it->second;
    }
    if (!aliases_.empty()) {
        for (const std::string* key : {&exact, &low}) {
            auto a = aliases_.find(*key);
            if (a == aliases_.end()) continue;
            // An alias decides: its target is looked up exactly, and nowhere else.
            if (auto it = index_.find(a->second); it != index_.end()) return it->second;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace zelk_eval
