// aptx-decode's outputs: what it writes, and what it leaves on disk, for every kind of target.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "aptx_stream.h"
#include "native_path.h"
#include "plugin_decode.h"
#include "shell.h"

namespace {

using namespace testing_aptx;

bool is_kind(const std::string &path, mode_t kind) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

// A writable FIFO's write end, opened without blocking on a reader that has not come yet.
int open_writer(const std::string &fifo) {
    for (int i = 0; i < 1000; ++i) {
        const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            fcntl(fd, F_SETFL, 0);
            return fd;
        }
        usleep(10000);
    }
    return -1;
}

class CliOutput : public ::testing::Test {
  protected:
    void SetUp() override {
        groups_ = encode(make_signal(Signal::music, 176400, 44100, 7), false);
        want_ = plugin_decode(groups_, false, 44100, 660);
    }
    // A folder of its own holding the input, in.aptx.
    void prepare(const ScratchDir &dir) const { write_file(dir / "in.aptx", groups_); }

    std::vector<uint8_t> groups_;
    std::vector<int16_t> want_;
};

TEST_F(CliOutput, WritesEachKindOfTargetAndLeavesOnlyWhatWasAskedFor) {
    const bool root = geteuid() == 0;
    // As root every folder is writable: a folder that is not must be tried as another user.
    const bool as_nobody =
        root && system("setpriv --reuid=65534 --regid=65534 --clear-groups '" APTX_DECODE_PATH
                       "' --version >/dev/null 2>&1") == 0;
    const std::string sized = wav_bytes(want_, 44100), unsized = wav_bytes(want_, 44100, false);
    const std::string input = std::string(groups_.begin(), groups_.end());
    using Dir = const ScratchDir &;
    struct Case {
        const char *what;
        std::function<bool(Dir)> setup; // false: the case cannot be set up here
        std::string command;            // run in the folder; $D is aptx-decode
        int code;
        std::set<std::string> left;
        std::function<void(Dir)> check;
    };
    const Case cases[] = {
        {"a new file",
         [](Dir) { return true; },
         "$D in.aptx -o out.wav",
         0,
         {"in.aptx", "out.wav"},
         [&](Dir d) { EXPECT_EQ(read_file(d / "out.wav"), sized); }},
        {"an existing file, its mode kept",
         [](Dir d) {
             write_file(d / "out.wav", {'o', 'l', 'd'});
             return chmod((d / "out.wav").c_str(), 0640) == 0;
         },
         "$D in.aptx -o out.wav",
         0,
         {"in.aptx", "out.wav"},
         [&](Dir d) {
             EXPECT_EQ(read_file(d / "out.wav"), sized);
             struct stat st;
             ASSERT_EQ(stat((d / "out.wav").c_str(), &st), 0);
             EXPECT_EQ(st.st_mode & 07777, 0640u);
         }},
        {"an unrelated .part file beside it",
         [](Dir d) {
             write_file(d / "out.wav.part", {'m', 'i', 'n', 'e'});
             return true;
         },
         "$D in.aptx -o out.wav",
         0,
         {"in.aptx", "out.wav", "out.wav.part"},
         [&](Dir d) {
             EXPECT_EQ(read_file(d / "out.wav"), sized);
             EXPECT_EQ(read_file(d / "out.wav.part"), "mine");
         }},
        {"the input under another name",
         [](Dir d) { return mkdir((d / "sub").c_str(), 0755) == 0; },
         "$D in.aptx -o ./sub/../in.aptx",
         1,
         {"in.aptx", "sub"},
         [&](Dir d) { EXPECT_EQ(read_file(d / "in.aptx"), input); }},
        {"the input through a symbolic link",
         [](Dir d) { return symlink("in.aptx", (d / "link.aptx").c_str()) == 0; },
         "$D in.aptx -o link.aptx",
         1,
         {"in.aptx", "link.aptx"},
         [&](Dir d) {
             EXPECT_EQ(read_file(d / "in.aptx"), input);
             EXPECT_TRUE(is_kind(d / "link.aptx", S_IFLNK));
         }},
        {"standard output appended to a file",
         [](Dir) { return true; },
         "printf PREFIX >app.wav; $D in.aptx -o - >>app.wav",
         0,
         {"in.aptx", "app.wav"},
         [&](Dir d) { EXPECT_EQ(read_file(d / "app.wav"), "PREFIX" + unsized); }},
        {"a FIFO with a reader",
         [](Dir d) { return mkfifo((d / "out.fifo").c_str(), 0644) == 0; },
         "cat out.fifo >got & $D in.aptx -o out.fifo; wait",
         0,
         {"in.aptx", "out.fifo", "got"},
         [&](Dir d) {
             EXPECT_EQ(read_file(d / "got"), unsized);
             EXPECT_TRUE(is_kind(d / "out.fifo", S_IFIFO));
         }},
        {"a null device of our own",
         [](Dir d) { return mknod((d / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
         "$D in.aptx -o null",
         0,
         {"in.aptx", "null"},
         [&](Dir d) { EXPECT_TRUE(is_kind(d / "null", S_IFCHR)); }},
        {"a directory",
         [](Dir d) { return mkdir((d / "out.wav").c_str(), 0755) == 0; },
         "$D in.aptx -o out.wav",
         3,
         {"in.aptx", "out.wav"},
         [&](Dir d) {
             EXPECT_TRUE(is_kind(d / "out.wav", S_IFDIR));
             EXPECT_TRUE(listing(d / "out.wav").empty());
             EXPECT_NE(read_file(d / ".stderr").find("out.wav: is a directory"), std::string::npos);
         }},
        {"an old file, with a file size limit below the new one's size",
         [](Dir d) {
             write_file(d / "out.wav", {'o', 'l', 'd'});
             return true;
         },
         "(ulimit -f 64; $D in.aptx -o out.wav)",
         3,
         {"in.aptx", "out.wav"},
         [&](Dir d) {
             EXPECT_EQ(read_file(d / "out.wav"), "old");
             EXPECT_NE(read_file(d / ".stderr").find("out.wav: cannot write: File too large"),
                       std::string::npos)
                 << read_file(d / ".stderr");
         }},
        {"a folder that is not writable",
         [&](Dir d) {
             return (!root || as_nobody) && mkdir((d / "ro").c_str(), 0555) == 0 &&
                    chmod(d.path().c_str(), 0755) == 0 && chmod((d / "in.aptx").c_str(), 0644) == 0;
         },
         std::string(as_nobody ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "") +
             "$D in.aptx -o ro/out.wav",
         3,
         {"in.aptx", "ro"},
         [&](Dir d) {
             EXPECT_TRUE(listing(d / "ro").empty());
             EXPECT_NE(read_file(d / ".stderr").find("ro/out.wav: cannot write"),
                       std::string::npos);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        prepare(dir);
        if (!c.setup(dir)) {
            printf("  not tried here: %s\n", c.what);
            continue;
        }
        const Outcome r =
            run_shell(APTX_DECODE_PATH, "cd '" + dir.path() + "' && { " + c.command + "; }", dir);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_EQ(listing(dir.path()), c.left);
        c.check(dir);
    }
    struct stat null_device;
    ASSERT_EQ(stat("/dev/null", &null_device), 0);
    EXPECT_TRUE(S_ISCHR(null_device.st_mode));
}

TEST_F(CliOutput, TwoRunsAtOnceEachLeaveACompleteFile) {
    ScratchDir dir;
    prepare(dir);
    const Outcome r = run_shell(APTX_DECODE_PATH,
                                "cd '" + dir.path() +
                                    "' && { { $D -q in.aptx -o out.wav; echo $? >rc1; } & "
                                    "{ $D -q in.aptx -o out.wav; echo $? >rc2; } & wait; }",
                                dir);
    EXPECT_EQ(read_file(dir / "rc1"), "0\n") << r.err;
    EXPECT_EQ(read_file(dir / "rc2"), "0\n") << r.err;
    EXPECT_EQ(read_file(dir / "out.wav"), wav_bytes(want_, 44100));
    EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"in.aptx", "out.wav", "rc1", "rc2"}));
}

// The input comes through a FIFO that stays open, so the run is still going when it is stopped.
TEST_F(CliOutput, AnInterruptRemovesTheTemporaryFileAndKeepsTheOldOne) {
    // Every signal whose default action ends the process; the status is the shell's 128 + N.
    const int signals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1,     SIGUSR2,
                           SIGALRM, SIGPIPE, SIGVTALRM, SIGPROF, SIGRTMIN + 2};
    for (const int sig : signals) {
        const struct { int sig, status; } s = {sig, 128 + sig};
        SCOPED_TRACE(s.sig);
        ScratchDir dir;
        ASSERT_EQ(mkfifo((dir / "in.fifo").c_str(), 0644), 0);
        write_file(dir / "out.wav", {'o', 'l', 'd'});
        const pid_t pid = spawn({APTX_DECODE_PATH, "in.fifo", "-o", "out.wav"}, dir.path());
        const int fd = open_writer(dir / "in.fifo");
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, groups_.data(), groups_.size() / 2), ssize_t(groups_.size() / 2));
        bool writing = false;
        for (int i = 0; i < 1000 && !writing; ++i, usleep(10000))
            writing = listing(dir.path()).size() > 2;
        EXPECT_TRUE(writing) << "no temporary file appeared";
        kill(pid, s.sig);
        EXPECT_EQ(wait_for(pid, 10), s.status);
        close(fd);
        EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"in.fifo", "out.wav"}));
        EXPECT_EQ(read_file(dir / "out.wav"), "old");
    }
}

