// Arbitrary bytes as a compressed file or an archive: every member handed out is a capture by
// its first bytes, or one that could not be read with its reason and no bytes; and no more
// captures than the files seen.
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "input/capture_archive.h"

namespace {

// A member's bytes as the decode reads them, block by block: only the first are kept, to know
// the capture by, since a compression bomb comes out as large as its floor before it is stopped.
struct Read {
    std::vector<uint8_t> head;
    uint64_t size = 0;
    bool whole = false; // not stopped short by a failure
};

Read read_member(aptx_host::MemberBytes &bytes) {
    Read out;
    uint8_t block[1 << 16];
    size_t n;
    while ((n = bytes.read(block, sizeof block)) > 0) {
        const size_t keep = std::min(n, size_t(64) - out.head.size());
        out.head.insert(out.head.end(), block, block + keep);
        out.size += n;
    }
    out.whole = !bytes.failed();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    aptx_host::CaptureArchive archive;
    aptx_host::Failure error;
    if (!archive.open(data, size, "fuzz.pcapng.gz", error)) {
        if (error.message.empty() || error.exit_code == aptx_host::kExitOk)
            aptx_fuzz::fail("a refused input without a reason");
        return 0;
    }
    aptx_host::ArchiveMember member;
    uint64_t captures = 0;
    while (archive.next(member, error)) {
        const Read bytes = read_member(archive.capture_bytes());
        if (!member.readable()) {
            if (bytes.size > 0 || member.path.empty())
                aptx_fuzz::fail("a member that could not be read, with bytes or no name");
            continue;
        }
        ++captures;
        if (!bytes.whole && archive.capture_bytes().failure().message.empty())
            aptx_fuzz::fail("a capture that stopped short without a reason");
        const aptx_host::Container kind =
            aptx_host::sniff_container(bytes.head.data(), bytes.head.size());
        if (kind != member.kind || member.path.empty())
            aptx_fuzz::fail("a member handed out that is no capture, or with no name");
        if (kind != aptx_host::Container::btsnoop && kind != aptx_host::Container::pcap &&
            kind != aptx_host::Container::pcapng)
            aptx_fuzz::fail("a member handed out that is no capture");
    }
    if (captures > archive.files()) aptx_fuzz::fail("more captures than files");
    if (archive.next(member, error) || error.exit_code != aptx_host::kExitOk)
        aptx_fuzz::fail("a member after the end");
    return 0;
}
