// aptx-decode.exe on Windows as a user runs it, through cmd: the same audio as on Linux, and the
// output handled as the user's own.
#include <gtest/gtest.h>

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "windows_test_env.h"

namespace {

using testing_aptx::Fixture;

class WindowsCommandLine : public ::testing::Test {
  protected:
    void SetUp() override {
        if (decoder_exe.empty()) GTEST_SKIP() << "no aptx-decode.exe given";
        const Fixture x = load_fixture("aptx-clean");
        char temp[MAX_PATH];
        ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
        dir_ = temp;
        input_ = dir_ + "aptx-windows-test.aptx";
        output_ = dir_ + "aptx-windows-test.wav";
        for (size_t i = 0; i < x.payloads.size(); ++i) {
            input_bytes_.insert(input_bytes_.end(), x.payloads[i].begin(), x.payloads[i].end());
            want_.insert(want_.end(), x.delivered[i].begin(), x.delivered[i].end());
        }
        write(input_, input_bytes_);
    }
    void TearDown() override {
        remove(input_.c_str());
        remove(output_.c_str());
    }
    static void write(const std::string &path, const std::vector<uint8_t> &bytes) {
        FILE *f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr) << path;
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    static std::vector<uint8_t> read(const std::string &path) {
        std::vector<uint8_t> bytes;
        FILE *f = fopen(path.c_str(), "rb");
        if (f == nullptr) return bytes;
        uint8_t buffer[65536];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
        fclose(f);
        return bytes;
    }
    // aptx-decode's exit code for the input and `output`, through cmd as a user would run it.
    int decode_to(const std::string &output) const {
        const std::string command =
            "\"\"" + decoder_exe + "\" -q \"" + input_ + "\" -o \"" + output + "\" 2>NUL\"";
        return system(command.c_str());
    }

    std::string dir_, input_, output_;
    std::vector<uint8_t> input_bytes_;
    std::vector<int16_t> want_;
};

// The fixture was cut into 660-byte payloads, aptx-decode's default for aptX.
TEST_F(WindowsCommandLine, DecodesAFileLikeTheLinuxBuild) {
    ASSERT_EQ(decode_to(output_), 0);
    const std::vector<uint8_t> wav = read(output_);
    ASSERT_EQ(wav.size(), wav_data_at(wav) + 2 * want_.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(wav.data()), 4), "RIFF");
    EXPECT_EQ(wav_samples(wav), want_);
}

TEST_F(WindowsCommandLine, ReplacesAnExistingFileWhole) {
    write(output_, std::vector<uint8_t>(100000, 'x'));
    ASSERT_EQ(decode_to(output_), 0);
    const std::vector<uint8_t> wav = read(output_);
    ASSERT_EQ(wav.size(), wav_data_at(wav) + 2 * want_.size());
    EXPECT_EQ(wav_samples(wav), want_);
}

TEST_F(WindowsCommandLine, CarriesAVersionResourceToo) {
    expect_version_resource(decoder_exe, "aptx-decode.exe", "aptx-decode");
}

// The stand-in host library goes beside the program, as the zip has it in tools\.
TEST_F(WindowsCommandLine, StandInHostLibraryCarriesAVersionResource) {
    const size_t slash = decoder_exe.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? "" : decoder_exe.substr(0, slash + 1);
    expect_version_resource(folder + "libvandrel.dll", "libvandrel.dll", "libvandrel");
}

TEST_F(WindowsCommandLine, WritesToTheNulDevice) { EXPECT_EQ(decode_to("NUL"), 0); }

TEST_F(WindowsCommandLine, RefusesTheInputUnderAnotherSpelling) {
    std::string other = input_;
    for (char &c : other) {
        if (c == '\\')
            c = '/';
        else if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    }
    EXPECT_EQ(decode_to(other), 1);
    EXPECT_EQ(read(input_), input_bytes_);
}

// This build has no archive reader: it names the packing by its first bytes and asks for the
// file unpacked, whatever its name.
// zstd is left out of the Windows build's archive reader: such a file is named and refused,
// rather than handed to a zstd program that Windows has not. (The rest it reads as the Linux
// build does: capture_runs.sh.)
TEST_F(WindowsCommandLine, NamesAZstdCaptureAndAsksForItDecompressed) {
    const std::string packed = dir_ + "aptx-windows-test.pcapng.zst";
    const std::string err = dir_ + "aptx-windows-test.err";
    write(packed, {0x28, 0xb5, 0x2f, 0xfd, 0x04, 0x58, 0x01, 0x00}); // zstd's magic, a frame header
    const std::string command =
        "\"\"" + decoder_exe + "\" --list \"" + packed + "\" 2>\"" + err + "\"\"";
    EXPECT_EQ(system(command.c_str()), 2);
    const std::vector<uint8_t> said = read(err);
    const std::string text(said.begin(), said.end());
    EXPECT_NE(text.find("zstd-compressed: this build does not decompress it; decompress it first "
                        "(zstd -d)"),
              std::string::npos)
        << text;
    remove(packed.c_str());
    remove(err.c_str());
}

} // namespace
