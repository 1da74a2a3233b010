// Child processes: splitting a command into words, and the platform runner's
// redirections, concurrent pipes, statuses and time-out.
#include "io/process.hpp"
#include "datatypes/binary.hpp"
#include "runtime/platform/process.hpp"
#include "tests/core/string_fixture.hpp"
#include "tests/core/symbol_fixture.hpp"

#include <gtest/gtest.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kel::testing {
namespace {

using Words = std::vector<std::string>;

// The cases follow shell word splitting: runs of blanks separate words, and quotes join pieces and
// can make empty words. Single quotes keep backslashes as they are. Inside double quotes a
// backslash is dropped before a quote, $ or backslash but kept before z. A backslash-newline
// vanishes both outside quotes and inside double quotes, and an all-blank command gives no words.
TEST(CallCommandSplit, WordsSplitAsTheShellSplitsThem) {
    struct Case { const char* command; Words words; };
    const Case cases[] = {
        {"echo hi", {"echo", "hi"}},
        {"  ls\t -l \n  /tmp ", {"ls", "-l", "/tmp"}},
        {"printf \"%s|\" \"a b\" c", {"printf", "%s|", "a b", "c"}},
        {"x \"\" '' y", {"x", "", "", "y"}},
        {"a\"b c\"d", {"ab cd"}},
        {"sh -c 'exit 3'", {"sh", "-c", "exit 3"}},
        {"'a \"b\" \\c' d", {"a \"b\" \\c", "d"}},
        {"\"it's \\\"x\\\" \\$y \\z\"", {"it's \"x\" $y \\z"}},
        {"a\\ b c\\\\ \\'q", {"a b", "c\\", "'q"}},
        {"ab\\\ncd \"e\\\nf\"", {"abcd", "ef"}},
        {"   ", {}},
    };
    for (const Case& c : cases) {
        Words words;
        EXPECT_TRUE(call_command_split(c.command, &words)) << c.command;
        EXPECT_EQ(words, c.words) << c.command;
    }
    // Each input leaves a quote open or ends on a lone backslash; in the last one the backslash
    // escapes the closing quote, so the double quote never closes and the split must return false.
    for (const char* open : {"echo 'a", "echo \"a", "echo a\\", "\"a\\\""}) {
        Words words;
        EXPECT_FALSE(call_command_split(open, &words)) << open;
    }
}

// Runs the script through /bin/sh -c, so each test states its child as a shell command line and
// then sets only the streams it needs.
ProcessRequest shell_request(const std::string& script) {
    ProcessRequest request;
    request.argv = {"/bin/sh", "-c", script};
    request.timeout_ms = 20000;  // a broken loop fails the test instead of hanging it
    return request;
}

// Copies the captured bytes into a string, so comparisons print readable text when they fail.
std::string bytes_text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(ProcessRun, LargeInputOutputAndErrorFlowAtOnce) {
    // tee writes every piece it reads to both streams before reading on: a
    // runner that wrote all input before reading would block on a full pipe.
    ProcessRequest request = shell_request("tee /dev/stderr");
    request.input.kind = StreamKind::pipe;
    // The input is 1,048,576 bytes (1u << 20) whose values change with position, far more than a
    // pipe holds, so a lost or reordered chunk shows in the two comparisons below.
    for (size_t k = 0; k < (1u << 20); k++) request.input.bytes.push_back(uint8_t(k * 7 + k / 251));
    request.output.kind = StreamKind::pipe;
    request.error.kind = StreamKind::pipe;
    ProcessResult result = process_run(&request);
    ASSERT_EQ(result.outcome, ProcessOutcome::exited);
    EXPECT_EQ(result.status, 0);
    // Both captures must equal the whole input, which shows neither stream was cut short while the
    // other was drained.
    EXPECT_TRUE(request.output.bytes == request.input.bytes);
    EXPECT_TRUE(request.error.bytes == request.input.bytes);
}

TEST(ProcessRun, ChildThatStopsReadingEndsTheFeedQuietly) {
    // head reads five bytes and exits while about 4 MiB (4u << 20) of input remain unsent; the run
    // must still end as a normal exit with status 0 rather than as a failure.
    ProcessRequest request = shell_request("head -c 5");
    request.input.kind = StreamKind::pipe;
    request.input.bytes.assign(4u << 20, 'x');
    request.output.kind = StreamKind::pipe;
    ProcessResult result = process_run(&request);
    ASSERT_EQ(result.outcome, ProcessOutcome::exited);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(bytes_text(request.output.bytes), "xxxxx");
}

TEST(ProcessRun, CaptureStopsAtItsLimit) {
    // A child that writes for ever ends on the closed pipe once the capture
    // holds its limit; a child within the limit is captured whole.
    ProcessRequest request = shell_request("yes");
    request.output.kind = StreamKind::pipe;
    // With 100000 as the limit, the capture keeps exactly that many bytes and flags the overflow;
    // the output starts with the "y\n" lines yes writes.
    request.output.limit = 100000;
    ProcessResult result = process_run(&request);
    ASSERT_EQ(result.outcome, ProcessOutcome::exited);
    EXPECT_TRUE(request.output.overflowed);
    ASSERT_EQ(request.output.bytes.size(), 100000u);
    EXPECT_EQ(bytes_text(request.output.bytes).substr(0, 4), "y\ny\n");

    // Exactly the limit, 100000 bytes of zeros, is the boundary case: reaching the limit without
    // passing it must not count as an overflow.
    ProcessRequest within = shell_request("head -c 100000 /dev/zero");
    within.output.kind = StreamKind::pipe;
    within.output.limit = 100000;
    ASSERT_EQ(process_run(&within).outcome, ProcessOutcome::exited);
    EXPECT_FALSE(within.output.overflowed);
    EXPECT_EQ(within.output.bytes.size(), 100000u);
}

TEST(ProcessRun, StatusesOfExitAndSignal) {
    struct Case { const char* script; int32_t status; };
    // Exit codes up to 255 pass through unchanged; a shell killed by signal 9 is reported with
    // outcome exited and status 128 + 9 = 137.
    const Case cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"exit 255", 255}, {"kill -9 $$", 128 + 9}};
    for (const Case& c : cases) {
        ProcessRequest request = shell_request(c.script);
        ProcessResult result = process_run(&request);
        EXPECT_EQ(result.outcome, ProcessOutcome::exited) << c.script;
        EXPECT_EQ(result.status, c.status) << c.script;
    }
}

