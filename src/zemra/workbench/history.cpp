/*
 * Keeps the output of each session in memory and turns the whole history into a JSON record and
 * back. begin() derives an id from a time, enters a text and a label under it and makes it both
 * current and viewing; append() then adds to the current session's text. Texts and labels sit in
 * vectors, whose order goes into the record, with hash maps from id to vector position beside
 * them. Code that erases from those vectors must rebuild the maps with reindex(). ids_ is a
 * separate list, newest first, and its positions are the rows that remove_row() takes.
 */
#include "zemra/workbench/history.hpp"

#include <chrono>
#include <ctime>

namespace zemra::workbench {

namespace {

// The iso form ends in a fixed +00:00, so it is meant to go with utc, as utc_iso() does.
std::string fmt_time(int64_t micros, bool utc, bool iso) {
    // Integer division truncates toward zero, so negative times are rounded down by hand. For -1
    // this gives second -1 and 999999 microseconds; plain division would give second 0 and a
    // remainder of -1, which the six-digit fraction cannot show.
    int64_t secs = micros >= 0 ? micros / 1000000 : -((-micros + 999999) / 1000000);
    int64_t us = micros - secs * 1000000;
    time_t t = time_t(secs);
    struct tm tmv{};
    if (utc) gmtime_r(&t, &tmv);
    else localtime_r(&t, &tmv);
    char buf[64];
    strftime(buf, sizeof buf, iso ? "%Y-%m-%dT%H:%M:%S" : "%Y-%m-%d %H:%M:%S", &tmv);
    std::string out(buf);
    // The local form carries its fraction even when it is .000000, because begin() cuts a fixed
    // number of characters off the end.
    if (!iso || us != 0) {
        char frac[16];
        snprintf(frac, sizeof frac, ".%06lld", (long long)us);
        out += frac;
    }
    if (iso) out += "+00:00";
    return out;
}

}  // namespace

std::string local_stamp(int64_t micros) { return fmt_time(micros, false, false); }
std::string utc_iso(int64_t micros) { return fmt_time(micros, true, true); }

int64_t now_micros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// The maps hold positions, and erasing an entry shifts all those behind it, so both are rebuilt
// from scratch.
void OutputHistory::reindex() {
    text_index_.clear();
    label_index_.clear();
    for (size_t k = 0; k < texts_.size(); ++k) text_index_[texts_[k].first] = k;
    for (size_t k = 0; k < labels_.size(); ++k) label_index_[labels_[k].first] = k;
}

void OutputHistory::set_text(const std::string& id, std::string text) {
    auto it = text_index_.find(id);
    if (it != text_index_.end()) { texts_[it->second].second = std::move(text); return; }
    // The size before the append is the position the new entry will get.
    text_index_[id] = texts_.size();
    texts_.emplace_back(id, std::move(text));
}

void OutputHistory::set_label(const std::string& id, std::string label) {
    auto it = label_index_.find(id);
    if (it != label_index_.end()) { labels_[it->second].second = std::move(label); return; }
    label_index_[id] = labels_.size();
    labels_.emplace_back(id, std::move(label));
}

std::string OutputHistory::begin(const std::string& header, int64_t micros) {
    std::string id = local_stamp(micros);
    // ids_ is searched too, because restore() can list an id that has neither a text nor a label.
    auto taken = [&](const std::string& s) {
        if (text_index_.count(s) || label_index_.count(s)) return true;
        for (const auto& x : ids_)
            if (x == s) return true;
        return false;
    };
    while (taken(id)) id = local_stamp(++micros);
    // Cuts the seven characters of ".ffffff": an id ending in 10:20:30.000123 gets a label ending
    // in 10:20:30. Sessions opened within one second share a label, so only the id tells them
    // apart.
    std::string label = id.substr(0, id.size() - 7);
    set_text(id, header.empty() ? std::string() : header + "\n");
    set_label(id, label);
    ids_.insert(ids_.begin(), id);
    current = id;
    viewing = id;
    return id;
}

bool OutputHistory::append(const std::string& text) {
    if (!current || current->empty()) return false;
    auto it = text_index_.find(*current);
    // After restore(), current may name a session without a text, which is then created here.
    if (it == text_index_.end()) set_text(*current, text);
    else texts_[it->second].second += text;
    return true;
}

std::string OutputHistory::text_of(const std::string& id) const {
    auto it = text_index_.find(id);
    return it == text_index_.end() ? std::string() : texts_[it->second].second;
}

std::string OutputHistory::label_of(const std::string& id) const {
    auto it = label_index_.find(id);
    return it == label_index_.end() ? id : labels_[it->second].second;
}

bool OutputHistory::remove_row(size_t row) {
    if (row >= ids_.size()) return false;
    // Copied, because the erase below overwrites or destroys the element that the later
    // comparisons need.
    std::string id = ids_[row];
    ids_.erase(ids_.begin() + long(row));
    std::erase_if(texts_, [&](const auto& p) { return p.first == id; });
    std::erase_if(labels_, [&](const auto& p) { return p.first == id; });
    reindex();
    // An empty optional never equals a string, so this also holds when nothing is current.
    if (current == id) current.reset();
    if (viewing == id) viewing.reset();
    return true;
}

void OutputHistory::clear() {
    texts_.clear();
    labels_.clear();
    ids_.clear();
    reindex();
    current.reset();
    viewing.reset();
}

Json OutputHistory::to_json(const std::optional<std::string>& model_file,
                            const std::optional<std::string>& data_file,
                            const std::string& saved_at) const {
    auto opt = [](const std::optional<std::string>& s) { return s ? Json::string(*s) : Json::null(); };
    Json r = Json::object();
    Json sessions = Json::object();
    // Ids are unique in texts_ and labels_, so members are appended directly, without the search
    // for an existing key that Json::set() makes.
    for (const auto& [k, v] : texts_) sessions.obj.emplace_back(k, Json::string(v));
    r.obj.emplace_back("output_sessions", std::move(sessions));
    Json ids = Json::array();
    for (const auto& id : ids_) ids.arr.push_back(Json::string(id));
    r.obj.emplace_back("output_session_ids", std::move(ids));
    Json disp = Json::object();
    for (const auto& [k, v] : labels_) disp.obj.emplace_back(k, Json::string(v));
    r.obj.emplace_back("output_session_display", std::move(disp));
    r.obj.emplace_back("current_output_session_id", opt(current));
    r.obj.emplace_back("viewing_output_session_id", opt(viewing));
    r.obj.emplace_back("model_file", opt(model_file));
    r.obj.emplace_back("data_file", opt(data_file));
    r.obj.emplace_back("saved_at", Json::string(saved_at));
    return r;
}

std::pair<std::optional<std::string>, std::optional<std::string>> OutputHistory::restore(const Json& rec) {
    // Starting empty means that a member which is missing or of the wrong type leaves its part of
    // the history empty. A record that is not an object gives an empty history and two empty
    // paths.
    clear();
    auto nonempty_str = [&](const char* key) -> std::optional<std::string> {
        const Json* v = rec.get(key);
        if (v && v->t == Json::T::Str && !v->s.empty()) return v->s;
        return std::nullopt;
    };
    if (const Json* s = rec.get("output_sessions"); s && s->t == Json::T::Obj)
        for (const auto& [k, v] : s->obj)
            if (v.t == Json::T::Str) set_text(k, v.s);
    if (const Json* s = rec.get("output_session_display"); s && s->t == Json::T::Obj)
        for (const auto& [k, v] : s->obj)
            if (v.t == Json::T::Str) set_label(k, v.s);
    if (const Json* s = rec.get("output_session_ids"); s && s->t == Json::T::Arr) {
        for (const auto& v : s->arr) {
            // Row i must stand for one session: skip non-texts and repeats.
            if (v.t != Json::T::Str) continue;
            bool seen = false;
            for (const auto& x : ids_) seen = seen || x == v.s;
            if (!seen) ids_.push_back(v.s);
        }
    }
    current = nonempty_str("current_output_session_id");
    viewing = nonempty_str("viewing_output_session_id");
    return {nonempty_str("model_file"), nonempty_str("data_file")};
}

}  // namespace zemra::workbench
