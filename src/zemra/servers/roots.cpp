#include "zemra/servers/roots.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pybind11/pybind11.h>

#include "zemra/core/errors.hpp"

namespace zemra::servers {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr char kListSeparator = ';';
#else
constexpr char kListSeparator = ':';
#endif

// Pushes the components of `p` ("." and empty ones dropped) onto the walk's stack, the first
// one last, so that it is taken next.
void push_components(const std::string& p, std::vector<std::string>& todo) {
    size_t end = p.size();
    while (end > 0) {
        size_t start = p.rfind('/', end - 1);
        size_t from = start == std::string::npos ? 0 : start + 1;
        if (end > from && !(end - from == 1 && p[from] == '.')) todo.emplace_back(p, from, end - from);
        if (start == std::string::npos) break;
        end = start;
    }
}

// The kernel refuses longer paths (ENAMETOOLONG); refusing them first also bounds every walk.
constexpr size_t kMaxPathBytes = PATH_MAX;

std::string too_long(const std::string& subject) {
    return subject + " is longer than the " + std::to_string(kMaxPathBytes - 1) + " bytes a path may have on this system";
}

// A folder held open to look up the names inside it; it need only be searchable, as for an
// ordinary open, and is never reached through a link.
#ifdef O_PATH
constexpr int kDirFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif
}  // namespace

std::string quote(const std::string& s) { return "'" + s + "'"; }

// OSError(errno, text, path): Python picks the subclass (FileNotFoundError for ENOENT).
void raise_os_error(int err, const std::string& path) {
    namespace pyb = pybind11;
    pyb::gil_scoped_acquire gil;
    pyb::object exc = pyb::reinterpret_borrow<pyb::object>(PyExc_OSError)(err, std::strerror(err), path);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
    throw pyb::error_already_set();
}

Fd open_without_links(const std::string& path, int last_flags) {
    std::vector<std::string> parts;
    for (const auto& c : fs::path(path).relative_path()) {
        std::string s = c.string();
        if (!s.empty() && s != ".") parts.push_back(s);
    }
    Fd dir(::open("/", kDirFlags));
    if (parts.empty()) return dir;
    for (size_t i = 0; i < parts.size() && dir.get() >= 0; ++i) {
        bool last = i + 1 == parts.size();
        if (parts[i] == "..") {
            errno = ELOOP;  // a resolved path holds none; one that does was not checked
            return Fd();
        }
        int fd = ::openat(dir.get(), parts[i].c_str(), last ? last_flags | O_NOFOLLOW : kDirFlags);
        if (last) return Fd(fd);
        dir = Fd(fd);
    }
    return Fd();
}

