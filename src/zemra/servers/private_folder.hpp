// A folder of the server's own under the temporary folder, for the files one call's back end
// reads or writes: nothing there is in a client's reach. The server owns it: the call removes
// it when it ends, and the server's exit path removes those of calls still in flight (the
// exit is `_exit`, which runs no destructor).
#pragma once

#include <string>

namespace zemra::servers {

class PrivateFolder {
public:
    // Makes `<temporary folder>/<prefix>XXXXXX` (mode 0700). The temporary folder is Python's
    // `tempfile.gettempdir()` (TMPDIR and its fallbacks); needs the GIL. A server that is
    // shutting down refuses with RuntimeError.
    explicit PrivateFolder(const std::string& prefix);
    // Takes on the folder `path` that a child of the server made with mkdtemp from `pattern`
    // (`<temporary folder>/<prefix>`): a folder of ours (mode 0700, no link), named by that
    // pattern and six characters. RuntimeError otherwise, or when the server is shutting down
    // (the folder is removed then).
    struct Adopt {};
    PrivateFolder(const std::string& path, const std::string& pattern, Adopt);
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string path(const std::string& name) const { return path_ + "/" + name; }
    // Writes `text` to the file `name` there and gives its path.
    std::string add(const std::string& name, const std::string& text) const;
    // The bytes of the file `name`; empty when nothing was written there. RuntimeError when
    // the folder was removed because the server is shutting down: what is there is no draft.
    std::string bytes(const std::string& name) const;

private:
    std::string path_;
};

// The exit path: removes the folders of the calls still in flight and refuses new ones.
// Needs no GIL; safe to call more than once.
void remove_private_folders() noexcept;

}  // namespace zemra::servers
