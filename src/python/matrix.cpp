// The Python class Matrix. Entries arrive as 64-bit ints or (num, denom)
// pairs and leave as decimal text; all arithmetic is the core Matrix's.
#include "python/matrix.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/integer.hpp"
#include "domain/rational.hpp"
#include "python/domain_kind.hpp"

namespace zelk_py::matrix {

using zelk_domain::domain::IntegerDomain;
using zelk_domain::domain::RationalDomain;
using zelk_domain::finite_field::FiniteField;
using zelk_domain::finite_field::FiniteFieldElement;
using zelk_domain::integer::Integer;
using zelk_domain::rational::Rational;
using zelk_poly::matrix::MatrixError;
using zelk_poly::matrix::MatrixResult;

// Every core MatrixError becomes a Python ValueError carrying the error's own message.
kit::PyError map_matrix_err(const MatrixError& e) { return {PyExc_ValueError, e.message()}; }

namespace {

// The printed domain-kind names, by variant index.
constexpr const char* kKindNames[] = {"integer", "rational", "finite-field"};

// The two indices of m[i, j].
struct Index2 {
    // Row index i and column index j, both unsigned, so neither can be negative once read.
    std::uint64_t i, j;
};

}  // namespace
}  // namespace zelk_py::matrix

// Lets Args::convert read the key of m[i, j]: Python passes m[1, 2] to the subscript slot as the
// single tuple (1, 2).
template <>
struct zelk_py::kit::Convert<zelk_py::matrix::Index2> {
    static zelk_py::matrix::Index2 from_py(PyObject* obj) {
        // A bare key such as m[1] is not a tuple and gets a TypeError naming the expected tuple.
        if (!PyTuple_Check(obj)) wrong_type("tuple", obj);
        const Py_ssize_t n = PyTuple_GET_SIZE(obj);
        // m[1, 2, 3] reaches here with n = 3 and raises "expected tuple of length 2, but got tuple
        // of length 3".
        if (n != 2) {
            raise(PyExc_ValueError,
                  "expected tuple of length 2, but got tuple of length " + std::to_string(n));
        }
        // Both items go through the unsigned 64-bit reader under the label "matrix index", so its
        // errors name that label.
        return {Convert<std::uint64_t>::from_py(PyTuple_GET_ITEM(obj, 0), "matrix index"),
                Convert<std::uint64_t>::from_py(PyTuple_GET_ITEM(obj, 1), "matrix index")};
    }
};

namespace zelk_py::matrix {
namespace {

// --- reading entries ----------------------------------------------------------
// The kit's quiet readers give nothing for another form: each caller raises
// its own message.

template <class T, class F>
auto map_all(const std::vector<T>& xs, F f) {
    // decltype does not evaluate xs.front(), so an empty xs yields an empty vector instead of
    // touching a missing element.
    std::vector<decltype(f(xs.front()))> out;
    out.reserve(xs.size());
    for (const T& x : xs) out.push_back(f(x));
    return out;
}

// TypeError `msg`, or OverflowError when an int is refused for its size.
[[noreturn]] void refuse(PyObject* obj, const char* msg) {
    // Copied so the subject can be cut out of the message before passing it on.
    const std::string text(msg);
    // The subject is the text before " must": "integer rhs entries must be ints" gives "integer
    // rhs entries" for the range error, and the whole msg for the type error.
    kit::refuse_ints(obj, text.substr(0, text.find(" must")).c_str(), msg);
}

// The elements of one domain from a Python object (rows or one vector).
struct Reader {
    // One message per domain; each is the TypeError raised when that domain's entries have the
    // wrong form.
    const char* integer_msg;
    const char* field_msg;
    const char* rational_msg;

    // The message's subject ("integer rhs entries") names the values in the
    // 64-bit range error.
    template <class R>
    static void require(const R& r, PyObject* obj, const char* msg) {
        // refuse never returns, so once this passes the caller may dereference r.
        if (!r) refuse(obj, msg);
    }

