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

    const std::vector<std::string>& roots() const { return roots_; }

private:
    std::string cwd_;
    std::vector<std::string> roots_;
    bool inside(const std::string& resolved) const;
};

// PathRules for the current process: ZEMRA_MCP_ROOTS and the working folder, read now.
PathRules current_path_rules();

}  // namespace zemra::servers