namespace {

// Opens `path` for reading without blocking (a FIFO with no writer would wait forever) and
// without taking it as a controlling terminal; with `follow_links` false, walks the path one
// component at a time, none of them a link.
Fd open_for_reading(const std::string& path, bool follow_links) {
    const int file_flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (follow_links) return Fd(::open(path.c_str(), file_flags));
    return open_without_links(path, file_flags);
}

// "\r\n" and a lone "\r" read as "\n", as a text-mode read in Python does.
std::string universal_newlines(std::string s) {
    if (s.find('\r') == std::string::npos) return s;
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\r') {
            out += s[i];
        } else {
            out += '\n';
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        }
    }
    return out;
}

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
    if (path.size() >= kMaxPathBytes) throw ValueError(too_long("the path " + quote(path.substr(0, 60) + "...")));
    // The components still to walk, the next one last; a link's target is pushed in its place.
    std::vector<std::string> todo;
    push_components(path, todo);
    if (path.empty() || path[0] != '/') push_components(cwd_, todo);
    // The resolved prefix, its folder held open while it exists: each step looks at one name
    // inside that folder, so the walk costs the same for every component, however deep.
    std::string done = "/";
    Fd dir(::open("/", kDirFlags));
    // Components appended past the first name that is no folder (or is missing): they are
    // taken as written, and a ".." among them steps back toward `dir`.
    size_t unchecked = 0;
    int links = 0;
    auto pop = [&done] {
        size_t cut = done.rfind('/');
        done.resize(cut == 0 ? 1 : cut);
    };
    auto append = [&done](const std::string& c) {
        if (done.back() != '/') done += '/';
        done += c;
    };
    std::string target(kMaxPathBytes, '\0');
    while (!todo.empty()) {
        std::string c = std::move(todo.back());
        todo.pop_back();
        if (c == "..") {
            if (unchecked > 0) {
                --unchecked;
                pop();
            } else if (done != "/") {
                // `done` holds no link, so its folder's ".." is its parent as written.
                pop();
                dir = Fd(dir.get() >= 0 ? ::openat(dir.get(), "..", kDirFlags) : -1);
            }
            continue;
        }
        if (unchecked > 0 || dir.get() < 0) {
            append(c);
            ++unchecked;
            continue;
        }
        ssize_t n = ::readlinkat(dir.get(), c.c_str(), target.data(), target.size());
        if (n >= 0) {
            if (++links > 40) throw ValueError("too many levels of symbolic links in " + quote(path));
            if (static_cast<size_t>(n) >= target.size())
                throw ValueError("cannot read the symbolic link " + quote((done == "/" ? "" : done) + "/" + c));
            std::string to(target.data(), static_cast<size_t>(n));
            push_components(to, todo);
            if (!to.empty() && to[0] == '/') {
                done = "/";
                dir = Fd(::open("/", kDirFlags));
                unchecked = 0;
            }
            continue;
        }
        append(c);
        Fd next(::openat(dir.get(), c.c_str(), kDirFlags));
        if (next.get() >= 0)
            dir = std::move(next);
        else
            unchecked = 1;
    }
    return done;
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
    if (path.size() >= kMaxPathBytes) throw ValueError(too_long(what));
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

std::string read_regular_file(const std::string& path, const std::string& shown, bool follow_links) {
    if (path.find('\0') != std::string::npos) throw ValueError(quote(shown) + " holds a NUL character");
    Fd fd = open_for_reading(path, follow_links);
    if (fd.get() < 0) {
        int err = errno;
        if (!follow_links && (err == ELOOP || err == ENOTDIR))
            throw ValueError(quote(shown) + " changed while it was opened (a symbolic link took the place of a "
                             "checked folder or file); it was not read");
        raise_os_error(err, shown);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) raise_os_error(errno, shown);
    if (!S_ISREG(st.st_mode))
        throw ValueError(quote(shown) + " is not a regular file" + (S_ISDIR(st.st_mode) ? " (it is a folder)" : ""));
    if (st.st_size > kMaxFileBytes)
        throw ValueError(quote(shown) + " is larger than the " + std::to_string(kMaxFileBytes >> 20) +
                         " MiB a file may have here");
    // Back to blocking reads: a regular file never waits, and the loop below need not retry.
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    std::string text;
    text.reserve(static_cast<size_t>(st.st_size));
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) raise_os_error(errno, shown);
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
        if (static_cast<long long>(text.size()) > kMaxFileBytes)  // grew while being read
            throw ValueError(quote(shown) + " is larger than the " + std::to_string(kMaxFileBytes >> 20) +
                             " MiB a file may have here");
    }
    return universal_newlines(std::move(text));
}

std::string PathRules::read(const std::string& path, const char* what, const char* extension) const {
    std::string real = confine(path, what, extension);
    return read_regular_file(real, path, false);
}

PathRules current_path_rules() {
    const char* setting = std::getenv(kRootsVariable);
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) throw RuntimeError("the server's working folder cannot be read");
    return PathRules(setting ? std::optional<std::string>(setting) : std::nullopt, cwd.string());
}

}  // namespace zemra::servers
