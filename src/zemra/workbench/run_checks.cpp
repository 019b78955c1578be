#include "zemra/workbench/run_checks.hpp"

#include <algorithm>
#include <cmath>

#include "zemra/workbench/regex.hpp"

namespace zemra::workbench {

std::vector<std::string> declared_external_names(const std::string& model) {
    const Regex scalar(R"(\b(?:int|float|boolean|set)\s+([A-Za-z_][A-Za-z0-9_]*)\s*=\s*\.\.\.)");
    // The index part stays within one declaration (no ";" or "=") and on one line: brackets
    // that enclose a line feed do not count as a declaration to test.
    const Regex indexed(R"(\b(?:int|float|boolean|set)\s+([A-Za-z_][A-Za-z0-9_]*)\s*\[[^;=\n]*?\]\s*=\s*\.\.\.)");
    std::vector<std::string> names;
    for (const auto* re : {&scalar, &indexed})
        for (const auto& name : re->find_all_texts(model, 1))
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    return names;
}

std::vector<std::string> missing_data_names(const std::string& model, const std::string& data) {
    std::vector<std::string> missing;
    for (const auto& name : declared_external_names(model)) {
        // Names are identifiers, so they need no escaping in the pattern.
        if (!Regex("\\b" + name + "\\s*(=|\\[)").search(data)) missing.push_back(name);
    }
    return missing;
}

std::string elapsed_text(double seconds) {
    long long total = seconds > 0 ? (long long)std::floor(seconds) : 0;
    char buf[48];
    snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", total / 3600, (total % 3600) / 60, total % 60);
    return buf;
}

}  // namespace zemra::workbench
