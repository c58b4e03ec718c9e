// aptx-decode --events: each stream's events as JSON Lines, each at the frame that Wireshark
// numbers the same in the same file, whatever the container; and the --json document against
// the JSON Schema kept in the repository, for every kind of input.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "a2dp_scenario.h"
#include "aptx_stream.h"
#include "cli_fixture.h"
#include "json_report.h"
#include "packed_fixture.h"

namespace {

using namespace testing_aptx;
using nlohmann::json;

std::vector<json> json_lines(const std::string &text) {
    std::vector<json> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(json::parse(line)); // throws, and so fails, on a line that is not JSON
    return out;
}

class Events : public InScratchFolder {
  protected:
    void SetUp() override {
        if (!have_tool("tshark") || !have_tool("editcap")) GTEST_SKIP() << "no tshark";
    }
    // Wireshark's frame numbers of `file`, by the capture time in microseconds of each.
    std::map<uint64_t, uint64_t> frames_by_time(const std::string &file) const {
        const Outcome r = run("tshark -r '" + file +
                              "' -T fields -e frame.number -e frame.time_epoch 2>/dev/null");
        std::map<uint64_t, uint64_t> out;
        std::istringstream in(r.out);
        uint64_t number = 0;
        for (std::string epoch; in >> number >> epoch;) {
            const size_t dot = epoch.find('.');
            const uint64_t us = std::stoull(epoch.substr(0, dot)) * 1000000 +
                                std::stoull((epoch.substr(dot + 1) + "000000").substr(0, 6));
            out.emplace(us, number); // the first frame of that time
        }
        return out;
    }
};

// Every 40th packet lost, with RTP and without: each loss is an event at the packet that follows
// it, and that packet's frame, found by its capture time among tshark's frames, is the event's.
TEST_F(Events, EachLossIsAtWiresharksFrameOfThePacketAfterItInEveryContainer) {
    for (const bool hd : {false, true}) {
        SCOPED_TRACE(hd ? "aptX HD, RTP" : "aptX, clock");
        const int rate = hd ? 48000 : 44100;
        Link link{0x0043, kHeadset, hd, rate, false, hd ? 648u : 660u, every_nth(40, 400), 0};
        link.rtp = hd ? 1 : 0;
        link.pacing = {rate, 1, 5};
        const A2dpCapture c = one_stream(CaptureWriter::kH4, link, 6);
        const ExpectedStream &e = c.expected.at(0);
        ASSERT_FALSE(e.lost_before.empty());
        write_file(dir_ / "s.btsnoop", c.writer().bytes());
        write_file(dir_ / "s.pcap", c.writer().pcap());
        ASSERT_EQ(run("editcap -F pcapng s.pcap s.pcapng").code, 0);
        for (const char *file : {"s.btsnoop", "s.pcap", "s.pcapng"}) {
            SCOPED_TRACE(file);
            const Outcome r = run(std::string("$D --list --events ev.jsonl ") + file);
            ASSERT_EQ(r.code, 0) << r.err;
            const std::map<uint64_t, uint64_t> frames = frames_by_time(file);
            ASSERT_FALSE(frames.empty());
            std::map<uint64_t, double> losses; // frame: lost ms
            for (const json &ev : json_lines(read_file(dir_ / "ev.jsonl"))) {
                EXPECT_EQ(ev["file"], file);
                EXPECT_EQ(ev["stream"], 1);
                // Whatever its kind, its frame is the one Wireshark shows at its time.
                const uint64_t us = uint64_t(llround(ev["time_epoch"].get<double>() * 1e6));
                ASSERT_TRUE(frames.count(us)) << ev.dump();
                EXPECT_EQ(ev["frame"], frames.at(us)) << ev.dump();
                if (ev["event"] == "loss") losses[ev["frame"]] = ev["lost_ms"];
            }
            ASSERT_EQ(losses.size(), e.lost_before.size());
            for (const auto &[index, lost_frames] : e.lost_before) {
                const uint64_t frame = frames.at(e.times_us.at(index));
                ASSERT_TRUE(losses.count(frame)) << "no loss at frame " << frame;
                EXPECT_NEAR(losses[frame], double(lost_frames) * 1000 / rate, 1.0);
            }
        }
    }
}

// The same events in the --json report, in each stream, as in the events file.
TEST_F(Events, JsonCarriesTheSameEventsPerStream) {
    Link link{0x0043, kHeadset, true, 48000, false, 648u, every_nth(30, 300), 0};
    link.rtp = 1;
    write_file(dir_ / "s.btsnoop", one_stream(CaptureWriter::kH4, link, 4).writer().bytes());
    const Outcome r = run("$D --list --json --events - s.btsnoop");
    EXPECT_EQ(r.code, 1) << "--json and --events - share standard output";
    const Outcome j = run("$D --list --json --events ev.jsonl s.btsnoop");
    ASSERT_EQ(j.code, 0) << j.err;
    const json stream = only_capture(j.out).at("streams").at(0);
    const std::vector<json> lines = json_lines(read_file(dir_ / "ev.jsonl"));
    ASSERT_EQ(stream.at("events").size(), lines.size());
    ASSERT_GT(lines.size(), 0u);
    for (size_t i = 0; i < lines.size(); ++i) {
        json line = lines[i];
        line.erase("file");
        line.erase("member");
        EXPECT_EQ(line, stream["events"][i]);
    }
    const Outcome out = run("$D --list --events - s.btsnoop");
    ASSERT_EQ(out.code, 0) << out.err;
    EXPECT_EQ(out.out, read_file(dir_ / "ev.jsonl")) << "standard output holds only the events";
}

// A member of an archive is numbered as the capture itself is, from its own first record.
TEST_F(Events, MemberOfAnArchiveKeepsItsOwnFrameNumbers) {
    if (!have_tool("zip")) GTEST_SKIP() << "no zip";
    Link link{0x0043, kHeadset, true, 48000, false, 648u, every_nth(30, 300), 0};
    link.rtp = 1;
    write_file(dir_ / "a.log", one_link(CaptureWriter::kH4, false, 40).writer().bytes());
    write_file(dir_ / "b.log", one_stream(CaptureWriter::kH4, link, 4).writer().bytes());
    ASSERT_EQ(run("zip -q r.zip a.log b.log").code, 0);
    ASSERT_EQ(run("$D --list --events plain.jsonl b.log").code, 0);
    ASSERT_EQ(run("$D --list --events zip.jsonl r.zip").code, 0);
    std::vector<json> plain = json_lines(read_file(dir_ / "plain.jsonl")), inside;
    for (json ev : json_lines(read_file(dir_ / "zip.jsonl"))) {
        EXPECT_EQ(ev["file"], "r.zip");
        if (ev["member"] != "b.log") continue;
        ev["file"] = "b.log";
        ev["member"] = nullptr;
        inside.push_back(ev);
    }
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(inside, plain);
}

} // namespace

