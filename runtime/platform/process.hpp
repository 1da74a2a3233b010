// Child processes of the platform layer: starting a program with its standard
// streams redirected, feeding its input and capturing its output and error
// through pipes in one poll loop, waiting for it and ending it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kel {

// Where one standard stream of a child goes.
enum class StreamKind : uint8_t {
    inherit,  // this process's own descriptor
    null,     // /dev/null
    file,     // a file: read for the input, appended to for output and error
    pipe,     // a pipe: the input fed from bytes, output and error captured into bytes
};

// The most bytes a pipe captures: the largest series. A child that writes
// more finds the pipe closed (it gets a broken pipe) and the capture ends.
constexpr size_t CAPTURE_MAX = 0x7FFFFFF0;

// One standard stream of a child.
struct ProcessStream {
    StreamKind kind = StreamKind::inherit;
    std::string path;            // file: the path
    std::vector<uint8_t> bytes;  // pipe: the input to feed, or what was captured
    size_t limit = CAPTURE_MAX;  // pipe: the most bytes captured
    bool overflowed = false;     // pipe: the child wrote more than the limit
};

// What to run and how. The program (argv[0]) is looked up in PATH unless it
// holds a slash; the child gets this process's environment and current
// directory, default signal handling and no descriptor beyond 0, 1 and 2.
struct ProcessRequest {
    std::vector<std::string> argv;
    ProcessStream input, output, error;
    bool wait = true;           // wait for the end; forced by any pipe
    bool detached = false;      // in a session of its own: no terminal signal of ours reaches it
    int32_t timeout_ms = -1;    // with wait: kill the child after this long; -1: never
};

// How a request ended.
enum class ProcessOutcome : uint8_t {
    exited,     // ran (and, when waited for, ended): status is set
    not_found,  // the program does not exist; nothing ran
    failed,     // a file, pipe or the start failed; nothing ran
    timed_out,  // killed after the time-out; captured bytes are kept
    interrupted,  // killed as an interrupt (Ctrl+C) came while it was waited for
};

struct ProcessResult {
    ProcessOutcome outcome = ProcessOutcome::failed;
    // Waited for: the exit status, or 128 + the signal that ended the child.
    // Not waited for: the child's process id.
    int32_t status = 0;
};

// Runs the request. A wait ends with the child killed when an interrupt
// (Ctrl+C) comes, as it does after the time-out: a child that takes no
// notice of Ctrl+C, or that the terminal's signal does not reach, cannot hold
// this process. Input bytes are written while output and error are read,
// so a child that fills its output before reading all its input cannot block
// either side. A child not waited for is reaped as soon as it ends, by a
// thread that waits for it alone.
ProcessResult process_run(ProcessRequest* request);

// A function called before each child starts: the console hands back there
// what it read ahead of standard input without using, for the child to read.
void process_before_start_set(void (*hook)());

// What this process must go on answering while it waits for a child: the
// display, whose requests (a paste of the clipboard this process owns, by
// the child itself) would otherwise wait for the child's end. fd gives a
// descriptor that becomes readable when there is something to answer (or
// -1), watched with the child's streams and its end; serve answers without
// waiting. serve also runs at least every few tens of milliseconds.
void process_serve_set(int (*fd)(), void (*serve)());

// Sends SIGKILL to a child; false when it no longer exists.
bool process_kill(int32_t pid);

// Collects the exit status of every finished child not waited for whose
// reaper thread could not be started, so that none stays behind as a zombie.
void process_reap_finished();

} // namespace kel
