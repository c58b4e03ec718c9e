// aptx-decode --json: it parses, its figures agree with the table and with what the capture was
// made of, it holds for a raw file, an archive and any file name, and it never shares standard
// output with the audio.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "a2dp_scenario.h"
#include "aptx_stream.h"
#include "cli_fixture.h"
#include "json_report.h"
#include "packed_fixture.h"
#include "plugin_decode.h"
#include "table_rows.h"

namespace {

using namespace testing_aptx;
using nlohmann::json;

// A JSON count as the table prints it: null, meaning that the figure is not known for this stream,
// becomes a dash, which keeps it apart from a real 0.
std::string or_dash(const json &v) { return v.is_null() ? "-" : std::to_string(v.get<uint64_t>()); }

std::string seconds(double s) {
    char text[32];
    snprintf(text, sizeof text, "%.2f s", s);
    return text;
}

// A btsnoop file's records, walked by their headers: 16 bytes of file header, then each record's
// 24 bytes (its included length big-endian at 4) and its data.
uint64_t btsnoop_records(const std::vector<uint8_t> &b) {
    uint64_t n = 0;
    // A tail too short for a record header is not counted, and a file of only the 16-byte header
    // gives 0. Each turn advances by at least 24 bytes, so the walk ends whatever the lengths say.
    for (size_t at = 16; at + 24 <= b.size(); ++n) {
        // The bytes are widened before the shift, because a byte of 0x80 or more moved up 24
        // places would not fit an int. For example, 00 00 01 04 gives 260.
        const size_t kept =
            size_t(b[at + 4]) << 24 | size_t(b[at + 5]) << 16 | size_t(b[at + 6]) << 8 | b[at + 7];
        at += 24 + kept;
    }
    return n;
}

using Json = InScratchFolder;

TEST_F(Json, CaptureObjectAgreesWithTheTableAndWithWhatTheCaptureHolds) {
    A2dpCapture capture = two_links(CaptureWriter::kH4);
    write_file(dir_ / "call.btsnoop", capture.writer().bytes());
    // Without options the streams are decoded and written out; with --list they are only measured.
    // Everything before the last branch of the loop must hold for both.
    for (const char *options : {"", "--list"}) {
        SCOPED_TRACE(options);
        const Outcome table = run(std::string("$D ") + options + " call.btsnoop");
        const Outcome r = run(std::string("$D --json ") + options + " call.btsnoop");
        // Asking for JSON must not change the exit code that the same command gives with the
        // table.
        ASSERT_EQ(r.code, table.code) << r.err;
        const json j = only_capture(r.out); // throws, and so fails, on anything but JSON
        EXPECT_EQ(j["file"], "call.btsnoop");
        EXPECT_TRUE(j["member"].is_null());
        EXPECT_EQ(j["format"], "btsnoop datalink 1002");
        // The expected count comes from walking the file's own bytes, not from another run of the
        // tool.
        EXPECT_EQ(j["records"].get<uint64_t>(), btsnoop_records(capture.writer().bytes()));
        EXPECT_TRUE(j["offered"].is_array() && j["notes"].is_array());
        const std::vector<Row> rows = rows_of(table.out);
        // Table rows, JSON streams and expected streams are matched by position alone, so their
        // numbers must agree before the loop indexes all three.
        ASSERT_EQ(rows.size(), capture.expected.size()) << table.out;
        ASSERT_EQ(j["streams"].size(), rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(i + 1);
            const json &s = j["streams"][i];
            Row row = rows[i];
            const ExpectedStream &e = capture.expected[i];
            EXPECT_EQ(s["index"], i + 1);
            EXPECT_EQ(std::to_string(s["index"].get<int>()), row["#"]);
            EXPECT_EQ(s["direction"], row["direction"]);
            EXPECT_EQ(s["devices"], row["devices"]);
            EXPECT_EQ(s["codec"], row["codec"]);
            EXPECT_EQ(std::to_string(s["rate"].get<int>()), row["rate"]);
            EXPECT_EQ(s["rate_from"], "capability");
            EXPECT_EQ(row["rate-from"], "capability");
            EXPECT_EQ(s["found_by"], "signalling");
            EXPECT_EQ(s["packets"], e.packets);
            EXPECT_EQ(std::to_string(s["packets"].get<uint64_t>()), row["packets"]);
            // The lost-packet column goes by one of two headings, so whichever this table has is
            // read.
            EXPECT_EQ(or_dash(s["lost_packets"]),
                      row.count("lost-pkts") ? row["lost-pkts"] : row["rtp-lost"]);
            // aptX HD carries RTP, whose sequence counts the lost packets; aptX does not.
            if (s["codec"] == "aptX HD")
                EXPECT_EQ(s["lost_packets"], e.rtp_lost);
            else
                EXPECT_TRUE(s["lost_packets"].is_null());
            EXPECT_EQ(or_dash(s["resyncs"]), row["resync"]);
            // rfind from position 0 tests for a prefix. The two spaces that follow make sure the
            // whole capability is matched and not just the start of a longer one.
            EXPECT_EQ(row["rest"].rfind(s["capability"].get<std::string>() + "  ", 0), 0u);
            EXPECT_EQ(seconds(s["lost_seconds"]), row["lost"]);
            EXPECT_GE(s["jitter_ms"].get<double>(), 0);
            // Only the empty option string starts with the terminator, so this branch is the run
            // that decodes.
            if (options[0] == '\0') {
                const int rate = s["rate"];
                // Samples are interleaved stereo, hence the division by 2 before the rate: 96000
                // samples at 48000 Hz last 1 second. The reference is a separate decode of the
                // payloads the capture was built from.
                const double want = double(plugin_decode(e).size()) / 2 / rate;
                EXPECT_NEAR(s["audio_seconds"].get<double>(), want, 1e-9);
                EXPECT_EQ(seconds(s["audio_seconds"]), row["audio"]);
                EXPECT_EQ(s["result"], "decoded");
                EXPECT_NE(row["rest"].find("-> " + s["output"].get<std::string>()),
                          std::string::npos);
                // The output name is relative to the scratch folder, where the command ran.
                EXPECT_TRUE(exists(dir_ / s["output"].get<std::string>()));
            } else {
                // A stream that was not decoded has null here, not 0 seconds or an empty name, and
                // the table shows a dash.
                EXPECT_TRUE(s["audio_seconds"].is_null() && s["output"].is_null());
                EXPECT_EQ(row["audio"], "-");
                EXPECT_EQ(s["result"], "not decoded (--list)");
                EXPECT_NE(row["rest"].find("not decoded (--list)"), std::string::npos);
            }
        }
    }
}

// A capture joined part way: its one stream has no signalling, and its rate comes from its
// packets' timing; the table says the same.
TEST_F(Json, StreamFoundByContentSaysSoAndWhereItsRateCameFrom) {
    Link link{.hd = true, .rate = 48000};
    link.rtp = 1;
    link.pacing = {48000, 2, 7};
    link.capture_from = 20; // the capture starts at the 21st media packet, signalling missed
    write_file(dir_ / "late.btsnoop",
               one_stream(CaptureWriter::kH4, link, 2.5, 1021, false).writer().bytes());
    // Decoding or not changes only the result text. How the stream was found and where its rate
    // came from must read the same in both runs.
    const struct {
        const char *options, *result;
    } cases[] = {{"", "decoded"}, {"--list", "not decoded (--list)"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options);
        const Outcome table = run(std::string("$D ") + c.options + " late.btsnoop");
        const Outcome r = run(std::string("$D --json ") + c.options + " late.btsnoop");
        ASSERT_EQ(r.code, 0) << r.err;
        const json s = only_capture(r.out).at("streams").at(0);
        EXPECT_EQ(s["found_by"], "content");
        EXPECT_EQ(s["rate_from"], "timing");
        EXPECT_EQ(s["rate"], 48000);
        EXPECT_EQ(s["codec"], "aptX HD");
        EXPECT_TRUE(s["capability"].is_null()); // no configuration was captured
        EXPECT_EQ(s["result"], c.result);
        const std::vector<Row> rows = rows_of(table.out);
        ASSERT_EQ(rows.size(), 1u) << table.out;
        Row row = rows[0];
        EXPECT_EQ(row["rate-from"], "timing");
        EXPECT_EQ(row["rate"], "48000");
        // The row's free text opens with a dash where the capability would stand, matching the
        // null in the JSON.
        EXPECT_EQ(row["rest"].rfind("-  found by content (no signalling seen); ", 0), 0u)
            << row["rest"];
    }
}

// The summary line's "jitter 0.52 ms" of stream `number`, or -1.
double summary_jitter(const std::string &err, int number) {
    // The colon after the number keeps stream 1 from matching stream 10.
    const size_t line = err.find(": stream " + std::to_string(number) + ": ");
    // If the stream's summary is not there, npos is passed on and the function returns -1, a value
    // no jitter can have, so the comparison in the test fails.
    const size_t at = line == std::string::npos ? line : err.find("jitter ", line);
    // Skips the 7 characters of "jitter "; atof then stops at the unit, so "jitter 0.52 ms" gives
    // 0.52.
    return at == std::string::npos ? -1 : atof(err.c_str() + at + 7);
}

// Every 50th packet lost, with and without RTP: the time lost, the packets lost and the jitter
// are the table's and the summary's, and near the truth.
TEST_F(Json, LossesAgreeWithTheTableAndTheSummary) {
    for (const bool hd : {false, true}) {
        SCOPED_TRACE(hd ? "aptX HD, RTP" : "aptX");
        const int rate = hd ? 48000 : 44100;
        const Link link{.hd = hd,
                        .rate = rate,
                        .lost = every_nth(50, 600),
                        .rtp = hd ? 1 : 0,
                        .pacing = {rate, 3, 11}};
        const A2dpCapture c = one_stream(CaptureWriter::kH4, link, 12);
        const ExpectedStream &e = c.expected.at(0);
        // Without a real loss the expected time would be 0, and so would the tolerance taken from
        // it below.
        ASSERT_GT(e.lost_frames, 0u);
        write_file(dir_ / "lossy.btsnoop", c.writer().bytes());
        const Outcome table = run("$D lossy.btsnoop");
        const Outcome r = run("$D --json lossy.btsnoop");
        ASSERT_EQ(r.code, 0) << r.err;
        const json s = only_capture(r.out).at("streams").at(0);
        Row row = rows_of(table.out).at(0);
        // Lost frames over the rate give seconds: 960 frames at 48000 Hz are 0.02 s.
        const double truth = double(e.lost_frames) / rate;
        // A tenth of the true loss is allowed, since the stream without RTP has no sequence
        // numbers to count by and its loss has to be judged from arrival times.
        EXPECT_NEAR(s["lost_seconds"].get<double>(), truth, 0.1 * truth);
        EXPECT_EQ(seconds(s["lost_seconds"]), row["lost"]);
        EXPECT_EQ(or_dash(s["lost_packets"]), row["lost-pkts"]);
        // Only the aptX HD link carries RTP here, so only it has an exact count to compare with.
        // For aptX the line above has already compared the JSON with the table.
        if (hd) {
            EXPECT_EQ(s["lost_packets"], e.rtp_lost);
        }
        EXPECT_GT(s["jitter_ms"].get<double>(), 0);
        // Rounding to 0.01 ms moves a value by at most 0.005, and the remaining 0.0001 absorbs
        // floating-point error: 0.5249 is printed as 0.52, which is 0.0049 away.
        EXPECT_NEAR(s["jitter_ms"].get<double>(), summary_jitter(table.err, 1), 0.0051)
            << table.err; // the summary rounds to 0.01 ms
    }
}

TEST_F(Json, RawFileIsTheSameObjectWithOneStream) {
    const std::vector<uint8_t> groups =
        encode(make_signal(aptx_host::Signal::music, 30000, 48000), true);
    write_file(dir_ / "call.aptxhd", groups);
    // The rate and payload size given here are repeated in each plugin_decode call below, so that
    // the reference is cut into the same payloads as the tool's input.
    const Outcome r = run("$D --json --rate 48000 --payload 600 call.aptxhd -o call.wav");
    ASSERT_EQ(r.code, 0) << r.err;
    const json j = only_capture(r.out);
    EXPECT_EQ(j["file"], "call.aptxhd");
    EXPECT_EQ(j["format"], "raw aptX HD");
    // A raw file has no capture records, so the count is null and not 0.
    EXPECT_TRUE(j["records"].is_null());
    ASSERT_EQ(j["streams"].size(), 1u);
    const json &s = j["streams"][0];
    EXPECT_EQ(s["codec"], "aptX HD");
    EXPECT_EQ(s["rate"], 48000);
    EXPECT_EQ(s["rate_from"], "option");
    EXPECT_EQ(s["found_by"], "content");
    // Rounds up, because a short last payload is still a packet: 1201 bytes give 3, and 1200 give
    // 2.
    EXPECT_EQ(s["packets"], (groups.size() + 599) / 600);
    const size_t samples = plugin_decode(groups, true, 48000, 600).size();
    EXPECT_NEAR(s["audio_seconds"].get<double>(), double(samples) / 2 / 48000, 1e-9);
    EXPECT_EQ(s["lost_seconds"], 0.0);
    EXPECT_EQ(s["resyncs"], 0);
    // Fields that only a capture can fill are null, while the loss and resync figures above are
    // real zeros.
    EXPECT_TRUE(s["direction"].is_null() && s["devices"].is_null() && s["lost_packets"].is_null());
    EXPECT_EQ(s["output"], "call.wav");
    EXPECT_EQ(s["result"], "decoded");
    // Compares the whole WAV file, header included, so a wrong rate or length in the header fails
    // as well as a wrong sample.
    EXPECT_EQ(read_file(dir_ / "call.wav"),
              wav_bytes(plugin_decode(groups, true, 48000, 600), 48000));
}

// An archive gives each capture inside with its member; a compressed capture its one.
TEST_F(Json, ArchiveListsEachOfItsCapturesInItsOrder) {
    if (!have_tool("zip") || !have_tool("gzip")) GTEST_FAIL() << "no zip or gzip";
    const Bytes first = two_links(CaptureWriter::kH4).writer().bytes();
    const Bytes second = one_link(CaptureWriter::kMonitor, true, 40).writer().bytes();
    write_file(dir_ / "one.btsnoop", first);
    write_file(dir_ / "two.btsnoop", second);
    // A fatal failure inside a helper returns only from that helper; this wrapper ends the test
    // too. The text file is packed as a member that must not be listed, and gzip -k keeps
    // one.btsnoop, which is still read below.
    ASSERT_NO_FATAL_FAILURE(
        sh("mkdir -p logs && cp one.btsnoop logs/a.log && cp two.btsnoop logs/b.log && "
           "echo x > logs/c.txt && zip -qr r.zip logs && gzip -k one.btsnoop"));
    // Each capture is first read on its own. Inside an archive it must give the same streams and
    // records, with only the file and member names differing.
    const json plain1 = only_capture(run("$D --json --list one.btsnoop").out);
    const json plain2 = only_capture(run("$D --json --list two.btsnoop").out);
    const json zip = captures_of(run("$D --json --list r.zip").out);
    ASSERT_TRUE(zip.is_array());
    // Two, although the archive holds three files: c.txt is not a capture. The check also guards
    // the indexing that follows.
    ASSERT_EQ(zip.size(), 2u);
    // In the archive's order, which is the order zip found the files in.
    const bool a_first = zip[0]["member"] == "logs/a.log";
    // Sorts the two out by name, whichever came first; the member checks below fail if either is
    // some other file.
    const json &a = zip[a_first ? 0 : 1], &b = zip[a_first ? 1 : 0];
    EXPECT_EQ(a["file"], "r.zip");
    EXPECT_EQ(a["member"], "logs/a.log");
    EXPECT_EQ(b["member"], "logs/b.log");
    EXPECT_EQ(a["streams"], plain1["streams"]);
    EXPECT_EQ(b["streams"], plain2["streams"]);
    EXPECT_EQ(a["records"], plain1["records"]);
    EXPECT_EQ(b["records"], plain2["records"]);
    EXPECT_EQ(b["offered"], plain2["offered"]);
    const json gz = only_capture(run("$D --json --list one.btsnoop.gz").out);
    EXPECT_EQ(gz["file"], "one.btsnoop.gz");
    // For a compressed capture the member is the file's name without its .gz ending.
    EXPECT_EQ(gz["member"], "one.btsnoop");
    EXPECT_EQ(gz["streams"], plain1["streams"]);
}

// Names as the file system or the archive holds them: bytes that are not UTF-8 read as Latin-1.
TEST_F(Json, NameThatIsNotUtf8StillGivesValidJson) {
    const Bytes capture = one_link(CaptureWriter::kH4, false, 40).writer().bytes();
    // A hex escape runs on for as long as hex digits follow. The one here ends only because "i" is
    // not such a digit; a letter from a to f in its place would be taken into the escape.
    write_file(dir_ / "lat\xe9in.btsnoop", capture);
    write_file(dir_ / "names.tar", tar_of({{"bad\xff\xfe/x\x80.log", capture}}));
    const struct {
        const char *file, *field, *want;
    } cases[] = {
        {"lat\xe9in.btsnoop", "file", "lat\xc3\xa9in.btsnoop"},
        {"names.tar", "member", "bad\xc3\xbf\xc3\xbe/x\xc2\x80.log"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.want);
        const Outcome r = run(std::string("$D --json '") + c.file + "'");
        ASSERT_EQ(r.code, 0) << r.err;
        const json j = captures_of(r.out).at(0);
        EXPECT_EQ(j[c.field], c.want);
        // The conversion to a string throws, and so fails the test, if the stream has no output
        // name.
        const std::string output = j["streams"][0]["output"];
        EXPECT_EQ(output.find('\xe9'), std::string::npos) << "a raw byte in " << output;
    }
}

// Each command line must be turned down before anything is written. With standard input as the
// source, the audio goes to standard output even when no -o is given, so that form is refused with
// the same message.
TEST_F(Json, IsRefusedWhereTheAudioGoesToStandardOutput) {
    write_file(dir_ / "call.aptx",
               encode(make_signal(aptx_host::Signal::chord, 20000, 44100), false));
    write_file(dir_ / "call.btsnoop", one_link(CaptureWriter::kH4, false, 40).writer().bytes());
    const struct {
        const char *args, *message;
    } cases[] = {
        {"--json call.aptx -o -", "--json prints to standard output, where the audio would go"},
        {"--json - -o - < call.aptx", "--json prints to standard output, where the audio would go"},
        {"--json - < call.aptx", "--json prints to standard output, where the audio would go"},
        {"--json call.btsnoop -o -", "-o names their folder"},
        {"--json demo", "--json does not apply to the demo"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome r = run(std::string("$D ") + c.args);
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Neither JSON nor audio may have been started before the refusal.
        EXPECT_EQ(r.out, "");
    }
    // The folder still holds just the two inputs, so no refused run left a WAV file or a folder
    // named "-" behind.
    EXPECT_EQ(listing(dir_.path()), (std::set<std::string>{"call.aptx", "call.btsnoop"}));
}

} // namespace
