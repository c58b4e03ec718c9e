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

namespace {

using testing_aptx::Fixture;

std::string plugin_path, fixture_dir, decoder_exe;

struct Plugin {
    HMODULE module = nullptr;
    codec_info (*init)() = nullptr;
    stream_open_result (*open)(void *, const stream_config *) = nullptr;
    codec_decode_fn decode = nullptr;
    codec_deinit_fn deinit = nullptr;
};

struct Collected {
    std::vector<std::vector<int16_t>> per_tag;
    int calls_this_decode = 0;
    int overlong = 0;
};

void collect(void *user, const int16_t *pcm, int32_t bytes, uint64_t tag, uint64_t reserved) {
    auto *c = static_cast<Collected *>(user);
    if (++c->calls_this_decode > 1 || reserved != 0 || tag >= c->per_tag.size()) ++c->overlong;
    if (tag < c->per_tag.size()) c->per_tag[tag].assign(pcm, pcm + bytes / 2);
}

// Decodes a fixture's payloads on the calling thread; true when every payload's audio is the
// Linux build's.
bool decode_matches(const Plugin &p, const Fixture &x, std::string &why) {
    Collected collected;
    collected.per_tag.resize(x.payloads.size());
    vandrel_set_thread_sink(collect, &collected);
    const stream_config config{0, x.capability.data(), uint32_t(x.capability.size() - 4)};
    const stream_open_result r = p.open(&collected, &config);
    if (r.status != 0 || r.sample_rate != x.sample_rate || r.channels != 2) {
        why = "open: status " + std::to_string(r.status);
        return false;
    }
    for (size_t i = 0; i < x.payloads.size(); ++i) {
        collected.calls_this_decode = 0;
        r.decode(r.stream, x.payloads[i].data(), uint32_t(x.payloads[i].size()), i);
    }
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
    return reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(module, name)));
}

Fixture load_fixture(const char *name) {
    Fixture x;
    EXPECT_TRUE(testing_aptx::read_fixture(fixture_dir + "/" + name + ".fixture", x)) << name;
    return x;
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
        if (p_.module != nullptr) FreeLibrary(p_.module);
    }
    Plugin p_;
};

TEST_F(WindowsHost, InitReturnsTheConstantRecord) {
    const codec_info a = p_.init(), b = p_.init();
    EXPECT_EQ(a.info_value, 1);
    EXPECT_STREQ(a.name, "aptX");
    EXPECT_EQ(a.name, b.name);
}

TEST_F(WindowsHost, ProbesAndOpensByTheConfigurationTable) {
    struct Case {
        std::vector<uint8_t> bytes;
        uint32_t len;
        int32_t status;
        int32_t rate;
    };
    const Case cases[] = {
        {{0x07, 0x09, 0x00, 0xff, 0x4f, 0, 0, 0, 0x01, 0x00, 0xf2}, 7, 0, 44100},
        {{0x07, 0x09, 0x00, 0xff, 0x4f, 0, 0, 0, 0x02, 0x00, 0x12}, 7, 0, 48000},
        {{0x07, 0x09, 0x00, 0xff, 0x4f, 0, 0, 0, 0x01, 0x00, 0x12}, 6, 0, 44100},
        {{0x07, 0x09, 0x00, 0xff, 0x4f, 0, 0, 0, 0x01, 0x00, 0x40}, 0xffffffffu, 0, 32000},
        {{0x07, 0x0d, 0x00, 0xff, 0xd7, 0, 0, 0, 0x24, 0x00, 0x82, 0, 0, 0, 0}, 11, 0, 16000},
        {{0x07, 0x09, 0x00, 0xff, 0x4f, 0, 0, 1, 0x01, 0x00, 0x22}, 7, -1, 0},
        {{0x07, 0x09, 0x00, 0xff, 0x4f, 0, 0, 0, 0x03, 0x00, 0x22}, 7, -1, 0},
        {{0x07, 0x09, 0x00, 0x00, 0x4f, 0, 0, 0, 0x01, 0x00, 0x22}, 7, -1, 0},
    };
    int context = 0;
    for (const Case &c : cases) {
        const stream_config config{0, c.bytes.data(), c.len};
        const stream_open_result probe = p_.open(APTX_PROBE_CONTEXT, &config);
        EXPECT_EQ(probe.status, c.status);
        EXPECT_EQ(probe.sample_rate, 0);
        EXPECT_EQ(probe.stream, nullptr);
        const stream_open_result r = p_.open(&context, &config);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.sample_rate, c.rate);
        if (r.status == 0) {
            EXPECT_EQ(r.decode, p_.decode);
            EXPECT_EQ(r.deinit, p_.deinit);
            r.deinit(r.stream);
        } else {
            EXPECT_EQ(r.stream, nullptr);
        }
    }
    EXPECT_EQ(p_.open(&context, nullptr).status, -1);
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
    std::vector<ThreadJob> jobs;
    for (size_t i = 0; i < 8; ++i)
        jobs.push_back({&p_, &fixtures[i % fixtures.size()], false, {}});
    std::vector<HANDLE> threads;
    for (ThreadJob &job : jobs)
        threads.push_back(CreateThread(nullptr, 0, run_job, &job, 0, nullptr));
    WaitForMultipleObjects(DWORD(threads.size()), threads.data(), TRUE, INFINITE);
    for (HANDLE h : threads)
        CloseHandle(h);
    for (size_t i = 0; i < jobs.size(); ++i)
        EXPECT_TRUE(jobs[i].ok) << "thread " << i << ": " << jobs[i].why;
}

