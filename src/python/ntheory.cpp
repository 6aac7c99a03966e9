// The number-theory functions. Integers of any size cross the boundary: an
// int as its limbs, any other object through its str() text; factorint
// returns its primes as text.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text.hpp"
#include "domain/number_theory/dlog.hpp"
#include "domain/number_theory/factor.hpp"
#include "domain/number_theory/functions.hpp"
#include "domain/number_theory/modular.hpp"
#include "domain/number_theory/primes.hpp"
#include "python/kit/kit.hpp"

namespace zelk_py::ntheory {

using zelk_domain::integer::Integer;
namespace nt = zelk_domain::number_theory;
using kit::Args;
using kit::bridge;
using kit::check;
using kit::Ref;

namespace {

// Sign, then digits; an underscore may follow any digit (not lead). Underscores dropped.
std::optional<Integer> parse_decimal(std::string_view text) {
    // digits collects the text handed to Integer::from_decimal: an optional '-' followed by the
    // digits with underscores removed; a leading '+' is dropped. For example, "-1_000" becomes
    // "-1000".
    std::string digits;
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        if (text[i] == '-') digits += '-';
        ++i;
    }
    // This check makes empty text, a bare sign and a leading underscore fail; "_5", "+_5" and "-"
    // all give nullopt. After it, the loop accepts an underscore after any character, so "12_"
    // reads as 12.
    if (i == text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c >= '0' && c <= '9') {
            digits += c;
        } else if (c != '_') {
            return std::nullopt;
        }
    }
    return Integer::from_decimal(digits);
}

// Integer values of the functions: see to_integer.
struct Int {
    // The wrapper lets Convert<Int> send every get<Int> through to_integer instead of kit's own
    // integer conversion.
    Integer value;
};

// k of divisor_sigma: a C long in [0, 2^32 - 1].
struct SigmaK {
    // Already checked by Convert<SigmaK> to lie in [0, 2^32 - 1], so the narrowing cast cannot
    // lose bits.
    std::uint32_t value;
};

}  // namespace

// An exact int's str() is its decimal text: its limbs are taken directly (also
// past the interpreter's 4300-digit limit on int-to-text conversion). Any
// other object (int subclasses included) is read through its str().
Integer to_integer(PyObject* obj) {
    if (PyLong_CheckExact(obj)) return kit::integer_from_int(obj);
    // A failing str() is passed on as the exception it already set; a str argument such as "1_000"
    // is read through its own text.
    Ref text = Ref::steal(check(PyObject_Str(obj)));
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text.get(), &size);
    // A null data pointer means the interpreter has set an exception while encoding the text; it
    // is raised unchanged.
    if (data == nullptr) throw kit::ErrorAlreadySet{};
    std::string_view view(data, static_cast<std::size_t>(size));
    auto value = parse_decimal(view);
    // The message quotes the text that failed to parse, so 2.5 reports its str() "2.5".
    if (!value) kit::raise(PyExc_ValueError, "expected an integer, got " + zelk_core::text::debug_quoted(view));
    return std::move(*value);
}

// Every integer result goes back through kit::to_py, the counterpart of integer_from_int.
PyObject* to_py_int(const Integer& value) { return kit::to_py(value); }

}  // namespace zelk_py::ntheory

namespace zelk_py::kit {

template <>
struct Convert<ntheory::Int> {
    // Every Int parameter goes through to_integer, so ints, int subclasses and decimal strings are
    // all accepted as integers.
    static ntheory::Int from_py(PyObject* obj) { return {ntheory::to_integer(obj)}; }
};

template <>
struct Convert<ntheory::SigmaK> {
    // The interpreter's TypeError for a non-integer; any int outside the
    // 32-bit range names that range.
    static ntheory::SigmaK from_py(PyObject* obj, std::string_view subject = kIntSubject) {
        // PyLong_AsLongLong returns -1 with an exception set on failure; a true -1 has no
        // exception and falls through to the range check below.
        const long long v = PyLong_AsLongLong(obj);
        if (v == -1 && PyErr_Occurred()) {
            // Only OverflowError means an int too large for a long long; any other error, such as
            // TypeError for a float, stays set and is raised as it is.
            if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw ErrorAlreadySet{};
            PyErr_Clear();
            int_out_of_range(subject, IntRange::U32);
        }
        // For example, k = 2**32 fits a long long but exceeds 0xffffffff, so it names the U32
        // range, as k = -1 does.
        if (v < 0 || v > 0xffffffffLL) int_out_of_range(subject, IntRange::U32);
        return {static_cast<std::uint32_t>(v)};
    }
};

}  // namespace zelk_py::kit

