// Arbitrary bytes as a compressed file or an archive: every member handed out is a capture by
// its first bytes, within the cap, or one that could not be read with its reason and no bytes;
// and no more captures than the files seen.
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "input/capture_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A small cap, so that a decompression bomb stops early.
    constexpr uint64_t kCap = 1 << 20;
    aptx_host::CaptureArchive archive(kCap);
    aptx_host::Failure error;
    if (!archive.open(data, size, "fuzz.pcapng.gz", error)) {
        if (error.message.empty() || error.exit_code == aptx_host::kExitOk)
            aptx_fuzz::fail("a refused input without a reason");
        return 0;
    }
    aptx_host::ArchiveMember member;
    uint64_t captures = 0;
    while (archive.next(member, error)) {
        std::vector<uint8_t> bytes;
        const bool held = aptx_host::hold_all(archive.capture_bytes(), bytes);
        if (!member.readable()) {
            if (!bytes.empty() || member.path.empty())
                aptx_fuzz::fail("a member that could not be read, with bytes or no name");
            continue;
        }
        ++captures;
        if (!held && archive.capture_bytes().failure().message.empty())
            aptx_fuzz::fail("a capture that stopped short without a reason");
        const aptx_host::Container kind = aptx_host::sniff_container(bytes.data(), bytes.size());
        if (kind != member.kind || bytes.size() > kCap || member.path.empty())
            aptx_fuzz::fail("a member handed out that is no capture, or past the cap");
        if (kind != aptx_host::Container::btsnoop && kind != aptx_host::Container::pcap &&
            kind != aptx_host::Container::pcapng)
            aptx_fuzz::fail("a member handed out that is no capture");
    }
    if (captures > archive.files()) aptx_fuzz::fail("more captures than files");
    if (archive.next(member, error) || error.exit_code != aptx_host::kExitOk)
        aptx_fuzz::fail("a member after the end");
    return 0;
}
