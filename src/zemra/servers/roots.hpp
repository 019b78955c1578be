// Confinement of the paths that MCP clients send: every path a tool reads or writes must
// resolve (symbolic links followed, also dangling ones) inside one of the allowed roots.
#pragma once

#include <optional>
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