// nohup's ignored signals, or a background job's, do not end the run.
TEST_F(CliOutput, ASignalIgnoredAtTheStartStaysIgnored) {
    ScratchDir dir;
    ASSERT_EQ(mkfifo((dir / "in.fifo").c_str(), 0644), 0);
    const pid_t pid =
        spawn({APTX_DECODE_PATH, "in.fifo", "-o", "out.wav"}, dir.path(), "/dev/null", {SIGUSR1});
    const int fd = open_writer(dir / "in.fifo");
    ASSERT_GE(fd, 0);
    const size_t half = groups_.size() / 2 / 4 * 4;
    ASSERT_EQ(write(fd, groups_.data(), half), ssize_t(half));
    bool writing = false;
    for (int i = 0; i < 1000 && !writing; ++i, usleep(10000))
        writing = listing(dir.path()).size() > 1;
    EXPECT_TRUE(writing) << "no temporary file appeared";
    kill(pid, SIGUSR1);
    ASSERT_EQ(write(fd, groups_.data() + half, groups_.size() - half),
              ssize_t(groups_.size() - half));
    close(fd);
    EXPECT_EQ(wait_for(pid, 10), 0) << read_file(dir / ".stderr");
    EXPECT_EQ(read_file(dir / "out.wav"), wav_bytes(want_, 44100));
    EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"in.fifo", "out.wav"}));
}

