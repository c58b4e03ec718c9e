// aptx-decode's outputs: what it writes, and what it leaves on disk, for every kind of target.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "aptx_stream.h"
#include "cli_fixture.h"
#include "plugin_decode.h"
#include "shell.h"

namespace {

using namespace testing_aptx;

// Starts the built decoder in a fresh scratch folder and judges the run by its exit status, the
// names left in the folder and the bytes in them. A table of cases covers the kinds of target in
// the order setup, command, exit code, listing, check. The other tests run two decoders at once,
// or feed one through a FIFO so that it is still busy when a signal or a write error reaches it.
// The expected bytes derive from groups_ and want_, which the fixture supplies, and prepare must
// fill a folder before a command there can read in.aptx.
bool is_kind(const std::string &path, mode_t kind) {
    struct stat st;
    // lstat looks at the name itself: with stat a symbolic link would report its target's kind and
    // could never match S_IFLNK. A missing path is of no kind and gives false.
    return lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

// Follows links, and keeps the permission bits with setuid, setgid and sticky. A failed stat gives
// all ones, which no masked mode can equal, so a missing file fails a comparison with 0644 instead
// of passing by chance.
mode_t mode_of(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t(~0u);
}

class CliOutput : public MusicInput {};

TEST_F(CliOutput, WritesEachKindOfTargetAndLeavesOnlyWhatWasAskedFor) {
    // The trial run of --version needs both a working setpriv and a binary that the other user can
    // reach and execute. Its result decides later whether the read-only folder case is tried as
    // root, and puts setpriv before that command.
    const bool root = geteuid() == 0;
    // As root every folder is writable: a folder that is not must be tried as another user.
    const bool as_nobody =
        root && system("setpriv --reuid=65534 --regid=65534 --clear-groups '" APTX_DECODE_PATH
                       "' --version >/dev/null 2>&1") == 0;
    // The same audio under two headers. The sized one is expected in a regular file named with -o,
    // the unsized one in a FIFO or on standard output that appends or starts after earlier bytes.
    const std::string sized = wav_bytes(want_, 44100), unsized = wav_bytes(want_, 44100, false);
    const std::string input = std::string(groups_.begin(), groups_.end());
    using Dir = const ScratchDir &;
    struct Case {
        const char *what;
        std::function<bool(Dir)> setup; // false: the case cannot be set up here
        std::string command;            // run in the folder; $D is aptx-decode
        // 0 for a finished run, 1 where the output would be the input itself, 3 where the target
        // cannot be written.
        int code;
        // The exact set of names, so a forgotten temporary file fails a case just as a missing
        // output does. The .stderr file that some checks read is in none of these sets: listing
        // has to leave it out.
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
             // 0640 differs from the 0644 that a new file gets under the common umask 022, so a
             // replacement that did not take over the old mode would show. chmod sets it exactly,
             // whatever the umask.
             return chmod((d / "out.wav").c_str(), 0640) == 0;
         },
         "$D in.aptx -o out.wav",
         0,
         {"in.aptx", "out.wav"},
         [&](Dir d) {
             EXPECT_EQ(read_file(d / "out.wav"), sized);
             struct stat st;
             // A failed ASSERT returns from this lambda only; the loop below still goes on to the
             // next case.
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
             // The run has to refuse before it touches the name: the link must still be a link,
             // not a new file put in its place.
             EXPECT_TRUE(is_kind(d / "link.aptx", S_IFLNK));
         }},
        {"standard output appended to a file",
         [](Dir) { return true; },
         "printf PREFIX >app.wav; $D in.aptx -o - >>app.wav",
         0,
         {"in.aptx", "app.wav"},
         [&](Dir d) { EXPECT_EQ(read_file(d / "app.wav"), "PREFIX" + unsized); }},
        {"standard output appended to the input",
         [](Dir) { return true; },
         "$D in.aptx -o - >>in.aptx",
         1,
         {"in.aptx"},
         [&](Dir d) {
             // The shell opens the input for appending before the decoder starts, which truncates
             // nothing. One byte written before the refusal would lengthen the file and fail this
             // comparison.
             EXPECT_EQ(read_file(d / "in.aptx"), input);
             EXPECT_NE(read_file(d / ".stderr").find("standard output is the input file"),
                       std::string::npos);
         }},
        {"standard output past earlier bytes of a file it did not open",
         [](Dir) { return true; },
         "{ printf PREFIX; $D in.aptx -o -; } >f.wav",
         0,
         {"in.aptx", "f.wav"},
         [&](Dir d) { EXPECT_EQ(read_file(d / "f.wav"), "PREFIX" + unsized); }},
        {"a short input to a full standard output",
         [&](Dir d) {
             // Fits the last buffer whole: only its flush at the end meets the full device.
             write_file(d / "short.aptx", {groups_.begin(), groups_.begin() + 600});
             // Without the device, the redirection could create a plain file of that name when run
             // as root, so the case needs a real character device.
             struct stat st;
             return stat("/dev/full", &st) == 0 && S_ISCHR(st.st_mode);
         },
         "$D short.aptx -o - >/dev/full",
         3,
         {"in.aptx", "short.aptx"},
         [&](Dir d) {
             EXPECT_NE(read_file(d / ".stderr").find("cannot write: No space left on device"),
                       std::string::npos)
                 << read_file(d / ".stderr");
         }},
        {"a symbolic link to an existing file",
         [](Dir d) {
             write_file(d / "target.wav", {'o', 'l', 'd'});
             return symlink("target.wav", (d / "link.wav").c_str()) == 0;
         },
         "$D in.aptx -o link.wav",
         0,
         {"in.aptx", "link.wav", "target.wav"},
         [&](Dir d) {
             // Renaming a finished file onto the link's own name would replace the link. The audio
             // must arrive in target.wav with the link still pointing there.
             EXPECT_TRUE(is_kind(d / "link.wav", S_IFLNK));
             EXPECT_EQ(read_file(d / "target.wav"), sized);
         }},
        {"a new file under umask 022",
         [](Dir) { return true; },
         "umask 022; $D in.aptx -o out.wav",
         0,
         {"in.aptx", "out.wav"},
         [&](Dir d) { EXPECT_EQ(mode_of(d / "out.wav"), 0644u); }},
        {"a new file under umask 027",
         [](Dir) { return true; },
         "umask 027; $D in.aptx -o out.wav",
         0,
         {"in.aptx", "out.wav"},
         [&](Dir d) { EXPECT_EQ(mode_of(d / "out.wav"), 0640u); }},
        {"a FIFO with a reader",
         [](Dir d) { return mkfifo((d / "out.fifo").c_str(), 0644) == 0; },
         "cat out.fifo >got & $D in.aptx -o out.fifo; wait",
         0,
         {"in.aptx", "out.fifo", "got"},
         [&](Dir d) {
             // The command's closing wait lets cat drain the FIFO before got is read. A FIFO
             // cannot be rewound to fill in the sizes, hence the unsized header.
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
             // Crossing the limit raises SIGXFSZ, which by default ends a process, so exit 3 with
             // this message shows a run that lived to report the error. The old bytes survive only
             // if the new audio was not written over them in place. The parentheses in the command
             // keep the limit inside a subshell.
             EXPECT_EQ(read_file(d / "out.wav"), "old");
             EXPECT_NE(read_file(d / ".stderr").find("out.wav: cannot write: File too large"),
                       std::string::npos)
                 << read_file(d / ".stderr");
         }},
        {"a folder that is not writable",
         [&](Dir d) {
             // Root would pass the 0555 mode unhindered, so root without the other user skips the
             // case. The two chmod calls let that user enter the scratch folder and read the
             // input, leaving the ro folder as the only obstacle.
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
        // A new folder for each case, so no file left by one can satisfy or spoil the listing of
        // the next.
        ScratchDir dir;
        prepare(dir);
        // A failed setup, such as mknod without the privilege for it, skips just this case and
        // says so.
        if (!c.setup(dir)) {
            printf("  not tried here: %s\n", c.what);
            continue;
        }
        const Outcome r = run_in(dir, c.command);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_EQ(listing(dir.path()), c.left);
        c.check(dir);
    }
    // Root could replace the system's null device by a plain file. The device case uses a node of
    // its own, and this confirms that /dev/null is still a device after all the runs.
    struct stat null_device;
    ASSERT_EQ(stat("/dev/null", &null_device), 0);
    EXPECT_TRUE(S_ISCHR(null_device.st_mode));
}

TEST_F(CliOutput, TwoRunsAtOnceEachLeaveACompleteFile) {
    ScratchDir dir;
    prepare(dir);
    // A bare wait returns 0 whatever its jobs did, so each run stores its own exit status in a
    // file.
    const Outcome r = run_in(dir, "{ $D -q in.aptx -o out.wav; echo $? >rc1; } & "
                                  "{ $D -q in.aptx -o out.wav; echo $? >rc2; } & wait");
    EXPECT_EQ(read_file(dir / "rc1"), "0\n") << r.err;
    EXPECT_EQ(read_file(dir / "rc2"), "0\n") << r.err;
    EXPECT_EQ(read_file(dir / "out.wav"), wav_bytes(want_, 44100));
    // Both runs aim at one name, so a temporary file shared between them could be mixed or vanish
    // under one of them. Neither may leave its own behind.
    EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"in.aptx", "out.wav", "rc1", "rc2"}));
}

