/*
 * Reads fields out of parsed records and turns values into lists to loop over, raising the errors
 * Python would raise for a value of the wrong kind. The lookups wrap the C string key in a Value
 * and hand it to the record, and iterate_values picks its path from the kind of the value. The
 * functions share no state and need no order of calls.
 */
#include "zemra/matrixgen/columns_util.hpp"

namespace zemra::matrixgen::colutil {

Value rget(const Value& rec, const char* key, const Value& dflt) {
    if (!rec.is_dict()) throw AttributeError("'" + std::string(kind_name(rec.kind())) + "' object has no attribute 'get'");
    return rec.as_dict().get(Value(key), dflt);
}

const Value& rat(const Value& rec, const char* key) {
    if (!rec.is_dict() && !rec.is_sequence())
        throw TypeError("'" + std::string(kind_name(rec.kind())) + "' object is not subscriptable");
    return rec[Value(key)];
}

bool is_type(const Value& rec, const char* type) {
    if (!rec.is_dict()) return false;
    const Value* t = rec.as_dict().find(Value("type"));
    return t && t->is_str() && t->as_str() == type;
}

ValueList iterate_values(const Value& v) {
    switch (v.kind()) {
        case Kind::List:
        case Kind::Tuple: return v.items();
        case Kind::Dict: {
            // Only a list or tuple under "elements" is unwrapped; {"elements": 5} yields its one
            // key instead.
            if (const Value* inner = v.as_dict().find(Value("elements")); inner && inner->is_sequence())
                return inner->items();
            return v.as_dict().keys();
        }
        case Kind::Str: {
            ValueList out;
            const std::string& s = v.as_str();
            for (size_t i = 0; i < s.size();) {
                size_t n = 1;
                unsigned char c = static_cast<unsigned char>(s[i]);
                // The lead byte gives the length of a UTF-8 character: "é" starts with 0xC3, so n
                // is 2. substr stops at the end of the text, so a cut-off last character gives a
                // shorter piece.
                if (c >= 0xF0) n = 4;
                else if (c >= 0xE0) n = 3;
                else if (c >= 0xC0) n = 2;
                out.emplace_back(s.substr(i, n));
                i += n;
            }
            return out;
        }
        default: throw TypeError("'" + std::string(kind_name(v.kind())) + "' object is not iterable");
    }
}

std::string type_text(const Value& v) { return "<class '" + std::string(kind_name(v.kind())) + "'>"; }

bool is_alnum_text(const std::string& s) {
    if (s.empty()) return false;
    for (char ch : s) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x80) continue;
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    }
    return true;
}

}  // namespace zemra::matrixgen::colutil