TEST(ProcessRun, ChildPastItsTimeOutIsKilled) {
    // The time-out leaves the shell ample time to start and echo on a loaded
    // machine, and is still far below the sleep, which is not waited for.
    ProcessRequest request = shell_request("echo started; exec sleep 100");
    request.output.kind = StreamKind::pipe;
    request.timeout_ms = 3000;
    auto start = std::chrono::steady_clock::now();
    ProcessResult result = process_run(&request);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.outcome, ProcessOutcome::timed_out);
    // Output written before the kill is still captured in full.
    EXPECT_EQ(bytes_text(request.output.bytes), "started\n");
    // The run must last at least the 3000 ms time-out and stay far below the 100 s sleep.
    EXPECT_GE(took, std::chrono::milliseconds(3000));
    EXPECT_LT(took, std::chrono::seconds(60));
}

struct TempFile {
    std::string path;
    // The path joins a fixed prefix, this process's pid and the suffix, so parallel runs of the
    // suite use separate files; any leftover file is removed at construction, and again at
    // destruction.
    explicit TempFile(const char* name) : path(std::string("/tmp/kel-process-test-") + std::to_string(getpid()) + name) {
        std::remove(path.c_str());
    }
    ~TempFile() { std::remove(path.c_str()); }
    // The stream opens in its default truncating mode, so write replaces any earlier content; read
    // gives an empty string when the file is missing.
    void write(const std::string& text) const { std::ofstream(path, std::ios::binary) << text; }
    std::string read() const {
        std::ostringstream text;
        text << std::ifstream(path, std::ios::binary).rdbuf();
        return text.str();
    }
};

TEST(ProcessRun, FilesRedirectInputAndAppendOutput) {
    TempFile in("-in"), out("-out");
    in.write("from a file\n");
    // Out already holds "kept\n", so the expected text shows that a file output is appended to,
    // not truncated.
    out.write("kept\n");
    ProcessRequest request = shell_request("cat; echo more");
    request.input.kind = StreamKind::file;
    request.input.path = in.path;
    request.output.kind = StreamKind::file;
    request.output.path = out.path;
    ProcessResult result = process_run(&request);
    ASSERT_EQ(result.outcome, ProcessOutcome::exited);
    EXPECT_EQ(out.read(), "kept\nfrom a file\nmore\n");
}

