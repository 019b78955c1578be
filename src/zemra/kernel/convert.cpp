/*
 * Turns a parsed tree or a data value into plain Python dicts, lists, tuples and scalars, by
 * recursion through the conv overloads: a node becomes a dict of its fields, and an item goes on
 * to the overload for the node, value or list it holds. Failures of the Python C API become C++
 * exceptions, and each level releases its unfinished container as they pass. The caller must hold
 * the GIL, since reference counts and the collector's state are changed throughout.
 */
#include "zemra/kernel/convert.hpp"

#include <string>
#include <unordered_map>

#include "zemra/core/pyconv.hpp"

namespace zemra::kernel {

namespace pyb = pybind11;

namespace {

// One conversion of a whole tree or data dictionary. Strings repeat a lot (keys, node
// kinds, names), so each distinct short string becomes one shared interned object. The
// collector is paused meanwhile: the new containers cannot form cycles, and collections
// triggered by every few hundred new dicts would dominate the time on large trees.
class Converter {
public:
    ~Converter() {
        // Drops the one reference the cache owns per string; the result holds its own, so it
        // outlives the converter.
        for (auto& [k, v] : strings_) Py_DECREF(v);
    }
    template <class T>
    pyb::object operator()(const T& v) {
        // The former state is kept so that a caller who had already paused the collector finds it
        // still paused, on success and on failure alike.
        int was_enabled = PyGC_Disable();
        try {
            pyb::object out = pyb::reinterpret_steal<pyb::object>(conv(v));
            if (was_enabled) PyGC_Enable();
            return out;
        } catch (...) {
            if (was_enabled) PyGC_Enable();
            throw;
        }
    }

private:
    std::unordered_map<std::string, PyObject*> strings_;
    // Looked up by address, not text, which saves hashing the name for each node. Two equal short
    // names at different addresses take two entries but share one object through strings_.
    std::unordered_map<const char*, PyObject*> keys_;

    static PyObject* check(PyObject* o) {
        if (!o) throw pyb::error_already_set();
        return o;
    }

    PyObject* str(const std::string& s) {
        // The limit counts bytes: 32 bytes are cached, while 20 two-byte characters make 40 and
        // get a new object each time. "surrogatepass" lets encoded lone surrogates through where
        // strict decoding would raise.
        if (s.size() > 32) return check(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogatepass"));
        auto it = strings_.find(s);
        if (it == strings_.end()) {
            PyObject* o = check(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogatepass"));
            // May swap o for an equal string already interned, so the pointer is stored only
            // afterwards.
            PyUnicode_InternInPlace(&o);
            it = strings_.emplace(s, o).first;
        }
        Py_INCREF(it->second);
        return it->second;
    }

    // Each returns a new reference.
    PyObject* conv(const NodeP& n) {
        PyObject* d = check(PyDict_New());
        try {
            for (const auto& [k, x] : n->fields) {
                PyObject* pk = key(k);
                PyObject* px = conv(x);
                int rc = PyDict_SetItem(d, pk, px);
                // PyDict_SetItem takes its own references, so px is released whether or not it
                // succeeded; pk is borrowed and must not be.
                Py_DECREF(px);
                if (rc < 0) throw pyb::error_already_set();
            }
        } catch (...) {
            Py_DECREF(d);
            throw;
        }
        return d;
    }

    PyObject* conv(const Item& i) {
        if (i.is_node()) return conv(i.node());
        if (i.is_value()) return conv(i.value());
        const ItemList& items = i.list();
        Py_ssize_t n = static_cast<Py_ssize_t>(items.size());
        PyObject* seq = check(PyList_New(n));
        for (Py_ssize_t j = 0; j < n; ++j) {
            PyObject* x;
            try {
                x = conv(items[static_cast<size_t>(j)]);
            } catch (...) {
                // Slots not yet filled are null, which the list's deallocation accepts.
                Py_DECREF(seq);
                throw;
            }
            // Steals the reference to x, so no release follows.
            PyList_SET_ITEM(seq, j, x);
        }
        return seq;
    }

    // Borrowed: keys live in the cache for the whole conversion.
    PyObject* key(const char* k) {
        auto it = keys_.find(k);
        if (it != keys_.end()) return it->second;
        PyObject* o = str(k);
        keys_.emplace(k, o);
        Py_DECREF(o);  // the string cache holds it
        return o;
    }

    PyObject* conv(const Value& v) {
        switch (v.kind()) {
            case Kind::Str: return str(v.as_str());
            case Kind::Dict: {
                PyObject* d = check(PyDict_New());
                try {
                    v.as_dict().for_each([&](const Value& k, const Value& x) {
                        PyObject* pk = conv(k);
                        PyObject* px = nullptr;
                        try {
                            px = conv(x);
                        } catch (...) {
                            // Only pk is released here; the outer handler releases d.
                            Py_DECREF(pk);
                            throw;
                        }
                        int rc = PyDict_SetItem(d, pk, px);
                        Py_DECREF(pk);
                        Py_DECREF(px);
                        // Reached, for example, when a key converts to an unhashable list.
                        if (rc < 0) throw pyb::error_already_set();
                    });
                } catch (...) {
                    Py_DECREF(d);
                    throw;
                }
                return d;
            }
            case Kind::List: case Kind::Tuple: {
                const ValueList& items = v.items();
                Py_ssize_t n = static_cast<Py_ssize_t>(items.size());
                bool tuple = v.is_tuple();
                PyObject* seq = check(tuple ? PyTuple_New(n) : PyList_New(n));
                for (Py_ssize_t i = 0; i < n; ++i) {
                    PyObject* x;
                    try {
                        x = conv(items[static_cast<size_t>(i)]);
                    } catch (...) {
                        Py_DECREF(seq);
                        throw;
                    }
                    if (tuple) PyTuple_SET_ITEM(seq, i, x);
                    else PyList_SET_ITEM(seq, i, x);
                }
                return seq;
            }
            // release() hands the reference to the caller instead of dropping it with the
            // temporary.
            default: return py::to_python(v).release().ptr();
        }
    }
};


}  // namespace

pyb::object to_py(const NodeP& tree) { return Converter()(tree); }
pyb::object to_py(const Value& value) { return Converter()(value); }

}  // namespace zemra::kernel
