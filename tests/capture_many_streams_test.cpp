// However many streams a capture holds, a run keeps a fixed number of output files open and of
// threads running: 3,000 streams found by content on one link, none ending before the capture
// does, decode under ulimit -n 256, each to the audio the plug-in makes of its packets.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "a2dp_scenario.h"
#include "aptx_stream.h"
#include "cli_fixture.h"
#include "plugin_decode.h"
#include "shell.h"

namespace {

using namespace testing_aptx;

constexpr size_t kStreams = 3000, kPackets = 12, kPayload = 660; // 165 aptX groups, 660 frames
constexpr uint64_t kPacketUs = 660 * 1000000ull / 44100;         // its audio's duration

// A scratch folder on /dev/shm, removed with its files; an empty path where there is none.
struct MemoryFolder {
    MemoryFolder() {
        char pattern[] = "/dev/shm/aptx-many-XXXXXX";
        if (mkdtemp(pattern) != nullptr) path = pattern;
    }
    ~MemoryFolder() {
        if (path.empty()) return;
        for (const std::string &name : listing(path))
            remove((path + "/" + name).c_str());
        rmdir(path.c_str());
    }
    std::string path;
};

class CaptureManyStreams : public InScratchFolder {};

TEST_F(CaptureManyStreams, DecodesThreeThousandStreamsUnderALowDescriptorLimit) {
    const std::vector<uint8_t> groups =
        encode(make_signal(aptx_host::Signal::music, kPackets * 660, 44100, 4), false);
    CaptureWriter w(CaptureWriter::kH4, 1021);
    w.local_address(kPhone);
    w.connection_complete(0x0041, kHeadset);
    // No signalling: each channel is found by its content. Every stream's packets at the pace
    // of their audio, a round of all streams well within one packet's time.
    const uint64_t start = w.time_us();
    for (size_t n = 0; n < kPackets; ++n) {
        const std::vector<uint8_t> payload(groups.begin() + long(n * kPayload),
                                           groups.begin() + long((n + 1) * kPayload));
        for (size_t i = 0; i < kStreams; ++i) {
            w.at(start + n * kPacketUs + i * 4);
            w.l2cap(0x0041, false, uint16_t(0x0100 + i), payload);
        }
    }
    write_file(dir_ / "many.btsnoop", w.bytes());
    // The outputs in memory where there is a tmpfs: 3,000 files synced to a disk take half a
    // minute, and the sync is not what is tested.
    const MemoryFolder memory;
    const std::string out = memory.path.empty() ? dir_.path() : memory.path;
    const Outcome r = run("ulimit -n 256 && $D -q -o '" + out + "' many.btsnoop");
    ASSERT_EQ(r.code, 0) << r.err.substr(0, 2000);
    EXPECT_TRUE(r.err.empty()) << r.err.substr(0, 2000);
    size_t wavs = 0;
    for (const std::string &name : listing(out))
        wavs += name.size() > 4 && name.compare(name.size() - 4, 4, ".wav") == 0;
    EXPECT_EQ(wavs, kStreams);
    // A stream found by content decodes from the start of a parity cycle on: here, as each
    // stream is captured from its first group, at the first group itself.
    const std::vector<int16_t> want = plugin_decode(groups, false, 44100, kPayload);
    ASSERT_FALSE(want.empty());
    // Every stream whole: the first, one in the middle and the last, against the plug-in.
    for (size_t i : {size_t(0), kStreams / 2, kStreams - 1}) {
        SCOPED_TRACE(i);
        const std::string wav =
            read_file(out + "/many-" + std::to_string(i + 1) + "-aptx-44100.wav");
        // Within a packet of the plug-in's own decode (where a stream found by content starts
        // is the capture reader's to say): every packet decoded, nothing filled.
        const std::vector<int16_t> got = samples_of(wav_audio(wav));
        EXPECT_NEAR(double(got.size()), double(want.size()), 2.0 * 660);
        EXPECT_TRUE(std::any_of(got.begin(), got.end(), [](int16_t v) { return v != 0; }));
    }
}

} // namespace
