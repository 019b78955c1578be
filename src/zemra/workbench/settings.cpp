/*
 * Turns a loaded JSON record into Preferences and writes the record back as text. read_preferences
 * handles each member separately through json_truth and json_int, so a missing or odd member
 * leaves its default in place. settings_text writes the same member names that read_preferences
 * looks up; a name changed on one side loses the saved choice.
 */
#include "zemra/workbench/settings.hpp"

#include <cctype>
#include <cmath>

namespace zemra::workbench {

bool json_truth(const Json& v) {
    switch (v.t) {
        case Json::T::Null: return false;
        case Json::T::Bool: return v.b;
        case Json::T::Int: return v.i != 0;
        case Json::T::Float: return v.f != 0.0;
        case Json::T::Str: return !v.s.empty();
        case Json::T::Arr: return !v.arr.empty();
        case Json::T::Obj: return !v.obj.empty();
    }
    return false;
}

std::optional<int64_t> json_int(const Json& v) {
    switch (v.t) {
        case Json::T::Int: return v.i;
        case Json::T::Bool: return v.b ? 1 : 0;
        case Json::T::Float:
            // int64_t ends near 9.22e18 and casting a double beyond it is undefined, so such
            // values, infinities and NaN are refused before the cast. 12.9 gives 12 and -12.9
            // gives -12.
            if (!std::isfinite(v.f) || std::fabs(v.f) >= 9.2e18) return std::nullopt;
            return int64_t(std::trunc(v.f));
        case Json::T::Str: {
            const std::string& s = v.s;
            size_t a = 0, b = s.size();
            while (a < b && std::isspace((unsigned char)s[a])) ++a;
            while (b > a && std::isspace((unsigned char)s[b - 1])) --b;
            size_t k = a;
            bool neg = false;
            if (k < b && (s[k] == '+' || s[k] == '-')) neg = s[k++] == '-';
            if (k == b) return std::nullopt;
            int64_t out = 0;
            bool last_us = true;  // Python allows single underscores between digits
            for (; k < b; ++k) {
                char c = s[k];
                // Starting with last_us true makes a leading underscore fail the digit test.
                // "1_000" gives 1000, while "1__0" fails at the second underscore and "1_" fails
                // after the loop.
                if (c == '_' && !last_us) { last_us = true; continue; }
                if (!std::isdigit((unsigned char)c)) return std::nullopt;
                last_us = false;
                // Tested before the multiplication, so that out * 10 + 9 cannot overflow.
                if (out > (INT64_MAX - 9) / 10) return std::nullopt;
                out = out * 10 + (c - '0');
            }
            if (last_us) return std::nullopt;
            return neg ? -out : out;
        }
        default: return std::nullopt;
    }
}

Preferences read_preferences(const Json& record, bool debug) {
    Preferences p;
    bool is_obj = record.t == Json::T::Obj;
    // Font size, then the saved theme; a failing conversion drops the theme too.
    if (is_obj) {
        bool ok = true;
        if (const Json* fs = record.get("font-size")) {
            auto v = json_int(*fs);
            if (v) p.font_size = *v;
            else ok = false;
        }
        if (ok) {
            const Json* th = record.get("theme");
            if (th && th->t == Json::T::Str) p.desired_theme = th->s;
        }
    }
    const Json* vb = is_obj ? record.get("verbose-llm-logs") : nullptr;
    // The debug flag decides only when the record has no such member; a saved false wins over
    // debug.
    p.verbose = vb ? json_truth(*vb) : debug;
    const Json* m = is_obj ? record.get("genai-method") : nullptr;
    if (m && m->t == Json::T::Str && !m->s.empty()) p.method = m->s;
    const Json* sel = is_obj ? record.get("genai-selection") : nullptr;
    if (sel && sel->t == Json::T::Str) {
        // The split is at the first bar: "a|b|c" gives provider "a" and model "b|c". If either
        // half is empty, the whole selection is ignored.
        auto bar = sel->s.find('|');
        if (bar != std::string::npos) {
            std::string prov = sel->s.substr(0, bar), model = sel->s.substr(bar + 1);
            if (!prov.empty() && !model.empty()) {
                p.desired_provider = prov;
                p.desired_model = model;
                p.selection = sel->s;
            }
        }
    } else if (sel && sel->t == Json::T::Obj) {
        const Json* pv = sel->get("provider");
        const Json* mv = sel->get("model");
        if (pv && mv && json_truth(*pv) && json_truth(*mv)) {
            // Texts, ints and bools come out as Python's str() writes them, hence "True" and
            // "False"; other values are written as JSON.
            auto text = [](const Json& j) {
                if (j.t == Json::T::Str) return j.s;
                if (j.t == Json::T::Int) return std::to_string(j.i);
                if (j.t == Json::T::Bool) return std::string(j.b ? "True" : "False");
                return dump_json(j, -1, false);
            };
            p.desired_provider = text(*pv);
            p.desired_model = text(*mv);
            p.selection = *p.desired_provider + "|" + *p.desired_model;
        }
    }
    return p;
}

std::string join_selection(const std::string& provider, const std::string& model) {
    if (provider.empty() || model.empty()) return "";
    return provider + "|" + model;
}

std::string settings_text(const std::string& theme, int64_t font_size, bool verbose,
                          const std::string& selection, const std::string& method) {
    Json r = Json::object();
    r.set("theme", Json::string(theme));
    r.set("font-size", Json::integer(font_size));
    r.set("verbose-llm-logs", Json::boolean(verbose));
    r.set("genai-selection", Json::string(selection));
    r.set("genai-method", Json::string(method));
    return dump_json(r, 4, true);
}

}  // namespace zemra::workbench