    std::vector<Integer> integers(PyObject* obj) const {
        auto v = kit::read_items(obj, kit::read_i64);
        require(v, obj, integer_msg);
        // Each 64-bit value becomes an Integer through the range constructor.
        return std::vector<Integer>(v->begin(), v->end());
    }
    std::vector<FiniteFieldElement> field(PyObject* obj, const FiniteField& f) const {
        auto v = kit::read_items(obj, kit::read_i64);
        require(v, obj, field_msg);
        // Each 64-bit value becomes an element of the given field f, so the rhs lives in the
        // matrix's own field.
        return map_all(*v, [&](std::int64_t x) { return f.element_i64(x); });
    }
    std::vector<Rational> rationals(PyObject* obj) const {
        auto v = kit::read_rationals(obj);
        require(v, obj, rational_msg);
        // The rationals are moved out of the optional instead of copied.
        return std::move(*v);
    }
};

// The only Reader; it serves solve's rhs argument, so its messages say "rhs entries".
constexpr Reader kRhs{"integer rhs entries must be ints", "finite-field rhs entries must be ints",
                      "rational rhs entries must be ints or (num, denom) tuples"};

// --- text ----------------------------------------------------------------------

std::string text(const Integer& x) { return x.to_string(); }
std::string text(const Rational& x) { return x.to_string(); }
// A field element prints as the decimal text of its value.
std::string text(const FiniteFieldElement& x) { return x.value.to_string(); }

template <class E>
PyObject* text_list(std::span<const E> xs) {
    // A Python list of decimal strings, one per element, in span order.
    return kit::list_of(xs, [](const E& x) { return text(x); });
}

// --- the object ----------------------------------------------------------------

const PyMatrix& box(PyObject* obj) { return kit::value<PyMatrix>(obj); }

// A new Matrix of the module of `context`.
template <class M>
PyObject* wrap(PyObject* context, M m) {
    // The core matrix is taken by value and moved into the new PyMatrix, so the result has the
    // same domain as m.
    return kit::new_object(context, matrix_class, PyMatrix{std::move(m)});
}

template <class M>
M unwrap(MatrixResult<M> r) {
    // A failed result is thrown as a ValueError through map_matrix_err; otherwise the value is
    // moved out.
    if (!r) throw map_matrix_err(r.error());
    return std::move(r).value();
}

// rows is required and domain optional; Args binds both by these names, and the docstring also
// becomes the type's doc.
constexpr kit::Signature kMatrix{
    "Matrix(rows, domain=None)",
    "A dense matrix.\n\n"
    "`rows` is a list of rows, each a list of coefficients. The `domain`\n"
    "argument selects the coefficient ring exactly as for `Polynomial`.\n\n"
    "Example:\n"
    "    >>> from zelk import Matrix\n"
    "    >>> m = Matrix([[1, 2], [3, 4]])\n"
    "    >>> m.determinant()\n"
    "    '-2'\n"
    "    >>> (m @ m).rows()\n"
    "    [['7', '10'], ['15', '22']]\n"};

// Called as the type's tp_new, so it receives a positional tuple and keyword dict rather than
// fastcall arguments.
PyObject* matrix_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return kit::bridge([&]() -> PyObject* {
        auto in = kit::Args::from_tuple(kMatrix, args, kwargs);
        PyObject* rows = in.object("rows");
        PyObject* domain_arg = in.object("domain");
        // A missing domain and None both select the integer domain.
        auto kind = domain_arg == nullptr || domain_arg == Py_None ? domain::DomainKind{domain::DomainKind::Integer{}}
                                                                  : domain::DomainKind::from_py(domain_arg);
        // A placeholder 0x0 integer matrix; each of the three branches below overwrites it.
        PyMatrix m{IntegerMatrix::zeros(0, 0, {})};
        // A modulus marks a finite field: entries are read as 64-bit ints, then each is mapped
        // into that field.
        if (const Integer* p = kind.modulus()) {
            FiniteField f(*p);
            auto v = kit::read_rows(rows, kit::read_i64);
            if (!v) refuse(rows, "finite-field matrix entries must be ints");
            auto entries = map_all(*v, [&](const std::vector<std::int64_t>& row) {
                return map_all(row, [&](std::int64_t x) { return f.element_i64(x); });
            });
            m.value = FiniteFieldMatrix::from_rows(entries, f);
        } else if (kind.is_rational()) {
            // Rationals accept ints or (num, denom) pairs.
            auto entries = kit::read_rational_rows(rows);
            if (!entries) refuse(rows, "rational entries must be ints or (num, denom) tuples");
            m.value = RationalMatrix::from_rows(*entries, {});
        } else {
            auto v = kit::read_rows(rows, kit::read_i64);
            if (!v) refuse(rows, "integer matrix entries must be ints");
            std::vector<std::vector<Integer>> entries;
            // Each row of 64-bit ints becomes a row of Integer.
            for (const auto& row : *v) entries.emplace_back(row.begin(), row.end());
            m.value = IntegerMatrix::from_rows(entries, {});
        }
        // The object is made from the type passed to tp_new.
        return kit::new_object(type, std::move(m));
    });
}

// Applies f to whichever core matrix the variant holds and returns f's result unchanged.
template <class F>
decltype(auto) visit(PyObject* self, F f) {
    return std::visit(f, box(self).value);
}

constexpr kit::Signature kShape{"shape($self)", "Return the shape as `(nrows, ncols)`."};
constexpr kit::Signature kRows{"rows($self)",
                               "Return all rows as a list of lists of decimal strings (rational\n"
                               "entries are rendered as `n/d`). Wrap each entry in `int(...)` to\n"
                               "obtain Python integers."};
constexpr kit::Signature kTranspose{"transpose($self)", "Return the transpose."};
constexpr kit::Signature kTrace{"trace($self)", "Return the trace (sum of the diagonal) of a square matrix."};
constexpr kit::Signature kRank{"rank($self)", "Return the rank."};
constexpr kit::Signature kDeterminant{"determinant($self)", "Return the determinant of a square matrix."};
constexpr kit::Signature kInverse{"inverse($self)",
                                  "Return the inverse, or raise `ValueError` if singular/non-square."};
constexpr kit::Signature kSolve{"solve($self, rhs)",
                                "Solve `self * x = rhs` for the vector `rhs`.\n\n"
                                "`rhs` is a list of ints (integer/fq) or `(num, denom)` tuples\n"
                                "(rational). Returns the solution as a list of decimal strings."};

PyObject* matrix_shape(PyObject* self, PyObject*) {
    return kit::bridge([&]() -> PyObject* {
        return visit(self, [](const auto& m) {
            // Returns a tuple of two ints, the same values as the nrows and ncols attributes.
            return kit::tuple_of(static_cast<std::uint64_t>(m.rows()), static_cast<std::uint64_t>(m.cols()));
        });
    });
}

PyObject* matrix_rows(PyObject* self, PyObject*) {
    return kit::bridge([&]() -> PyObject* {
        return visit(self, [](const auto& m) -> PyObject* {
            // data() is read as row-major: for a 2x3 matrix, row 1 is elements 3 to 5, i.e.
            // subspan(3, 3).
            return kit::list_of(std::views::iota(std::size_t{0}, m.rows()), [&](std::size_t i) {
                return text_list(m.data().subspan(i * m.cols(), m.cols()));
            });
        });
    });
}

PyObject* matrix_transpose(PyObject* self, PyObject*) {
    return kit::bridge([&]() -> PyObject* {
        // The transpose comes back as a new Matrix in the same domain.
        return visit(self, [self](const auto& m) { return wrap(self, m.transpose()); });
    });
}

PyObject* matrix_trace(PyObject* self, PyObject*) {
    return kit::bridge([&]() -> PyObject* {
        // Any error from trace is raised as a ValueError by unwrap; the result is decimal text.
        return visit(self, [](const auto& m) { return kit::to_py(text(unwrap(m.trace()))); });
    });
}

PyObject* matrix_rank(PyObject* self, PyObject*) {
    return kit::bridge([&]() -> PyObject* {
        // Unlike trace and determinant, the rank comes back as a Python int, not a string.
        return visit(self, [](const auto& m) { return kit::to_py(static_cast<std::uint64_t>(m.rank())); });
    });
}

PyObject* matrix_determinant(PyObject* self, PyObject*) {
    return kit::bridge([&]() -> PyObject* {
        return visit(self, [](const auto& m) { return kit::to_py(text(unwrap(m.determinant()))); });
    });
}

PyObject* matrix_inverse(PyObject* self, PyObject*) {
    return kit::bridge([&]() -> PyObject* {
        // A failed inversion becomes a ValueError through unwrap, matching the docstring.
        return visit(self, [self](const auto& m) { return wrap(self, unwrap(m.inverse())); });
    });
}

PyObject* matrix_solve(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return kit::bridge([&]() -> PyObject* {
        kit::Args in(kSolve, args, nargs, kwnames);
        PyObject* rhs = in.object("rhs");
        auto solve = [](const auto& m, const auto& b) {
            auto x = unwrap(m.solve(b));
            return text_list(std::span<const typename std::decay_t<decltype(x)>::value_type>(x));
        };
        const PyMatrix& pm = box(self);
        // The variant index picks the rhs reader: 0 integer, 1 rational, anything else the finite
        // field, the same order as kKindNames.
        switch (pm.value.index()) {
            case 0: return solve(std::get<0>(pm.value), kRhs.integers(rhs));
            case 1: return solve(std::get<1>(pm.value), kRhs.rationals(rhs));
            default: {
                const FiniteFieldMatrix& m = std::get<2>(pm.value);
                // The field reader needs the matrix's own field so that the rhs entries are
                // reduced by the same modulus.
                return solve(m, kRhs.field(rhs, m.domain()));
            }
        }
    });
}

PyObject* matrix_subscript(PyObject* self, PyObject* key) {
    return kit::bridge([&]() -> PyObject* {
        // The key is read as Index2, reporting errors under the name "idx".
        auto [i, j] = kit::Args::convert<Index2>("idx", key);
        return visit(self, [&](const auto& m) {
            // On a 2x2 matrix, m[2, 0] fails here with ValueError before at is reached.
            if (i >= m.rows() || j >= m.cols()) kit::raise(PyExc_ValueError, "index out of bounds");
            return kit::to_py(text(m.at(i, j)));
        });
    });
}

// For example "Matrix(2x3, domain='rational')".
PyObject* matrix_repr(PyObject* self) {
    return kit::bridge([&]() -> PyObject* {
        const PyMatrix& pm = box(self);
        return visit(self, [&](const auto& m) {
            // kKindNames is indexed by the variant index, so its order must follow the variant's
            // alternatives.
            return kit::to_py("Matrix(" + std::to_string(m.rows()) + "x" + std::to_string(m.cols()) +
                              ", domain='" + kKindNames[pm.value.index()] + "')");
        });
    });
}

// Same variant and, for prime fields, the same modulus.
bool same_domain(const PyMatrix& a, const PyMatrix& b) {
    // Different alternatives never match; integer or rational pairs match without further checks.
    if (a.value.index() != b.value.index()) return false;
    if (a.value.index() != 2) return true;
    // Finite-field matrices must also have equal fields.
    return std::get<2>(a.value).domain() == std::get<2>(b.value).domain();
}

enum class Op { Add, Sub, MatMul };

// One body serves +, - and @; op selects the core operation at compile time.
template <Op op>
PyObject* matrix_binary(PyObject* a, PyObject* b) {
    return kit::binary_operator<matrix_class>(a, b, [](PyObject* l, PyObject* r) {
        // Indexed by Op's enumerator order: Add 0, Sub 1, MatMul 2.
        static constexpr const char* kSymbol[] = {"+", "-", "@"};
        if (!same_domain(box(l), box(r))) {
            kit::raise(PyExc_TypeError, std::string(kSymbol[static_cast<int>(op)]) +
                                            " requires both matrices to share the same coefficient domain");
        }
        return visit(l, [&](const auto& x) {
            // std::get by x's type cannot fail, because same_domain has already checked that the
            // indices are equal.
            const auto& y = std::get<std::decay_t<decltype(x)>>(box(r).value);
            if constexpr (op == Op::Add) return wrap(l, x.add(y));
            if constexpr (op == Op::Sub) return wrap(l, x.sub(y));
            // Only mul returns a MatrixResult, so only @ can raise a ValueError from the core,
            // such as for incompatible shapes.
            if constexpr (op == Op::MatMul) return wrap(l, unwrap(x.mul(y)));
        });
    });
}

PyObject* matrix_richcompare(PyObject* a, PyObject* b, int op) {
    // std::variant equality is false when the alternatives differ, so matrices of different
    // domains compare unequal.
    return kit::equality<matrix_class>(a, b, op, [](PyObject* x, PyObject* y) { return box(x).value == box(y).value; });
}

// Each zero-argument method takes the METH_NOARGS form; solve alone takes fastcall arguments, and
// kEndMethods ends the table.
PyMethodDef matrix_methods[] = {
    kit::method<kShape>(matrix_shape),
    kit::method<kRows>(matrix_rows),
    kit::method<kTranspose>(matrix_transpose),
    kit::method<kTrace>(matrix_trace),
    kit::method<kRank>(matrix_rank),
    kit::method<kDeterminant>(matrix_determinant),
    kit::method<kInverse>(matrix_inverse),
    kit::method<kSolve>(matrix_solve),
    kit::kEndMethods,
};

// Read-only attributes that give the same counts as shape(), each computed from whichever
// alternative is held.
PyGetSetDef matrix_getset[] = {
    kit::attribute<PyMatrix, [](const PyMatrix& p) {
        return static_cast<std::uint64_t>(std::visit([](const auto& m) { return m.rows(); }, p.value));
    }>("nrows", "Number of rows."),
    kit::attribute<PyMatrix, [](const PyMatrix& p) {
        return static_cast<std::uint64_t>(std::visit([](const auto& m) { return m.cols(); }, p.value));
    }>("ncols", "Number of columns."),
    kit::kEndGetSet,
};

// The classes this file hands to the module entry through bindings().
kit::ClassKey* const classes[] = {&matrix_class};

}  // namespace

// Immutable and not subclassable, since TypeBuilder's defaults are kept; construct makes it
// callable as Matrix(rows, domain).
kit::ClassKey matrix_class{"Matrix", [](PyObject* module) {
    return kit::TypeBuilder<PyMatrix>("zelk.Matrix", kMatrix.doc())
        .construct(matrix_new)
        .methods(matrix_methods)
        .getset(matrix_getset)
        .subscript(matrix_subscript)
        .repr(matrix_repr)
        .add(matrix_binary<Op::Add>)
        .subtract(matrix_binary<Op::Sub>)
        .matrix_multiply(matrix_binary<Op::MatMul>)
        .richcompare(matrix_richcompare)
        .make(module);
}};

// One class and no module-level functions.
kit::Bindings bindings() { return {classes, {}}; }
// Records this file under "matrix" so the module entry can check that it is on its list.
ZELK_BINDING_FILE("matrix", bindings);

}  // namespace zelk_py::matrix
