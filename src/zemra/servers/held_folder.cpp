/*
 * Writes files into folders held by descriptor and replaces two of them as one step. HeldFolder
 * opens a folder and remembers its device and inode, StagedWrite puts the full text in a hidden
 * file of that same folder, and commit_pair checks both folders before it renames the staged files
 * over their targets. Backup lets the first rename be undone when the second fails. StagedWrite
 * keeps a reference to its HeldFolder and Backup borrows the descriptor, so the folder object must
 * outlive both.
 */
#include "zemra/servers/held_folder.hpp"

#include <cerrno>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pybind11/pybind11.h>

#include "zemra/core/errors.hpp"

namespace zemra::servers {

namespace {

#ifdef O_PATH
// With O_PATH the descriptor serves just as a base for the *at calls and for fstat, so the folder
// itself need not be readable.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Sets the Python error directly, so the calling thread must hold the GIL; raise_os_error acquires
// it for itself.
[[noreturn]] void raise_missing_folder(const std::string& path, const std::string& for_file) {
    PyErr_SetString(PyExc_FileNotFoundError,
                    ("the folder " + quote(path) + " for " + for_file + " does not exist").c_str());
    throw pybind11::error_already_set();
}

[[noreturn]] void raise_changed(const std::string& path) {
    throw ValueError("the folder " + quote(path) +
                     " changed while the model was being generated (it was moved, or a symbolic link or another "
                     "folder took its place); nothing was written");
}

// For "m.py" this gives a name such as ".m.py.k3x9a0bq.tmp". The generator is per thread, so no
// lock is needed. A name may already be taken: callers must create it exclusively and retry on
// EEXIST.
std::string hidden_name(const std::string& name) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string tag;
    for (int i = 0; i < 8; ++i) tag += letters[rng() % 36];
    return "." + name + "." + tag + ".tmp";
}

// A new file under a fresh hidden name in `dir`: its name, and `fd` open for writing.
std::string create_hidden(int dir, const std::string& name, const std::string& shown, Fd& fd) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = hidden_name(name);
        // O_EXCL makes an existing name, even a dangling link, fail with EEXIST instead of being
        // opened; that error alone leads to another name.
        int f = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (f >= 0) {
            // The umask reduces the mode given to openat: under umask 077 the file would be 0600.
            // The fchmod that follows asks for 0644 regardless.
            fd = Fd(f);
            ::fchmod(f, 0644);
            return temp;
        }
        if (errno != EEXIST) raise_os_error(errno, shown);
    }
    raise_os_error(EEXIST, shown);
}

void write_all(int fd, const std::string& text, const std::string& shown) {
    size_t done = 0;
    // write may take less than it was offered: if 4096 of 10000 bytes go out, the next turn offers
    // the remaining 5904 from offset 4096.
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) raise_os_error(errno, shown);
        done += static_cast<size_t>(n);
    }
    // The bytes are flushed before the caller renames the file, so that the final name does not
    // come to stand for data still unwritten. EINVAL is tolerated because it reports a descriptor
    // that does not support syncing.
    if (::fsync(fd) != 0 && errno != EINVAL) raise_os_error(errno, shown);
}

