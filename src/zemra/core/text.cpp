// Python's text forms of values: repr, str and json.dumps.
#include <Python.h>

#include <charconv>
#include <cmath>
#include <cstdio>

#include "zemra/core/interp.hpp"
#include "zemra/core/value.hpp"

namespace zemra {

// Takes the shortest digits that read back as the same double, then lays them out by Python's repr
// rules. For -123.45, to_chars gives "-1.2345e+02", hence digits "12345", exp10 = 2 and decpt = 3,
// and the result is "-123.45".
std::string float_repr(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));  // e.g. "-1.2345e+02"
    std::string out;
    // The sign is taken from the text, not from d < 0, so negative zero keeps it and gives "-0.0".
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits.push_back(c);
    int exp10 = 0;
    // from_chars does not accept a leading plus, so the offset skips it; a minus is left for it to
    // read.
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exp10);
    int decpt = exp10 + 1;  // position of the decimal point relative to the digits
    int nd = static_cast<int>(digits.size());
    // Python's limits for exponent form: 1e16 has decpt 17 and gives "1e+16", while 1e15 has decpt
    // 16 and is written out in full. At the small end 0.0001 has decpt -3 and stays plain, and
    // 0.00001 has decpt -4 and gives "1e-05".
    if (decpt <= -4 || decpt > 16) {
        out.push_back(digits[0]);
        if (nd > 1) {
            out.push_back('.');
            out.append(digits, 1, std::string::npos);
        }
        char eb[16];
        // At least two exponent digits, as Python writes them: e+16, e-05, e+100.
        std::snprintf(eb, sizeof eb, "e%c%02d", exp10 < 0 ? '-' : '+', std::abs(exp10));
        out += eb;
    } else if (decpt <= 0) {
        // For 0.00012 the digits are "12" and decpt is -3, so three zeros follow the point.
        out += "0.";
        out.append(static_cast<size_t>(-decpt), '0');
        out += digits;
    } else if (decpt >= nd) {
        // A whole number is padded up to the point and given ".0", so that the text still reads as
        // a float: 1500.0 has digits "15" and decpt 4, so two zeros are added.
        out += digits;
        out.append(static_cast<size_t>(decpt - nd), '0');
        out += ".0";
    } else {
        out.append(digits, 0, static_cast<size_t>(decpt));
        out.push_back('.');
        out.append(digits, static_cast<size_t>(decpt), std::string::npos);
    }
    return out;
}

namespace {

bool is_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// Holds the GIL for a call into the interpreter, whether or not the caller holds it.
class Gil {
public:
    // Ensure may be nested, so a thread that already holds the GIL can construct this. Each Ensure
    // needs its own Release on the same thread, hence no copying.
    Gil() : state_(PyGILState_Ensure()) {}
    ~Gil() { PyGILState_Release(state_); }
    Gil(const Gil&) = delete;
    Gil& operator=(const Gil&) = delete;

private:
    PyGILState_STATE state_;
};

// Printability of non-ASCII characters needs Unicode tables: the interpreter has them.
std::string python_repr(std::string_view s) {
    // Declared first so that it is destroyed last, after the final use of a Python object, also
    // when an exception unwinds.
    Gil gil;
    PyObject* u = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogatepass");
    if (!u) {
        // The failure goes on as a C++ exception, so the Python error must not stay pending behind
        // it.
        PyErr_Clear();
        throw ValueError("string is not valid UTF-8");
    }
    PyObject* r = PyObject_Repr(u);
    Py_DECREF(u);
    if (!r) {
        PyErr_Clear();
        throw ValueError("repr failed");
    }
    Py_ssize_t n = 0;
    const char* data = PyUnicode_AsUTF8AndSize(r, &n);
    std::string out = data ? std::string(data, static_cast<size_t>(n)) : std::string();
    if (!data) PyErr_Clear();
    Py_DECREF(r);
    return out;
}

// The pending Python exception as a zemra exception of the same kind and message.
[[noreturn]] void rethrow_pending() {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    // The fetched value may be a bare string or null; normalizing makes it an exception instance,
    // whose str() is the message.
    PyErr_NormalizeException(&type, &value, &tb);
    std::string msg;
    if (value) {
        if (PyObject* s = PyObject_Str(value)) {
            Py_ssize_t n = 0;
            if (const char* data = PyUnicode_AsUTF8AndSize(s, &n)) msg.assign(data, static_cast<size_t>(n));
            Py_DECREF(s);
        }
    }
    // Drops an error raised while the message itself was being read; msg is then empty.
    PyErr_Clear();
    // Matching includes subclasses, so a UnicodeDecodeError counts as ValueError. Both tests must
    // run before type is released below.
    bool value_error = type && PyErr_GivenExceptionMatches(type, PyExc_ValueError);
    bool overflow = type && PyErr_GivenExceptionMatches(type, PyExc_OverflowError);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
    if (value_error) throw ValueError(msg);
    if (overflow) throw OverflowError(msg);
    throw RuntimeError(msg);
}

}  // namespace

