// The output history: one output session per action, newest first, with the texts that
// the actions printed; and the session file that keeps it across restarts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zemra/workbench/json.hpp"

namespace zemra::workbench {

class OutputHistory {
public:
    // Opens a session stamped with the local time `micros_since_epoch`; its id is unique in
    // the history even when the clock has stepped back (later microseconds are taken).
    std::string begin(const std::string& header, int64_t micros_since_epoch);
    // Appends to the current session; false when there is none.
    bool append(const std::string& text);
    // Removes the session at `row`; false when the row does not exist.
    bool remove_row(size_t row);
    void clear();

    const std::vector<std::string>& ids() const { return ids_; }  // newest first
    std::string text_of(const std::string& id) const;             // "" when none
    std::string label_of(const std::string& id) const;            // the id when no label
    bool has_text(const std::string& id) const { return text_index_.count(id) != 0; }
    const std::vector<std::pair<std::string, std::string>>& texts() const { return texts_; }
    const std::vector<std::pair<std::string, std::string>>& labels() const { return labels_; }

    std::optional<std::string> current, viewing;

    // The session record (members in file order) and its restore.
    Json to_json(const std::optional<std::string>& model_file,
                 const std::optional<std::string>& data_file, const std::string& saved_at) const;
    // Takes the output history of a record; returns the model and data paths it names.
    std::pair<std::optional<std::string>, std::optional<std::string>> restore(const Json& record);

private:
    void set_text(const std::string& id, std::string text);
    void set_label(const std::string& id, std::string label);
    void reindex();

    std::vector<std::pair<std::string, std::string>> texts_;   // id -> text, opening order
    std::vector<std::pair<std::string, std::string>> labels_;  // id -> label, opening order
    std::unordered_map<std::string, size_t> text_index_, label_index_;
    std::vector<std::string> ids_;
};

// "%Y-%m-%d %H:%M:%S.%f" of local time.
std::string local_stamp(int64_t micros_since_epoch);
// ISO 8601 UTC "YYYY-MM-DDTHH:MM:SS[.ffffff]+00:00".
std::string utc_iso(int64_t micros_since_epoch);
int64_t now_micros();

}  // namespace zemra::workbench