// The input comes through a FIFO that stays open, so the run is still going when it is stopped.
TEST_F(CliOutput, AnInterruptRemovesTheTemporaryFileAndKeepsTheOldOne) {
    // Every signal whose default action ends the process.
    std::vector<int> signals = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1,     SIGUSR2,
                                SIGALRM, SIGPIPE, SIGVTALRM, SIGPROF, SIGRTMIN + 2};
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Sent, not raised by a fault: they end the run as any other. (A sanitizer's run-time takes
    // them for faults and reports them instead.)
    signals.insert(signals.end(), {SIGSEGV, SIGBUS});
#endif
    for (const int sig : signals) {
        SCOPED_TRACE(sig);
        ScratchDir dir;
        ASSERT_EQ(mkfifo((dir / "in.fifo").c_str(), 0644), 0);
        write_file(dir / "out.wav", {'o', 'l', 'd'});
        const pid_t pid = spawn({APTX_DECODE_PATH, "in.fifo", "-o", "out.wav"}, dir.path());
        const int fd = open_writer(dir / "in.fifo");
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, groups_.data(), groups_.size() / 2), ssize_t(groups_.size() / 2));
        bool writing = false;
        // The folder starts with two names, in.fifo and out.wav, so a third is the temporary file.
        // Polling 1000 times at 10 ms waits about 10 seconds at most; a signal sent before the
        // file exists would prove nothing about its removal.
        for (int i = 0; i < 1000 && !writing; ++i, usleep(10000))
            writing = listing(dir.path()).size() > 2;
        EXPECT_TRUE(writing) << "no temporary file appeared";
        kill(pid, sig);
        // Killed by the signal, not exiting with the shell's number for it: only then does a
        // shell script that ran it stop too.
        int status = 0;
        ASSERT_TRUE(wait_status(pid, 10, status));
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig)
            << (WIFEXITED(status) ? "exited " + std::to_string(WEXITSTATUS(status)) : "");
        // Closed only after the child has ended: an earlier close would be the end of the input,
        // and the run could finish and replace the old file.
        close(fd);
        EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"in.fifo", "out.wav"}));
        EXPECT_EQ(read_file(dir / "out.wav"), "old");
    }
}

