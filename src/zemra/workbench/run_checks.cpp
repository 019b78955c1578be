#include "zemra/workbench/run_checks.hpp"

#include <algorithm>
#include <cmath>
#include <regex>

#include "zemra/workbench/search.hpp"

namespace zemra::workbench {

std::vector<std::string> declared_external_names(const std::string& model) {
    static const std::wregex scalar(LR"(\b(?:int|float|boolean|set)\s+([A-Za-z_][A-Za-z0-9_]*)\s*=\s*\.\.\.)");
    static const std::wregex indexed(
        LR"(\b(?:int|float|boolean|set)\s+([A-Za-z_][A-Za-z0-9_]*)\s*\[.*?\]\s*=\s*\.\.\.)");
    std::wstring text = to_wide(model);
    std::vector<std::string> names;
    for (const auto* re : {&scalar, &indexed})
        for (auto it = std::wsregex_iterator(text.begin(), text.end(), *re); it != std::wsregex_iterator(); ++it) {
            std::string name = to_utf8((*it)[1].str());
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        }
    return names;
}

std::vector<std::string> missing_data_names(const std::string& model, const std::string& data) {
    std::wstring wdata = to_wide(data);
    std::vector<std::string> missing;
    for (const auto& name : declared_external_names(model)) {
        // Names are identifiers, so they need no escaping in the pattern.
        std::wregex supplied(L"\\b" + to_wide(name) + L"\\s*(=|\\[)");
        if (!std::regex_search(wdata, supplied)) missing.push_back(name);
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
