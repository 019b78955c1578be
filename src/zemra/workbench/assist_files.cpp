/*
 * Turns labels into file names, claims output files on disk and blanks secrets in text bound for
 * the user. safe_stamp makes the stamp that callers append to a base name, and strip_ts_suffix
 * takes such a stamp off again so that a new one does not pile up behind it. The two reserve
 * functions claim a name by creating empty files, which the caller fills afterwards. Nothing here
 * keeps state between calls.
 */
#include "zemra/workbench/assist_files.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "zemra/workbench/files.hpp"
#include "zemra/workbench/regex.hpp"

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
    // The head is lazy but the match must reach the end, so of two stamps in a row only the last
    // goes; "gen_2025-01-31_09-05-07_2" gives "gen".
    const Regex re(R"(\A(.*?)(?:_[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}-[0-9]{2}-[0-9]{2})(?:_[0-9]+)?\Z)");
    auto heads = re.find_all_texts(stem, 1);
    if (!heads.empty() && !heads.front().empty()) return heads.front();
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
            // The .dat name can be taken between the check and this call; the .mod just made is
            // then removed, so no half pair stays behind.
            if (create_exclusive(dp) == 0) return {mp, dp};
            ::unlink(mp.c_str());
        }
        suffix = "_" + std::to_string(i);
    }
}

std::string redact_secrets(std::string text, const std::vector<std::string>& secrets) {
    for (const auto& s : secrets) {
        if (s.size() < 4) continue;
        const std::string mark = "[redacted]";
        // The search resumes behind the inserted mark, so a secret that is itself part of the mark
        // cannot loop forever.
        for (size_t p = text.find(s); p != std::string::npos; p = text.find(s, p + mark.size())) text.replace(p, s.size(), mark);
    }
    const std::pair<const char*, bool> patterns[] = {  // pattern, ignore case
        {R"((authorization\s*[:=]\s*)(bearer\s+)?[^\s,'"}]+)", true},
        {R"(((?:x-goog-api-key|api[-_]key|x-api-key)\s*[:=]\s*)[^\s,'"}&]+)", true},
        {R"(([?&]key=)[^\s&'"]+)", false},
        {R"(()\bsk-[A-Za-z0-9_\-]{8,})", false},
        {R"(()\bAIza[0-9A-Za-z_\-]{16,})", false},
    };
    for (const auto& [pattern, icase] : patterns) text = Regex(pattern, icase).substitute(R"(\1[redacted])", text).first;
    return text;
}

}  // namespace zemra::workbench
