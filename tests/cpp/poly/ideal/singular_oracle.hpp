/*
 * Uses the Singular program as a reference for ideal tests. Polynomials are printed into a
 * Singular script, the script is piped through the program, and the printed ideals are parsed back
 * and normalised with this library's groebner_basis so they can be compared with ==. ask_singular
 * reads the output in the fixed order the script prints it: the radical, the count of minimal
 * primes, each prime, then the number of primary components, with each ideal ended by a line
 * holding a single "." character. singular_text and parse_singular both take their letters from
 * singular_names, so a variable keeps its index in both directions.
 */
#pragma once
// Singular (primdec.lib) as an oracle for ideals over Q in x, y, z (a to h
// past three variables): the radical, the minimal associated primes and the
// number of primary components, each ideal as a reduced Lex basis. Absent
// when the program is not installed.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "poly/groebner/dispatch.hpp"
#include "poly/sparse/sparse.hpp"

namespace zelk_poly::sparse::test {

// radical and each entry of minimal_primes are bases from groebner_basis; components is the length
// of the list that primdecGTZ returns.
struct SingularAnswer {
    std::vector<QPolynomial> radical;
    std::vector<std::vector<QPolynomial>> minimal_primes;
    std::size_t components = 0;
};

// Variable names in Singular's input and output, by variable count.
inline std::string singular_names(std::uint64_t n) { return n <= 3 ? "xyz" : "abcdefgh"; }

// Writes "0" followed by "+(c)" and a "*v^k" factor for each nonzero exponent, for example
// "0+(3)*x^2*y^1". The leading 0 and the parentheses let negative and fractional coefficients pass
// without sign handling, and a constant polynomial gives "0+(c)".
inline std::string singular_text(const QPolynomial& p) {
    const std::string names = singular_names(p.n_vars());
    std::string out = "0";
    for (const auto& [e, c] : p.sorted_terms()) {
        out += "+(" + c.to_string() + ")";
        for (std::size_t i = 0; i < e.size(); ++i) {
            if (e[i] != 0) out += std::string("*") + names[i] + "^" + std::to_string(e[i]);
        }
    }
    return out;
}

// A polynomial as Singular prints it with short = 0: "x^2*y-1/2*z+3".
inline QPolynomial parse_singular(const std::string& text, std::uint64_t n) {
    // Each pass of the loop below reads one signed term and adds it into p.
    QPolynomial p(n);
    std::size_t at = 0;
    auto number = [&] {
        std::size_t start = at;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
        return text.substr(start, at - start);
    };
    while (at < text.size()) {
        Rational sign(1);
        if (text[at] == '+' || text[at] == '-') sign = Rational(text[at++] == '-' ? -1 : 1);
        Rational c(1);
        // With no digits the coefficient stays 1, so "-x" reads as -1 times x.
        if (std::isdigit(static_cast<unsigned char>(text[at]))) {
            std::string num = number();
            if (at < text.size() && text[at] == '/') {
                ++at;
                num += "/" + number();
            }
            c = *Rational::from_string(num);
            if (at < text.size() && text[at] == '*') ++at;
        }
        ExponentVector e(n, 0);
        const std::string names = singular_names(n);
        // Factors are read until a character that is not one of the variable letters, normally the
        // sign that starts the next term.
        while (at < text.size() && names.find(text[at]) != std::string::npos) {
            const std::size_t v = names.find(text[at++]);
            std::uint64_t k = 1;
            if (at < text.size() && text[at] == '^') {
                ++at;
                k = std::stoull(number());
            }
            // Exponents are added rather than assigned, so a letter repeated within one term still
            // multiplies correctly.
            e[v] += k;
            if (at < text.size() && text[at] == '*') ++at;
        }
        p = p + QPolynomial::from_terms(n, {{e, sign * c}});
    }
    return p;
}

// Returns nullopt when the program file is missing, when n exceeds the letters available for it,
// when the pipe cannot be opened, or when the output ends before the prime count or the component
// count.
inline std::optional<SingularAnswer> ask_singular(const std::vector<QPolynomial>& gens, std::uint64_t n) {
    const std::string names = singular_names(n);
    if (!std::filesystem::exists("/usr/bin/Singular") || n > names.size()) return std::nullopt;
    std::string vars;
    for (std::uint64_t i = 0; i < n; ++i) vars += std::string(i ? "," : "") + names[i];
    std::string ideal;
    for (const auto& g : gens) ideal += (ideal.empty() ? "" : ",") + singular_text(g);
    // The process id keeps concurrent test processes from writing to the same script file.
    const auto path = std::filesystem::temp_directory_path() / ("zelk_singular_" + std::to_string(::getpid()) + ".sing");
    {
        std::ofstream f(path);
        // "ring r = 0, ..., lp" works over the rationals with lexicographic order. "short = 0"
        // prints explicit * and ^, the form that parse_singular reads.
        f << "LIB \"primdec.lib\";\nring r = 0, (" << vars << "), lp;\nshort = 0;\n"
          << "ideal I = " << ideal << ";\n"
          << "proc emit_ideal(ideal J) { J = std(J); for (int j = 1; j <= size(J); j++) { print(string(J[j])); } "
             "print(\".\"); }\n"
          << "emit_ideal(radical(I));\nlist L = minAssGTZ(I);\nprint(string(size(L)));\n"
          << "for (int i = 1; i <= size(L); i++) { emit_ideal(L[i]); }\n"
          << "print(string(size(primdecGTZ(I))));\nquit;\n";
    }
    const std::string command = "/usr/bin/Singular -q < " + path.string();
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::vector<std::string> lines;
    char buf[1 << 16];
    while (std::fgets(buf, sizeof buf, pipe) != nullptr) {
        std::string line(buf);
        while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
        // Lines beginning with "//" are Singular's own comments and are dropped; trailing newlines
        // and spaces were trimmed above so that the "." line matches exactly.
        if (line.rfind("//", 0) != 0) lines.push_back(line);
    }
    ::pclose(pipe);
    std::filesystem::remove(path);
    std::size_t at = 0;
    // Reads lines up to the next "." line and steps past it. The result is recomputed with
    // groebner_basis so it is in this library's form rather than Singular's.
    auto ideal_at = [&] {
        std::vector<QPolynomial> polys;
        while (at < lines.size() && lines[at] != ".") polys.push_back(parse_singular(lines[at++], n));
        ++at;
        return zelk_poly::groebner::groebner_basis(polys).polys;
    };
    SingularAnswer a;
    a.radical = ideal_at();
    if (at >= lines.size()) return std::nullopt;
    const std::size_t count = std::stoul(lines[at++]);
    for (std::size_t k = 0; k < count; ++k) a.minimal_primes.push_back(ideal_at());
    if (at >= lines.size()) return std::nullopt;
    a.components = std::stoul(lines[at]);
    return a;
}

}  // namespace zelk_poly::sparse::test
