// File access of the studio: whole-file UTF-8 reads and atomic writes.
#pragma once

#include <stdexcept>
#include <string>

namespace zemra::workbench {

// An OS failure, with the errno text and the path, like Python's OSError str().
struct FileError : std::runtime_error {
    FileError(const std::string& msg, int err) : std::runtime_error(msg), err(err) {}
    int err;
};

// Bytes that are not UTF-8; `offset` is the first bad byte.
struct DecodeError : std::runtime_error {
    DecodeError(const std::string& msg, size_t offset) : std::runtime_error(msg), offset(offset) {}
    size_t offset;
};

// Reads a whole file; raises FileError. A leading UTF-8 byte-order mark is kept as text.
std::string read_file(const std::string& path);

// Reads a whole file that must be UTF-8; raises FileError or DecodeError.
std::string read_utf8_file(const std::string& path);

// First invalid byte of `s` as UTF-8, or npos.
size_t invalid_utf8_at(const std::string& s);

// What a symbolic link at the written path means: the user's file lives where it points
// (follow), or it is a stranger in a folder of the studio's own, replaced by the new file and
// never written through (replace).
enum class Links { follow, replace };

// Writes `data` to a fresh temporary file beside the file (exclusive creation, flushed to disk)
// and renames it over that file; on any failure the temporary file is removed and the old file
// stays whole. With Links::follow, a link at `path` (or a chain of them) is resolved first and
// its target replaced in the target's folder, so the link stays a link. A replaced file keeps
// its permission bits (and, where allowed, its owner and group); a new one gets those the
// process's umask gives. Raises FileError.
void atomic_write(const std::string& path, const std::string& data, Links links = Links::follow);

// Writes `text` to the user's file `path` as atomic_write does (links followed), unless the file
// already holds `text` apart from line feeds at the end of either: a buffer the user did not
// edit leaves its file byte for byte. Returns whether it wrote.
bool write_if_changed(const std::string& path, const std::string& text);

// The text an editor writes to its file: as it is (Tk's own final newline already left out), with
// one final line feed added where it ends without one and the file at `file` ends with one.
std::string text_for_file(const std::string& file, std::string text);

bool path_exists(const std::string& path);
std::string base_name(const std::string& path);
std::string current_dir_join(const std::string& name);  // cwd + "/" + name, or name

// The folder "tmp" of the working folder that receives the studio's run files, created when
// missing. Refuses (FileError) a "tmp" that is a symbolic link or not a folder, so that run
// files never land where a planted link points.
std::string run_folder();

}  // namespace zemra::workbench