namespace {

// The --json document of every kind of input, and an events file, hold to the schema kept beside
// the man page: what scripts are promised.
class JsonSchema : public InScratchFolder {
  protected:
    void SetUp() override {
        if (run("python3 -c 'import jsonschema'").code != 0)
            GTEST_FAIL() << "python3-jsonschema is missing (cmake/deps.sh test)";
    }
    // 0 where `file` holds to the schema.
    int validate(const std::string &file, bool events = false) const {
        const std::string source = APTX_SOURCE_DIR;
        return run("python3 '" + source + "/tests/validate_json.py' " +
                   (events ? "--events " : "") + "'" + source + "/doc/aptx-decode.schema.json' '" +
                   file + "'")
            .code;
    }
};

TEST_F(JsonSchema, EveryKindOfInputGivesADocumentThatHoldsToIt) {
    A2dpCapture two = two_links(CaptureWriter::kH4);
    write_file(dir_ / "two.btsnoop", two.writer().bytes());
    write_file(dir_ / "two.pcap", two.writer().pcap());
    write_file(dir_ / "call.aptx",
               encode(make_signal(aptx_host::Signal::chord, 20000, 44100), false));
    const bool tools = have_tool("editcap") && have_tool("zip") && have_tool("gzip");
    ASSERT_TRUE(tools) << "editcap, zip and gzip (cmake/deps.sh test capture)";
    ASSERT_EQ(run("editcap -F pcapng two.pcap two.pcapng && gzip -k two.btsnoop && "
                  "zip -q two.zip two.btsnoop two.pcap && tar cf two.tar two.pcapng && "
                  "zip -q i1.zip two.btsnoop && zip -q i2.zip i1.zip && zip -q i3.zip i2.zip && "
                  "zip -q deep.zip two.btsnoop i3.zip")
                  .code,
              0);
    const struct {
        const char *args;
        size_t captures;
    } cases[] = {
        {"call.aptx -o call.wav", 1}, {"two.btsnoop", 1},           {"--list two.pcap", 1},
        {"--list two.pcapng", 1},     {"--list two.btsnoop.gz", 1}, {"--list two.zip", 2},
        {"--list two.tar", 1},        {"--list deep.zip", 2}, // i3.zip/i2.zip/i1.zip packed deeper
                                                              // than is read: skipped
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome r = run(std::string("$D --json ") + c.args + " > out.json");
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(captures_of(read_file(dir_ / "out.json")).size(), c.captures);
        EXPECT_EQ(validate("out.json"), 0);
    }
    ASSERT_EQ(run("$D --list --events ev.jsonl two.btsnoop").code, 0);
    EXPECT_EQ(validate("ev.jsonl", true), 0);
    // The check can fail: a field the schema does not know is refused.
    ASSERT_EQ(run("sed 's/\"schema_version\"/\"bogus\": 1, &/' out.json > bad.json").code, 0);
    EXPECT_NE(validate("bad.json"), 0);
}

} // namespace
