// Captures compressed and archived as users have them: each comes out with exactly its bytes,
// known by its first bytes wherever it sits and whatever its name; nothing else comes out.
#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "capture/pcap_reader.h"
#include "input/capture_archive.h"
#include "packed_fixture.h"

namespace {

using namespace testing_aptx;
using aptx_host::Container;

struct Capture {
    std::string name;
    Bytes bytes;
    Container kind;
};

// The test support's captures, and the real ones where they are on this machine.
std::vector<Capture> captures() {
    std::vector<Capture> out = {
        {"call.btsnoop", two_links(CaptureWriter::kH4).writer().bytes(), Container::btsnoop},
        {"monitor.log", two_links(CaptureWriter::kMonitor).writer().bytes(), Container::btsnoop},
        {"wireshark.pcapng", small_pcapng(), Container::pcapng},
    };
    for (const char *real : {"motog2013-lghbs730.btsnoop", "mt4gs-lghbs750.btsnoop"}) {
        const std::string s = read_file(std::string(APTX_SHARED_CAPTURES) + "/" + real);
        if (!s.empty()) out.push_back({real, Bytes(s.begin(), s.end()), Container::btsnoop});
    }
    return out;
}

struct Compressor {
    const char *tool, *command, *suffix; // command reads standard input, writes standard output
    aptx_host::Packing packing;
};
const Compressor kCompressors[] = {
    {"gzip", "gzip -c", ".gz", aptx_host::Packing::gzip},
    {"xz", "xz -c", ".xz", aptx_host::Packing::xz},
    {"zstd", "zstd -q -c", ".zst", aptx_host::Packing::zstd},
    {"bzip2", "bzip2 -c", ".bz2", aptx_host::Packing::bzip2},
};

TEST(SmallPcapng, IsOneThatThePcapReaderReads) {
    const Bytes b = small_pcapng();
    aptx_host::PcapReader reader;
    aptx_host::CaptureError error;
    ASSERT_TRUE(reader.open(b.data(), b.size(), error)) << error.message;
    aptx_host::HciRecord record;
    EXPECT_TRUE(reader.next(record, error)) << error.message;
    EXPECT_FALSE(reader.next(record, error));
}

using CaptureArchiveTest = PackedCaptures;

TEST_F(CaptureArchiveTest, CompressedCaptureGivesItsBytesNamedWithoutTheSuffix) {
    for (const Compressor &c : kCompressors) {
        if (!have_tool(c.tool)) {
            ADD_FAILURE() << "no " << c.tool << " (cmake/deps.sh test installs it)";
            continue;
        }
        for (const Capture &capture : captures()) {
            SCOPED_TRACE(capture.name + c.suffix);
            put(capture.name, capture.bytes);
            const std::string packed = capture.name + c.suffix;
            sh(std::string(c.command) + " < '" + capture.name + "' > '" + packed + "'");
            const Unpacked got = unpack(packed);
            ASSERT_TRUE(got.opened) << got.failure.message;
            EXPECT_EQ(got.failure.exit_code, aptx_host::kExitOk) << got.failure.message;
            ASSERT_EQ(got.members.size(), 1u);
            EXPECT_EQ(got.members[0].path, capture.name);
            EXPECT_EQ(got.members[0].kind, capture.kind);
            EXPECT_TRUE(got.members[0].bytes == capture.bytes);
            EXPECT_TRUE(got.members[0].whole_file);
            // The same from memory, as the fuzz target reads it.
            const Unpacked mem = unpack_memory(bytes_of(packed), packed);
            ASSERT_EQ(mem.members.size(), 1u) << mem.failure.message;
            EXPECT_TRUE(mem.members[0].bytes == capture.bytes);
        }
    }
}

// `cat a.gz b.gz` is one valid gzip file: its members follow on.
TEST_F(CaptureArchiveTest, GzipMembersOneAfterAnotherMakeOneCapture) {
    const Bytes whole = two_links(CaptureWriter::kH4).writer().bytes();
    put("head", Bytes(whole.begin(), whole.begin() + 1000));
    put("tail", Bytes(whole.begin() + 1000, whole.end()));
    sh("gzip -c head > x.gz && gzip -c tail >> x.gz");
    const Unpacked got = unpack("x.gz");
    ASSERT_EQ(got.members.size(), 1u) << got.failure.message;
    EXPECT_EQ(got.failure.exit_code, aptx_host::kExitOk) << got.failure.message;
    EXPECT_TRUE(got.members[0].bytes == whole);
}

// A phone's bug report: its btsnoop logs deep inside, beside files of every size and a text
// file that has a capture's name; a capture whose name says nothing, and one compressed.
class BugReport : public PackedCaptures {
  protected:
    void SetUp() override {
        put("report/bugreport-phone-2026-12-18.txt", noise(4 << 20));
        put("report/version.txt", {'2', '\n'});
        put("report/FS/data/misc/bluetooth/logs/btsnoop_hci.log", first_);
        put("report/FS/data/misc/bluetooth/logs/btsnoop_hci.log.last", second_);
        put("report/FS/data/misc/bluetooth/logs/btsnoop_hci.txt", {'n', 'o', 'n', 'e'});
        put("report/FS/data/misc/bluetooth/logs/bt_config.conf.bak", third_);
        put("report/FS/data/misc/logd/btsnoop_hci.log", text("logcat: btsnoop off\n"));
        sh("mkdir -p report/FS/empty");
        // Compressed members: a capture, a text, and a damaged one that no reader can open.
        put("fourth", fourth_);
        sh("gzip -c fourth > report/FS/data/misc/bluetooth/logs/btsnoop_hci.log.1.gz && rm fourth");
        sh("echo logcat | zstd -q -c > report/FS/data/misc/logd/logcat.txt.zst");
        put("report/FS/data/misc/logd/old.gz", {0x1f, 0x8b, 0x08, 0x00, 0xff, 0xff, 0xff});
    }
    // Seeded, so that no compressor makes it small.
    static Bytes noise(size_t n) {
        std::mt19937 random(7);
        Bytes out(n);
        for (uint8_t &b : out)
            b = uint8_t(random());
        return out;
    }
    static Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

