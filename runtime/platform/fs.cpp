#include "runtime/platform/fs.hpp"
#include "runtime/platform/platform.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace kel {

static void (*stdin_hook)() = nullptr;
void path_open_stdin_hook_set(void (*hook)()) { stdin_hook = hook; }

// Whether the descriptor is the same file as standard input.
static bool stdin_same_q(int fd) {
    struct stat st{}, in{};
    return fstat(fd, &st) == 0 && fstat(STDIN_FILENO, &in) == 0 && st.st_dev == in.st_dev && st.st_ino == in.st_ino;
}

int path_open(const char* path, int flags) {
    int fd;
    do fd = open(path, flags | O_CLOEXEC | O_NONBLOCK, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return fd;
    if (stdin_hook && stdin_same_q(fd)) stdin_hook();
    // Reads and writes wait again: only the open was not to.
    int status = fcntl(fd, F_GETFL);
    if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// The open flags of a file_open mode.
static int file_open_flags(uint32_t mode) {
    int flags = 0;
    if (mode & FILE_MODE_WRITE) {
        flags |= O_WRONLY | O_CREAT;
        if (mode & FILE_MODE_APPEND) flags |= O_APPEND;
        else if (!(mode & FILE_MODE_SEEK)) flags |= O_TRUNC;
    } else {
        flags |= O_RDONLY;
    }
    return flags;
}

int file_open(const char* path, uint32_t mode) { return path_open(path, file_open_flags(mode)); }

int path_open_new(const char* path, int flags, bool* made) {
    int fd = path_open(path, flags | O_CREAT | O_EXCL);
    *made = fd >= 0;
    if (fd >= 0 || errno != EEXIST) return fd;
    return path_open(path, flags | O_CREAT);
}

int file_open_new(const char* path, uint32_t mode, bool* made) {
    return path_open_new(path, file_open_flags(mode), made);
}

bool file_close(int fd) {
    // After EINTR the descriptor is released all the same on Linux.
    return close(fd) == 0 || errno == EINTR;
}

int64_t file_size(int fd) {
    struct stat st{};
    if (fstat(fd, &st) != 0) return -1;
    return int64_t(st.st_size);
}

bool file_truncate(int fd, int64_t size) { return ftruncate(fd, off_t(size)) == 0; }

bool file_reserve(int fd, int64_t start, int64_t end) {
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || end <= start) return true;
    rlimit limit{};
    if (end > int64_t(st.st_size) && getrlimit(RLIMIT_FSIZE, &limit) == 0 &&
        limit.rlim_cur != RLIM_INFINITY && uint64_t(end) > uint64_t(limit.rlim_cur)) {
        errno = EFBIG;
        return false;
    }
    // The whole range is reserved, holes inside the file too: writing into
    // a hole needs room as writing past the end does. The size stays as it
    // is, so an appending write still goes to the end.
    int result;
    do result = fallocate(fd, FALLOC_FL_KEEP_SIZE, off_t(start), off_t(end - start));
    while (result != 0 && errno == EINTR);
    // A file system that cannot reserve room is written without it.
    return result == 0 || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL || errno == ENODEV;
}

bool file_seek(int fd, int64_t offset) {
    return lseek(fd, off_t(offset), SEEK_SET) == off_t(offset);
}

int64_t file_position(int fd) { return int64_t(lseek(fd, 0, SEEK_CUR)); }

int64_t file_read(int fd, void* buffer, uint64_t count) {
    uint8_t* at = static_cast<uint8_t*>(buffer);
    uint64_t done = 0;
    vmem_touch_for_write(buffer, size_t(count));
    while (done < count) {
        // One read is limited to a little under 2 GiB on Linux.
        uint64_t chunk = count - done < 0x40000000 ? count - done : 0x40000000;
        ssize_t n = read(fd, at + done, size_t(chunk));
        if (n < 0) {
            // Ctrl+C at the console ends a read that waits on a pipe or a
            // device: what came is given, and the command halts after it.
            if (errno == EINTR && interrupt_requested) break;
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += uint64_t(n);
    }
    return int64_t(done);
}

// Runs the cleanup without letting it change errno, which still tells why
// the write failed.
template <class F> static void keeping_errno(F cleanup) {
    int saved = errno;
    cleanup();
    errno = saved;
}

std::string temp_name_beside(const char* path) {
    std::string name(path);
    size_t slash = name.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    // ".", ".tmp-" and six random characters must still fit in one name.
    constexpr size_t NAME_MAX_BYTES = 255, ADDED = 1 + 5 + 6;
    if (base.size() > NAME_MAX_BYTES - ADDED) base.resize(NAME_MAX_BYTES - ADDED);
    return dir + "." + base + ".tmp-XXXXXX";
}

// Writes length bytes at offset at with pwrite, resuming after signals and
// short writes; done tells how many were written, also on failure.
static bool pwrite_all(int fd, const uint8_t* bytes, size_t length, int64_t at, size_t* done) {
    *done = 0;
    while (*done < length) {
        size_t chunk = std::min<size_t>(length - *done, 0x40000000);
        ssize_t n = pwrite(fd, bytes + *done, chunk, off_t(at + int64_t(*done)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        *done += size_t(n);
    }
    return true;
}

static bool pread_all(int fd, uint8_t* into, size_t length, int64_t at) {
    size_t got = 0;
    while (got < length) {
        ssize_t n = pread(fd, into + got, length - got, off_t(at + int64_t(got)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        got += size_t(n);
    }
    return true;
}

// File systems whose files are the kernel's settings and reports (under
// /proc, /sys and the like): a write there is a request the kernel takes
// whole, and the file can be neither made beside, cut nor reserved, so such a
// file is written as a device is.
static const decltype(statfs::f_type) KERNEL_FILE_SYSTEMS[] = {
    PROC_SUPER_MAGIC, SYSFS_MAGIC,         DEBUGFS_MAGIC, TRACEFS_MAGIC,  SECURITYFS_MAGIC,
    CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC, BPF_FS_MAGIC,  EFIVARFS_MAGIC,
};

static bool kernel_file_system_q(const struct statfs& fs) {
    return std::find(std::begin(KERNEL_FILE_SYSTEMS), std::end(KERNEL_FILE_SYSTEMS), fs.f_type) !=
           std::end(KERNEL_FILE_SYSTEMS);
}

bool file_write_at_offset(const char* path, int64_t at, const void* bytes, size_t length, bool cut) {
    // A regular file is opened for reading too, to keep the bytes about to be
    // overwritten; one this process may only write is written on the
    // reservation alone. Devices and pipes are opened as before: for writing.
    // A file this write creates goes again when the write fails.
    struct stat before{};
    bool keep = stat(path, &before) != 0 || S_ISREG(before.st_mode), made = false;
    int fd = keep ? path_open_new(path, O_RDWR, &made) : -1;
    if (fd < 0 && (!keep || errno == EACCES)) {
        keep = false;
        fd = path_open_new(path, O_WRONLY, &made);
    }
    if (fd < 0) return false;
    struct stat st{};
    struct statfs fs{};
    if (fstat(fd, &st) != 0 || fstatfs(fd, &fs) != 0) {
        keeping_errno([&] { close(fd); });
        return false;
    }
    const uint8_t* from = static_cast<const uint8_t*>(bytes);
    if (!S_ISREG(st.st_mode) || kernel_file_system_q(fs)) {
        // Nothing written to a device, a pipe or the kernel can be taken back.
        // Ctrl+C ends a write to a pipe or device that nothing reads.
        bool ok = (at <= 0 || lseek(fd, off_t(at), SEEK_SET) == off_t(at)) &&
                  fd_write_interruptible(fd, from, length);
        if (!ok) {
            keeping_errno([&] { close(fd); });
            return false;
        }
        return file_close(fd);
    }
    int64_t old_size = int64_t(st.st_size), end = at + int64_t(length);
    std::vector<uint8_t> saved;
    bool ok = file_reserve(fd, at, end);
    if (ok && keep && at < old_size) {
        saved.resize(size_t(std::min(end, old_size) - at));
        ok = pread_all(fd, saved.data(), saved.size(), at);
    }
    size_t done = 0;
    ok = ok && pwrite_all(fd, from, length, at, &done);
    if (ok && cut) ok = ftruncate(fd, off_t(end)) == 0;
    if (!ok) {
        // The old bytes the write reached go back, and what it added beyond
        // the old end goes again.
        keeping_errno([&] {
            size_t back = std::min(done, saved.size()), put;
            if (back && !pwrite_all(fd, saved.data(), back, at, &put)) {}
            struct stat now{};
            if (fstat(fd, &now) == 0 && now.st_size > old_size) {
                if (ftruncate(fd, off_t(old_size)) != 0) {}
            }
            close(fd);
            if (made) unlink(path);
        });
        return false;
    }
    return file_close(fd);
}

// The names of a file's extended attributes, each ended by a NUL: through
// the path when fd < 0. False when they cannot be read; none on a file
// system that keeps none.
static bool xattr_names(const char* path, int fd, std::string* names) {
    for (;;) {
        ssize_t size = fd < 0 ? listxattr(path, nullptr, 0) : flistxattr(fd, nullptr, 0);
        if (size < 0) {
            names->clear();
            return errno == ENOTSUP;
        }
        names->resize(size_t(size));
        if (size == 0) return true;
        size = fd < 0 ? listxattr(path, names->data(), names->size())
                      : flistxattr(fd, names->data(), names->size());
        if (size >= 0) {
            names->resize(size_t(size));
            return true;
        }
        if (errno != ERANGE) return false;  // ERANGE: a name was added meanwhile
    }
}

// Gives the file fd the extended attributes of the file at path, and only
// those (a new file may have taken access lists from its folder): its access
// lists, security labels and the user's own. False when one cannot be read,
// set or removed.
static bool xattrs_copy(const char* path, int fd) {
    std::string wanted, had;
    if (!xattr_names(path, -1, &wanted) || !xattr_names(nullptr, fd, &had)) return false;
    std::vector<char> value;
    for (size_t at = 0; at < wanted.size(); at += std::strlen(wanted.c_str() + at) + 1) {
        const char* name = wanted.c_str() + at;
        ssize_t size = getxattr(path, name, nullptr, 0);
        if (size < 0) return false;
        value.resize(size_t(size));
        size = getxattr(path, name, value.data(), value.size());
        if (size < 0 || fsetxattr(fd, name, value.data(), size_t(size), 0) != 0) return false;
    }
    for (size_t at = 0; at < had.size(); at += std::strlen(had.c_str() + at) + 1) {
        const char* name = had.c_str() + at;
        bool kept = false;
        for (size_t w = 0; w < wanted.size() && !kept; w += std::strlen(wanted.c_str() + w) + 1)
            kept = std::strcmp(wanted.c_str() + w, name) == 0;
        if (!kept && fremovexattr(fd, name) != 0) return false;
    }
    return true;
}

// Whether the folder that holds name is one of the kernel's (as /proc/self/fd).
static bool kernel_folder_q(const std::string& name) {
    size_t slash = name.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    struct statfs fs{};
    return statfs(folder.c_str(), &fs) == 0 && kernel_file_system_q(fs);
}

bool path_link_end(const char* path, std::string* end) {
    std::string name(path);
    constexpr int LINKS_MOST = 40;  // as many as the kernel follows
    for (int step = 0; step < LINKS_MOST; step++) {
        struct stat st{};
        if (lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *end = std::move(name);
            return true;
        }
        if (kernel_folder_q(name)) {
            errno = 0;
            return false;
        }
        std::string target(std::max<size_t>(size_t(st.st_size), 4096) + 1, '\0');
        ssize_t n = readlink(name.c_str(), target.data(), target.size());
        if (n < 0 || size_t(n) >= target.size()) {  // gone or changed meanwhile
            *end = std::move(name);
            return true;
        }
        target.resize(size_t(n));
        size_t slash = name.rfind('/');
        if (target[0] != '/' && slash != std::string::npos) target.insert(0, name, 0, slash + 1);
        name = std::move(target);
    }
    errno = ELOOP;
    return false;
}

// Makes the new file temp names (its last six characters, XXXXXX, replaced by
// random ones until a free name is met) as a direct open(..., 0666) would
// make the file: the umask, or the folder's default access list, decides its
// mode. The descriptor, or -1 with errno telling why.
static int file_create_fresh(std::string* temp) {
    static const char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    char* tail = temp->data() + temp->size() - 6;
    for (int attempt = 0; attempt < 100; attempt++) {
        uint8_t random[6];
        if (!secure_random_fill(random, sizeof random)) return -1;
        for (int k = 0; k < 6; k++) tail[k] = LETTERS[random[k] % (sizeof LETTERS - 1)];
        int fd;
        do fd = open(temp->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        while (fd < 0 && errno == EINTR);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

bool file_write_whole(const char* path, const void* bytes, size_t length) {
    // A symbolic link is written through: the file it leads to is written as
    // that file would be, its target created when missing.
    std::string name;
    if (!path_link_end(path, &name)) {
        if (errno == ELOOP) return false;
        return file_write_at_offset(path, 0, bytes, length, true);
    }
    path = name.c_str();
    struct stat link{};
    struct statfs fs{};
    bool exists = lstat(path, &link) == 0;
    // Another name for the file (a hard link), a file of another owner,
    // anything but a regular file or a file of the kernel's is written in
    // place, as replacing it would cut it off from what the name stood for.
    if (exists && (!S_ISREG(link.st_mode) || link.st_nlink != 1 || link.st_uid != geteuid() ||
                   (statfs(path, &fs) == 0 && kernel_file_system_q(fs))))
        return file_write_at_offset(path, 0, bytes, length, true);
    if (exists && access(path, W_OK) != 0) return false;
    // The new bytes of a file that exists wait in a file only this user may
    // read; a new file is made as a direct creation would make it.
    std::string temp = temp_name_beside(path);
    int fd = exists ? mkostemp(temp.data(), O_CLOEXEC) : file_create_fresh(&temp);
    // A folder this process may not add to: the file can only be written in place.
    if (fd < 0 && exists && (errno == EACCES || errno == EPERM || errno == EROFS))
        return file_write_at_offset(path, 0, bytes, length, true);
    if (fd < 0) return false;
    auto drop_temp = [&] {
        keeping_errno([&] {
            close(fd);
            unlink(temp.c_str());
        });
    };
    // The new file takes the old one's group, then its bytes, then its mode
    // and extended attributes (access lists among them): writing clears the
    // set-id bits and a capability a file held, so these are given after it.
    // Where this process may not give them all, as a group it is not a
    // member of, the old file is written in place instead, which keeps them.
    bool same = !exists || fchown(fd, uid_t(-1), link.st_gid) == 0;
    if (!same) {
        drop_temp();
        return file_write_at_offset(path, 0, bytes, length, true);
    }
    if (!fd_write_all(fd, bytes, length)) {
        drop_temp();
        return false;
    }
    if (exists && !(fchmod(fd, link.st_mode & 07777) == 0 && xattrs_copy(path, fd))) {
        drop_temp();
        return file_write_at_offset(path, 0, bytes, length, true);
    }
    // A file that is replaced has its new bytes on the disk before the new
    // file takes its name, so that a crash leaves the old bytes or the new
    // ones, never an empty file where the old one was. A new file has no old
    // bytes to keep: it is renamed into place without waiting for the disk,
    // which took a few milliseconds for each of many small files.
    if (exists && fsync(fd) != 0) {
        drop_temp();
        return false;
    }
    bool ok = close(fd) == 0;
    if (ok) ok = rename(temp.c_str(), path) == 0;
    if (!ok) keeping_errno([&] { unlink(temp.c_str()); });
    // A file mounted over a name of its own (bound there, as a container is
    // given /etc/hosts) cannot be replaced: it is written in place.
    if (!ok && exists && errno == EBUSY) return file_write_at_offset(path, 0, bytes, length, true);
    return ok;
}

bool path_exists(const char* path) {
    struct stat st{};
    return lstat(path, &st) == 0;
}

bool path_is_dir(const char* path) {
    struct stat st{};
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool path_is_program(const char* path) {
    struct stat st{};
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

bool path_modified(const char* path, int64_t* seconds, int32_t* nanoseconds) {
    struct stat st{};
    if (stat(path, &st) != 0) return false;
    *seconds = int64_t(st.st_mtim.tv_sec);
    *nanoseconds = int32_t(st.st_mtim.tv_nsec);
    return true;
}

bool dir_make(const char* path) { return mkdir(path, 0777) == 0; }

bool path_remove(const char* path, bool directory) {
    if (directory) return rmdir(path) == 0;
    // A name without a trailing slash is removed as what it is itself: a
    // link (to a folder too) goes, never what it leads to.
    return unlink(path) == 0 || (errno == EISDIR && rmdir(path) == 0);
}

// Renames within one file system, never replacing a target that exists.
static bool rename_no_replace(const char* from, const char* to) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the no-replace flag: refuse a target that exists,
    // then rename plainly.
    if (path_exists(to)) {
        errno = EEXIST;
        return false;
    }
    return rename(from, to) == 0;
}

// Copies the bytes of one open file to the end of another.
static bool fd_copy_bytes(int from, int to) {
    std::vector<uint8_t> buffer(1 << 18);
    for (;;) {
        ssize_t n = read(from, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!fd_write_all(to, buffer.data(), size_t(n))) return false;
    }
}

// A copy of the regular file from, with its owner, mode, times and extended
// attributes where this process may give them, made as a new file at to,
// which must not exist. The copy is written beside to under a temporary name,
// flushed, and only then given its name, so to is never seen incomplete; on
// failure nothing is left at to nor beside it.
static bool file_copy_whole(const char* from, const struct stat& st, const char* to) {
    int in = path_open(from, O_RDONLY | O_NOFOLLOW);
    if (in < 0) return false;
    struct stat now{};
    bool same = fstat(in, &now) == 0;
    if (same && (now.st_dev != st.st_dev || now.st_ino != st.st_ino)) {
        same = false;
        errno = EAGAIN;  // another file took the name meanwhile
    }
    if (!same) {
        keeping_errno([&] { close(in); });
        return false;
    }
    std::string temp = temp_name_beside(to);
    int out = mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0) {
        keeping_errno([&] { close(in); });
        return false;
    }
    // The owner first, as a change of owner clears the set-id bits the mode
    // then gives back; a file this process may not give its owner or group
    // keeps neither set-id bit, which would otherwise run as someone else.
    // The mode and extended attributes follow the bytes, as writing clears
    // the set-id bits and a capability; attributes this process may not give
    // are left as the new file has them.
    mode_t mode = st.st_mode & 07777;
    if (fchown(out, st.st_uid, st.st_gid) != 0) mode &= ~mode_t(S_ISUID | S_ISGID);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    bool ok = file_reserve(out, 0, int64_t(st.st_size)) && fd_copy_bytes(in, out) && fchmod(out, mode) == 0;
    if (ok && !xattrs_copy(from, out)) {}
    ok = ok && futimens(out, times) == 0 && fsync(out) == 0;
    keeping_errno([&] { close(in); });
    ok = close(out) == 0 && ok;
    if (ok) ok = rename_no_replace(temp.c_str(), to);
    if (!ok) keeping_errno([&] { unlink(temp.c_str()); });
    return ok;
}

// A symbolic link at to leading where the link from leads, with its owner and
// times where this process may give them.
static bool link_copy(const char* from, const struct stat& st, const char* to) {
    // Links of some file systems report a size of 0.
    std::string target(std::max<size_t>(size_t(st.st_size), 4096) + 1, '\0');
    ssize_t n = readlink(from, target.data(), target.size());
    if (n < 0) return false;
    if (size_t(n) >= target.size()) {  // the link changed meanwhile
        errno = EAGAIN;
        return false;
    }
    target.resize(size_t(n));
    if (symlink(target.c_str(), to) != 0) return false;
    if (lchown(to, st.st_uid, st.st_gid) != 0) {}
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (utimensat(AT_FDCWD, to, times, AT_SYMLINK_NOFOLLOW) != 0) {}
    return true;
}

// Moves a file or a symbolic link to another file system: the whole copy is
// made at to first, and the source goes only once it is complete; when the
// source cannot be removed, the copy goes again and the source stays. A
// directory or any other kind of file is not moved (EXDEV).
static bool path_move_across(const char* from, const char* to) {
    struct stat st{};
    if (lstat(from, &st) != 0) return false;
    bool made;
    if (S_ISREG(st.st_mode)) made = file_copy_whole(from, st, to);
    else if (S_ISLNK(st.st_mode)) made = link_copy(from, st, to);
    else {
        errno = EXDEV;
        return false;
    }
    if (!made) return false;
    if (unlink(from) == 0) return true;
    keeping_errno([&] { unlink(to); });
    return false;
}

bool path_rename(const char* from, const char* to) {
    if (rename_no_replace(from, to)) return true;
    if (errno != EXDEV) return false;
    return path_move_across(from, to);
}

bool dir_list(const char* path, std::vector<DirEntry>* entries) {
    int fd;
    do fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return false;
    }
    bool ok = true;
    for (;;) {
        errno = 0;
        dirent* e = readdir(dir);
        if (!e) {
            ok = errno == 0;
            break;
        }
        const char* name = e->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        bool directory = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
            struct stat st{};
            directory = fstatat(dirfd(dir), name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        entries->push_back(DirEntry{name, directory});
    }
    closedir(dir);
    return ok;
}

} // namespace kel
