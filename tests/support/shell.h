// Running aptx-decode (or any command line) from a test, and the files it reads and writes.
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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
        path_ = mkdtemp(pattern) ? pattern : "/tmp";
    }
    ~ScratchDir() { (void)system(("rm -rf '" + path_ + "'").c_str()); }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Runs `command` under sh with $D set to `program`; captures both streams.
inline Outcome run_shell(const std::string &program, const std::string &command,
                         const ScratchDir &dir) {
    const std::string out = dir / ".stdout", err = dir / ".stderr";
    const std::string line =
        "D='" + program + "'; { " + command + "; } >'" + out + "' 2>'" + err + "'";
    const int status = system(line.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out), read_file(err)};
}

inline uint32_t le32_at(const std::string &s, size_t at) {
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 |
           uint32_t(uint8_t(s[at + 2])) << 16 | uint32_t(uint8_t(s[at + 3])) << 24;
}
inline uint16_t le16_at(const std::string &s, size_t at) {
    return uint16_t(uint8_t(s[at]) | uint8_t(s[at + 1]) << 8);
}
inline std::vector<int16_t> samples_of(const std::string &pcm) {
    std::vector<int16_t> out(pcm.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = int16_t(le16_at(pcm, 2 * i));
    return out;
}

} // namespace testing_aptx
