#pragma once
// The text forms the factorisation benchmark programs share with their Python
// drivers: cases read as "case NAME NVARS" lines each followed by its terms as
// "t COEFF E0 E1 ...", and factor lists written as " MULT:COEFF/E0.E1..;..."
// items (" none" when the factoriser declines).
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "domain/domain.hpp"
#include "domain/integer.hpp"
#include "poly/sparse/sparse.hpp"

namespace bench {

struct FactorCase {
    std::string name;
    zelk_poly::sparse::ZPolynomial f;
};

inline std::vector<FactorCase> read_factor_cases(const char* path) {
    using zelk_poly::sparse::ZPolynomial;
    std::ifstream in(path);
    std::vector<FactorCase> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string tag;
        words >> tag;
        if (tag == "case") {
            std::string name;
            std::uint64_t n = 0;
            words >> name >> n;
            out.push_back({name, ZPolynomial(zelk_domain::domain::IntegerDomain{}, n)});
        } else if (tag == "t") {
            std::string c;
            words >> c;
            zelk_poly::sparse::ExponentVector e(out.back().f.n_vars(), 0);
            for (auto& x : e) words >> x;
            out.back().f.set_term(e, *zelk_domain::integer::Integer::from_decimal(c));
        }
    }
    return out;
}

template <class List>
std::string show_factors(const std::optional<List>& fl) {
    if (!fl) return " none";
    std::string s;
    for (const auto& [g, m] : *fl) {
        s += " " + std::to_string(m) + ":";
        bool first = true;
        for (const auto& [e, c] : g.sorted_terms()) {
            s += (first ? "" : ";") + c.to_string() + "/";
            for (std::size_t i = 0; i < e.size(); ++i) s += (i ? "." : "") + std::to_string(e[i]);
            first = false;
        }
    }
    return s;
}

}  // namespace bench
