// Running aptx-decode (or any command line) from a test, and the files it reads and writes.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "wav_reading.h"

namespace testing_aptx {

struct Outcome {
    int code;
    std::string out, err;
};

inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

inline bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// A scratch folder, removed with the object.
class ScratchDir {
  public:
    ScratchDir() {
        char pattern[] = "/tmp/aptx-test-XXXXXX";
        made_ = mkdtemp(pattern) != nullptr;
        path_ = made_ ? pattern : "/tmp";
    }
    // Only a folder of its own: never /tmp itself when none could be made. The status is kept
    // because glibc's fortified system() must not have it dropped, even through a void cast.
    ~ScratchDir() {
        if (!made_) return;
        const int status = system(("rm -rf '" + path_ + "'").c_str());
        (void)status;
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
    bool made_ = false;
};

// Runs `command` under sh with $D set to `program`; captures both streams. COLUMNS is unset, so
// that a report's layout does not depend on the shell the tests were started from.
inline Outcome run_shell(const std::string &program, const std::string &command,
                         const ScratchDir &dir) {
    const std::string out = dir / ".stdout", err = dir / ".stderr";
    const std::string line =
        "unset COLUMNS; D='" + program + "'; { " + command + "; } >'" + out + "' 2>'" + err + "'";
    const int status = system(line.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out), read_file(err)};
}

// The names in a folder, dot-files included, less the captured streams of run_shell.
inline std::set<std::string> listing(const std::string &dir) {
    std::set<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != ".." && n != ".stdout" && n != ".stderr") names.insert(n);
        }
        closedir(d);
    }
    return names;
}

// A writable FIFO's write end, opened without blocking on a reader that has not come yet.
inline int open_writer(const std::string &fifo) {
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

// Starts `argv` in `dir` with standard input from `input` (opened in the child, so a FIFO's
// writer may open it after) and both outputs to dir/.stdout and dir/.stderr. Signals are at
// their defaults, as in an interactive shell's foreground job, less those in `ignored`, as nohup
// leaves them; no core file is written.
inline pid_t spawn(const std::vector<std::string> &argv, const std::string &dir,
                   const std::string &input = "/dev/null", const std::vector<int> &ignored = {}) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    for (int sig = 1; sig < NSIG; ++sig)
        signal(sig, SIG_DFL);
    for (int sig : ignored)
        signal(sig, SIG_IGN);
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    const int in = open(input.c_str(), O_RDONLY);
    const int out = open((dir + "/.stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open((dir + "/.stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

// The process's status as waitpid gives it, or false when it has not ended within `seconds`
// (it is then killed).
inline bool wait_status(pid_t pid, double seconds, int &status) {
    const timespec step{0, 10 * 1000 * 1000};
    for (double waited = 0; waited < seconds; waited += 0.01) {
        if (waitpid(pid, &status, WNOHANG) == pid) return true;
        nanosleep(&step, nullptr);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return false;
}

// The status a shell reports for the process (128 + N when signal N ended it), or -1 when it
// has not ended within `seconds` (it is then killed).
inline int wait_for(pid_t pid, double seconds) {
    int status = 0;
    if (!wait_status(pid, seconds, status)) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace testing_aptx
