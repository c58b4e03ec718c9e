// A Windows host: loads the plug-in DLL by path from a folder of its own with LoadLibrary, finds
// its four functions with GetProcAddress, and checks it against what the Linux build delivered.
// Usage: aptx_windows_tests PLUGIN_DLL FIXTURE_DIR [gtest flags]
#include <gtest/gtest.h>

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "aptx_plugin.h"
#include "fixture_io.h"
#include "vandrel.h"
#include "windows_test_env.h"

// Defined outside the unnamed namespace because windows_test_env.h declares them extern for the
// other test sources; main fills them before any test runs.
std::string plugin_path, fixture_dir, decoder_exe;

namespace {

using testing_aptx::Fixture;

// The function pointers lead into the loaded module, so they may be called only between SetUp and
// the FreeLibrary in TearDown.
struct Plugin {
    HMODULE module = nullptr;
    codec_info (*init)() = nullptr;
    stream_open_result (*open)(void *, const stream_config *) = nullptr;
    codec_decode_fn decode = nullptr;
    codec_deinit_fn deinit = nullptr;
};

// What the sink received during one run: per_tag holds one sample vector per payload, and overlong
// counts the sink calls that broke a rule checked in collect.
struct Collected {
    std::vector<std::vector<int16_t>> per_tag;
    int calls_this_decode = 0;
    int overlong = 0;
};

void collect(void *user, const int16_t *pcm, int32_t bytes, uint64_t tag, uint64_t reserved) {
    auto *c = static_cast<Collected *>(user);
    // The count is raised first, so the second call within one decode is already a fault. A call
    // that breaks several rules still adds only one.
    if (++c->calls_this_decode > 1 || reserved != 0 || tag >= c->per_tag.size()) ++c->overlong;
    // The tag is the payload's index and is checked before use, so a foreign one cannot write past
    // the vector. The size arrives in bytes: 400 bytes become 200 samples.
    if (tag < c->per_tag.size()) c->per_tag[tag].assign(pcm, pcm + bytes / 2);
}

// Decodes a fixture's payloads on the calling thread; true when every payload's audio is the
// Linux build's.
bool decode_matches(const Plugin &p, const Fixture &x, std::string &why) {
    Collected collected;
    collected.per_tag.resize(x.payloads.size());
    vandrel_set_thread_sink(collect, &collected);
    // The length leaves out the first four bytes of the configuration, although the pointer starts
    // at them: an 11-byte record is passed with length 7.
    const stream_config config{0, x.capability.data(), uint32_t(x.capability.size() - 4)};
    const stream_open_result r = p.open(&collected, &config);
    if (r.status != APTX_STATUS_ACCEPTED || r.sample_rate != x.sample_rate || r.channels != 2) {
        why = "open: status " + std::to_string(r.status);
        return false;
    }
    // Each payload's index goes along as its tag, which is how collect files the audio. A payload
    // that produces no call keeps an empty vector, and so matches only an empty expected delivery.
    for (size_t i = 0; i < x.payloads.size(); ++i) {
        collected.calls_this_decode = 0;
        r.decode(r.stream, x.payloads[i].data(), uint32_t(x.payloads[i].size()), i);
    }
    // The stream is closed before the results are judged, so a mismatch found below can return at
    // once without leaving it open.
    r.deinit(r.stream);
    vandrel_set_thread_sink(nullptr, nullptr);
    if (collected.overlong != 0) {
        why = "a decode called the sink more than once, or with a foreign tag";
        return false;
    }
    for (size_t i = 0; i < x.payloads.size(); ++i) {
        if (collected.per_tag[i] != x.delivered[i]) {
            why = "payload " + std::to_string(i) + " differs from the Linux build";
            return false;
        }
    }
    return true;
}

template <typename Fn> Fn find(HMODULE module, const char *name) {
    // A missing export gives a null pointer, which SetUp checks for. The step through void *
    // avoids compiler warnings about casting between unrelated function types.
    return reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(module, name)));
}

