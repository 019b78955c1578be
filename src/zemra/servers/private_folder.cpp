/*
 * Keeps temporary folders for single calls and makes sure they are removed either by the owning
 * object or at server exit. Both constructors enter the path in a process-wide registry, and the
 * destructor takes it out and deletes the folder. remove_private_folders sets the closing flag and
 * empties the registry; from then on constructors and bytes() refuse. One mutex guards the set and
 * the flag, so each folder is handled by one side.
 */
#include "zemra/servers/private_folder.hpp"

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pybind11/pybind11.h>

#include "zemra/core/errors.hpp"
#include "zemra/servers/roots.hpp"

namespace zemra::servers {

namespace {

// `live` holds the paths still to be removed. `closing` goes from false to true and is not reset;
// both are accessed under `mu`.
struct Registry {
    std::mutex mu;
    std::set<std::string> live;
    bool closing = false;
};

Registry& registry() {
    static Registry* r = new Registry();  // never destroyed: worker threads may outlive static destruction
    return *r;
}

// Links inside are removed, never followed. A file the back end creates while the folder is
// being emptied makes the last step fail: try again.
void remove_folder(const std::string& path) noexcept {
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
        if (!ec) return;
    }
}

[[noreturn]] void refuse_closing() { throw RuntimeError("the server is shutting down"); }

}  // namespace

PrivateFolder::PrivateFolder(const std::string& prefix) {
    std::string base = pybind11::str(pybind11::module_::import("tempfile").attr("gettempdir")());
    std::string pattern = base + "/" + prefix + "XXXXXX";
    // mkdtemp replaces the six X characters in place, so `pattern` holds the real path afterwards.
    if (!::mkdtemp(pattern.data())) raise_os_error(errno, base);
    path_ = pattern;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    // Flag and insertion share one lock: a folder is either registered in time for the exit sweep
    // or removed here. It is still empty, so rmdir is enough.
    if (r.closing) {
        ::rmdir(path_.c_str());
        refuse_closing();
    }
    r.live.insert(path_);
}

PrivateFolder::PrivateFolder(const std::string& path, const std::string& pattern, Adopt) {
    struct stat st {};
    // For the pattern "/tmp/ab-" the path "/tmp/ab-x1Y2z3" fits. The search for a slash rejects
    // "/tmp/ab-x/y2z3", which has the right length but lies one level deeper.
    bool named = path.size() == pattern.size() + 6 && path.compare(0, pattern.size(), pattern) == 0 &&
                 path.find('/', pattern.size()) == std::string::npos;
    if (!named || ::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 0777) != 0700)
        throw RuntimeError("the solve's process made no folder of the server's for its files");
    path_ = path;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    // An adopted folder may already hold files, so it needs the recursive removal.
    if (r.closing) {
        remove_folder(path_);
        refuse_closing();
    }
    r.live.insert(path_);
}

PrivateFolder::~PrivateFolder() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    // erase gives 0 when the exit sweep has already taken the folder, and then nothing is deleted
    // a second time.
    if (r.live.erase(path_)) remove_folder(path_);
}

std::string PrivateFolder::add(const std::string& name, const std::string& text) const {
    std::string p = path(name);
    // O_EXCL means a name can be added once; a second add fails with EEXIST rather than
    // overwriting the first file.
    Fd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) raise_os_error(errno, p);
    for (size_t done = 0; done < text.size();) {
        ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) raise_os_error(errno, p);
        done += static_cast<size_t>(n);
    }
    return p;
}

std::string PrivateFolder::bytes(const std::string& name) const {
    std::string p = path(name), out;
    Fd fd(::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    // A missing file leaves the descriptor negative without an error: the loop below is skipped
    // and the result is empty.
    if (fd.get() < 0 && errno != ENOENT) raise_os_error(errno, p);
    char buf[65536];
    while (fd.get() >= 0) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) raise_os_error(errno, p);
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    // Read first, then asked: a folder removed before the question was answered may have lost
    // the file, or part of it, while it was read.
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    if (r.closing) refuse_closing();
    return out;
}

void remove_private_folders() noexcept {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    // Set before the sweep and under the same lock, so a constructor waiting for the mutex finds
    // it and refuses.
    r.closing = true;
    for (const std::string& path : r.live) remove_folder(path);
    r.live.clear();
}

}  // namespace zemra::servers
