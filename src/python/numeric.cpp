// The Python classes Vegas and IntegrateResult and the function integrate_1d:
// Monte-Carlo integration of Python callables. Vegas is the module's one
// mutable class: integrate borrows it exclusively for the whole run.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include "eval/numeric/vegas.hpp"
#include "python/kit/kit.hpp"

namespace zelk_py::numeric {

namespace vegas = zelk_eval::numeric::vegas;

struct PyVegas {
    vegas::Vegas core;
};

struct PyIntegrateResult {
    double integral;
    double error;
    double chi2_dof = 0.0;
};

}  // namespace zelk_py::numeric

template <>
struct zelk_py::kit::is_mutable<zelk_py::numeric::PyVegas> : std::true_type {};

namespace zelk_py::numeric {

extern kit::ClassKey vegas_class;
extern kit::ClassKey integrate_result_class;

namespace {

using kit::Args;

// Shortest round-trip digits with at least one fractional digit; exponent
// form outside [1e-4, 1e16): 1.0, 0.5, 1e-7, 1.5e16, inf, NaN.
std::string repr_text(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    char buf[400];
    const double a = std::fabs(d);
    if (a == 0.0 || (a >= 1e-4 && a < 1e16)) {
        auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
        std::string s(buf, res.ptr);
        if (s.find('.') == std::string::npos) s += ".0";
        return s;
    }
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string s(buf, res.ptr);
    // to_chars writes e-07 / e+16; the form here has neither sign nor padding.
    const auto e = s.find('e');
    std::string mantissa = s.substr(0, e), exponent = s.substr(e + 1);
    const bool negative = exponent[0] == '-';
    std::size_t i = exponent[0] == '-' || exponent[0] == '+' ? 1 : 0;
    while (i + 1 < exponent.size() && exponent[i] == '0') ++i;
    return mantissa + "e" + (negative ? "-" : "") + exponent.substr(i);
}

constexpr std::uint64_t kMaxCells = 100000000;
constexpr double kMinLearningRate = 0.25;
constexpr const char* kIntegrandFailed = "integrand raised an exception (or returned non-float)";
constexpr const char* kNotFinite = "integrand returned nan or inf";
constexpr const char* kTooLarge =
    "integrand values too large: |f| times the sampling weight above 1e150 would overflow the variance; rescale f";
constexpr const char* kResultTooLarge = "integral too large: f times the width b - a overflows a double; rescale f";

// An int at or past 2^64 is refused for its size, naming the range.
void refuse_wide(PyObject* obj, const char* name) {
    if (!PyLong_Check(obj)) return;
    int overflow = 0;
    PyLong_AsLongLongAndOverflow(obj, &overflow);
    if (overflow <= 0) return;
    PyLong_AsUnsignedLongLong(obj);
    if (!PyErr_Occurred()) return;
    PyErr_Clear();
    kit::int_out_of_range(name, kit::IntRange::U64);
}

// A count option: None or absent gives the default; an int too large names
// the range; anything else that is not a non-negative 64-bit int is one
// TypeError, whatever the conversion said.
std::uint64_t parse_usize_opt(const Args& in, const char* name, std::uint64_t fallback) {
    PyObject* obj = in.object(name);
    if (obj == nullptr || obj == Py_None) return fallback;
    refuse_wide(obj, name);
    try {
        return kit::from_py<std::uint64_t>(obj);
    } catch (...) {
        PyErr_Clear();
        kit::raise(PyExc_TypeError, std::string(name) + " must be a non-negative integer");
    }
}

vegas::VegasOptions kwargs_to_opts(const Args& in) {
    vegas::VegasOptions o;
    o.n_bins = parse_usize_opt(in, "n_bins", o.n_bins);
    if (o.n_bins == 0) kit::raise(PyExc_ValueError, "n_bins must be >= 1");
    o.n_samples = parse_usize_opt(in, "n_samples", o.n_samples);
    // Fewer complete no iteration, and the result (0, inf) would pass for an answer.
    if (o.n_samples < vegas::kMinSamples)
        kit::raise(PyExc_ValueError, "n_samples must be at least " + std::to_string(vegas::kMinSamples) + ", got " +
                                         std::to_string(o.n_samples) +
                                         ": an iteration needs two samples per stratum for its variance");
    o.iterations = parse_usize_opt(in, "iterations", o.iterations);
    if (PyObject* obj = in.object("learning_rate"); obj != nullptr && obj != Py_None) {
        try {
            o.learning_rate = kit::from_py<double>(obj);
        } catch (...) {
            PyErr_Clear();
            kit::raise(PyExc_TypeError, "learning_rate must be a float");
        }
        if (!(o.learning_rate > 0.0)) kit::raise(PyExc_ValueError, "learning_rate must be positive");
        // Below it the grid chases each iteration's noise: a 2-D peak at 0.1
        // gave 32 errors off, and most runs under 0.25 raise the chi2 flag.
        if (o.learning_rate < kMinLearningRate)
            kit::raise(PyExc_ValueError, "learning_rate must be at least 0.25: a smaller rate lets the grid chase noise");
    }
    if (PyObject* obj = in.object("seed"); obj != nullptr && obj != Py_None) {
        refuse_wide(obj, "seed");
        try {
            o.seed = kit::from_py<std::uint64_t>(obj);
        } catch (...) {
            PyErr_Clear();
            kit::raise(PyExc_TypeError, "seed must be an integer");
        }
    }
    return o;
}

// Checked before any allocation; written as a division so nothing overflows.
void check_size(std::uint64_t n_dims, std::uint64_t n_bins) {
    if (n_bins > kMaxCells / n_dims) kit::raise(PyExc_ValueError, "n_dims * n_bins must be at most 100000000");
}

// A new IntegrateResult of the module of `context`.
PyObject* new_result(PyObject* context, vegas::Estimate e) {
    return kit::new_object(context, integrate_result_class, PyIntegrateResult{e.integral, e.error, e.chi2_dof});
}

// Calls a Python integrand for the core. An Exception is held back as the
// cause of the ValueError and fails the run (the integrator goes back to its
// state before it); any other BaseException (Ctrl-C, SystemExit) stops the
// run, keeping its finished iterations, and is raised again unchanged.
class Integrand {
public:
    explicit Integrand(PyObject* f) : f_(kit::Ref::borrow(f)) {}

