/*
 * Carries values, errors and log records between the C++ runtime and the interpreter. Going in,
 * from_python starts a fresh Walk and recurses through containers; going out, to_python rebuilds
 * new Python objects from a Value. C++ exceptions leave through the registered translator, which
 * has raise_python set the Python error and then leaves it pending for pybind11. The code uses the
 * C API directly and does not take the GIL, so callers must hold it.
 */
#include "zemra/core/pyconv.hpp"

#include <unordered_set>

namespace zemra::py {

namespace {

// State of one from_python call, shared by every level of the recursion. A throw leaves entries in
// active, so a Walk must not be reused for a second conversion.
struct Walk {
    int depth = 0;
    std::unordered_set<PyObject*> active;  // containers on the current path: a cycle check
};

Value convert(pyb::handle obj, Walk& w) {
    PyObject* o = obj.ptr();
    if (o == Py_None) return Value();
    // Must come before the int test: bool derives from int, so PyLong_Check would accept True and
    // turn it into 1.
    if (PyBool_Check(o)) return Value(o == Py_True);
    if (PyLong_Check(o)) {
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
        if (overflow) throw OverflowError("integer " + std::string(pyb::str(obj)) + " does not fit in 64 bits");
        // -1 is both a real value and the error mark; only a pending error tells them apart.
        if (v == -1 && PyErr_Occurred()) throw pyb::error_already_set();
        return Value(static_cast<long long>(v));
    }
    if (PyFloat_Check(o)) return Value(PyFloat_AS_DOUBLE(o));
    if (PyUnicode_Check(o)) return Value(utf8(obj));
    // These checks accept subclasses too, so a namedtuple comes out as a plain tuple and an
    // OrderedDict as a plain dict.
    bool is_tuple = PyTuple_Check(o), is_list = PyList_Check(o), is_dict = PyDict_Check(o);
    if (!(is_tuple || is_list || is_dict))
        throw TypeError(std::string("unsupported value of type '") + Py_TYPE(o)->tp_name + "'");
    // Input trees are converted before any walker sees them: allow far more nesting here
    // than the walkers do, so that they, not the conversion, decide what is too deep.
    DepthGuard guard(w.depth, 4 * DepthGuard::kMaxDepth);
    if (!w.active.insert(o).second) throw RecursionError("a container contains itself");
    Value out;
    if (is_dict) {
        out = Value::dict();
        Dict& d = out.as_dict();
        PyObject *k, *v;
        Py_ssize_t pos = 0;
        while (PyDict_Next(o, &pos, &k, &v)) d.set(convert(k, w), convert(v, w));
    } else {
        ValueList items;
        Py_ssize_t n = is_tuple ? PyTuple_GET_SIZE(o) : PyList_GET_SIZE(o);
        items.reserve(static_cast<size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i) {
            // A list can change size while we call back into Python: index defensively.
            if (is_list && i >= PyList_GET_SIZE(o)) break;
            items.push_back(convert(is_tuple ? PyTuple_GET_ITEM(o, i) : PyList_GET_ITEM(o, i), w));
        }
        out = is_tuple ? Value::tuple(std::move(items)) : Value::list(std::move(items));
    }
    // Off the path again. Without this, a container merely shared, as x in [x, x], would be
    // refused as a cycle.
    w.active.erase(o);
    return out;
}

// The first `n` characters (code points) of UTF-8 text.
std::string cut_chars(const char* text, size_t n) {
    std::string_view s(text);
    size_t count = 0, i = 0;
    for (; i < s.size(); ++i) {
        // Continuation bytes (10xxxxxx) are not counted, so the cut falls just before the lead
        // byte of character n + 1 and never splits one. With n = 1 and bytes C3 A9 61, C3 is
        // counted, A9 skipped, and 61 stops the loop at i = 2.
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && count++ == n) break;
    }
    return std::string(s.substr(0, i));
}

}  // namespace

std::string utf8(pyb::handle s) {
    // The strict encoder would raise on a lone surrogate; this handler writes U+D800 as ED A0 80,
    // and to_python decodes with the same handler.
    PyObject* b = PyUnicode_AsEncodedString(s.ptr(), "utf-8", "surrogatepass");
    if (!b) throw pyb::error_already_set();
    std::string out(PyBytes_AS_STRING(b), static_cast<size_t>(PyBytes_GET_SIZE(b)));
    Py_DECREF(b);
    return out;
}

Value from_python(pyb::handle obj) {
    Walk w;
    return convert(obj, w);
}

pyb::object to_python(const Value& v) {
    switch (v.kind()) {
        case Kind::None: return pyb::none();
        case Kind::Bool: return pyb::bool_(v.as_bool());
        case Kind::Int: return pyb::int_(v.as_int());
        case Kind::Float: return pyb::float_(v.as_double());
        case Kind::Str: {
            const auto& s = v.as_str();
            PyObject* u = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogatepass");
            if (!u) throw pyb::error_already_set();
            // The decoder returned a new reference, so it is taken over without another increment.
            return pyb::reinterpret_steal<pyb::object>(u);
        }
        case Kind::Tuple: {
            const auto& items = v.items();
            pyb::tuple t(items.size());
            for (size_t i = 0; i < items.size(); ++i) t[i] = to_python(items[i]);
            return t;
        }
        case Kind::List: {
            pyb::list l;
            for (const auto& x : v.items()) l.append(to_python(x));
            return l;
        }
        case Kind::Dict: {
            pyb::dict d;
            v.as_dict().for_each([&](const Value& k, const Value& x) { d[to_python(k)] = to_python(x); });
            return d;
        }
    }
    return pyb::none();
}

