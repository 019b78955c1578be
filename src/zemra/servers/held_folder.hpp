// Writing inside the roots: a folder is held open from the moment its path is checked until
// the last rename, and files are staged and renamed through that descriptor. Renaming the
// folder or putting a link in its place meanwhile never redirects a write out of the roots;
// the write is refused instead.
#pragma once

#include <string>

#include "zemra/servers/roots.hpp"

namespace zemra::servers {

class HeldFolder {
public:
    // Opens the folder at the resolved absolute `path`, following no link on the way.
    // `for_file` is the file name meant to go there (for messages). A missing folder raises
    // FileNotFoundError; a link or a file in a folder's place, ValueError.
    HeldFolder(std::string path, std::string for_file);

    // Raises ValueError unless `path` still leads, link-free, to the folder held.
    void check_unchanged() const;

    int fd() const { return fd_.get(); }
    const std::string& path() const { return path_; }
    // `path`/`name`, for messages.
    std::string path_of(const std::string& name) const;

private:
    std::string path_, for_file_;
    Fd fd_;
    unsigned long long dev_ = 0, ino_ = 0;
};

// A file written under a fresh hidden name in a held folder (created exclusively, never
// through a link), renamed to `name` by commit() and removed otherwise.
class StagedWrite {
public:
    StagedWrite(const HeldFolder& folder, std::string name, const std::string& text);
    ~StagedWrite();
    StagedWrite(const StagedWrite&) = delete;
    StagedWrite& operator=(const StagedWrite&) = delete;

    const HeldFolder& folder() const { return folder_; }
    const std::string& name() const { return name_; }
    void commit();

private:
    const HeldFolder& folder_;
    std::string name_, temp_;
    bool committed_ = false;
};

// Both files replaced, or neither: the folders are checked once more, a folder standing
// where a file should go is refused before anything changes, and the model's old file is
// kept aside (a hard link, else a copy) until the data file is in place, to go back when
// that rename fails.
void commit_pair(StagedWrite& model, StagedWrite& data);

}  // namespace zemra::servers