    // `arg` is a new reference to the single argument.
    vegas::Sample call(PyObject* arg) {
        if (arg != nullptr) {
            PyObject* r = PyObject_CallOneArg(f_.get(), arg);
            Py_DECREF(arg);
            if (r != nullptr) {
                const double v = PyFloat_AsDouble(r);
                Py_DECREF(r);
                if (!(v == -1.0 && PyErr_Occurred())) return {v, vegas::Outcome::Value};
            }
        }
        PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
        PyErr_Fetch(&type, &value, &tb);
        PyErr_NormalizeException(&type, &value, &tb);
        if (tb != nullptr) PyException_SetTraceback(value, tb);
        Py_XDECREF(type);
        Py_XDECREF(tb);
        kit::Ref exc = kit::Ref::steal(value);
        if (!PyErr_GivenExceptionMatches(exc.get(), PyExc_Exception)) {
            stop_ = std::move(exc);
            return {0.0, vegas::Outcome::Stop};
        }
        if (!held_) held_ = std::move(exc);
        return {0.0, vegas::Outcome::Failed};
    }

    // Turns the run's report into the result object (of the module of
    // `context`) or the exception to raise; `scale` multiplies the result
    // (the width of integrate_1d).
    PyObject* finish(PyObject* context, const vegas::RunReport& report, double scale = 1.0) {
        switch (report.ending) {
        case vegas::Ending::Stopped: {
            PyObject* exc = stop_.release();
            PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc)), exc);
            Py_DECREF(exc);
            throw kit::ErrorAlreadySet{};
        }
        case vegas::Ending::Failed: {
            kit::Ref err = kit::Ref::steal(kit::check(PyObject_CallFunction(PyExc_ValueError, "s", kIntegrandFailed)));
            PyException_SetCause(err.get(), held_.release());  // steals the reference
            PyErr_SetObject(PyExc_ValueError, err.get());
            throw kit::ErrorAlreadySet{};
        }
        case vegas::Ending::NotFinite:
            kit::raise(PyExc_ValueError, kNotFinite);
        case vegas::Ending::TooLarge:
            kit::raise(PyExc_ValueError, kTooLarge);
        case vegas::Ending::Done:
            break;
        }
        vegas::Estimate e = report.result;
        e.integral *= scale;
        e.error *= scale;
        // Every sample was in range: only the width can take the result past the doubles.
        if (!std::isfinite(e.integral) || std::isnan(e.error)) kit::raise(PyExc_ValueError, kResultTooLarge);
        return new_result(context, e);
    }

private:
    kit::Ref f_;
    kit::Ref held_;
    kit::Ref stop_;
};

// --- Vegas ---------------------------------------------------------------------

