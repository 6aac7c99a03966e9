// The number-theory functions. Integers cross the boundary as decimal text
// (any size); factorint returns its primes as text.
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
#include "python/integer_convert.hpp"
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
    std::string digits;
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        if (text[i] == '-') digits += '-';
        ++i;
    }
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

// Integer values of the functions, read through str() of the object.
struct Int {
    Integer value;
};

// An unsigned 64-bit n read through the object's integer index, as the interpreter does.
struct IndexU64 {
    std::uint64_t value;
};

// k of divisor_sigma: a C long in [0, 2^32 - 1].
struct SigmaK {
    std::uint32_t value;
};

}  // namespace

Integer to_integer(PyObject* obj) {
    Ref text = Ref::steal(check(PyObject_Str(obj)));
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text.get(), &size);
    if (data == nullptr) throw kit::ErrorAlreadySet{};
    std::string_view view(data, static_cast<std::size_t>(size));
    auto value = parse_decimal(view);
    if (!value) kit::raise(PyExc_ValueError, "expected an integer, got " + zelk_core::text::debug_quoted(view));
    return std::move(*value);
}

PyObject* to_py_int(const Integer& value) { return kit::to_py(value); }

}  // namespace zelk_py::ntheory

namespace zelk_py::kit {

template <>
struct Convert<ntheory::Int> {
    static ntheory::Int from_py(PyObject* obj) {
        // An exact int's str() is its decimal text: take its words directly
        // (also past the interpreter's 4300-digit limit on int-to-text conversion).
        if (PyLong_CheckExact(obj)) return {Convert<zelk_domain::integer::Integer>::from_py(obj)};
        return {ntheory::to_integer(obj)};
    }
};

template <>
struct Convert<ntheory::IndexU64> {
    static ntheory::IndexU64 from_py(PyObject* obj) {
        Ref index = Ref::steal(check(PyNumber_Index(obj)));
        unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
        if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw ErrorAlreadySet{};
        return {v};
    }
};

template <>
struct Convert<ntheory::SigmaK> {
    static ntheory::SigmaK from_py(PyObject* obj) {
        long v = PyLong_AsLong(obj);
        if (v == -1 && PyErr_Occurred()) throw ErrorAlreadySet{};
        if (v < 0 || static_cast<unsigned long>(v) > 0xffffffffUL)
            raise(PyExc_OverflowError, "out of range integral type conversion attempted");
        return {static_cast<std::uint32_t>(v)};
    }
};

}  // namespace zelk_py::kit