// The temporary file reaches the disk before it takes the output's name.
TEST_F(CliOutput, FlushesTheNewFileToDiskBeforeItReplacesTheOld) {
    ScratchDir dir;
    prepare(dir);
    write_file(dir / "out.wav", {'o', 'l', 'd'});
    if (system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace here";
    const Outcome r = run_shell(APTX_DECODE_PATH,
                                "cd '" + dir.path() +
                                    "' && strace -f -qq -o trace -e trace=fsync,fdatasync,rename,"
                                    "renameat,renameat2,openat $D -q in.aptx -o out.wav",
                                dir);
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
TEST_F(CliOutput, LowMemoryExitsFiveWithOneLineAndLeavesNothing) {
#if defined(APTX_INSTRUMENTED)
    GTEST_SKIP() << "a sanitizer's or coverage's run-time needs memory of its own";
#else
    const std::string sized = wav_bytes(want_, 44100);
    int out_of_memory = 0;
    auto try_limit = [&](int kib) {
        SCOPED_TRACE("ulimit -v " + std::to_string(kib));
        ScratchDir dir;
        prepare(dir);
        const Outcome r = run_shell(APTX_DECODE_PATH,
                                    "cd '" + dir.path() + "' && (ulimit -v " + std::to_string(kib) +
                                        "; exec $D -q in.aptx -o out.wav)",
                                    dir);
        const bool loader = r.err.find("error while loading shared libraries") != std::string::npos;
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

TEST_F(CliOutput, AWriteErrorStopsTheRunAtOnce) {
    ScratchDir dir;
    if (mknod((dir / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "cannot make a full device here (not root)";
    ASSERT_EQ(mkfifo((dir / "in.fifo").c_str(), 0644), 0);
    // The input never ends: only stopping at the error ends the run.
    const pid_t pid = spawn({APTX_DECODE_PATH, "-", "-o", "full"}, dir.path(), dir / "in.fifo");
    const int fd = open_writer(dir / "in.fifo");
    ASSERT_GE(fd, 0);
    // Once it has stopped, the rest finds no reader.
    signal(SIGPIPE, SIG_IGN);
    (void)!write(fd, groups_.data(), groups_.size());
    EXPECT_EQ(wait_for(pid, 10), 3);
    close(fd);
    EXPECT_NE(read_file(dir / ".stderr").find("full: cannot write: No space left on device"),
              std::string::npos)
        << read_file(dir / ".stderr");
    EXPECT_TRUE(is_kind(dir / "full", S_IFCHR));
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
