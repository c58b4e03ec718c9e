// Where a stream's events fall when its packets pass once and are not kept: the same packet the
// whole list names (StreamClock::at_time), whether an event is asked about before its packet
// passes, after it, or after the stream's end, with the capture's clock standing or stepping back.
#include <gtest/gtest.h>

#include <stddef.h>
#include <stdint.h>

#include <cctype>
#include <string>
#include <vector>

#include "capture/stream_events.h"
#include "runner/stream_places.h"

namespace {

using aptx_host::EventKind;
using aptx_host::StreamClock;
using aptx_host::StreamPlaces;
using aptx_host::StreamTiming;
using aptx_host::TimedPacket;

constexpr size_t kAtEnd = ~size_t(0);

struct Ask {
    uint64_t us;
    size_t before; // asked before this packet is decided, or kAtEnd: after the stream's end
};

struct Row {
    const char *name;
    std::vector<uint64_t> times; // the packets' capture times, in packet order
    std::vector<Ask> asks;
    size_t kept = 0;
};

const std::vector<Row> kRows = {
    {"rising, asked ahead", {100, 200, 300, 400}, {{50, 0}, {150, 0}, {300, 1}, {401, 2}}},
    {"asked once passed", {100, 200, 300, 400}, {{150, 3}, {200, 3}, {400, 4}}},
    // Two packets captured at one time: the first of them.
    {"standing clock", {100, 200, 200, 200, 300}, {{200, 4}, {200, 1}, {250, 4}}},
    // Back by 250 us: a stamp after the step falls at a packet before it.
    {"clock back", {100, 200, 300, 50, 60, 400}, {{55, 5}, {55, 3}, {350, 4}, {250, 6}, {500, 2}}},
    {"asked after the end", {100, 200, 300, 50}, {{10, kAtEnd}, {250, kAtEnd}, {900, kAtEnd}}},
    {"none passed", {}, {{10, 0}, {20, kAtEnd}}},
    // Only the latest rises kept: what is asked about falls among them.
    {"few kept", {10, 20, 30, 40, 50, 60}, {{45, 6}, {55, 6}, {35, 0}, {60, kAtEnd}}, 2},
};

class StreamPlacesTest : public ::testing::TestWithParam<Row> {};

TEST_P(StreamPlacesTest, PlacesEachEventAtThePacketTheWholeListNames) {
    const Row &row = GetParam();
    std::vector<TimedPacket> packets;
    for (size_t i = 0; i < row.times.size(); ++i) {
        TimedPacket p;
        p.capture_us = row.times[i];
        p.frames = uint32_t(4 * (i + 1)); // unequal, so that each packet stands apart
        p.record = i + 1;
        packets.push_back(p);
    }
    const StreamTiming timing; // nothing lost, no copies: each packet follows the one before
    const StreamClock clock(packets, timing);
    StreamPlaces places(row.kept);
    std::vector<size_t> slots(row.asks.size());
    uint64_t position = 0;
    for (size_t i = 0; i <= packets.size(); ++i) {
        for (size_t a = 0; a < row.asks.size(); ++a)
            if (row.asks[a].before == i) slots[a] = places.ask(row.asks[a].us);
        if (i == packets.size()) break;
        places.packet(packets[i].capture_us, position);
        position += packets[i].frames;
    }
    places.end(row.kept);
    for (size_t a = 0; a < row.asks.size(); ++a) {
        const uint64_t us = row.asks[a].us;
        const uint64_t want = clock.at_time(EventKind::damaged, 1, us).position;
        if (row.asks[a].before == kAtEnd) {
            EXPECT_EQ(places.at(us), want) << row.name << ", at " << us;
            EXPECT_EQ(places.position(places.ask(us)), want) << row.name << ", at " << us;
        } else {
            EXPECT_EQ(places.position(slots[a]), want) << row.name << ", at " << us;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, StreamPlacesTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &info) {
                             std::string name;
                             for (const char *c = info.param.name; *c != 0; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

} // namespace
