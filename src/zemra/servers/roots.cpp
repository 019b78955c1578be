#include "zemra/servers/roots.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <system_error>

#include "zemra/core/errors.hpp"

namespace zemra::servers {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr char kListSeparator = ';';
#else
constexpr char kListSeparator = ':';
#endif

// Splits "a/b/../c" into its components (empty and "." dropped).
void push_components(const fs::path& p, std::deque<std::string>& out, bool front) {
    std::vector<std::string> parts;
    for (const auto& c : p.relative_path()) {
        std::string s = c.string();
        if (s.empty() || s == ".") continue;
        parts.push_back(s);
    }
    if (front)
        out.insert(out.begin(), parts.begin(), parts.end());
    else
        out.insert(out.end(), parts.begin(), parts.end());
}

std::string quote(const std::string& s) { return "'" + s + "'"; }

}  // namespace

PathRules::PathRules(std::optional<std::string> roots_setting, std::string cwd) : cwd_(std::move(cwd)) {
    if (roots_setting) {
        size_t start = 0;
        const std::string& s = *roots_setting;
        while (start <= s.size()) {
            size_t end = s.find(kListSeparator, start);
            if (end == std::string::npos) end = s.size();
            std::string item = s.substr(start, end - start);
            if (!item.empty()) roots_.push_back(resolve(item));
            start = end + 1;
        }
    }
    if (roots_.empty()) roots_.push_back(resolve(cwd_));
}

std::string PathRules::resolve(const std::string& path) const {
    fs::path p(path);
    fs::path base = p.is_absolute() ? p.root_path() : fs::path(cwd_);
    std::deque<std::string> todo;
    if (!p.is_absolute()) push_components(base, todo, false), base = base.root_path();
    push_components(p, todo, false);
    fs::path done = base;
    int links = 0;
    while (!todo.empty()) {
        std::string c = todo.front();
        todo.pop_front();
        if (c == "..") {
            done = done.parent_path();
            continue;
        }
        fs::path next = done / c;
        std::error_code ec;
        if (fs::is_symlink(fs::symlink_status(next, ec))) {
            if (++links > 40) throw ValueError("too many levels of symbolic links in " + quote(path));
            fs::path target = fs::read_symlink(next, ec);
            if (ec) throw ValueError("cannot read the symbolic link " + quote(next.string()));
            push_components(target, todo, true);
            if (target.is_absolute()) done = target.root_path();
            continue;
        }
        done = next;
    }
    return done.string();
}

bool PathRules::inside(const std::string& resolved) const {
    for (const std::string& root : roots_) {
        if (resolved == root) return true;
        std::string prefix = root.back() == '/' ? root : root + "/";
        if (resolved.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
}

std::string PathRules::confine(const std::string& path, const char* what, const char* extension) const {
    if (path.empty()) throw ValueError(std::string(what) + " is empty");
    if (path.find('\0') != std::string::npos) throw ValueError(std::string(what) + " holds a NUL character");
    std::string real = resolve(path);
    if (!inside(real)) {
        std::string list;
        for (const auto& r : roots_) list += (list.empty() ? "" : ", ") + quote(r);
        throw ValueError(std::string(what) + " " + quote(path) + " lies outside the folders this server may use (" +
                         list + "); the environment variable " + kRootsVariable + " lists them");
    }
    std::string name = fs::path(real).filename().string();
    std::string ext = extension;
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return std::tolower(ch); });
        return s;
    };
    if (name.size() <= ext.size() || lower(name.substr(name.size() - ext.size())) != ext)
        throw ValueError(std::string(what) + " " + quote(path) + " is not a " + ext + " file");
    return real;
}

PathRules current_path_rules() {
    const char* setting = std::getenv(kRootsVariable);
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) throw RuntimeError("the server's working folder cannot be read");
    return PathRules(setting ? std::optional<std::string>(setting) : std::nullopt, cwd.string());
}

}  // namespace zemra::servers
