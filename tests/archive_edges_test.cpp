// Archives and compressed files at their edges, through aptx-decode: an empty zip, one whose only
// member is encrypted, a tar whose first capture holds no aptX, a damaged tar header, bytes that
// only look like a compressor's, and the names of a compressed capture's outputs.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <string>
#include <vector>

#include "a2dp_scenario.h"
#include "cli_fixture.h"
#include "json_report.h"
#include "packed_fixture.h"

namespace {

using namespace testing_aptx;

// What libarchive itself says of `bytes` when asked for its first member.
std::string libarchive_says(const Bytes &bytes) {
    archive *a = archive_read_new();
    archive_read_support_filter_all(a);
    archive_read_support_format_all(a);
    std::string why = "nothing";
    archive_entry *e = nullptr;
    if (archive_read_open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK ||
        archive_read_next_header(a, &e) != ARCHIVE_OK)
        why = archive_error_string(a) ? archive_error_string(a) : "no text";
    archive_read_free(a);
    return why;
}

class ArchiveEdges : public InScratchFolder {
  protected:
    void SetUp() override {
        // aptX at 48 kHz, 40 packets.
        write_file(dir_ / "call.btsnoop", one_link(CaptureWriter::kH4, false, 40).writer().bytes());
    }
};

// Nothing to decode, each for its own reason, on one line; --json lists no capture.
TEST_F(ArchiveEdges, SaysWhyAnArchiveHoldsNothingToDecode) {
    if (!have_tool("zip") || !have_tool("tar")) GTEST_FAIL() << "no zip or tar";
    // The end record alone, 22 bytes: what zip writes for an archive of nothing.
    Bytes empty = {'P', 'K', 5, 6};
    empty.resize(22, 0);
    write_file(dir_ / "empty.zip", empty);
    write_file(dir_ / "empty.aptx", empty);
    sh("zip -q -P secret locked.zip call.btsnoop && tar cf t.tar call.btsnoop");
    // A wrong digit in the first header's checksum (8 octal digits at byte 148).
    const std::string plain = read_file(dir_ / "t.tar");
    Bytes tar(plain.begin(), plain.end());
    tar[150] = tar[150] == '1' ? '2' : '1';
    write_file(dir_ / "bad.tar", tar);
    const struct {
        const char *file, *message;
    } cases[] = {
        {"empty.zip", "empty.zip: a zip archive with no capture among its 0 files\n"},
        // The first bytes decide, not the name: an empty zip is no raw aptX stream.
        {"empty.aptx", "empty.aptx: a zip archive with no capture among its 0 files\n"},
        {"locked.zip", "locked.zip: a zip archive with no capture among its 1 file (1 of them "
                       "encrypted, not read)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        for (const char *options : {"", "--json "}) {
            const Outcome r = run(std::string("$D ") + options + c.file);
            EXPECT_EQ(r.code, 2) << r.err;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            if (*options) {
                EXPECT_TRUE(captures_of(r.out).empty()) << r.out;
            }
        }
    }
    const Outcome r = run("$D --list bad.tar");
    EXPECT_EQ(r.code, 2) << r.err;
    // libarchive refuses the header; the tool says why in its own words, not libarchive's.
    const std::string says = libarchive_says(tar);
    EXPECT_NE(says, "nothing");
    EXPECT_EQ(r.err.find(says), std::string::npos) << says;
    EXPECT_EQ(r.err, "aptx-decode: bad.tar: the tar archive is damaged\n");
}

// An archive's exit code is the highest of its members': the SBC capture's 2, whichever side of
// it the aptX capture that decodes stands.
TEST_F(ArchiveEdges, ExitsWithTheFailureOfACaptureWithNoAptx) {
    if (!have_tool("tar")) GTEST_FAIL() << "no tar";
    Link sbc{};
    sbc.codec = {0x07, 0x06, 0x00, 0x00, 0x21, 0x15, 0x02, 0x35}; // SBC, 44.1 kHz
    write_file(dir_ / "sbc.btsnoop", one_stream(CaptureWriter::kH4, sbc, 1).writer().bytes());
    for (const char *order : {"sbc.btsnoop call.btsnoop", "call.btsnoop sbc.btsnoop"}) {
        SCOPED_TRACE(order);
        sh(std::string("rm -rf out && mkdir out && tar cf both.tar ") + order);
        const Outcome r = run("$D both.tar -o out");
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find("no aptX stream"), std::string::npos) << r.err;
        EXPECT_EQ(listing(dir_ / "out"), (std::set<std::string>{"both-call-1-aptx-48000.wav"}));
    }
}

// Only the whole magic is a compressor's: "BZh" and a byte that is no block size is not bzip2.
TEST_F(ArchiveEdges, BytesThatOnlyStartLikeBzip2AreNotBzip2) {
    Bytes bytes = {'B', 'Z', 'h', 'x'};
    for (uint32_t i = 0, x = 7; i < 100000; ++i, x = x * 1103515245u + 12345u)
        bytes.push_back(uint8_t(x >> 16));
    write_file(dir_ / "bz.bin", bytes);
    const Outcome r = run("$D bz.bin -o out.wav");
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find("bz.bin: not an aptX stream"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("bzip2"), std::string::npos) << r.err;
}

// A compressed capture's outputs are named as the capture's would be, whichever of its
// compressor's suffixes it has.
TEST_F(ArchiveEdges, NamesACompressedCapturesOutputsWithoutItsSuffix) {
    if (!have_tool("zstd") || !have_tool("gzip")) GTEST_FAIL() << "no zstd or gzip";
    sh("zstd -q -c call.btsnoop > cap.btsnoop.zstd && zstd -q -c call.btsnoop > c2.btsnoop.zst && "
       "gzip -c call.btsnoop > c3.btsnoop.gzip && mkdir out");
    for (const char *file : {"cap.btsnoop.zstd", "c2.btsnoop.zst", "c3.btsnoop.gzip"}) {
        SCOPED_TRACE(file);
        const Outcome r = run(std::string("$D -o out ") + file);
        EXPECT_EQ(r.code, 0) << r.err;
    }
    EXPECT_EQ(listing(dir_ / "out"),
              (std::set<std::string>{"cap-1-aptx-48000.wav", "c2-1-aptx-48000.wav",
                                     "c3-1-aptx-48000.wav"}));
}

} // namespace
