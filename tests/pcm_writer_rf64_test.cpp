// The WAV writer past the point where RIFF's 32-bit sizes end: RF64 (EBU Tech 3306) in place of
// RIFF, read back by sox and ffmpeg. The writer's limit is set low, so that no test needs 4 GiB.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "output/pcm_writer.h"
#include "shell.h"

namespace {

using namespace testing_aptx;
using aptx_host::Failure;
using aptx_host::PcmWriter;

uint64_t le64_at(const std::string &s, size_t at) {
    return uint64_t(le32_at(s, at)) | uint64_t(le32_at(s, at + 4)) << 32;
}

// A ramp that no two positions share, so that a shift or a lost block shows.
std::vector<int16_t> ramp(size_t samples) {
    std::vector<int16_t> out(samples);
    for (size_t i = 0; i < samples; ++i)
        out[i] = int16_t(i * 7 + 3);
    return out;
}

std::string bytes_of(const std::vector<int16_t> &samples) {
    std::string out;
    for (int16_t s : samples) {
        out.push_back(char(uint16_t(s) & 0xff));
        out.push_back(char(uint16_t(s) >> 8));
    }
    return out;
}

// Writes `samples` in blocks of 1,000 to `path` with the RIFF limit at `limit` data bytes.
bool write_wav(const std::string &path, const std::vector<int16_t> &samples, uint64_t limit,
               Failure &failure) {
    PcmWriter w;
    w.set_riff_limit(limit);
    if (!w.open(path, std::nullopt, false, 44100, 2, failure)) return false;
    for (size_t at = 0; at < samples.size(); at += 1000)
        w.write(samples.data() + at, std::min<size_t>(1000, samples.size() - at));
    return w.finish(failure);
}

class PcmWriterRf64 : public ::testing::Test {
  protected:
    ScratchDir dir_;
};

TEST_F(PcmWriterRf64, TurnsIntoRf64PastTheLimitAndSoxAndFfmpegReadItBack) {
    const std::vector<int16_t> samples = ramp(24000); // 48,000 data bytes, 12,000 frames
    const std::string audio = bytes_of(samples);
    const struct {
        uint64_t limit;
        bool rf64;
    } rows[] = {
        {aptx_host::kMaxRiffData, false}, // the real limit: far above
        {48000, false},                   // exactly at the limit: RIFF still holds it
        {47996, true},                    // one frame past it
        {4000, true},                     // crossed in the first blocks
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.limit);
        const std::string path = dir_ / "out.wav";
        Failure failure;
        ASSERT_TRUE(write_wav(path, samples, row.limit, failure)) << failure.message;
        const std::string wav = read_file(path);
        ASSERT_EQ(wav.size(), 80 + audio.size());
        EXPECT_EQ(wav.substr(0, 4), row.rf64 ? "RF64" : "RIFF");
        EXPECT_EQ(wav.substr(12, 4), row.rf64 ? "ds64" : "JUNK");
        EXPECT_EQ(le32_at(wav, 16), 28u);
        if (row.rf64) {
            // 32-bit sizes all ones; the real ones in ds64, and the frame count.
            EXPECT_EQ(le32_at(wav, 4), 0xffffffffu);
            EXPECT_EQ(le32_at(wav, 76), 0xffffffffu);
            EXPECT_EQ(le64_at(wav, 20), wav.size() - 8);
            EXPECT_EQ(le64_at(wav, 28), audio.size());
            EXPECT_EQ(le64_at(wav, 36), samples.size() / 2);
            EXPECT_EQ(le32_at(wav, 44), 0u); // no table
        } else {
            EXPECT_EQ(le32_at(wav, 4), wav.size() - 8);
            EXPECT_EQ(le32_at(wav, 76), audio.size());
        }
        EXPECT_EQ(wav_audio(wav), audio);
        const std::string by_sox = dir_ / "sox.raw", by_ffmpeg = dir_ / "ffmpeg.raw";
        ASSERT_EQ(system(("sox '" + path + "' -t raw -e signed -b 16 -L '" + by_sox + "'").c_str()),
                  0);
        EXPECT_EQ(read_file(by_sox), audio);
        ASSERT_EQ(
            system(("ffmpeg -v error -y -i '" + path + "' -f s16le '" + by_ffmpeg + "'").c_str()),
            0);
        EXPECT_EQ(read_file(by_ffmpeg), audio);
        const std::string soxi = dir_ / "soxi.txt";
        ASSERT_EQ(system(("soxi -s '" + path + "' >'" + soxi + "'").c_str()), 0);
        EXPECT_EQ(strtoull(read_file(soxi).c_str(), nullptr, 10), samples.size() / 2);
    }
}

// A FIFO cannot be rewritten: its header keeps the unknown length, the audio all follows, and
// the crossing is said at once.
TEST_F(PcmWriterRf64, KeepsTheUnknownLengthInAPipeAndSaysSo) {
    const std::string fifo = dir_ / "out.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::string got;
    std::thread reader([&] { got = read_file(fifo); });
    const std::vector<int16_t> samples = ramp(24000);
    Failure failure;
    ::testing::internal::CaptureStderr();
    const bool written = write_wav(fifo, samples, 4000, failure);
    const std::string said = ::testing::internal::GetCapturedStderr();
    reader.join();
    ASSERT_TRUE(written) << failure.message;
    ASSERT_EQ(got.size(), 80 + samples.size() * 2);
    EXPECT_EQ(got.substr(0, 4), "RIFF");
    EXPECT_EQ(le32_at(got, 4), aptx_host::kUnknownLength);
    EXPECT_EQ(le32_at(got, 76), aptx_host::kUnknownLength);
    EXPECT_EQ(wav_audio(got), bytes_of(samples));
    EXPECT_NE(said.find("past 4 GiB"), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

// --raw has no header and so no limit.
TEST_F(PcmWriterRf64, WritesRawPastTheLimitAsItIs) {
    const std::vector<int16_t> samples = ramp(24000);
    PcmWriter w;
    w.set_riff_limit(4000);
    Failure failure;
    ASSERT_TRUE(w.open(dir_ / "out.raw", std::nullopt, true, 44100, 2, failure));
    w.write(samples.data(), samples.size());
    ASSERT_TRUE(w.finish(failure)) << failure.message;
    EXPECT_EQ(read_file(dir_ / "out.raw"), bytes_of(samples));
}

} // namespace
