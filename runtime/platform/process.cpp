#include "runtime/platform/process.hpp"
#include "runtime/platform/fs.hpp"
#include "runtime/platform/platform.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <climits>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kel {

// Captured bytes start with this much room and double whenever it fills.
constexpr size_t CAPTURE_START = 4096;
// Captured bytes are read in pieces of at most this many bytes.
constexpr size_t CAPTURE_CHUNK = 65536;
// Input goes to the child in pieces of at most this many bytes.
constexpr size_t FEED_CHUNK = 65536;

// Children started without waiting whose reaper could not be started: their
// exit status is collected by the next call.
static std::vector<pid_t> unwaited;

static void (*before_start)() = nullptr;
void process_before_start_set(void (*hook)()) { before_start = hook; }

// What to answer while a child is waited for (process_serve_set); null when
// there is nothing.
static int (*serve_fd)() = nullptr;
static void (*serve_now)() = nullptr;
// The longest a wait goes without serving, for what arrives on no descriptor.
constexpr int SERVE_EVERY_MS = 25;

void process_serve_set(int (*fd)(), void (*serve)()) {
    serve_fd = fd;
    serve_now = serve;
}

// The longest a wait goes without looking for an interrupt (Ctrl+C): one
// that came just before a poll began would not end that poll.
constexpr int INTERRUPT_EVERY_MS = 100;

// The poll time-out for what remains of a wait (-1: no end): at most
// INTERRUPT_EVERY_MS, and at most SERVE_EVERY_MS while serving.
static int poll_timeout(int wait) {
    int most = serve_now ? SERVE_EVERY_MS : INTERRUPT_EVERY_MS;
    return wait < 0 ? most : std::min(wait, most);
}

