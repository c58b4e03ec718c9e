// aptx-decode at the limits of what it is given: signals ignored from the start, the disk's
// durability, an address space too small to run in, and the paths it prints.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "aptx_stream.h"
#include "cli_fixture.h"
#include "platform/native_path.h"
#include "plugin_decode.h"
#include "shell.h"

namespace {

using namespace testing_aptx;

class CliLimits : public MusicInput {};

// nohup's ignored SIGHUP, or a background job's SIGINT and SIGQUIT, do not end the run: sent
// mid-run, the file still comes out whole.
TEST_F(CliLimits, ASignalIgnoredAtTheStartStaysIgnored) {
    // Should the run end, the rest of the input finds no reader: a failure here, not our end.
    signal(SIGPIPE, SIG_IGN);
    for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1}) {
        SCOPED_TRACE(sig);
        ScratchDir dir;
        ASSERT_EQ(mkfifo((dir / "in.fifo").c_str(), 0644), 0);
        const pid_t pid =
            spawn({APTX_DECODE_PATH, "in.fifo", "-o", "out.wav"}, dir.path(), "/dev/null", {sig});
        const int fd = open_writer(dir / "in.fifo");
        ASSERT_GE(fd, 0);
        const size_t half = groups_.size() / 2 / 4 * 4;
        ASSERT_EQ(write(fd, groups_.data(), half), ssize_t(half));
        bool writing = false;
        for (int i = 0; i < 1000 && !writing; ++i, usleep(10000))
            writing = listing(dir.path()).size() > 1;
        EXPECT_TRUE(writing) << "no temporary file appeared";
        kill(pid, sig);
        ASSERT_EQ(write(fd, groups_.data() + half, groups_.size() - half),
                  ssize_t(groups_.size() - half));
        close(fd);
        EXPECT_EQ(wait_for(pid, 10), 0) << read_file(dir / ".stderr");
        EXPECT_EQ(read_file(dir / "out.wav"), wav_bytes(want_, 44100));
        EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"in.fifo", "out.wav"}));
    }
}

// The temporary file reaches the disk before it takes the output's name.
TEST_F(CliLimits, FlushesTheNewFileToDiskBeforeItReplacesTheOld) {
    ScratchDir dir;
    prepare(dir);
    write_file(dir / "out.wav", {'o', 'l', 'd'});
    if (system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace here";
    // Under strace's ptrace, LeakSanitizer cannot run (where it is built in).
    const Outcome r =
        run_in(dir, "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" strace "
                    "-f -qq -o trace -e trace=fsync,fdatasync,rename,"
                    "renameat,renameat2,openat $D -q in.aptx -o out.wav");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(read_file(dir / "out.wav"), wav_bytes(want_, 44100));
    // The temporary's descriptor, from its open, must be flushed before the rename.
    const std::string trace = read_file(dir / "trace");
    const size_t opened = trace.find(".out.wav.");
    ASSERT_NE(opened, std::string::npos) << trace;
    const size_t equals = trace.find("= ", opened);
    ASSERT_NE(equals, std::string::npos);
    const std::string fd = std::to_string(atoi(trace.c_str() + equals + 2));
    const size_t renamed = trace.find("rename", opened);
    ASSERT_NE(renamed, std::string::npos) << trace;
    const size_t synced = trace.find("sync(" + fd + ")", opened);
    EXPECT_LT(synced, renamed) << trace;
}

// Whatever the address space allows, a run either completes, or exits 5 with one line and no
// temporary file, or never starts (the system's loader fails before the program runs).
TEST_F(CliLimits, LowMemoryExitsFiveWithOneLineAndLeavesNothing) {
#if defined(APTX_INSTRUMENTED)
    GTEST_SKIP() << "a sanitizer's or coverage's run-time needs memory of its own";
#else
    const std::string sized = wav_bytes(want_, 44100);
    int out_of_memory = 0;
    auto try_limit = [&](int kib) {
        SCOPED_TRACE("ulimit -v " + std::to_string(kib));
        ScratchDir dir;
        prepare(dir);
        const Outcome r =
            run_in(dir, "(ulimit -v " + std::to_string(kib) + "; exec $D -q in.aptx -o out.wav)");
        // The dynamic loader and the C library's start-up exit 127 where their own allocation
        // fails, each with a message of its own ("out of memory", "cannot allocate TLS data
        // structures...", "Fatal glibc error: ..."), all before the program runs: aptx-decode
        // itself never exits 127 and never speaks without its name.
        const bool loader =
            r.err.find("error while loading shared libraries") != std::string::npos ||
            (r.code == 127 && r.err.find("aptx-decode") == std::string::npos);
        if (r.code == 0) {
            EXPECT_EQ(read_file(dir / "out.wav"), sized);
            EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"in.aptx", "out.wav"}));
        } else {
            EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"in.aptx"}));
        }
        if (r.code == 5) {
            ++out_of_memory;
            EXPECT_EQ(r.err, "aptx-decode: out of memory\n");
        } else if (r.code != 0) {
            // Not started: the loader's own message, or its crash before it could write one.
            const bool crashed_loading =
                r.code == 128 + SIGSEGV && r.err.find("terminate") == std::string::npos;
            EXPECT_TRUE(loader || crashed_loading) << r.code << ": " << r.err;
        }
        return r.code == 0;
    };
    int runs_from = 0;
    for (int kib = 4096; kib <= 262144 && runs_from == 0; kib += 1024)
        if (try_limit(kib)) runs_from = kib;
    ASSERT_GT(runs_from, 0) << "never ran under any limit";
    for (int kib = runs_from - 1024; kib < runs_from; kib += 16)
        try_limit(kib);
    EXPECT_GT(out_of_memory, 0) << "no limit between not starting and running ran out of memory";
#endif
}

// Paths that the tool puts together are printed as a user would write them.
TEST(PrintedPaths, AreNormalisedByTheirText) {
    const struct {
        const char *given, *printed;
    } cases[] = {
        {"/usr/bin/../lib/aptx-plugin/aptx.so", "/usr/lib/aptx-plugin/aptx.so"},
        {"/opt/x/bin/./../lib//aptx.so", "/opt/x/lib/aptx.so"},
        {"/a/b/../../..", "/"},                       // nothing above the root
        {"../plugins/aptx.so", "../plugins/aptx.so"}, // above a relative start: kept
        {"a/b/../../../c", "../c"},
        {"a/..", "."},
        {"./aptx.so", "aptx.so"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(aptx_host::normalise_path(c.given), c.printed) << c.given;
}

// An installed tree: the program in bin/, the plug-in in lib/aptx-plugin/, found from bin/..
TEST(PrintedPaths, NameTheInstalledPlugInWithoutDotDot) {
    ScratchDir dir;
    const std::string bin = dir / "bin", lib = dir / "lib/aptx-plugin";
    const std::string plugin_dir =
        std::string(APTX_DECODE_PATH).substr(0, std::string(APTX_DECODE_PATH).rfind('/'));
    const Outcome r = run_shell(
        APTX_DECODE_PATH,
        "mkdir -p '" + bin + "' '" + lib + "' && cp \"$D\" '" + bin + "/' && cp '" + plugin_dir +
            "/libvandrel.so' '" + bin + "/' && cp '" + plugin_dir + "/aptx.so' '" + plugin_dir +
            "/libvandrel.so' '" + lib + "/' && '" + bin + "/aptx-decode' --version",
        dir);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("plug-in: " + lib + "/aptx.so (loads"), std::string::npos) << r.out;
}

} // namespace
