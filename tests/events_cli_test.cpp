// aptx-decode --events: each stream's events as JSON Lines, each at the frame that Wireshark
// numbers the same in the same file, whatever the container; and the --json document against
// the JSON Schema kept in the repository, for every kind of input.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "a2dp_scenario.h"
#include "aptx_stream.h"
#include "cli_fixture.h"
#include "json_report.h"
#include "packed_fixture.h"
#include "plot_reading.h"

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
    // Wireshark's frame numbers of `file`'s Bluetooth frames (a pcapng may hold others, which
    // it numbers too), by the capture time in microseconds of each.
    std::map<uint64_t, uint64_t> frames_by_time(const std::string &file) const {
        const Outcome r = run("tshark -r '" + file +
                              "' -Y 'hci_h4 || hci_mon' -T fields -e frame.number "
                              "-e frame.time_epoch 2>/dev/null");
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
        const Link link{.hd = hd,
                        .rate = rate,
                        .lost = every_nth(40, 400),
                        .rtp = hd ? 1 : 0,
                        .pacing = {rate, 1, 5}};
        const A2dpCapture c = one_stream(CaptureWriter::kH4, link, 6);
        const ExpectedStream &e = c.expected.at(0);
        ASSERT_FALSE(e.lost_before.empty());
        write_file(dir_ / "s.btsnoop", c.writer().bytes());
        write_file(dir_ / "s.pcap", c.writer().pcap());
        // And a pcapng of two interfaces, the Bluetooth one's packets among Ethernet ones.
        ASSERT_EQ(run("editcap -F pcapng s.pcap s.pcapng && editcap -F pcapng -T ether s.pcap "
                      "e.pcapng && mergecap -F pcapng -w s-two.pcapng s.pcapng e.pcapng")
                      .code,
                  0);
        for (const char *file : {"s.btsnoop", "s.pcap", "s.pcapng", "s-two.pcapng"}) {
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

// A stream shorter than the packets read to tell whether it carries RTP is held whole and handed
// on at the capture's end: the picture still marks each resynchronisation at the frame of its
// own packet, as the events do, not at whatever record was being read when it was handed on.
TEST_F(Events, PictureMarksEachResyncAtItsOwnPacketsFrame) {
    // 108 groups a packet, 4 past a cycle: each loss leaves the cycle, and the plug-in resyncs.
    Link link{.hd = true, .rate = 48000, .lost = {2, 4}};
    link.rtp = 1;
    const A2dpCapture c = one_stream(CaptureWriter::kH4, link, 0.06); // 6 packets, 2 lost
    write_file(dir_ / "s.btsnoop", c.writer().bytes());
    const Outcome r = run("$D --plot --events ev.jsonl -o . s.btsnoop");
    ASSERT_EQ(r.code, 0) << r.err;
    const std::map<uint64_t, uint64_t> frames = frames_by_time("s.btsnoop");
    std::vector<double> want;
    for (const json &ev : json_lines(read_file(dir_ / "ev.jsonl"))) {
        if (ev["event"] != "resync") continue;
        const uint64_t us = uint64_t(llround(ev["time_epoch"].get<double>() * 1e6));
        ASSERT_TRUE(frames.count(us)) << ev.dump();
        want.push_back(double(frames.at(us)));
    }
    ASSERT_FALSE(want.empty());
    const std::string svg = read_file(dir_ / "s-1-aptxhd-48000.svg");
    EXPECT_EQ(attribute_values(svg, "class=\"marker resync\"", "data-record"), want);
}

// The same events in the --json report, in each stream, as in the events file.
TEST_F(Events, JsonCarriesTheSameEventsPerStream) {
    Link link{.hd = true, .rate = 48000, .lost = every_nth(30, 300)};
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

// The Wireshark companion marks the frames that the events name, and no other: under tshark its
// fields filter them, each with the event's kind, stream and audio lost.
TEST_F(Events, WiresharkPluginMarksTheEventsFrames) {
    Link link{.hd = true, .rate = 48000, .lost = every_nth(25, 250)};
    link.rtp = 1;
    link.twice = {101};
    write_file(dir_ / "s.btsnoop", one_stream(CaptureWriter::kH4, link, 3).writer().bytes());
    // Decoded, so that the losses cost resynchronisations too: 108 groups a payload, 4 past a
    // cycle.
    ASSERT_EQ(run("$D -q --events ev.jsonl s.btsnoop").code, 0);
    // Frame: its events' kinds, streams and audio lost, as tshark joins a field's values.
    std::map<uint64_t, std::string> want, want_losses;
    std::set<std::string> kinds;
    for (const json &ev : json_lines(read_file(dir_ / "ev.jsonl"))) {
        std::string &text = want[ev["frame"]];
        text += (text.empty() ? "" : ",") + ev["event"].get<std::string>() + "/" +
                std::to_string(ev["stream"].get<int>());
        if (ev.contains("lost_ms")) text += "/" + std::to_string(ev["lost_ms"].get<double>());
        kinds.insert(ev["event"]);
    }
    for (const auto &[frame, text] : want) { // the frames that hold a loss, all their events
        if (text.find("loss/") != std::string::npos) want_losses[frame] = text;
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"loss", "duplicate", "resync"}))
        << read_file(dir_ / "ev.jsonl");
    const std::string tshark = std::string("tshark -X lua_script:") + APTX_SOURCE_DIR +
                               "/wireshark/aptx-decode.lua -o aptxdecode.events_file:ev.jsonl "
                               "-r s.btsnoop -T fields -e frame.number -e aptxdecode.event "
                               "-e aptxdecode.stream -e aptxdecode.lost_ms ";
    for (const bool losses : {false, true}) {
        const std::string filter = losses ? "aptxdecode.event == \"loss\"" : "aptxdecode.event";
        SCOPED_TRACE(filter);
        const Outcome r = run(tshark + "-Y '" + filter + "' 2>/dev/null");
        ASSERT_EQ(r.code, 0) << r.err;
        std::map<uint64_t, std::string> marked;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) {
            std::istringstream cols(line);
            uint64_t frame = 0;
            std::string kind, stream, lost_ms, text;
            cols >> frame >> kind >> stream >> lost_ms;
            // The frame's events in order; a loss's lost_ms is the one value of that field.
            std::istringstream k(kind), st(stream);
            for (std::string one, number;
                 std::getline(k, one, ',') && std::getline(st, number, ',');) {
                text += (text.empty() ? "" : ",") + one + "/" + number;
                if (one == "loss") text += "/" + std::to_string(atof(lost_ms.c_str()));
            }
            marked[frame] = text;
        }
        EXPECT_EQ(marked, losses ? want_losses : want);
    }
}