class WindowsHost : public ::testing::Test {
  protected:
    void SetUp() override {
        p_.module = LoadLibraryA(plugin_path.c_str());
        ASSERT_NE(p_.module, nullptr) << plugin_path << ": error " << GetLastError();
        p_.init = find<codec_info (*)()>(p_.module, "init");
        p_.open = find<stream_open_result (*)(void *, const stream_config *)>(p_.module,
                                                                              "new_codec_stream");
        p_.decode = find<codec_decode_fn>(p_.module, "codec_decode");
        p_.deinit = find<codec_deinit_fn>(p_.module, "codec_deinit");
        ASSERT_TRUE(p_.init && p_.open && p_.decode && p_.deinit);
    }
    void TearDown() override {
        // GoogleTest calls TearDown even after a fatal failure in SetUp, so the module may be null
        // here.
        if (p_.module != nullptr) FreeLibrary(p_.module);
    }
    Plugin p_;
};

TEST_F(WindowsHost, InitReturnsTheConstantRecord) {
    const codec_info a = p_.init(), b = p_.init();
    EXPECT_EQ(a.info_value, 1);
    EXPECT_STREQ(a.name, "aptX");
    // This compares the pointers, not the text: both calls must return the very same string.
    EXPECT_EQ(a.name, b.name);
}

TEST_F(WindowsHost, ProbesAndOpensByTheConfigurationTable) {
    struct Case {
        std::vector<uint8_t> bytes;
        // The length passed to open, which need not fit the bytes held: 6 and 0xffffffff both come
        // with 11 bytes, and both rows expect acceptance.
        uint32_t len;
        int32_t status;
        int32_t rate;
    };
    const Case cases[] = {
        {{0x07, 0x09, 0x00, 0xff, 0x4f, 0, 0, 0, 0x01, 0x00, 0xf2}, 7, APTX_STATUS_ACCEPTED, 44100},
        {{0x07, 0x09, 0x00, 0xff, 0x4f, 0, 0, 0, 0x02, 0x00, 0x12}, 7, APTX_STATUS_ACCEPTED, 48000},
        {{0x07, 0x09, 0x00, 0xff, 0x4f, 0, 0, 0, 0x01, 0x00, 0x12}, 6, APTX_STATUS_ACCEPTED, 44100},
        {{0x07, 0x09, 0x00, 0xff, 0x4f, 0, 0, 0, 0x01, 0x00, 0x40},
         0xffffffffu,
         APTX_STATUS_ACCEPTED,
         32000},
        {{0x07, 0x0d, 0x00, 0xff, 0xd7, 0, 0, 0, 0x24, 0x00, 0x82, 0, 0, 0, 0},
         11,
         APTX_STATUS_ACCEPTED,
         16000},
        {{0x07, 0x09, 0x00, 0xff, 0x4f, 0, 0, 1, 0x01, 0x00, 0x22}, 7, APTX_STATUS_NOT_TAKEN, 0},
        {{0x07, 0x09, 0x00, 0xff, 0x4f, 0, 0, 0, 0x03, 0x00, 0x22}, 7, APTX_STATUS_NOT_TAKEN, 0},
        {{0x07, 0x09, 0x00, 0x00, 0x4f, 0, 0, 0, 0x01, 0x00, 0x22}, 7, APTX_STATUS_NOT_TAKEN, 0},
    };
    // Only its address matters, as a context that differs from APTX_PROBE_CONTEXT.
    int context = 0;
    for (const Case &c : cases) {
        const stream_config config{0, c.bytes.data(), c.len};
        // A probe must give the same status as a real open but create nothing, so rate and stream
        // stay zero and null even for an accepted configuration.
        const stream_open_result probe = p_.open(APTX_PROBE_CONTEXT, &config);
        EXPECT_EQ(probe.status, c.status);
        EXPECT_EQ(probe.sample_rate, 0);
        EXPECT_EQ(probe.stream, nullptr);
        const stream_open_result r = p_.open(&context, &config);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.sample_rate, c.rate);
        if (r.status == APTX_STATUS_ACCEPTED) {
            EXPECT_EQ(r.decode, p_.decode);
            EXPECT_EQ(r.deinit, p_.deinit);
            // Also shows that a stream can be closed without having decoded anything.
            r.deinit(r.stream);
        } else {
            EXPECT_EQ(r.stream, nullptr);
        }
    }
    EXPECT_EQ(p_.open(&context, nullptr).status, APTX_STATUS_NOT_TAKEN);
    // Closing a null stream must simply return; a crash here would end the test program.
    p_.deinit(nullptr);
}

