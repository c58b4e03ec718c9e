// A host that loads the plug-in by path, finds its functions by name and supplies
// vandrel_add_audio itself, as the real host process does.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <vector>

#include "aptx_plugin.h"
#include "aptx_stream.h"

namespace {

// What the sink below has collected since the last reset. Samples are copied out of the plug-in's
// buffer, so a test can compare them after the stream is closed.
struct Received {
    int calls = 0;
    uint64_t last_tag = 0;
    std::vector<int16_t> samples;
};
Received received;

} // namespace

// Defined outside the unnamed namespace and with C linkage, so that the symbol keeps its plain
// name and can be bound when the plug-in is loaded.
extern "C" int32_t vandrel_add_audio(const int16_t *pcm, int32_t byte_count, uint64_t tag,
                                     uint64_t reserved) {
    ++received.calls;
    received.last_tag = tag;
    // The count is in bytes and a sample takes two, so 8 bytes append 4 samples. A call with a
    // nonzero reserved value is counted, but its samples are left out.
    if (reserved == 0) received.samples.insert(received.samples.end(), pcm, pcm + byte_count / 2);
    return 0;
}

namespace {

using namespace testing_aptx;

class LoadedPlugin : public ::testing::Test {
  protected:
    void SetUp() override {
        // RTLD_NOW binds every function the plug-in needs at load, so an unresolved one fails here
        // and not in the middle of a decode.
        handle_ = dlopen(APTX_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
        init_ = reinterpret_cast<codec_info (*)()>(dlsym(handle_, "init"));
        open_ = reinterpret_cast<stream_open_result (*)(void *, const stream_config *)>(
            dlsym(handle_, "new_codec_stream"));
        decode_ = reinterpret_cast<codec_decode_fn>(dlsym(handle_, "codec_decode"));
        deinit_ = reinterpret_cast<codec_deinit_fn>(dlsym(handle_, "codec_deinit"));
        ASSERT_TRUE(init_ && open_ && decode_ && deinit_);
        // The sink's record is a global that outlives each fixture, so it is cleared before every
        // test.
        received = Received{};
    }
    void TearDown() override {
        // TearDown runs even after a failed assertion in SetUp, when there may be no handle to
        // close.
        if (handle_ != nullptr) dlclose(handle_);
    }

    void *handle_ = nullptr;
    codec_info (*init_)() = nullptr;
    stream_open_result (*open_)(void *, const stream_config *) = nullptr;
    codec_decode_fn decode_ = nullptr;
    codec_deinit_fn deinit_ = nullptr;
};

TEST_F(LoadedPlugin, DecodesIntoTheHostsOwnSinkBitExact) {
    EXPECT_STREQ(init_().name, "aptX");
    for (bool hd : {false, true}) {
        received = Received{};
        const std::vector<uint8_t> groups = encode(make_signal(Signal::chord, 30000, 48000), hd);
        const std::vector<uint8_t> bytes = capability(hd, 48000);
        const stream_config config{0, bytes.data(), uint32_t(bytes.size() - 4)};
        EXPECT_EQ(open_(APTX_PROBE_CONTEXT, &config).status, APTX_STATUS_ACCEPTED);
        const stream_open_result r = open_(this, &config);
        ASSERT_EQ(r.status, APTX_STATUS_ACCEPTED);
        EXPECT_EQ(r.sample_rate, 48000);
        EXPECT_EQ(r.decode, decode_);
        const size_t payload = hd ? 648 : 660;
        for (size_t at = 0; at < groups.size(); at += payload) {
            // The last payload may be shorter than the rest. Tags are the byte offset plus one, so
            // even the first differs from the initial 0.
            r.decode(r.stream, groups.data() + at, uint32_t(std::min(payload, groups.size() - at)),
                     at + 1);
        }
        r.deinit(r.stream);
        EXPECT_EQ(received.samples, reference_decode(groups, hd));
        // Offset of the last payload, plus one: 1400 bytes in payloads of 660 give 1399 / 660 *
        // 660 + 1 = 1321. Subtracting one first keeps an exact multiple from pointing past the
        // end.
        EXPECT_EQ(received.last_tag, (groups.size() - 1) / payload * payload + 1);
    }
}

TEST_F(LoadedPlugin, AudioComesBackAfterALostPayload) {
    const std::vector<uint8_t> groups = encode(make_signal(Signal::music, 44100, 44100), false);
    const std::vector<uint8_t> bytes = capability(false);
    const stream_config config{0, bytes.data(), uint32_t(bytes.size() - 4)};
    const stream_open_result r = open_(nullptr, &config);
    ASSERT_EQ(r.status, APTX_STATUS_ACCEPTED);
    size_t sent = 0;
    for (size_t at = 0, i = 0; at + 660 <= groups.size(); at += 660, ++i) {
        if (i == 20) continue; // lost on the air
        r.decode(r.stream, groups.data() + at, 660, i);
        // Each 4-byte group decodes to 8 samples, so a payload of 660 bytes counts for 1320.
        sent += 660 / 4 * 8;
    }
    r.deinit(r.stream);
    // Up to 2% may go missing while the decoder recovers. One that stayed silent after the loss
    // would deliver only the first 20 payloads.
    EXPECT_GT(double(received.samples.size()), 0.98 * double(sent));
}

} // namespace