// Describes a link itself, not its target. False stands for any failure, with errno left as
// fstatat set it.
bool lstat_at(int dir, const std::string& name, struct stat& st) {
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The model's old file, kept aside under a hidden name until both renames are done.
class Backup {
public:
    explicit Backup(const StagedWrite& target) : dir_(target.folder().fd()) {
        const std::string& name = target.name();
        std::string shown = target.folder().path_of(name);
        struct stat st {};
        if (!lstat_at(dir_, name, st)) return;  // nothing there to keep
        for (int attempt = 0; attempt < 100 && temp_.empty(); ++attempt) {
            std::string temp = hidden_name(name);
            // A second link to the same inode keeps content, mode and owner without copying; the
            // later rename takes only the original name away from it. With flags 0 a symbolic link
            // is linked itself.
            if (::linkat(dir_, name.c_str(), dir_, temp.c_str(), 0) == 0) temp_ = temp;
            else if (errno != EEXIST) break;
        }
        if (!temp_.empty()) return;
        // No hard links here: copy a regular file's bytes.
        if (!S_ISREG(st.st_mode)) raise_os_error(errno, shown);
        // The name may have changed hands since the lstat: O_NOFOLLOW refuses a link, and
        // O_NONBLOCK keeps the open from waiting on a FIFO without a writer.
        Fd in(::openat(dir_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (in.get() < 0) raise_os_error(errno, shown);
        std::string bytes;
        char buf[1 << 16];
        for (;;) {
            ssize_t n = ::read(in.get(), buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) raise_os_error(errno, shown);
            if (n == 0) break;
            bytes.append(buf, static_cast<size_t>(n));
        }
        Fd out;
        std::string temp = create_hidden(dir_, name, shown, out);
        try {
            write_all(out.get(), bytes, shown);
        } catch (...) {
            ::unlinkat(dir_, temp.c_str(), 0);  // no destructor runs for a constructor that throws
            throw;
        }
        ::fchmod(out.get(), st.st_mode & 07777);
        // Set once the copy is complete, so restore cannot put back a partial file.
        temp_ = temp;
    }
    ~Backup() {
        if (!temp_.empty()) ::unlinkat(dir_, temp_.c_str(), 0);
    }
    Backup(const Backup&) = delete;
    Backup& operator=(const Backup&) = delete;

    // Puts the old file back (or removes the new one when there was none).
    void restore(const std::string& name) {
        if (temp_.empty()) {
            ::unlinkat(dir_, name.c_str(), 0);
        } else if (::renameat(dir_, temp_.c_str(), dir_, name.c_str()) == 0) {
            // The hidden name is gone after the rename, so the destructor has nothing left to
            // unlink.
            temp_.clear();
        }
    }

private:
    // Borrowed from the target's HeldFolder and not closed here.
    int dir_;
    std::string temp_;
};

}  // namespace

HeldFolder::HeldFolder(std::string path, std::string for_file) : path_(std::move(path)), for_file_(std::move(for_file)) {
    fd_ = open_without_links(path_, kFolderFlags);
    if (fd_.get() < 0) {
        // Saved at once, because later calls may overwrite errno.
        int err = errno;
        if (err == ENOENT) raise_missing_folder(path_, for_file_);
        if (err == ELOOP || err == ENOTDIR)
            throw ValueError("the folder " + quote(path_) + " for " + for_file_ +
                             " changed while it was opened (a symbolic link or a file took its place); nothing "
                             "was written");
        raise_os_error(err, path_);
    }
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) raise_os_error(errno, path_);
    // Device and inode identify the folder whatever its name. While the descriptor is open the
    // inode cannot be reused, so an equal pair later means the same folder.
    dev_ = st.st_dev;
    ino_ = st.st_ino;
}

void HeldFolder::check_unchanged() const {
    Fd now = open_without_links(path_, kFolderFlags);
    struct stat st {};
    // A path that no longer opens counts as changed too, and so does a new folder of the same
    // name, since its inode differs.
    if (now.get() < 0 || ::fstat(now.get(), &st) != 0 || st.st_dev != dev_ || st.st_ino != ino_) raise_changed(path_);
}

std::string HeldFolder::path_of(const std::string& name) const {
    // The root already ends in a slash: "/" and "m.py" give "/m.py", not "//m.py".
    return path_ == "/" ? "/" + name : path_ + "/" + name;
}

StagedWrite::StagedWrite(const HeldFolder& folder, std::string name, const std::string& text)
    : folder_(folder), name_(std::move(name)) {
    std::string shown = folder_.path_of(name_);
    Fd fd;
    temp_ = create_hidden(folder_.fd(), name_, shown, fd);
    try {
        write_all(fd.get(), text, shown);
    } catch (...) {
        ::unlinkat(folder_.fd(), temp_.c_str(), 0);
        throw;
    }
}

StagedWrite::~StagedWrite() {
    if (!committed_) ::unlinkat(folder_.fd(), temp_.c_str(), 0);
}

void StagedWrite::commit() {
    // Both names are in one folder, so the rename replaces the target atomically; a link standing
    // at the target name is itself replaced, not followed.
    if (::renameat(folder_.fd(), temp_.c_str(), folder_.fd(), name_.c_str()) != 0)
        raise_os_error(errno, folder_.path_of(name_));
    committed_ = true;
}

void commit_pair(StagedWrite& model, StagedWrite& data) {
    // Both targets are checked before either is touched. Otherwise a folder at the data file's
    // name would show up only after the model had been replaced.
    for (StagedWrite* f : {&model, &data}) {
        f->folder().check_unchanged();
        struct stat st {};
        if (lstat_at(f->folder().fd(), f->name(), st) && S_ISDIR(st.st_mode))
            raise_os_error(EISDIR, f->folder().path_of(f->name()));
    }
    // Must come before model.commit(), while the name still leads to the old file.
    Backup old_model(model);
    model.commit();
    try {
        data.commit();
    } catch (...) {
        old_model.restore(model.name());
        throw;
    }
}

}  // namespace zemra::servers
