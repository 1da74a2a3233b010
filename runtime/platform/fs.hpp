// File-system services of the platform layer: opening, reading, writing and
// closing files, directory listing, creation and removal, renaming and file
// times. Paths are NUL-terminated OS bytes (os_text.hpp); sizes and offsets
// are 64-bit, so files beyond 4 GiB are addressed whole.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kel {

// Open modes of file_open, combined as flags.
constexpr uint32_t FILE_MODE_READ = 1;
constexpr uint32_t FILE_MODE_WRITE = 2;   // created when missing; truncated unless appending or seeking
constexpr uint32_t FILE_MODE_APPEND = 4;  // every write goes to the end
constexpr uint32_t FILE_MODE_SEEK = 8;    // writes at a given position: keep the content

// Opens with open(2)'s flags (and close-on-exec; 0666 less the umask for a
// file it creates), resuming after signals, without waiting: a FIFO that
// nothing writes is opened at once for reading (and reads as ended), one
// that nothing reads fails with ENXIO, a device waiting for its line does
// not hold the open. Reads and writes on the descriptor wait as usual. A
// descriptor, or -1 with errno telling why.
int path_open(const char* path, int flags);
// A function path_open calls when a file it opened is this process's
// standard input (/dev/stdin, /proc/self/fd/0 or the pipe's own name): the
// console hands back there what it read ahead of standard input without
// using, so that the file reads on from where input stopped.
void path_open_stdin_hook_set(void (*hook)());
// A descriptor, or -1 when the file cannot be opened (path_open).
int file_open(const char* path, uint32_t mode);
// path_open with flags and O_CREAT; *made tells whether this open created
// the file, so that a write that fails can take away the file it made
// rather than leave an empty one where there was none.
int path_open_new(const char* path, int flags, bool* made);
// file_open of a mode that writes, telling as path_open_new does whether it
// created the file.
int file_open_new(const char* path, uint32_t mode, bool* made);
// False when the OS reports an error at closing (a delayed write failure).
bool file_close(int fd);
// The size in bytes of an open file; -1 when it cannot be read.
int64_t file_size(int fd);
// Cuts (or extends) an open file to size bytes; false on failure.
bool file_truncate(int fd, int64_t size);
// Reserves room on the disk for bytes start to end of a regular file (holes
// in it and what lies past its end), its size left as it is, so that a full
// disk or the process's file-size limit is met before any byte is written.
// True when done or when the file or file system has no such reservation;
// false with errno telling why the room cannot be had.
bool file_reserve(int fd, int64_t start, int64_t end);
// Places the position at offset bytes from the start; false on failure.
bool file_seek(int fd, int64_t offset);
// The position of an open file; -1 when it has none (a pipe, a socket, a
// terminal).
int64_t file_position(int fd);
// Gives path the bytes as its whole content, keeping what the name points
// to. Symbolic links are followed to the file they lead to, which is then
// written as below (created when missing). A regular file with one link,
// owned by this process's user, is replaced without a moment where it holds
// less: the bytes go to a new file beside it (temp_name_beside), which takes
// the old file's group, mode and extended attributes (access lists, labels)
// once its bytes are written, is flushed and renamed over the name; a new
// file is made the same way, created as open(..., 0666) creates one (the
// umask or the folder's default access list gives its mode). Anything else
// is written in place: a file with other hard links or of another owner
// stays the same file, as do devices, pipes and the kernel's files (under
// /proc, /sys, and the standard streams reached through them), and so do a
// file in a folder where no new file may be made, one whose group or
// attributes this process may not give a new file, and one mounted over its
// name (which cannot be renamed over).
// In place, the write is file_write_at_offset's: a failure leaves the old
// bytes. False on any failure, with errno telling why; a temporary file is
// removed on every failure.
bool file_write_whole(const char* path, const void* bytes, size_t length);
// Writes the bytes at offset at of the file the path leads to (through
// links, creating a missing file or link target), keeping the rest; with
// cut the file then ends after them. Room is reserved first, and the bytes
// about to be overwritten are kept: a write that fails part-way puts them
// back and cuts the file to its old size, so it holds its old content. A
// device, a pipe or a kernel's file (/proc, /sys) is written as it is. False on failure, with errno telling why.
bool file_write_at_offset(const char* path, int64_t at, const void* bytes, size_t length, bool cut);
// Where the symbolic links at path lead: in *end the name of the file at the
// end of the chain (which need not exist), each relative link taken from its
// own folder; the path itself when it is no link. False, with errno 0, when
// the chain passes a link of the kernel's (/dev/stdout leads to
// /proc/self/fd/1, whose target is an open file, not a name to replace);
// false with errno ELOOP for a chain too long to be followed.
bool path_link_end(const char* path, std::string* end);
// The name of a temporary file beside path, for mkstemp: ".name.tmp-XXXXXX"
// in the same folder (the name cut so that the whole fits in one name), so a
// person who finds one left by a killed process sees what it is.
std::string temp_name_beside(const char* path);
// Reads up to count bytes, resuming after signals and short reads, and stops
// only at the end of the file. Returns the bytes read, or -1 on failure.
int64_t file_read(int fd, void* buffer, uint64_t count);

// Whether anything (file, directory, link) is at the path.
bool path_exists(const char* path);
// Whether the path leads (through links) to a directory.
bool path_is_dir(const char* path);
// Whether the path leads (through links) to a plain file this process may run.
bool path_is_program(const char* path);
// Last modification time of the path (through links) in UTC: seconds since
// 1970 and nanoseconds; false when it cannot be read.
bool path_modified(const char* path, int64_t* seconds, int32_t* nanoseconds);

// Creates one directory; false when it exists already or cannot be made.
bool dir_make(const char* path);
// Removes an empty directory, or a file or link; without directory an empty
// directory named by the path itself goes too. False on failure.
bool path_remove(const char* path, bool directory);
// Renames; never replaces an existing target (false then). A file or a
// symbolic link renamed to another file system is moved: copied whole with
// its mode, times, owner and extended attributes where this process may give
// them, and removed only once the copy is complete under its new name; a
// failure at any step leaves the source as it was and nothing at the target.
// A directory is not moved to another file system (false, EXDEV).
bool path_rename(const char* from, const char* to);

// One entry of a directory listing.
struct DirEntry {
    std::string name;  // without "." and ".."
    bool directory;    // the entry leads (through links) to a directory
};
// The entries of a directory in the OS's order; false when it cannot be read.
bool dir_list(const char* path, std::vector<DirEntry>* entries);

} // namespace kel