TEST_F(WindowsHost, DecodesBitExactToTheLinuxBuild) {
    for (const char *name : testing_aptx::kWindowsFixtures) {
        SCOPED_TRACE(name);
        const Fixture x = load_fixture(name);
        std::string why;
        EXPECT_TRUE(decode_matches(p_, x, why)) << why;
    }
}

TEST_F(WindowsHost, RecoversAfterALostPayloadAsOnLinux) {
    const Fixture x = load_fixture("aptxhd-lossy");
    size_t delivered = 0, sent = 0;
    // Checks the fixture itself before the plug-in: every 6 payload bytes stand for 8 samples. The
    // division comes first and drops a remainder, so 668 bytes count as 111 * 8 = 888 samples.
    // More than 97 percent of that total must have been delivered.
    for (size_t i = 0; i < x.payloads.size(); ++i) {
        delivered += x.delivered[i].size();
        sent += x.payloads[i].size() / 6 * 8;
    }
    EXPECT_GT(double(delivered), 0.97 * double(sent));
    std::string why;
    EXPECT_TRUE(decode_matches(p_, x, why)) << why;
}

struct ThreadJob {
    const Plugin *plugin;
    const Fixture *fixture;
    bool ok = false;
    std::string why;
};

DWORD WINAPI run_job(void *arg) {
    auto *job = static_cast<ThreadJob *>(arg);
    // Each round opens a new stream. Stopping at the first failure keeps a later success from
    // overwriting ok and why.
    for (int round = 0; round < 3; ++round) {
        job->ok = decode_matches(*job->plugin, *job->fixture, job->why);
        if (!job->ok) break;
    }
    return 0;
}

TEST_F(WindowsHost, StreamsOnSeveralThreadsStayBitExact) {
    std::vector<Fixture> fixtures;
    for (const char *name : testing_aptx::kWindowsFixtures)
        fixtures.push_back(load_fixture(name));
    // The jobs hold pointers into fixtures, and the threads get pointers into jobs, so each vector
    // must be complete before its elements' addresses are taken; growing it later could move them.
    // Jobs that share a fixture only read it.
    std::vector<ThreadJob> jobs;
    for (size_t i = 0; i < 8; ++i)
        jobs.push_back({&p_, &fixtures[i % fixtures.size()], false, {}});
    std::vector<HANDLE> threads;
    for (ThreadJob &job : jobs)
        threads.push_back(CreateThread(nullptr, 0, run_job, &job, 0, nullptr));
    // Waits for all eight, well under the 64 handles that one call accepts. The job results are
    // read only after this, when no thread writes them any more.
    WaitForMultipleObjects(DWORD(threads.size()), threads.data(), TRUE, INFINITE);
    for (HANDLE h : threads)
        CloseHandle(h);
    for (size_t i = 0; i < jobs.size(); ++i)
        EXPECT_TRUE(jobs[i].ok) << "thread " << i << ": " << jobs[i].why;
}

TEST_F(WindowsHost, CarriesAVersionResourceWithTheProjectVersion) {
    expect_version_resource(plugin_path, "aptx.dll", "aptx");
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // InitGoogleTest has already removed its own flags from argv, so only the program's arguments
    // are counted.
    if (argc < 3) {
        fprintf(stderr, "usage: %s PLUGIN_DLL FIXTURE_DIR [APTX_DECODE_EXE]\n", argv[0]);
        return 2;
    }
    plugin_path = argv[1];
    fixture_dir = argv[2];
    // Without this argument decoder_exe stays empty, and the WindowsNames tests skip themselves.
    if (argc > 3) decoder_exe = argv[3];
    return RUN_ALL_TESTS();
}