// A descriptor this process owns, closed when the holder goes.
struct Fd {
    int fd = -1;
    Fd() = default;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { close_now(); }
    void close_now() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// A new descriptor is moved above the standard ones, so that placing the
// child's streams on 0, 1 and 2 never overwrites another of them.
static int fd_above_std(int fd) {
    if (fd < 0 || fd > 2) return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

static bool fd_open(Fd* out, const char* path, int flags) {
    out->fd = fd_above_std(path_open(path, flags));
    return out->fd >= 0;
}

// A pipe whose two ends are closed at exec.
static bool pipe_open(Fd* read_end, Fd* write_end) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    read_end->fd = fd_above_std(fds[0]);
    write_end->fd = fd_above_std(fds[1]);
    return read_end->fd >= 0 && write_end->fd >= 0;
}

// The descriptors of one stream: the child's end (placed on its standard
// descriptor) and, for a pipe, this process's end.
struct StreamEnds {
    Fd child;
    Fd parent;
};

static bool stream_open(const ProcessStream& stream, bool input, StreamEnds* ends) {
    int flags = input ? O_RDONLY : O_WRONLY | O_CREAT | O_APPEND;
    switch (stream.kind) {
    case StreamKind::inherit: return true;
    case StreamKind::null: return fd_open(&ends->child, "/dev/null", input ? O_RDONLY : O_WRONLY);
    case StreamKind::file: return fd_open(&ends->child, stream.path.c_str(), flags);
    case StreamKind::pipe:
        if (input) {
            if (!pipe_open(&ends->child, &ends->parent)) return false;
            // Written only when poll reports room, never blocking the loop.
            return fcntl(ends->parent.fd, F_SETFL, O_NONBLOCK) == 0;
        }
        return pipe_open(&ends->parent, &ends->child);
    }
    return false;
}

// Blocks SIGPIPE in this thread while input is fed, so that a child that
// stops reading gives EPIPE instead of ending this process; a SIGPIPE raised
// meanwhile is consumed before the mask is restored.
struct SigpipeBlock {
    sigset_t pipe_set{};
    sigset_t saved{};
    bool was_pending = false;
    SigpipeBlock() {
        sigemptyset(&pipe_set);
        sigaddset(&pipe_set, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        was_pending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_set, &saved);
    }
    ~SigpipeBlock() {
        sigset_t pending;
        sigpending(&pending);
        if (!was_pending && sigismember(&pending, SIGPIPE) == 1) {
            timespec none{0, 0};
            sigtimedwait(&pipe_set, nullptr, &none);
        }
        pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    }
};

// Milliseconds on a clock that never jumps.
static int64_t monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// What remains of a time-out for poll: -1 without one, else 0 or more.
static int remaining_ms(int64_t deadline) {
    if (deadline < 0) return -1;
    return int(std::max<int64_t>(0, deadline - monotonic_ms()));
}

// Appends what can be read now; false at the end of the stream, on error, or
// once the stream's limit is passed (the stream is marked overflowed and
// keeps the bytes up to its limit). The bytes are read into a fixed chunk and
// appended: reading straight into the vector's free room would mean sizing
// it first, which zero-fills all of that room on every read and made a large
// capture quadratic.
static bool capture_read(int fd, ProcessStream* stream) {
    static uint8_t chunk[CAPTURE_CHUNK];
    std::vector<uint8_t>* bytes = &stream->bytes;
    if (bytes->capacity() < CAPTURE_START) bytes->reserve(CAPTURE_START);
    ssize_t got;
    do got = ::read(fd, chunk, sizeof chunk);
    while (got < 0 && errno == EINTR);
    if (got > 0) {
        size_t room = stream->limit - std::min(stream->limit, bytes->size());
        if (size_t(got) > room) {
            bytes->insert(bytes->end(), chunk, chunk + room);
            stream->overflowed = true;
            return false;
        }
        bytes->insert(bytes->end(), chunk, chunk + got);
    }
    return got > 0 || (got < 0 && errno == EAGAIN);
}

// Writes what the pipe takes now; false once everything went or the child
// closed its input.
static bool feed_write(int fd, const std::vector<uint8_t>& bytes, size_t* done) {
    size_t count = std::min(bytes.size() - *done, FEED_CHUNK);
    ssize_t put = count ? ::write(fd, bytes.data() + *done, count) : 0;
    if (put > 0) *done += size_t(put);
    else if (put < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    else if (count) return false;
    return *done < bytes.size();
}

// Feeds the input and drains output and error together until all three are
// closed. False when the deadline passed or an interrupt came first.
static bool streams_exchange(ProcessRequest* request, StreamEnds* in, StreamEnds* out,
                             StreamEnds* err, int64_t deadline) {
    SigpipeBlock sigpipe;
    size_t fed = 0;
    if (in->parent.fd >= 0 && request->input.bytes.empty()) in->parent.close_now();
    int display = serve_now ? serve_fd() : -1;
    for (;;) {
        pollfd fds[4];
        Fd* owners[4];
        nfds_t count = 0;
        auto watch = [&](Fd* fd, short events) {
            if (fd->fd < 0) return;
            fds[count] = {fd->fd, events, 0};
            owners[count++] = fd;
        };
        watch(&in->parent, POLLOUT);
        watch(&out->parent, POLLIN);
        watch(&err->parent, POLLIN);
        if (count == 0) return true;
        if (interrupt_requested) return false;
        nfds_t streams = count;
        if (display >= 0) fds[count++] = {display, POLLIN, 0};
        int wait = remaining_ms(deadline);
        if (wait == 0 && deadline >= 0) return false;
        int ready = poll(fds, count, poll_timeout(wait));
        if (display >= 0 && (fds[streams].revents & POLLNVAL)) display = -1;  // the display went
        if (serve_now) serve_now();
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return true;  // nothing sensible to wait on: let waitpid decide
        for (nfds_t k = 0; k < streams; k++) {
            if (!fds[k].revents) continue;
            Fd* fd = owners[k];
            bool open = fd == &in->parent ? feed_write(fd->fd, request->input.bytes, &fed)
                      : capture_read(fd->fd, fd == &out->parent ? &request->output : &request->error);
            if (!open) fd->close_now();
        }
    }
}

// The status of a waited-for child: its exit status, or 128 + the signal.
static int32_t exit_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

static int32_t child_wait(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return exit_status(status);
}

// Waits until the deadline; false when the child is still running then, or
// when an interrupt came first. The wait watches the child's end (through a
// process descriptor where the system has them) and, while serving, the
// served descriptor together.
static bool child_wait_until(pid_t pid, int64_t deadline, int32_t* status) {
    Fd ended;
    ended.fd = int(syscall(SYS_pidfd_open, pid, 0));
    int display = serve_now ? serve_fd() : -1;
    for (;;) {
        int raw = 0;
        pid_t done = waitpid(pid, &raw, WNOHANG);
        if (done == pid) {
            *status = exit_status(raw);
            return true;
        }
        if (done < 0 && errno != EINTR) {
            *status = -1;
            return true;
        }
        int left = remaining_ms(deadline);
        if (left == 0 || interrupt_requested) return false;
        // Without a process descriptor the poll only sleeps, a little at a time.
        pollfd fds[2];
        nfds_t count = 0;
        if (ended.fd >= 0) fds[count++] = {ended.fd, POLLIN, 0};
        if (display >= 0) fds[count++] = {display, POLLIN, 0};
        int wait = poll_timeout(left);
        poll(fds, count, ended.fd >= 0 ? wait : std::min(wait, 10));
        if (display >= 0 && (fds[count - 1].revents & POLLNVAL)) display = -1;  // the display went
        if (serve_now) serve_now();
    }
}

// Starts the program with its streams on 0, 1 and 2. Returns 0 or the errno.
static int child_spawn(const ProcessRequest& request, StreamEnds* ends, pid_t* pid) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    for (int k = 0; k < 3; k++)
        if (ends[k].child.fd >= 0) posix_spawn_file_actions_adddup2(&actions, ends[k].child.fd, k);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // This process ignores SIGPIPE and SIGXFSZ, and an ignored signal survives exec.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (request.detached) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attributes, flags);
    std::vector<char*> argv;
    for (const std::string& arg : request.argv) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    int error = posix_spawnp(pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

// Waits for the end of one child not waited for, so that it does not stay a
// zombie however long this process runs on without starting another.
static void* child_reap(void* pid) {
    while (waitpid(pid_t(reinterpret_cast<intptr_t>(pid)), nullptr, 0) < 0 && errno == EINTR) {}
    return nullptr;
}

// Hands the child to a reaper thread of its own, which waits for that child
// alone (never for one another part of this process waits for) and holds no
// signal, so that signals keep reaching the threads that expect them. Where no
// thread can be started, the next call reaps the child.
static void child_reap_later(pid_t pid) {
    pthread_attr_t attributes;
    sigset_t all, saved;
    sigfillset(&all);
    bool started = pthread_attr_init(&attributes) == 0;
    if (started) {
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        pthread_attr_setstacksize(&attributes, std::max<size_t>(PTHREAD_STACK_MIN, 65536));
        pthread_sigmask(SIG_SETMASK, &all, &saved);
        pthread_t thread;
        started = pthread_create(&thread, &attributes, child_reap, reinterpret_cast<void*>(intptr_t(pid))) == 0;
        pthread_sigmask(SIG_SETMASK, &saved, nullptr);
        pthread_attr_destroy(&attributes);
    }
    if (!started) unwaited.push_back(pid);
}

ProcessResult process_run(ProcessRequest* request) {
    process_reap_finished();
    ProcessResult result;
    if (request->argv.empty() || request->argv[0].empty()) {
        result.outcome = ProcessOutcome::not_found;
        return result;
    }
    StreamEnds ends[3];
    ProcessStream* streams[3] = {&request->input, &request->output, &request->error};
    bool piped = false;
    for (int k = 0; k < 3; k++) {
        if (!stream_open(*streams[k], k == 0, &ends[k])) return result;
        piped |= streams[k]->kind == StreamKind::pipe;
        if (k > 0 && streams[k]->kind == StreamKind::pipe) streams[k]->bytes.clear();
    }
    pid_t pid = 0;
    if (before_start) before_start();
    int error = child_spawn(*request, ends, &pid);
    if (error) {
        if (error == ENOENT) result.outcome = ProcessOutcome::not_found;
        return result;
    }
    for (StreamEnds& end : ends) end.child.close_now();
    if (!request->wait && !piped) {
        child_reap_later(pid);
        result.outcome = ProcessOutcome::exited;
        result.status = int32_t(pid);
        return result;
    }
    int64_t deadline = request->timeout_ms < 0 ? -1 : monotonic_ms() + request->timeout_ms;
    bool in_time = streams_exchange(request, &ends[0], &ends[1], &ends[2], deadline);
    for (StreamEnds& end : ends) end.parent.close_now();
    if (in_time) in_time = child_wait_until(pid, deadline, &result.status);
    if (!in_time) {
        kill(pid, SIGKILL);
        child_wait(pid);
        result.outcome = interrupt_requested ? ProcessOutcome::interrupted : ProcessOutcome::timed_out;
        return result;
    }
    result.outcome = ProcessOutcome::exited;
    return result;
}

bool process_kill(int32_t pid) { return pid > 0 && kill(pid_t(pid), SIGKILL) == 0; }

void process_reap_finished() {
    std::erase_if(unwaited, [](pid_t pid) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        return done == pid || (done < 0 && errno == ECHILD);
    });
}

} // namespace kel