TEST(ProcessRun, WhatCannotStartIsReportedAndNothingRuns) {
    TempFile plain("-plain"), missing("-missing"), marker("-marker");
    // The script would create the marker if it ran, but mode 0644 gives it no execute bit, so the
    // run must report failed rather than not_found.
    plain.write("#!/bin/sh\ntouch " + marker.path + "\n");
    chmod(plain.path.c_str(), 0644);

    ProcessRequest absent;
    absent.argv = {"kel-no-such-program-anywhere"};
    EXPECT_EQ(process_run(&absent).outcome, ProcessOutcome::not_found);
    ProcessRequest empty;
    // A request with an empty argv is reported as not_found as well.
    EXPECT_EQ(process_run(&empty).outcome, ProcessOutcome::not_found);

    ProcessRequest not_executable;
    not_executable.argv = {plain.path};
    EXPECT_EQ(process_run(&not_executable).outcome, ProcessOutcome::failed);

    // Its input file does not exist, so the run must fail before the script starts; the marker's
    // absence afterwards proves nothing ran.
    ProcessRequest no_input = shell_request("touch " + marker.path);
    no_input.input.kind = StreamKind::file;
    no_input.input.path = missing.path;
    EXPECT_EQ(process_run(&no_input).outcome, ProcessOutcome::failed);
    EXPECT_NE(access(marker.path.c_str(), F_OK), 0);
}

TEST(ProcessRun, ChildNotWaitedForGivesItsIdAndIsReaped) {
    TempFile marker("-ran");
    ProcessRequest request = shell_request("touch " + marker.path);
    // When the runner does not wait, outcome is exited and status holds the child's pid, hence the
    // check that it is positive.
    request.wait = false;
    ProcessResult result = process_run(&request);
    ASSERT_EQ(result.outcome, ProcessOutcome::exited);
    ASSERT_GT(result.status, 0);
    pid_t pid = result.status;
    // Once it ended it is reaped with no further call: no zombie of it is
    // left to wait for (looked at without reaping it here). The deadline is
    // only met when the reaping fails: a loaded machine may take long to run
    // the child.
    bool gone = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!gone && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        siginfo_t info{};
        // With WNOHANG, waitid succeeds for a child that is still running or is a zombie; only
        // failure with ECHILD shows the pid is no longer a child of this process.
        gone = waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD;
    }
    EXPECT_TRUE(gone);
    // The marker shows the child did run before it was reaped.
    EXPECT_EQ(access(marker.path.c_str(), F_OK), 0);
}

struct CallProcess : RuntimeTest {
    void SetUp() override {
        RuntimeTest::SetUp();
        call_init_buffer();
    }
};

TEST_F(CallProcess, CapturedTextAndBytesJoinTheirTargets) {
    Cell* out = text_push("kept:");
    Cell* err = text_push("");
    // The child's exit code 5 is the return value, and the captured UTF-8 text is added after the
    // "kept:" already in out, while the standard error text goes to err.
    EXPECT_EQ(call_process(text_push("printf 'été'; printf 'ö' >&2; exit 5"), false, false, false, true,
                           nullptr, out, err), 5);
    EXPECT_EQ(text_of(out), "kept:été");
    EXPECT_EQ(text_of(err), "ö");

    const uint8_t start[] = {0xAA};
    Cell* bytes = binary_push_bytes(start, 1);
    // cat receives the three UTF-8 bytes of the input text; the expected bytes place them before
    // the binary's existing 0xAA byte.
    EXPECT_EQ(call_process(text_push("cat"), false, false, false, false, text_push("日"), bytes, nullptr), 0);
    const uint8_t expected[] = {0xE6, 0x97, 0xA5, 0xAA};
    ASSERT_EQ(binary_length(bytes), sizeof expected);
    for (uint32_t k = 0; k < sizeof expected; k++) EXPECT_EQ(binary_byte_at(bytes, k), expected[k]);
}

} // namespace
} // namespace kel::testing
