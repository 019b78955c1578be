// Confinement of the paths that MCP clients send: every path a tool reads or writes must
// resolve (symbolic links followed, also dangling ones) inside one of the allowed roots.
#pragma once

#include <optional>
#include <utility>
#include <unistd.h>
#include <string>
#include <vector>

namespace zemra::servers {

// The environment variable listing the allowed folders (separated like PATH). Unset or
// empty: the server's working folder is the only root.
inline constexpr const char* kRootsVariable = "ZEMRA_MCP_ROOTS";

class PathRules {
public:
    // `roots_setting` is the variable's value, if set; `cwd` the working folder.
    PathRules(std::optional<std::string> roots_setting, std::string cwd);

    // The resolved, absolute form of `path` (relative paths count from the working folder),
    // with every symbolic link followed; nothing needs to exist.
    std::string resolve(const std::string& path) const;

    // The resolved path, when it lies inside a root and its file name ends with `extension`
    // (compared without regard to case); otherwise a ValueError that names the rule broken.
    // `what` names the argument in the message ("model_path").
    std::string confine(const std::string& path, const char* what, const char* extension) const;

    // The text of the file `path` names, confined as above and opened once along its
    // resolved path without following a link on any component: a link swapped in after the
    // check is refused, never followed out of the roots.
    std::string read(const std::string& path, const char* what, const char* extension) const;

    const std::vector<std::string>& roots() const { return roots_; }

private:
    std::string cwd_;
    std::vector<std::string> roots_;
    bool inside(const std::string& resolved) const;
};

// An owned file descriptor, closed with its owner.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(Fd&& o) noexcept {
        std::swap(fd_, o.fd_);
        return *this;
    }
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    int get() const { return fd_; }

private:
    int fd_;
};

// Opens the absolute `path` one component at a time from "/", following no symbolic link:
// the folders on the way as folders, the last component with `last_flags` (and O_NOFOLLOW).
// An invalid Fd and errno when that fails (ELOOP or ENOTDIR where a link or a file took a
// folder's place, ELOOP for a ".." component, which no resolved path holds).
Fd open_without_links(const std::string& path, int last_flags);

// Raises OSError(err, strerror(err), path); Python picks the subclass (FileNotFoundError for
// ENOENT, IsADirectoryError for EISDIR, ...).
[[noreturn]] void raise_os_error(int err, const std::string& path);

// A path or name as messages show it: in single quotes.
std::string quote(const std::string& s);

// The largest file a tool reads.
inline constexpr long long kMaxFileBytes = 256LL << 20;

// The UTF-8 text of the file at `path` (line ends read as "\n"). It is opened without
// blocking and must be a regular file (a FIFO or a device would stall the reader) of at most
// kMaxFileBytes. `follow_links` false: no component of `path`, which must be absolute, may
// be a symbolic link. Failures raise OSError (FileNotFoundError, ...) or ValueError naming
// `shown` (the path as the caller wrote it).
std::string read_regular_file(const std::string& path, const std::string& shown, bool follow_links);

// PathRules for the current process: ZEMRA_MCP_ROOTS and the working folder, read now.
PathRules current_path_rules();

}  // namespace zemra::servers