namespace detail {

// The text becomes a Python str, then a Python number, then a Value. A failure in the first two
// steps goes through rethrow_pending; the Gil object outlives that throw and releases the lock on
// unwinding.
Value number_from_text(const std::string& text, bool as_float) {
    Gil gil;
    PyObject* u = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogatepass");
    if (!u) rethrow_pending();
    PyObject* r = as_float ? PyFloat_FromString(u) : PyLong_FromUnicodeObject(u, 10);
    // Released before r is tested, so the failure path does not leak it.
    Py_DECREF(u);
    if (!r) rethrow_pending();
    if (as_float) {
        double d = PyFloat_AsDouble(r);
        Py_DECREF(r);
        return Value(d);
    }
    int overflow = 0;
    // r is an int here, so -1 can only be a real value or come with overflow set; no check for a
    // pending error is needed.
    long long v = PyLong_AsLongLongAndOverflow(r, &overflow);
    Py_DECREF(r);
    if (overflow) throw OverflowError("integer result does not fit in 64 bits");
    return Value(static_cast<long long>(v));
}

}  // namespace detail

// ASCII text is quoted here without the interpreter and needs no GIL; a single byte of 0x80 or
// above sends the whole string to python_repr.
std::string str_repr(std::string_view s) {
    if (!is_ascii(s)) return python_repr(s);
    char q = '\'';
    // Double quotes are used only when the text has a single quote and no double one: it's becomes
    // "it's". With both kinds present the single quotes stay and the inner ones are escaped.
    if (s.find('\'') != std::string_view::npos && s.find('"') == std::string_view::npos) q = '"';
    std::string out;
    out.reserve(s.size() + 2);
    out.push_back(q);
    for (unsigned char c : s) {
        if (c == '\\') out += "\\\\";
        else if (c == static_cast<unsigned char>(q)) { out.push_back('\\'); out.push_back(q); }
        else if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c < 0x20 || c == 0x7f) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        } else out.push_back(static_cast<char>(c));
    }
    out.push_back(q);
    return out;
}

namespace {

// Declared ahead because seq_into and repr_into call each other.
void repr_into(const Value& v, std::string& out, int depth);

void seq_into(const ValueList& items, std::string& out, int depth, char open, char close, bool tuple) {
    out.push_back(open);
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        repr_into(items[i], out, depth + 1);
    }
    // A one-item tuple needs the comma, (1,), or it would read as a parenthesized value.
    if (tuple && items.size() == 1) out.push_back(',');
    out.push_back(close);
}

void repr_into(const Value& v, std::string& out, int depth) {
    // Depth counts enclosing containers and bounds the C++ stack. Lists nested 901 deep still
    // pass, the innermost being at depth 900, but an item inside that one raises.
    if (depth > 900) throw RecursionError("maximum recursion depth exceeded while getting the repr of an object");
    switch (v.kind()) {
        case Kind::None: out += "None"; break;
        case Kind::Bool: out += v.as_bool() ? "True" : "False"; break;
        case Kind::Int: out += std::to_string(v.as_int()); break;
        case Kind::Float: out += float_repr(v.as_double()); break;
        case Kind::Str: out += str_repr(v.as_str()); break;
        case Kind::Tuple: seq_into(v.items(), out, depth, '(', ')', true); break;
        case Kind::List: seq_into(v.items(), out, depth, '[', ']', false); break;
        case Kind::Dict: {
            out.push_back('{');
            bool first = true;
            v.as_dict().for_each([&](const Value& k, const Value& x) {
                if (!first) out += ", ";
                first = false;
                repr_into(k, out, depth + 1);
                out += ": ";
                repr_into(x, out, depth + 1);
            });
            out.push_back('}');
            break;
        }
    }
}

