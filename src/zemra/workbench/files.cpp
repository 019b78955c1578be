/*
 * Wraps POSIX file calls so that a failure surfaces as an exception carrying the errno and the
 * path. Reads gather the whole file in memory, and the UTF-8 variant then checks the bytes it got.
 * Writes go through `atomic_write`, which resolves links, fills a temporary file in the target's
 * folder and renames it into place last. `write_if_changed` and `text_for_file` first read the
 * existing file to decide whether to write or how the text should end, and take an unreadable file
 * as no obstacle.
 */
#include "zemra/workbench/files.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace zemra::workbench {

namespace {

// Takes the error as a value, since a later library call may overwrite errno; callers that clean
// up first must save it. An err of ENOENT for x.mod reads "[Errno 2] No such file or directory:
// 'x.mod'" on Linux.
[[noreturn]] void os_fail(int err, const std::string& path) {
    throw FileError("[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": '" + path + "'", err);
}

std::string dir_of(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

std::string read_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) os_fail(errno, path);
    struct stat st{};
    // A directory can be opened read-only without error, so it is turned away here before any
    // read.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        os_fail(EISDIR, path);
    }
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            os_fail(e, path);
        }
        if (n == 0) break;
        out.append(buf, size_t(n));
    }
    ::close(fd);
    return out;
}

// Decodes each sequence to its code point: E2 82 AC starts with cp 0x2, becomes 0x82, then 0x20AC.
// A bad sequence is reported at its lead byte, even when a later byte is the wrong one.
size_t invalid_utf8_at(const std::string& s) {
    size_t k = 0, n = s.size();
    while (k < n) {
        unsigned char c = s[k];
        if (c < 0x80) { ++k; continue; }
        int len;
        uint32_t cp;
        if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
        else return k;
        // A sequence cut off by the end of the text is invalid; this check also keeps `s[k + m]`
        // in bounds.
        if (k + len > n) return k;
        for (int m = 1; m < len; ++m) {
            unsigned char d = s[k + m];
            if ((d & 0xC0) != 0x80) return k;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Well-formed bits are not enough: overlong forms (C0 80 gives 0), surrogates (ED A0 80
        // gives 0xD800) and values above 0x10FFFF are refused.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000))
            return k;
        k += len;
    }
    return std::string::npos;
}

std::string read_utf8_file(const std::string& path) {
    std::string data = read_file(path);
    size_t bad = invalid_utf8_at(data);
    if (bad != std::string::npos) {
        char hex[8];
        snprintf(hex, sizeof hex, "0x%02x", (unsigned char)data[bad]);
        throw DecodeError("'utf-8' codec can't decode byte " + std::string(hex) + " in position " +
                              std::to_string(bad) + ": invalid start byte",
                          bad);
    }
    return data;
}

namespace {

// The file a chain of symbolic links at `path` ends in (which may not exist yet); `path` itself
// when it is no link.
std::string link_target(const std::string& path) {
    std::string p = path;
    for (int hops = 0;; ++hops) {
        struct stat st{};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        // Forty links are followed; a forty-first ends in ELOOP, so a cycle cannot loop forever.
        if (hops == 40) os_fail(ELOOP, path);
        // One byte more than the link's reported length: `readlink` truncates silently, so only a
        // completely filled buffer reveals a longer target. Some file systems report size 0, hence
        // the fallback of 255.
        std::string target(size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        ssize_t n = ::readlink(p.c_str(), target.data(), target.size());
        if (n < 0) os_fail(errno, path);
        if (size_t(n) == target.size()) os_fail(ENAMETOOLONG, path);  // grew since lstat
        target.resize(size_t(n));
        std::string dir = dir_of(p);
        // A relative target counts from the link's own folder, not the working folder: /srv/a
        // pointing to v2/a gives /srv/v2/a.
        p = target[0] == '/' ? target : (dir == "/" ? "" : dir) + "/" + target;
    }
}

std::string strip_newlines(std::string s) {
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

}  // namespace

void atomic_write(const std::string& path, const std::string& data, Links links) {
    static std::mt19937_64 rng{std::random_device{}()};
    const std::string file = links == Links::follow ? link_target(path) : path;
    struct stat old{};
    bool replacing = ::lstat(file.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    std::string dir = dir_of(file);
    std::string base = base_name(file);
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        char suffix[24];
        snprintf(suffix, sizeof suffix, ".%016llx.tmp", (unsigned long long)rng());
        // The temporary file shares the target's folder because `rename` cannot cross file
        // systems. For m.dat the name is .m.dat. plus 16 hex digits and .tmp; a name already taken
        // leads to another draw.
        tmp = (dir == "." && file.find('/') == std::string::npos ? "" : dir + "/") + "." + base + suffix;
        // A file we replace may be private: its text is never readable under looser bits
        // than its own, even for the moment before they are copied.
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, replacing ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST) os_fail(errno, path);
    }
    if (fd < 0) os_fail(EEXIST, tmp);
    if (replacing) {
        // Ownership goes before the mode, because `fchown` may clear the set-user-ID and
        // set-group-ID bits. If the owner cannot be changed, the group alone is tried.
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)!::fchown(fd, uid_t(-1), old.st_gid);
        ::fchmod(fd, old.st_mode & 07777);
    }
    auto fail = [&](int e) {
        ::close(fd);
        ::unlink(tmp.c_str());
        os_fail(e, path);
    };
    size_t off = 0;
    while (off < data.size()) {
        // `write` may accept only part of the data, so the loop resumes at `off`.
        ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        off += size_t(n);
    }
    // EINVAL and EROFS mean the file cannot be synced at all, which does not stop the write.
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) fail(errno);
    // `fail` is not used from here on: it would close the descriptor a second time.
    if (::close(fd) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        os_fail(e, path);
    }
    if (::rename(tmp.c_str(), file.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        os_fail(e, path);
    }
}

bool write_if_changed(const std::string& path, const std::string& text) {
    try {
        // Compares raw bytes, so a file that is not UTF-8 simply counts as different.
        if (strip_newlines(read_file(path)) == strip_newlines(text)) return false;
    } catch (const FileError&) {
        // missing or unreadable: written (or refused) below
    }
    atomic_write(path, text);
    return true;
}

std::string text_for_file(const std::string& path, std::string text) {
    if (!text.empty() && text.back() == '\n') return text;
    try {
        std::string old = read_file(path);
        // An empty text over a file ending in a line feed becomes a single line feed.
        if (!old.empty() && old.back() == '\n') text += '\n';
    } catch (const FileError&) {
        // a new file: the text as it is
    }
    return text;
}

// Follows links, so a link to nothing counts as absent, as does a path `stat` cannot reach.
bool path_exists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

std::string base_name(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string current_dir_join(const std::string& name) {
    char buf[4096];
    if (!::getcwd(buf, sizeof buf)) return name;
    std::string d(buf);
    return d == "/" ? "/" + name : d + "/" + name;
}

std::string run_folder() {
    std::string dir = current_dir_join("tmp");
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) os_fail(errno, dir);
    struct stat st{};
    // `mkdir` also reports EEXIST for a link or a plain file, so the entry itself is examined;
    // `stat` would look through the link.
    if (::lstat(dir.c_str(), &st) != 0) os_fail(errno, dir);
    if (S_ISLNK(st.st_mode))
        throw FileError("'" + dir + "' is a symbolic link; run files are not written through it", ELOOP);
    if (!S_ISDIR(st.st_mode)) os_fail(ENOTDIR, dir);
    return dir;
}

}  // namespace zemra::workbench
