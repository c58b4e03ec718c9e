// A btsnoop file damaged inside: a record whose length cannot be right is skipped to the next
// record that parses, its byte range reported and its audio counted lost, as though the packet
// had never been captured; and two files joined with `cat` are read as two parts.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "a2dp_scenario.h"
#include "cli_fixture.h"
#include "json_report.h"

namespace {

using namespace testing_aptx;
using Bytes = std::vector<uint8_t>;

uint32_t be32_at(const Bytes &b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// Each record's offset, walking the lengths from the 16-byte file header.
std::vector<size_t> record_offsets(const Bytes &b) {
    std::vector<size_t> at;
    for (size_t p = 16; p + 24 <= b.size(); p += 24 + be32_at(b, p + 4))
        at.push_back(p);
    return at;
}

class BtsnoopDamage : public InScratchFolder {
  protected:
    // Two seconds of paced aptX at 44.1 kHz in 660-byte payloads, each packet one record.
    static Link link(std::set<size_t> lost) {
        Link l{.lost = std::move(lost)};
        l.pacing = {44100};
        return l;
    }
    Outcome decode(const std::string &name, const Bytes &bytes, const std::string &options = "") {
        write_file(dir_ / name, bytes);
        return run("rm -rf out && mkdir out && $D --json -o out " + options + " " + name);
    }
};

// The media packet `lost` is what the damage takes: the same capture with that packet never
// captured is the truth, to the sample.
TEST_F(BtsnoopDamage, RecordWithALengthThatCannotBeRightIsSkippedToTheNextRecord) {
    const size_t lost = 40;
    const A2dpCapture whole = one_stream(CaptureWriter::kH4, link({}), 2);
    const A2dpCapture truth = one_stream(CaptureWriter::kH4, link({lost}), 2);
    Bytes damaged = whole.writer().bytes();
    // The media records are the long ones; packet `lost` is the 41st of them.
    std::vector<size_t> media;
    const std::vector<size_t> records = record_offsets(damaged);
    for (size_t at : records)
        if (be32_at(damaged, at + 4) > 600) media.push_back(at);
    ASSERT_GT(media.size(), lost + 1);
    const size_t from = media[lost], to = media[lost + 1];
    // Past the file's end; or 0, which parses, so that the record's own bytes are read as the
    // next header: the damage is found there, after the empty record.
    const std::pair<uint32_t, size_t> kBad[] = {{0x7fffff00u, from}, {0, from + 24}};
    const size_t before = size_t(std::find(records.begin(), records.end(), from) - records.begin());
    for (const auto &[bad, damage_from] : kBad) {
        // Numbered as read: the records before, the empty one where there is one, then this.
        const size_t next = before + (damage_from == from ? 1 : 2);
        SCOPED_TRACE(bad);
        for (int i = 0; i < 4; ++i)
            damaged[from + 4 + size_t(i)] = uint8_t(bad >> (24 - 8 * i));
        const Outcome want = decode("truth.btsnoop", truth.writer().bytes());
        ASSERT_EQ(want.code, 0) << want.err;
        const std::string want_audio = read_file(dir_ / "out/truth-1-aptx-44100.wav");
        const Outcome got = decode("damaged.btsnoop", damaged);
        EXPECT_EQ(got.code, 0) << got.err;
        EXPECT_EQ(read_file(dir_ / "out/damaged-1-aptx-44100.wav"), want_audio);
        const std::string range = "bytes " + std::to_string(damage_from) + " to " +
                                  std::to_string(to) + " damaged (record ";
        EXPECT_NE(got.err.find("warning: damaged.btsnoop: " + range), std::string::npos) << got.err;
        const nlohmann::json capture = only_capture(got.out);
        ASSERT_EQ(capture["streams"].size(), 1u);
        // The lost time shows, as the truth's does.
        const nlohmann::json stream = capture["streams"][0];
        EXPECT_GT(stream["lost_seconds"].get<double>(), 0.0);
        EXPECT_EQ(stream["lost_seconds"], only_capture(want.out)["streams"][0]["lost_seconds"]);
        EXPECT_NE(capture["notes"].dump().find(range), std::string::npos) << capture["notes"];
        EXPECT_NE(got.err.find("skipped to record " + std::to_string(next) + ", the next"),
                  std::string::npos)
            << got.err;
    }
}

// `cat a.btsnoop b.btsnoop`: the second file's header starts a second part, whose stream is
// read as it is in b alone.
TEST_F(BtsnoopDamage, SecondFileHeaderMidFileStartsASecondPart) {
    const Bytes a = one_link(CaptureWriter::kH4, false, 40).writer().bytes();
    const Bytes b = one_link(CaptureWriter::kMonitor, true, 40).writer().bytes();
    Bytes joined = a;
    joined.insert(joined.end(), b.begin(), b.end());
    const Outcome got = decode("joined.btsnoop", joined, "--list");
    EXPECT_EQ(got.code, 0) << got.err;
    EXPECT_NE(got.err.find("joined.btsnoop: a second btsnoop file (datalink 2001) starts at "
                           "offset " +
                           std::to_string(a.size())),
              std::string::npos)
        << got.err;
    const nlohmann::json capture = only_capture(got.out);
    const nlohmann::json first = only_capture(decode("a.btsnoop", a, "--list").out);
    const nlohmann::json second = only_capture(decode("b.btsnoop", b, "--list").out);
    EXPECT_EQ(capture["records"].get<uint64_t>(),
              first["records"].get<uint64_t>() + second["records"].get<uint64_t>());
    ASSERT_EQ(capture["streams"].size(), 2u) << capture.dump();
    for (const char *field : {"codec", "rate", "packets", "audio_seconds"}) {
        EXPECT_EQ(capture["streams"][0][field], first["streams"][0][field]) << field;
        EXPECT_EQ(capture["streams"][1][field], second["streams"][0][field]) << field;
    }
}

} // namespace