constexpr kit::Signature kVegas{
    "Vegas(n_dims, *, n_bins=None, n_samples=None, iterations=None, learning_rate=None, seed=None)",
    "Adaptive Monte Carlo integrator (Vegas) over the unit hypercube.\n\n"
    "Construct with the number of dimensions and optional tuning knobs, then\n"
    "call [`integrate`][PyVegas.integrate] with a Python callable taking a\n"
    "list of `n_dims` floats in `[0, 1]` and returning a float.\n\n"
    "Every call of `integrate` goes on with the random stream (seeded once,\n"
    "here), so repeated calls add fresh samples. `learning_rate` must be at\n"
    "least 0.25. The result's `chi2_dof` well above 1 flags iterations that\n"
    "disagree: few samples for the integrand's features.\n\n"
    "`n_samples`, the samples per iteration, must be at least 2: each\n"
    "hypercube stratum needs two for its variance. Above that the sampling\n"
    "shrinks to fit rather than fail: at most `n_samples / 2` bins per axis\n"
    "(`n_bins` is an upper bound), so a bin averages two samples at least,\n"
    "and at most `n_samples / 4` strata, each with two samples at least. The\n"
    "fewer the samples an iteration, the more often `chi2_dof` flags the result."};

constexpr kit::Signature kIntegrate{
    "integrate($self, f)",
    "Integrate a Python callable. The callable receives a list of `n_dims`\n"
    "floats in `[0, 1]` and must return a float."};

PyObject* vegas_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return kit::bridge([&]() -> PyObject* {
        auto in = Args::from_tuple(kVegas, args, kwargs);
        const std::uint64_t n_dims = in.get<std::uint64_t>("n_dims");
        if (n_dims == 0) kit::raise(PyExc_ValueError, "n_dims must be >= 1");
        const vegas::VegasOptions o = kwargs_to_opts(in);
        check_size(n_dims, o.n_bins);
        return kit::new_object(type, PyVegas{vegas::Vegas(n_dims, o)});
    });
}

PyObject* vegas_integrate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return kit::bridge([&]() -> PyObject* {
        kit::ExclusiveBorrow<PyVegas> borrow(self);
        Args in(kIntegrate, args, nargs, kwnames);
        Integrand f(in.object("f"));
        vegas::Vegas& core = kit::value<PyVegas>(self).core;
        const vegas::RunReport report = core.integrate([&](std::span<const double> x) {
            // A point that cannot be built is a failed sample, as a failing call is.
            PyObject* list = nullptr;
            try {
                list = kit::list_of(x);
            } catch (const kit::ErrorAlreadySet&) {
            }
            return f.call(list);
        });
        return f.finish(self, report);
    });
}

PyObject* vegas_repr(PyObject* self) {
    return kit::bridge([&]() -> PyObject* {
        kit::SharedBorrow<PyVegas> borrow(self);
        const vegas::Vegas& core = kit::value<PyVegas>(self).core;
        return kit::to_py("Vegas(iterations=" + std::to_string(core.completed()) +
                          ", integral=" + repr_text(core.result().integral) + ")");
    });
}

PyMethodDef vegas_methods[] = {
    kit::method<kIntegrate>(vegas_integrate),
    kit::kEndMethods,
};

PyGetSetDef vegas_getset[] = {
    kit::attribute<PyVegas, [](PyObject* self, const PyVegas& v) { return new_result(self, v.core.result()); }>(
        "result", "Latest accumulated estimate and error after `integrate`."),
    kit::attribute<PyVegas, [](const PyVegas& v) { return v.core.completed(); }>("iterations",
                                                                                 "Number of completed iterations."),
    kit::kEndGetSet,
};

// --- IntegrateResult -------------------------------------------------------------

constexpr kit::Signature kIntegrateResult{
    "IntegrateResult(integral, error)",
    "Result of a numerical integration: the estimate and its standard error.\n\n"
    "Instances are returned by [`Vegas.integrate`][PyVegas.integrate] and\n"
    "[`zelk.integrate_1d`]. The fields `integral` and `error` are also\n"
    "accessible by index (`result[0]`, `result[1]`) and by unpacking\n"
    "(`integral, error = result`)."};

const PyIntegrateResult& result_of(PyObject* obj) { return kit::value<PyIntegrateResult>(obj); }

PyObject* result_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return kit::bridge([&]() -> PyObject* {
        auto in = Args::from_tuple(kIntegrateResult, args, kwargs);
        const double integral = in.get<double>("integral");
        const double error = in.get<double>("error");
        return kit::new_object(type, PyIntegrateResult{integral, error});
    });
}