void check_arg(pyb::handle obj, const char* arg, const char* expected, bool allow_none) {
    if (allow_none && obj.is_none()) return;
    PyObject* o = obj.ptr();
    std::string e = expected;
    // A name outside this table leaves want null, and then every object is refused except an
    // allowed None.
    PyTypeObject* want = e == "dict" ? &PyDict_Type
                         : e == "list" ? &PyList_Type
                         : e == "str" ? &PyUnicode_Type
                         : e == "tuple" ? &PyTuple_Type
                         : e == "set" ? &PySet_Type
                         : e == "int" ? &PyLong_Type
                         : e == "float" ? &PyFloat_Type
                         : e == "bool" ? &PyBool_Type
                                       : nullptr;
    // Identity, not isinstance: True does not pass for "int".
    if (want && Py_TYPE(o) == want) return;
    std::string msg = std::string("Argument '") + arg + "' has incorrect type (expected " + expected + ", got " +
                      cut_chars(Py_TYPE(o)->tp_name, 200) + ")";
    // The object is an instance of a subclass, so "expected dict, got X" alone could puzzle a
    // caller whose X is a dict.
    if (want && PyObject_TypeCheck(o, want))
        msg += std::string(". Subclasses of built-in types are not accepted: pass a plain ") + expected;
    throw TypeError(msg);
}

void raise_python(const PyException& e) {
    std::string type = e.py_type();
    // Handled before the name table because its class lives in a Python module, not in the C API.
    // The line number is passed only when there is one, leaving the default to the class.
    if (auto se = dynamic_cast<const SemanticError*>(&e)) {
        pyb::object cls = pyb::module_::import("zemra.model_faults").attr("SemanticError");
        pyb::object exc = se->lineno ? cls(e.what(), *se->lineno) : cls(e.what());
        PyErr_SetObject(cls.ptr(), exc.ptr());
        throw pyb::error_already_set();
    }
    // A type name not listed below is raised as plain Exception.
    PyObject* cls = PyExc_Exception;
    if (type == "KeyError") cls = PyExc_KeyError;
    else if (type == "TypeError") cls = PyExc_TypeError;
    else if (type == "ValueError") cls = PyExc_ValueError;
    else if (type == "IndexError") cls = PyExc_IndexError;
    else if (type == "AttributeError") cls = PyExc_AttributeError;
    else if (type == "NotImplementedError") cls = PyExc_NotImplementedError;
    else if (type == "ZeroDivisionError") cls = PyExc_ZeroDivisionError;
    else if (type == "RecursionError") cls = PyExc_RecursionError;
    else if (type == "OverflowError") cls = PyExc_OverflowError;
    else if (type == "RuntimeError") cls = PyExc_RuntimeError;
    auto ke = dynamic_cast<const KeyError*>(&e);
    if (ke && ke->key) {
        // An instance, so that a tuple or None key stays the one argument: KeyError((1, 2)).
        pyb::object exc = pyb::reinterpret_borrow<pyb::object>(cls)(to_python(*ke->key));
        PyErr_SetObject(cls, exc.ptr());
    } else {
        PyErr_SetString(cls, e.what());
    }
    // error_already_set takes over the error just set, so one must be pending here.
    throw pyb::error_already_set();
}

void register_exception_translators() {
    pyb::register_exception_translator([](std::exception_ptr p) {
        try {
            // Anything but a PyException leaves this function again, and pybind11 then offers it
            // to the next translator.
            if (p) std::rethrow_exception(p);
        } catch (const PyException& e) {
            try {
                raise_python(e);
            } catch (pyb::error_already_set& err) {
                // Puts the error back as the pending one, which is what pybind11 expects of a
                // translator. A failed import inside raise_python arrives here the same way and is
                // reported in place of e.
                err.restore();
            }
        }
    });
}

pyb::object Logger::get() const {
    // Loggers live as long as the interpreter; keep one strong reference, never released,
    // so no Python object is touched during static destruction.
    if (!cached_) cached_ = pyb::module_::import("logging").attr("getLogger")(name_).release().ptr();
    // Borrowing adds a reference for the caller, so dropping the result does not touch the cached
    // one.
    return pyb::reinterpret_borrow<pyb::object>(cached_);
}

void Logger::install_default_handler() const {
    pyb::object logging = pyb::module_::import("logging");
    pyb::object lg = get();
    // hasHandlers also looks at parent loggers, so a configured root logger is enough to add
    // nothing. A second call finds the handler added by the first, so messages are not doubled.
    if (!lg.attr("hasHandlers")().cast<bool>()) {
        pyb::object h = logging.attr("StreamHandler")();
        h.attr("setLevel")(logging.attr("DEBUG"));
        h.attr("setFormatter")(logging.attr("Formatter")("[%(levelname)s] %(name)s: %(message)s"));
        lg.attr("addHandler")(h);
    }
}

bool Logger::enabled_for(int level) const { return get().attr("isEnabledFor")(level).cast<bool>(); }

void Logger::log(int level, const std::string& msg) const { get().attr("log")(level, msg); }

}  // namespace zemra::py