TEST_F(CliOutput, AWriteErrorStopsTheRunAtOnce) {
    ScratchDir dir;
    if (mknod((dir / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "cannot make a full device here (not root)";
    ASSERT_EQ(mkfifo((dir / "in.fifo").c_str(), 0644), 0);
    // The input never ends: only stopping at the error ends the run.
    const pid_t pid = spawn({APTX_DECODE_PATH, "-", "-o", "full"}, dir.path(), dir / "in.fifo");
    // Opening a FIFO waits for its other end, so the child that reads it has to be started first.
    const int fd = open_writer(dir / "in.fifo");
    ASSERT_GE(fd, 0);
    // Once it has stopped, the rest finds no reader.
    signal(SIGPIPE, SIG_IGN);
    (void)!write(fd, groups_.data(), groups_.size());
    // Waited for while fd is still open. After a close, the end of the input could end the run
    // too, and exit 3 would no longer show that the error itself stopped it.
    EXPECT_EQ(wait_for(pid, 10), 3);
    close(fd);
    EXPECT_NE(read_file(dir / ".stderr").find("full: cannot write: No space left on device"),
              std::string::npos)
        << read_file(dir / ".stderr");
    EXPECT_TRUE(is_kind(dir / "full", S_IFCHR));
}

} // namespace