namespace zelk_py::ntheory {
namespace {

// The shared message raised when the chosen algorithm finds no exponent.
const char* const kNoLog = "no discrete logarithm exists for these inputs";

constexpr kit::Signature kFactorint{
    "factorint(n)",
    "Factorisation of |n| as a list of (prime, exponent) tuples in ascending order of the\n"
    "prime, each prime as its decimal text (str). A negative n puts the marker ('-1', 1)\n"
    "first; 0 and 1 give []."};
constexpr kit::Signature kIsprime{
    "isprime(n)",
    "Baillie-PSW probable-prime test: exact below 2**64, and no composite is known to\n"
    "pass it at any size."};
constexpr kit::Signature kIsprimeU64{
    "isprime_u64(n)",
    "Exact primality for 0 <= n < 2**64 (the fast path for machine-size integers)."};
constexpr kit::Signature kNextprime{
    "nextprime(n)",
    "The smallest prime strictly greater than n (2 for every n below 2)."};
constexpr kit::Signature kDiscreteLog{
    "discrete_log(p, base, target)",
    "The smallest x >= 0 with base**x == target (mod p): Pohlig-Hellman for a prime p,\n"
    "baby-step giant-step otherwise. For a composite p the smallest non-negative solution is\n"
    "returned, also when base shares a factor with p. Raises ValueError only when no\n"
    "logarithm exists."};
constexpr kit::Signature kCrt{
    "crt(moduli, residues)",
    "Chinese remainder theorem: (r, m) with r == residues[i] (mod moduli[i]) for every i.\n"
    "The moduli need not be coprime: m is their least common multiple (up to sign) and r\n"
    "lies in [0, m) for positive moduli. Raises ValueError when the system is inconsistent."};
constexpr kit::Signature kJacobiSymbol{
    "jacobi_symbol(a, n)",
    "The Jacobi symbol (a / n) for odd positive n: -1, 0 or 1."};
constexpr kit::Signature kTotient{
    "totient(n)",
    "Euler's totient phi(n) (of |n|; 0 for n = 0)."};
constexpr kit::Signature kMobius{
    "mobius(n)",
    "The Moebius function mu(n) (of |n|; 0 for n = 0)."};
constexpr kit::Signature kDivisorCount{
    "divisor_count(n)",
    "The number of positive divisors tau(n) (of |n|; 0 for n = 0)."};
constexpr kit::Signature kDivisorSigma{
    "divisor_sigma(n, k=1)",
    "The sum sigma_k(n) of the k-th powers of the positive divisors of |n| (0 for n = 0)."};
constexpr kit::Signature kLiouvilleLambda{
    "liouville_lambda(n)",
    "Liouville's function lambda(n) = (-1)**Omega(n) (0 for n = 0)."};

// Returns a new reference to the singleton, as every returned PyObject must.
PyObject* py_bool(bool b) { return Py_NewRef(b ? Py_True : Py_False); }

// A one-argument function of n.
template <class Sig, class F>
PyObject* unary(const Sig& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, F&& f) {
    // bridge turns a thrown C++ error into a set Python exception and a null return; the lambda
    // must hand back a new reference.
    return bridge([&]() -> PyObject* {
        Args in(sig, args, nargs, kwnames);
        // Every unary signature names its one parameter n; f receives the converted Integer.
        return f(in.get<Int>("n").value);
    });
}

PyObject* py_factorint(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return unary(kFactorint, args, nargs, kwnames, [](const Integer& n) -> PyObject* {
        std::vector<std::pair<std::string, std::uint64_t>> entries;
        // A negative n puts the ('-1', 1) marker before the primes of |n|; the order of
        // factor_integer's pairs is kept after it.
        if (n.is_negative()) entries.emplace_back("-1", 1);
        // Each prime becomes decimal text, so large primes are not converted back into ints; the
        // exponent becomes an int through tuple_of.
        for (const auto& [p, e] : nt::factor::factor_integer(n)) entries.emplace_back(p.to_string(), e);
        return kit::list_of(entries, [](const auto& entry) { return kit::tuple_of(entry.first, entry.second); });
    });
}

PyObject* py_isprime(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return unary(kIsprime, args, nargs, kwnames,
                 [](const Integer& n) { return py_bool(nt::primes::is_prime_bpsw(n)); });
}

PyObject* py_isprime_u64(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return bridge([&]() -> PyObject* {
        Args in(kIsprimeU64, args, nargs, kwnames);
        // Native<uint64_t> uses kit's machine conversion, so a negative n or an n of 2**64 or more
        // is refused there instead of going through to_integer.
        return py_bool(nt::primes::is_prime_u64(in.get<kit::Native<std::uint64_t>>("n").value));
    });
}

PyObject* py_nextprime(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return unary(kNextprime, args, nargs, kwnames,
                 [](const Integer& n) { return to_py_int(nt::next_prime(n)); });
}

PyObject* py_discrete_log(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return bridge([&]() -> PyObject* {
        Args in(kDiscreteLog, args, nargs, kwnames);
        Integer p = in.get<Int>("p").value;
        Integer base = in.get<Int>("base").value;
        Integer target = in.get<Int>("target").value;
        // The modulus picks the algorithm: a p that passes BPSW takes Pohlig-Hellman, and any
        // other p takes baby-step giant-step. An empty result from either means no exponent.
        auto x = nt::primes::is_prime_bpsw(p) ? nt::dlog::dlog_pohlig_hellman(base, target, p)
                                               : nt::dlog::dlog_bsgs(base, target, p);
        if (!x) kit::raise(PyExc_ValueError, kNoLog);
        return to_py_int(*x);
    });
}

bool is_sequence(PyObject* obj) {
    // Lists and tuples skip the slower isinstance check against collections.abc.Sequence.
    if (PyList_Check(obj) || PyTuple_Check(obj)) return true;
    // The function-local static imports collections.abc once, on the first call that needs it, and
    // keeps the reference. If the import throws, the static stays uninitialised and the next call
    // tries again.
    static PyObject* sequence_abc = [] {
        Ref mod = Ref::steal(check(PyImport_ImportModule("collections.abc")));
        return check(PyObject_GetAttrString(mod.get(), "Sequence"));  // kept for the process
    }();
    // PyObject_IsInstance gives -1 on error, else 0 or 1; sets and dicts are not Sequences and are
    // refused.
    int r = PyObject_IsInstance(obj, sequence_abc);
    if (r < 0) throw kit::ErrorAlreadySet{};
    return r == 1;
}

PyObject* py_crt(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return bridge([&]() -> PyObject* {
        Args in(kCrt, args, nargs, kwnames);
        PyObject* moduli = in.object("moduli");
        PyObject* residues = in.object("residues");
        if (!is_sequence(moduli)) kit::raise(PyExc_ValueError, "moduli must be a sequence");
        if (!is_sequence(residues)) kit::raise(PyExc_ValueError, "residues must be a sequence");
        // The lengths are compared before any item is converted, so crt([3, 5], [1]) fails with
        // the length message.
        Py_ssize_t nm = PyObject_Size(moduli);
        if (nm < 0) throw kit::ErrorAlreadySet{};
        Py_ssize_t nr = PyObject_Size(residues);
        if (nr < 0) throw kit::ErrorAlreadySet{};
        if (nm != nr) kit::raise(PyExc_ValueError, "moduli and residues must have the same length");
        std::vector<std::pair<Integer, Integer>> pairs;
        pairs.reserve(static_cast<std::size_t>(nm));
        // Each pair is stored with the residue first and the modulus second, the order crt_many
        // takes. Within an index the residue is converted first, so if both items are bad, the
        // residue's error is raised.
        for (Py_ssize_t i = 0; i < nm; ++i) {
            Ref m = Ref::steal(check(PySequence_GetItem(moduli, i)));
            Ref r = Ref::steal(check(PySequence_GetItem(residues, i)));
            Integer residue = to_integer(r.get());
            Integer modulus = to_integer(m.get());
            pairs.emplace_back(std::move(residue), std::move(modulus));
        }
        auto result = nt::crt::crt_many(pairs);
        // An inconsistent system, such as residue 0 mod 2 with residue 1 mod 4, comes back empty
        // and raises here.
        if (!result) kit::raise(PyExc_ValueError, "inconsistent CRT system");
        return kit::tuple_of(result->first, result->second);
    });
}

PyObject* py_jacobi_symbol(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return bridge([&]() -> PyObject* {
        Args in(kJacobiSymbol, args, nargs, kwnames);
        Integer a = in.get<Int>("a").value;
        Integer n = in.get<Int>("n").value;
        // This check runs on the converted values before jacobi, so n = 0, a negative n or an even
        // n such as 4 never reaches the core; a may be any integer.
        if (n.sign() <= 0 || n.is_even()) kit::raise(PyExc_ValueError, "n must be a positive odd integer");
        return check(PyLong_FromLong(nt::jacobi(a, n)));
    });
}

PyObject* py_totient(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return unary(kTotient, args, nargs, kwnames,
                 [](const Integer& n) { return to_py_int(nt::functions::euler_phi(n)); });
}

PyObject* py_mobius(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // mobius's small value goes out through PyLong_FromLong; check turns a null result into a
    // thrown error.
    return unary(kMobius, args, nargs, kwnames,
                 [](const Integer& n) { return check(PyLong_FromLong(nt::functions::mobius(n))); });
}

PyObject* py_divisor_count(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return unary(kDivisorCount, args, nargs, kwnames,
                 [](const Integer& n) { return to_py_int(nt::functions::divisor_tau(n)); });
}

PyObject* py_divisor_sigma(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return bridge([&]() -> PyObject* {
        Args in(kDivisorSigma, args, nargs, kwnames);
        // Because k is converted before n, a call with a bad k and a bad n reports k's error. An
        // absent k defaults to 1, the plain sum of divisors.
        std::uint32_t k = in.has("k") ? in.get<SigmaK>("k").value : 1;  // k is read before n
        Integer n = in.get<Int>("n").value;
        return to_py_int(nt::functions::divisor_sigma(n, k));
    });
}

PyObject* py_liouville_lambda(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return unary(kLiouvilleLambda, args, nargs, kwnames, [](const Integer& n) {
        return check(PyLong_FromLong(nt::functions::liouville_lambda(n)));
    });
}

// Each entry builds its PyMethodDef from its Signature. module.cpp refuses the import if any name
// here is missing from its registration table.
PyMethodDef functions[] = {
    kit::function<kFactorint>(py_factorint),
    kit::function<kIsprime>(py_isprime),
    kit::function<kIsprimeU64>(py_isprime_u64),
    kit::function<kNextprime>(py_nextprime),
    kit::function<kDiscreteLog>(py_discrete_log),
    kit::function<kCrt>(py_crt),
    kit::function<kJacobiSymbol>(py_jacobi_symbol),
    kit::function<kTotient>(py_totient),
    kit::function<kMobius>(py_mobius),
    kit::function<kDivisorCount>(py_divisor_count),
    kit::function<kDivisorSigma>(py_divisor_sigma),
    kit::function<kLiouvilleLambda>(py_liouville_lambda),
};

}  // namespace

// This file binds no classes, only the twelve functions above. ZELK_BINDING_FILE records bindings
// so that module.cpp's cross-check against its file list finds it.
kit::Bindings bindings() { return {{}, functions}; }
ZELK_BINDING_FILE("ntheory", bindings);

}  // namespace zelk_py::ntheory
