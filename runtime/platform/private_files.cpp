#include "runtime/platform/private_files.hpp"
#include "runtime/platform/fs.hpp"
#include "runtime/platform/platform.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace kel {

// Whether a folder that is there already may hold the user's private files:
// another user who owns it, or may rename what it holds (it is writable by
// all and not sticky, as /tmp is), could put files of theirs in its place.
static bool dir_trusted_q(const struct stat& st) {
    if (st.st_uid != geteuid() && st.st_uid != 0) return false;
    return !(st.st_mode & S_IWOTH) || (st.st_mode & S_ISVTX);
}

bool dir_make_private(const char* path) {
    // Each missing level is made in turn from the root down; levels that
    // exist keep their own modes, and each must be one no other user
    // controls (a cache folder in /tmp made first by someone else is
    // refused, not used).
    std::string name(path);
    for (size_t at = 1; at <= name.size(); at++) {
        if (at < name.size() && name[at] != '/') continue;
        std::string level = name.substr(0, at);
        struct stat st;
        if (stat(level.c_str(), &st) != 0) {
            if (mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) return false;
            if (stat(level.c_str(), &st) != 0) return false;
        }
        if (!S_ISDIR(st.st_mode) || !dir_trusted_q(st)) return false;
    }
    return true;
}

bool file_write_replace(const char* path, const void* bytes, size_t length) {
    // A symbolic link (a file kept elsewhere and linked in) stays a link:
    // the file it leads to is replaced.
    std::string name;
    if (path_link_end(path, &name)) path = name.c_str();
    else if (errno == ELOOP) return false;
    std::string temp = temp_name_beside(path);
    int fd = mkostemp(temp.data(), O_CLOEXEC);  // created with mode 0600
    if (fd < 0) return false;
    bool ok = fd_write_all(fd, bytes, length);
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok) ok = rename(temp.c_str(), path) == 0;
    if (!ok) unlink(temp.c_str());
    return ok;
}

bool file_write_private(const char* path, const void* bytes, size_t length) {
    std::string name(path);
    size_t slash = name.rfind('/');
    if (slash != std::string::npos && slash > 0 && !dir_make_private(name.substr(0, slash).c_str())) return false;
    return file_write_replace(path, bytes, length);
}

} // namespace kel