// What Explorer shows under Properties, Details.
TEST_F(WindowsHost, CarriesAVersionResourceWithTheProjectVersion) {
    const std::wstring path(plugin_path.begin(), plugin_path.end());
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));
    auto text = [&](const wchar_t *name) {
        const std::wstring key = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
        wchar_t *value = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void **>(&value), &length))
            return std::string("(none)");
        std::string out;
        for (UINT i = 0; i < length && value[i] != 0; ++i)
            out.push_back(char(value[i]));
        return out;
    };
    EXPECT_EQ(text(L"FileVersion"), APTX_VERSION);
    EXPECT_EQ(text(L"ProductVersion"), APTX_VERSION);
    EXPECT_EQ(text(L"CompanyName"), "the aptx-plugin authors");
    EXPECT_EQ(text(L"OriginalFilename"), "aptx.dll");
    EXPECT_EQ(text(L"InternalName"), "aptx");
    EXPECT_NE(text(L"FileDescription"), "(none)");
    EXPECT_NE(text(L"ProductName"), "(none)");
    EXPECT_NE(text(L"LegalCopyright").find("the aptx-plugin authors"), std::string::npos);
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void **>(&fixed), &length));
    unsigned major = 0, minor = 0, patch = 0;
    ASSERT_EQ(sscanf(APTX_VERSION, "%u.%u.%u", &major, &minor, &patch), 3);
    EXPECT_EQ(fixed->dwFileVersionMS, major << 16 | minor);
    EXPECT_EQ(fixed->dwFileVersionLS, patch << 16);
}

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
    std::vector<int16_t> samples_of(const std::vector<uint8_t> &wav) const {
        std::vector<int16_t> got(wav.size() < 44 ? 0 : (wav.size() - 44) / 2);
        for (size_t i = 0; i < got.size(); ++i)
            got[i] = int16_t(uint16_t(wav[44 + 2 * i] | wav[45 + 2 * i] << 8));
        return got;
    }

    std::string dir_, input_, output_;
    std::vector<uint8_t> input_bytes_;
    std::vector<int16_t> want_;
};

// The fixture was cut into 660-byte payloads, aptx-decode's default for aptX.
TEST_F(WindowsCommandLine, DecodesAFileLikeTheLinuxBuild) {
    ASSERT_EQ(decode_to(output_), 0);
    const std::vector<uint8_t> wav = read(output_);
    ASSERT_EQ(wav.size(), 44 + 2 * want_.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(wav.data()), 4), "RIFF");
    EXPECT_EQ(samples_of(wav), want_);
}

TEST_F(WindowsCommandLine, ReplacesAnExistingFileWhole) {
    write(output_, std::vector<uint8_t>(100000, 'x'));
    ASSERT_EQ(decode_to(output_), 0);
    const std::vector<uint8_t> wav = read(output_);
    ASSERT_EQ(wav.size(), 44 + 2 * want_.size());
    EXPECT_EQ(samples_of(wav), want_);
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

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc < 3) {
        fprintf(stderr, "usage: %s PLUGIN_DLL FIXTURE_DIR [APTX_DECODE_EXE]\n", argv[0]);
        return 2;
    }
    plugin_path = argv[1];
    fixture_dir = argv[2];
    if (argc > 3) decoder_exe = argv[3];
    return RUN_ALL_TESTS();
}