    const Bytes first_ = two_links(CaptureWriter::kH4).writer().bytes();
    const Bytes second_ = one_link(CaptureWriter::kMonitor, true, 40).writer().bytes();
    const Bytes third_ = small_pcapng();
    const Bytes fourth_ = one_link(CaptureWriter::kH4, false, 30).writer().bytes();
};

struct ArchiveMaker {
    const char *tool, *label, *command; // run in report/, writing ../out
};
const ArchiveMaker kArchivers[] = {
    {"zip", "zip, deflated", "zip -qr ../out.zip . && mv ../out.zip ../out"},
    {"zip", "zip, stored", "zip -qr0 ../out.zip . && mv ../out.zip ../out"},
    {"zip", "zip written to a pipe (sizes after the data)", "zip -qr - . | cat > ../out"},
    {"tar", "tar", "tar -cf ../out ."},
    {"gzip", "tar, gzip-compressed", "tar -czf ../out ."},
    {"xz", "tar, xz-compressed", "tar -cJf ../out ."},
};

TEST_F(BugReport, EveryCaptureInsideComesOutWithItsPathAndBytes) {
    const std::map<std::string, Bytes> want = {
        {"FS/data/misc/bluetooth/logs/btsnoop_hci.log", first_},
        {"FS/data/misc/bluetooth/logs/btsnoop_hci.log.last", second_},
        {"FS/data/misc/bluetooth/logs/bt_config.conf.bak", third_},
        {"FS/data/misc/bluetooth/logs/btsnoop_hci.log.1", fourth_},
    };
    for (const ArchiveMaker &maker : kArchivers) {
        SCOPED_TRACE(maker.label);
        if (!have_tool(maker.tool)) {
            ADD_FAILURE() << "no " << maker.tool << " (cmake/deps.sh test installs it)";
            continue;
        }
        sh("rm -f out && cd report && " + std::string(maker.command));
        const Unpacked got = unpack("out");
        ASSERT_TRUE(got.opened) << got.failure.message;
        EXPECT_EQ(got.failure.exit_code, aptx_host::kExitOk) << got.failure.message;
        std::map<std::string, Bytes> found;
        for (const auto &m : got.members) {
            // old.gz, damaged in its header: named, with no capture lost.
            if (!m.readable()) {
                EXPECT_EQ(m.path.substr(m.path.rfind("FS/")), "FS/data/misc/logd/old.gz");
                EXPECT_EQ(m.problem.exit_code, aptx_host::kExitOk) << m.problem.message;
                continue;
            }
            // tar keeps the "./" it was given; zip does not.
            const std::string path = m.path.rfind("./", 0) == 0 ? m.path.substr(2) : m.path;
            EXPECT_TRUE(found.emplace(path, m.bytes).second) << path << " twice";
            EXPECT_FALSE(m.whole_file) << path;
        }
        EXPECT_TRUE(found == want) << got.members.size() << " captures";
        EXPECT_EQ(got.files, 10u); // directories are not files
    }
}

// A zip without its UTF-8 flag stores a name in code page 437 (Info-ZIP stores a Latin-1 name's
// bytes as they are): 0xE9 is CP437's Θ, which iconv says too.
TEST_F(BugReport, ZipNameWithoutTheUtf8FlagIsCodePage437) {
    const std::string name = "lat\xe9in.cap";
    write_file(dir_ / name, first_);
    sh("zip -q names.zip lat*.cap && printf 'lat\\351in.cap' | iconv -f CP437 -t UTF-8 > want");
    const Unpacked got = unpack("names.zip");
    ASSERT_EQ(got.members.size(), 1u) << got.failure.message;
    EXPECT_EQ(got.members[0].path, read_file(dir_ / "want"));
}

// A member whose header holds no name (a damaged one can) is named by its place among the files.
TEST(CaptureArchiveTar, MemberWithoutANameIsNamedByItsPlace) {
    const Bytes capture = small_pcapng();
    Bytes tar = tar_header("notes.txt", 3);
    for (char c : std::string("hi\n"))
        tar.push_back(uint8_t(c));
    tar.resize(1024, 0); // the member's data, padded to a block
    const Bytes unnamed = tar_header("", capture.size());
    tar.insert(tar.end(), unnamed.begin(), unnamed.end());
    tar.insert(tar.end(), capture.begin(), capture.end());
    tar.resize((tar.size() + 511) / 512 * 512 + 1024, 0); // padding, then the two end blocks
    const Unpacked got = PackedCaptures::unpack_memory(tar, "report.tar");
    ASSERT_EQ(got.members.size(), 1u) << got.failure.message;
    EXPECT_EQ(got.failure.exit_code, aptx_host::kExitOk) << got.failure.message;
    EXPECT_EQ(got.files, 2u);
    EXPECT_EQ(got.members[0].path, "unnamed-2");
    EXPECT_TRUE(got.members[0].bytes == capture);
}

} // namespace