template <class Index>
PyObject* result_at(PyObject* self, Index i) {
    if (i == 0) return kit::to_py(result_of(self).integral);
    if (i == 1) return kit::to_py(result_of(self).error);
    kit::raise(PyExc_IndexError, "IntegrateResult index " + std::to_string(i) + " out of range (only 0, 1 valid)");
}

PyObject* result_subscript(PyObject* self, PyObject* key) {
    return kit::bridge([&]() -> PyObject* { return result_at(self, Args::convert<std::uint64_t>("idx", key)); });
}

// The sequence protocol's item access, which iteration and unpacking use.
PyObject* result_item(PyObject* self, Py_ssize_t i) {
    return kit::bridge([&]() -> PyObject* { return result_at(self, i); });
}

Py_ssize_t result_length(PyObject*) { return 2; }

PyObject* result_repr(PyObject* self) {
    return kit::bridge([&]() -> PyObject* {
        const PyIntegrateResult& r = result_of(self);
        return kit::to_py("IntegrateResult(integral=" + repr_text(r.integral) + ", error=" + repr_text(r.error) + ")");
    });
}

PyGetSetDef result_getset[] = {
    kit::attribute<PyIntegrateResult, [](const PyIntegrateResult& r) { return r.integral; }>(
        "integral", "Best estimate of the integral."),
    kit::attribute<PyIntegrateResult, [](const PyIntegrateResult& r) { return r.error; }>(
        "error", "Estimated standard error on `integral`."),
    kit::attribute<PyIntegrateResult, [](const PyIntegrateResult& r) { return r.chi2_dof; }>("chi2_dof",
                "Chi-square per degree of freedom of the iterations combined (0.0 for one\n"
                "iteration or a result built by hand). Well above 1 the iterations\n"
                "disagree: `error` is already inflated by its square root, and the\n"
                "estimate should not be trusted."),
    kit::kEndGetSet,
};

// --- integrate_1d ------------------------------------------------------------------

constexpr kit::Signature kIntegrate1d{
    "integrate_1d(f, a, b, *, n_bins=None, n_samples=None, iterations=None, learning_rate=None, seed=None)",
    "Numerically integrate a one-dimensional Python callable `f` over `[a, b]`.\n\n"
    "All options are keyword-only and optional (see\n"
    "[`Vegas`][PyVegas] for their meaning). Returns an\n"
    "[`IntegrateResult`][PyIntegrateResult]."};

PyObject* integrate_1d(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return kit::bridge([&]() -> PyObject* {
        Args in(kIntegrate1d, args, nargs, kwnames);
        PyObject* fn = in.object("f");
        const double a = in.get<double>("a");
        const double b = in.get<double>("b");
        // Sampling [a, b] uniformly needs a finite width; NaN goes on to the order check.
        if (std::isinf(a)) kit::raise(PyExc_ValueError, "integration bound a must be finite");
        if (std::isinf(b)) kit::raise(PyExc_ValueError, "integration bound b must be finite");
        if (!(b > a)) kit::raise(PyExc_ValueError, "integration upper bound b must be > a");
        if (std::isinf(b - a))
            kit::raise(PyExc_ValueError, "integration width b - a overflows a double; split [a, b] in two");
        const vegas::VegasOptions o = kwargs_to_opts(in);
        check_size(1, o.n_bins);
        vegas::Vegas core(1, o);
        Integrand f(fn);
        const double width = b - a;
        // The integrator sees f itself; the width scales its result.
        const vegas::RunReport report =
            core.integrate([&](std::span<const double> x) { return f.call(PyFloat_FromDouble(x[0] * width + a)); });
        return f.finish(module, report, width);
    });
}

PyMethodDef functions[] = {
    kit::function<kIntegrate1d>(integrate_1d),
};

kit::ClassKey* const classes[] = {
    &vegas_class,
    &integrate_result_class,
};

}  // namespace

kit::ClassKey vegas_class{"Vegas", [](PyObject* module) {
    return kit::TypeBuilder<PyVegas>("zelk.Vegas", kVegas.doc())
        .methods(vegas_methods)
        .getset(vegas_getset)
        .construct(vegas_new)
        .repr(vegas_repr)
        .make(module);
}};

kit::ClassKey integrate_result_class{"IntegrateResult", [](PyObject* module) {
    return kit::TypeBuilder<PyIntegrateResult>("zelk.IntegrateResult", kIntegrateResult.doc())
        .getset(result_getset)
        .construct(result_new)
        .subscript(result_subscript)
        .length(result_length)
        .item(result_item)
        .repr(result_repr)
        .make(module);
}};

kit::Bindings bindings() { return {classes, functions}; }
ZELK_BINDING_FILE("numeric", bindings);

}  // namespace zelk_py::numeric