void json_str(std::string_view s, std::string& out) {
    out.push_back('"');
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                default:
                    // DEL is included because json.dumps leaves only space to tilde unescaped.
                    if (c < 0x20 || c == 0x7f) {
                        char b[8];
                        std::snprintf(b, sizeof b, "\\u%04x", c);
                        out += b;
                    } else {
                        out.push_back(static_cast<char>(c));
                    }
            }
            continue;
        }
        // Decode one UTF-8 sequence (surrogatepass form accepted) and escape as \uXXXX.
        int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        uint32_t cp = c & (len == 4 ? 0x07 : len == 3 ? 0x0F : 0x1F);
        // The size test keeps a sequence cut off at the end of the text from being read past it; i
        // then passes the end and the outer loop stops.
        for (int k = 1; k < len && i + static_cast<size_t>(k) < s.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + static_cast<size_t>(k)]) & 0x3F);
        i += static_cast<size_t>(len);
        char b[16];
        if (cp >= 0x10000) {
            cp -= 0x10000;
            std::snprintf(b, sizeof b, "\\u%04x\\u%04x", 0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF));
        } else {
            std::snprintf(b, sizeof b, "\\u%04x", cp);
        }
        out += b;
    }
    out.push_back('"');
}

// JSON has no numbers for these three; the words are the ones json.dumps writes by default.
std::string json_float(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    return float_repr(d);
}

void json_into(const Value& v, std::string& out, int depth) {
    if (depth > 900) throw RecursionError("maximum recursion depth exceeded while encoding a JSON object");
    switch (v.kind()) {
        case Kind::None: out += "null"; break;
        case Kind::Bool: out += v.as_bool() ? "true" : "false"; break;
        case Kind::Int: out += std::to_string(v.as_int()); break;
        case Kind::Float: out += json_float(v.as_double()); break;
        case Kind::Str: json_str(v.as_str(), out); break;
        case Kind::Tuple:
        case Kind::List: {
            // JSON has only one sequence form, so a tuple and a list with the same items give the
            // same text.
            out.push_back('[');
            const auto& items = v.items();
            for (size_t i = 0; i < items.size(); ++i) {
                if (i) out += ", ";
                json_into(items[i], out, depth + 1);
            }
            out.push_back(']');
            break;
        }
        case Kind::Dict: {
            out.push_back('{');
            bool first = true;
            v.as_dict().for_each([&](const Value& k, const Value& x) {
                if (!first) out += ", ";
                first = false;
                // JSON keys must be strings, so scalar keys are written as quoted text. The int 1
                // and the string "1" therefore look alike in the output, and a tuple key raises
                // TypeError.
                switch (k.kind()) {
                    case Kind::Str: json_str(k.as_str(), out); break;
                    case Kind::Float: json_str(json_float(k.as_double()), out); break;
                    case Kind::Bool: out += k.as_bool() ? "\"true\"" : "\"false\""; break;
                    case Kind::Int: json_str(std::to_string(k.as_int()), out); break;
                    case Kind::None: out += "\"null\""; break;
                    default:
                        throw TypeError(std::string("keys must be str, int, float, bool or None, not ") +
                                        kind_name(k.kind()));
                }
                out += ": ";
                json_into(x, out, depth + 1);
            });
            out.push_back('}');
            break;
        }
    }
}

}  // namespace

std::string Value::repr() const {
    std::string out;
    repr_into(*this, out, 0);
    return out;
}

// Only a string at the top level loses its quotes; strings inside a container go through repr and
// keep them.
std::string Value::str() const {
    if (is_str()) return as_str();
    return repr();
}

// The text is built in a local string, so when a key or the depth is refused the caller gets the
// exception and no partial output.
std::string json_dumps(const Value& v) {
    std::string out;
    json_into(v, out, 0);
    return out;
}

}  // namespace zemra