namespace zelk_py::ntheory {
namespace {

const char* const kNoLog = "no discrete logarithm exists for these inputs";

PyObject* py_bool(bool b) { return Py_NewRef(b ? Py_True : Py_False); }

// A one-argument function of n.
template <class F>
PyObject* unary(const char* name, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                F&& f) {
    return bridge([&]() -> PyObject* {
        Args in(name, args, nargs, kwnames, {"n"});
        return f(in.get<Int>("n").value);
    });
}

PyObject* py_factorint(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return unary("factorint", args, nargs, kwnames, [](const Integer& n) -> PyObject* {
        Ref list = Ref::steal(check(PyList_New(0)));
        auto append = [&](const std::string& prime, std::uint64_t e) {
            Ref item = Ref::steal(check(Py_BuildValue("(s#K)", prime.data(),
                                                      static_cast<Py_ssize_t>(prime.size()),
                                                      static_cast<unsigned long long>(e))));
            if (PyList_Append(list.get(), item.get()) < 0) throw kit::ErrorAlreadySet{};
        };
        if (n.is_negative()) append("-1", 1);
        for (const auto& [p, e] : nt::factor::factor_integer(n)) append(p.to_string(), e);
        return list.release();
    });
}

PyObject* py_isprime(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return unary("isprime", args, nargs, kwnames,
                 [](const Integer& n) { return py_bool(nt::primes::is_prime_bpsw(n)); });
}

PyObject* py_isprime_u64(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return bridge([&]() -> PyObject* {
        Args in("isprime_u64", args, nargs, kwnames, {"n"});
        return py_bool(nt::primes::is_prime_u64(in.get<IndexU64>("n").value));
    });
}

PyObject* py_nextprime(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return unary("nextprime", args, nargs, kwnames,
                 [](const Integer& n) { return to_py_int(nt::next_prime(n)); });
}

PyObject* py_discrete_log(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return bridge([&]() -> PyObject* {
        Args in("discrete_log", args, nargs, kwnames, {"p", "base", "target"});
        Integer p = in.get<Int>("p").value;
        Integer base = in.get<Int>("base").value;
        Integer target = in.get<Int>("target").value;
        auto x = nt::primes::is_prime_bpsw(p) ? nt::dlog::dlog_pohlig_hellman(base, target, p)
                                               : nt::dlog::dlog_bsgs(base, target, p);
        if (!x) kit::raise(PyExc_ValueError, kNoLog);
        return to_py_int(*x);
    });
}

bool is_sequence(PyObject* obj) {
    if (PyList_Check(obj) || PyTuple_Check(obj)) return true;
    static PyObject* sequence_abc = [] {
        Ref mod = Ref::steal(check(PyImport_ImportModule("collections.abc")));
        return check(PyObject_GetAttrString(mod.get(), "Sequence"));  // kept for the process
    }();
    int r = PyObject_IsInstance(obj, sequence_abc);
    if (r < 0) throw kit::ErrorAlreadySet{};
    return r == 1;
}

PyObject* py_crt(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return bridge([&]() -> PyObject* {
        Args in("crt", args, nargs, kwnames, {"moduli", "residues"});
        PyObject* moduli = in.object("moduli");
        PyObject* residues = in.object("residues");
        if (!is_sequence(moduli)) kit::raise(PyExc_ValueError, "moduli must be a sequence");
        if (!is_sequence(residues)) kit::raise(PyExc_ValueError, "residues must be a sequence");
        Py_ssize_t nm = PyObject_Size(moduli);
        if (nm < 0) throw kit::ErrorAlreadySet{};
        Py_ssize_t nr = PyObject_Size(residues);
        if (nr < 0) throw kit::ErrorAlreadySet{};
        if (nm != nr) kit::raise(PyExc_ValueError, "moduli and residues must have the same length");
        std::vector<std::pair<Integer, Integer>> pairs;
        pairs.reserve(static_cast<std::size_t>(nm));
        for (Py_ssize_t i = 0; i < nm; ++i) {
            Ref m = Ref::steal(check(PySequence_GetItem(moduli, i)));
            Ref r = Ref::steal(check(PySequence_GetItem(residues, i)));
            Integer residue = to_integer(r.get());
            Integer modulus = to_integer(m.get());
            pairs.emplace_back(std::move(residue), std::move(modulus));
        }
        auto result = nt::crt::crt_many(pairs);
        if (!result) kit::raise(PyExc_ValueError, "inconsistent CRT system");
        Ref x = Ref::steal(to_py_int(result->first));
        Ref m = Ref::steal(to_py_int(result->second));
        return check(PyTuple_Pack(2, x.get(), m.get()));
    });
}

PyObject* py_jacobi_symbol(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return bridge([&]() -> PyObject* {
        Args in("jacobi_symbol", args, nargs, kwnames, {"a", "n"});
        Integer a = in.get<Int>("a").value;
        Integer n = in.get<Int>("n").value;
        if (n.sign() <= 0 || n.is_even()) kit::raise(PyExc_ValueError, "n must be a positive odd integer");
        return check(PyLong_FromLong(nt::jacobi(a, n)));
    });
}

PyObject* py_totient(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return unary("totient", args, nargs, kwnames,
                 [](const Integer& n) { return to_py_int(nt::functions::euler_phi(n)); });
}

PyObject* py_mobius(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return unary("mobius", args, nargs, kwnames,
                 [](const Integer& n) { return check(PyLong_FromLong(nt::functions::mobius(n))); });
}

PyObject* py_divisor_count(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return unary("divisor_count", args, nargs, kwnames,
                 [](const Integer& n) { return to_py_int(nt::functions::divisor_tau(n)); });
}

PyObject* py_divisor_sigma(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return bridge([&]() -> PyObject* {
        Args in("divisor_sigma", args, nargs, kwnames, {"n", "k"}, 1);
        std::uint32_t k = in.has("k") ? in.get<SigmaK>("k").value : 1;  // k is read before n
        Integer n = in.get<Int>("n").value;
        return to_py_int(nt::functions::divisor_sigma(n, k));
    });
}

PyObject* py_liouville_lambda(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return unary("liouville_lambda", args, nargs, kwnames, [](const Integer& n) {
        return check(PyLong_FromLong(nt::functions::liouville_lambda(n)));
    });
}

#define ZELK_NT_DEF(name, doc) \
    PyMethodDef name##_def = {#name, (PyCFunction)(void (*)(void))py_##name, METH_FASTCALL | METH_KEYWORDS, doc}

ZELK_NT_DEF(factorint,
            "factorint(n)\n--\n\n"
            "Factorisation of |n| as a list of (prime, exponent) tuples in ascending order of the\n"
            "prime, each prime as its decimal text (str). A negative n puts the marker ('-1', 1)\n"
            "first; 0 and 1 give [].");
ZELK_NT_DEF(isprime,
            "isprime(n)\n--\n\n"
            "Baillie-PSW probable-prime test: exact below 2**64, and no composite is known to\n"
            "pass it at any size.");
ZELK_NT_DEF(isprime_u64,
            "isprime_u64(n)\n--\n\n"
            "Exact primality for 0 <= n < 2**64 (the fast path for machine-size integers).");
ZELK_NT_DEF(nextprime,
            "nextprime(n)\n--\n\n"
            "The smallest prime strictly greater than n (2 for every n below 2).");
ZELK_NT_DEF(discrete_log,
            "discrete_log(p, base, target)\n--\n\n"
            "The smallest x >= 0 with base**x == target (mod p): Pohlig-Hellman for a prime p,\n"
            "baby-step giant-step otherwise. Raises ValueError when no logarithm exists.");
ZELK_NT_DEF(crt,
            "crt(moduli, residues)\n--\n\n"
            "Chinese remainder theorem: (r, m) with r == residues[i] (mod moduli[i]) for every i.\n"
            "The moduli need not be coprime: m is their least common multiple (up to sign) and r\n"
            "lies in [0, m) for positive moduli. Raises ValueError when the system is inconsistent.");
ZELK_NT_DEF(jacobi_symbol,
            "jacobi_symbol(a, n)\n--\n\n"
            "The Jacobi symbol (a / n) for odd positive n: -1, 0 or 1.");
ZELK_NT_DEF(totient, "totient(n)\n--\n\nEuler's totient phi(n) (of |n|; 0 for n = 0).");
ZELK_NT_DEF(mobius, "mobius(n)\n--\n\nThe Moebius function mu(n) (of |n|; 0 for n = 0).");
ZELK_NT_DEF(divisor_count,
            "divisor_count(n)\n--\n\nThe number of positive divisors tau(n) (of |n|; 0 for n = 0).");
ZELK_NT_DEF(divisor_sigma,
            "divisor_sigma(n, k=1)\n--\n\n"
            "The sum sigma_k(n) of the k-th powers of the positive divisors of |n| (0 for n = 0).");
ZELK_NT_DEF(liouville_lambda,
            "liouville_lambda(n)\n--\n\nLiouville's function lambda(n) = (-1)**Omega(n) (0 for n = 0).");

#undef ZELK_NT_DEF

}  // namespace

ZELK_REGISTER_FUNCTION(factorint_def);
ZELK_REGISTER_FUNCTION(isprime_def);
ZELK_REGISTER_FUNCTION(isprime_u64_def);
ZELK_REGISTER_FUNCTION(nextprime_def);
ZELK_REGISTER_FUNCTION(discrete_log_def);
ZELK_REGISTER_FUNCTION(crt_def);
ZELK_REGISTER_FUNCTION(jacobi_symbol_def);
ZELK_REGISTER_FUNCTION(totient_def);
ZELK_REGISTER_FUNCTION(mobius_def);
ZELK_REGISTER_FUNCTION(divisor_count_def);
ZELK_REGISTER_FUNCTION(divisor_sigma_def);
ZELK_REGISTER_FUNCTION(liouville_lambda_def);

}  // namespace zelk_py::ntheory