// A member of an archive is numbered as the capture itself is, from its own first record.
TEST_F(Events, MemberOfAnArchiveKeepsItsOwnFrameNumbers) {
    if (!have_tool("zip")) GTEST_SKIP() << "no zip";
    Link link{.hd = true, .rate = 48000, .lost = every_nth(30, 300)};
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

namespace {

// The real captures carry SBC, which is not decoded: its timing is still measured, and it is
// what tshark's own reading of the same RTP packets gives.
TEST_F(Events, RealSbcCapturesShowTheTimingThatTsharkReads) {
    const std::string folder = APTX_SHARED_CAPTURES;
    for (const char *name : {"motog2013-lghbs730.btsnoop", "mt4gs-lghbs750.btsnoop"}) {
        SCOPED_TRACE(name);
        const std::string path = folder + "/" + name;
        if (!exists(path)) GTEST_SKIP() << "no " << path;
        const Outcome r = run("tshark -r '" + path +
                              "' -Y rtp -T fields -e frame.number -e frame.time_epoch "
                              "-e rtp.ssrc -e rtp.p_type 2>/dev/null");
        std::vector<std::pair<uint64_t, double>> packets; // frame, time
        std::string ssrc, pt;
        std::istringstream in(r.out);
        uint64_t frame = 0;
        for (double t; in >> frame >> t >> ssrc >> pt;)
            packets.emplace_back(frame, t);
        ASSERT_GT(packets.size(), 1000u);
        const Outcome j = run("$D --list --json '" + path + "'");
        ASSERT_EQ(j.code, 0) << j.err;
        const json s = only_capture(j.out).at("streams").at(0);
        EXPECT_EQ(s["codec"], "SBC");
        EXPECT_EQ(s["packets"], packets.size());
        const json &t = s.at("timing");
        EXPECT_NEAR(t["start_time"].get<double>(), packets.front().second, 1e-6);
        EXPECT_NEAR(t["end_time"].get<double>(), packets.back().second, 1e-6);
        EXPECT_EQ(t["ssrc"], std::stoul(ssrc, nullptr, 16));
        EXPECT_EQ(t["payload_type"], std::stoi(pt));
        EXPECT_EQ(t["sequence_errors"], 0);
        // The intervals, the longest wait aside where it is a pause (Suspend to Start).
        size_t longest = 1;
        double smallest = 1e9, sum = 0;
        for (size_t i = 1; i < packets.size(); ++i) {
            const double d = packets[i].second - packets[i - 1].second;
            if (d > packets[longest].second - packets[longest - 1].second) longest = i;
        }
        std::vector<json> pauses;
        for (const json &e : s["events"]) {
            if (e["event"] == "pause") pauses.push_back(e);
        }
        size_t counted = 0, second = 0;
        for (size_t i = 1; i < packets.size(); ++i) {
            if (!pauses.empty() && i == longest) continue;
            const double d = packets[i].second - packets[i - 1].second;
            smallest = std::min(smallest, d);
            sum += d;
            ++counted;
            if (second == 0 || d > packets[second].second - packets[second - 1].second) second = i;
        }
        if (!pauses.empty()) {
            ASSERT_EQ(pauses.size(), 1u);
            EXPECT_EQ(pauses[0]["frame"], packets[longest].first) << "the pause at tshark's gap";
        }
        EXPECT_NEAR(t["min_delta_ms"].get<double>(), smallest * 1000, 1e-3);
        EXPECT_NEAR(t["mean_delta_ms"].get<double>(), sum / double(counted) * 1000, 1e-3);
        EXPECT_NEAR(t["max_delta_ms"].get<double>(),
                    (packets[second].second - packets[second - 1].second) * 1000, 1e-3);
        EXPECT_EQ(t["max_delta_frame"], packets[second].first);
        EXPECT_GE(s["lost_seconds"].get<double>(), 0.0);
        EXPECT_GT(s["jitter_ms"].get<double>(), 0.0);
    }
}

} // namespace

namespace {

// --plot draws a stream that is not decoded too: its timing, with the JSON's figures.
TEST_F(Events, RealSbcCaptureGetsAPictureOfItsTiming) {
    const std::string path = std::string(APTX_SHARED_CAPTURES) + "/mt4gs-lghbs750.btsnoop";
    if (!exists(path)) GTEST_SKIP() << "no " << path;
    const Outcome j = run("cp '" + path + "' real.btsnoop && $D --list --json real.btsnoop");
    const json s = only_capture(j.out).at("streams").at(0);
    const Outcome r = run("$D -q --plot real.btsnoop");
    EXPECT_EQ(r.code, 2) << "no aptX stream: " << r.err;
    const std::string svg = read_file(dir_ / "real-1-sbc-44100.svg");
    ASSERT_FALSE(svg.empty()) << r.err;
    EXPECT_TRUE(well_formed(dir_ / "real-1-sbc-44100.svg"));
    EXPECT_NE(svg.find("stream 1: SBC, 44100 Hz"), std::string::npos);
    EXPECT_EQ(figure(svg, "packets"), s["packets"].get<double>());
    EXPECT_NEAR(figure(svg, "largest_interval_ms"), s["timing"]["max_delta_ms"].get<double>(),
                1e-3);
    EXPECT_NEAR(figure(svg, "jitter_ms"), s["jitter_ms"].get<double>(), 1e-3);
    EXPECT_NEAR(figure(svg, "mean_delta_ms"), s["timing"]["mean_delta_ms"].get<double>(), 1e-3);
    EXPECT_NEAR(figure(svg, "max_jitter_ms"), s["timing"]["max_jitter_ms"].get<double>(), 1e-3);
    EXPECT_NEAR(figure(svg, "clock_drift_ppm"), s["timing"]["clock_drift_ppm"].get<double>(), 1e-3);
    EXPECT_NE(svg.find("only aptX streams are decoded"), std::string::npos);
    EXPECT_NE(svg.find("audio: not decoded"), std::string::npos);
}

} // namespace

namespace {

using EventsOutput = InScratchFolder;

// The events file is the user's: refused for a raw stream, whose payloads have no frames; an
// events file that cannot be written fails the run with exit 3 and leaves nothing behind; one
// that can replaces the old one whole.
TEST_F(EventsOutput, IsRefusedForARawStreamAndWrittenWholeOrNotAtAll) {
    write_file(dir_ / "call.aptx",
               encode(make_signal(aptx_host::Signal::chord, 20000, 44100), false));
    const Outcome raw = run("$D --events ev.jsonl call.aptx -o call.wav");
    EXPECT_EQ(raw.code, 1) << raw.err;
    EXPECT_NE(raw.err.find("--events is for captures"), std::string::npos) << raw.err;
    Link link{.hd = true, .rate = 48000, .lost = every_nth(30, 300)};
    link.rtp = 1;
    write_file(dir_ / "s.btsnoop", one_stream(CaptureWriter::kH4, link, 4).writer().bytes());
    const Outcome missing = run("$D --list --events no/such/folder/ev.jsonl s.btsnoop");
    EXPECT_EQ(missing.code, 3) << missing.err;
    EXPECT_EQ(listing(dir_.path()), (std::set<std::string>{"call.aptx", "s.btsnoop"}));
    write_file(dir_ / "ev.jsonl", std::vector<uint8_t>(100000, 'x'));
    ASSERT_EQ(run("$D --list --events ev.jsonl s.btsnoop").code, 0);
    const std::string written = read_file(dir_ / "ev.jsonl");
    EXPECT_EQ(written.find('x'), std::string::npos) << "the old file's bytes are gone";
    EXPECT_EQ(json_lines(written).size(), 9u) << "one loss for each of the 9 packets lost";
}

} // namespace
