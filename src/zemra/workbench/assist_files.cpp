#include "zemra/workbench/assist_files.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <regex>
#include <unistd.h>

#include "zemra/workbench/files.hpp"

namespace zemra::workbench {

std::string safe_stamp(const std::string& label) {
    std::string out = label;
    for (char& c : out) {
        if (c == ':') c = '-';
        else if (c == ' ') c = '_';
    }
    return out;
}

std::string strip_ts_suffix(const std::string& stem) {
    static const std::regex re(R"(^(.*?)(?:_\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2})(?:_\d+)?$)");
    std::smatch m;
    if (std::regex_match(stem, m, re) && m[1].length() > 0) return m[1].str();
    return stem;
}

namespace {

// 0 when created, EEXIST when taken, else throws.
int create_exclusive(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ::close(fd);
        return 0;
    }
    if (errno == EEXIST) return EEXIST;
    int e = errno;
    throw FileError("[Errno " + std::to_string(e) + "] " + std::strerror(e) + ": '" + path + "'", e);
}

}  // namespace

std::string reserve_file(const std::string& base, const std::string& ext) {
    std::string path = base + ext;
    for (int i = 1; create_exclusive(path) == EEXIST; ++i) path = base + "_" + std::to_string(i) + ext;
    return path;
}

std::pair<std::string, std::string> reserve_pair(const std::string& base) {
    std::string suffix;
    for (int i = 1;; ++i) {
        std::string mp = base + suffix + ".mod", dp = base + suffix + ".dat";
        // A name is free only when neither file (nor anything else) is there.
        if (!path_exists(mp) && !path_exists(dp) && create_exclusive(mp) == 0) {
            if (create_exclusive(dp) == 0) return {mp, dp};
            ::unlink(mp.c_str());
        }
        suffix = "_" + std::to_string(i);
    }
}

std::string redact_secrets(std::string text, const std::vector<std::string>& secrets) {
    for (const auto& s : secrets) {
        if (s.size() < 4) continue;
        for (size_t p = text.find(s); p != std::string::npos; p = text.find(s, p)) text.replace(p, s.size(), "[redacted]");
    }
    static const std::regex patterns[] = {
        std::regex(R"((authorization\s*[:=]\s*)(bearer\s+)?[^\s,'"}]+)", std::regex::icase),
        std::regex(R"(((?:x-goog-api-key|api[-_]key|x-api-key)\s*[:=]\s*)[^\s,'"}&]+)", std::regex::icase),
        std::regex(R"(([?&]key=)[^\s&'"]+)"),
        std::regex(R"(()\bsk-[A-Za-z0-9_\-]{8,})"),
        std::regex(R"(()\bAIza[0-9A-Za-z_\-]{16,})"),
    };
    for (const auto& re : patterns) text = std::regex_replace(text, re, "$1[redacted]");
    return text;
}

}  // namespace zemra::workbench
