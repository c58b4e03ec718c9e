#include "runner/decode_archive.h"

#include <stdio.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "input/capture_archive.h"
#include "input/capture_origin.h"
#include "input/input_source.h"
#include "messages.h"
#include "report/events_output.h"
#include "report/report_json.h"
#include "runner/decode_capture.h"
#include "runner/member_reading.h"

namespace aptx_host {
namespace {

// Why nothing came out: a raw aptX stream compressed is not read through the archive reader,
// since its payload size and variant are the user's to give.
std::string nothing_inside(const InputSource &in, const CaptureArchive &archive, bool archived) {
    const std::string what = packing_description(archive.packing());
    if (!archived) {
        return in.name() + ": " + what +
               ", and what it holds is not a capture; a raw aptX stream must be decompressed "
               "first";
    }
    std::string text = in.name() + ": " + what +
                       (packing_is_archive(archive.packing()) ? "" : " archive") +
                       " with no capture among its " + count_of(archive.files(), "file", "files");
    if (archive.encrypted() > 0)
        text += " (" + std::to_string(archive.encrypted()) + " of them encrypted, not read)";
    return text;
}

// The run's exit code over its members: the highest of theirs, so that an output error (3) or
// running out of memory (5) is never hidden by a damaged member (2) before it.
int worst(int a, int b) { return std::max(a, b); }

struct ArchiveRun {
    const Options &options;
    InputSource &in;
    std::vector<InputReport> reports;
    std::set<std::string> stems;
    int code = kExitOk;
    uint64_t captures = 0;
    bool whole_file = false;
};

// A member that could not be read: said, with an entry of its own in the JSON.
void unread_member(ArchiveRun &run, const ArchiveMember &m) {
    const bool notice = m.problem.exit_code == kExitOk;
    const std::string name = run.in.name() + (m.whole_file ? "" : ": " + m.path);
    complain((notice ? "warning: " : "") + name + ": " + m.problem.message);
    InputReport entry;
    entry.file = run.in.path();
    entry.member = m.path;
    (notice ? entry.skipped : entry.error) = m.problem.message;
    run.reports.push_back(std::move(entry));
    run.code = worst(run.code, m.problem.exit_code);
}

// A capture inside, read once as it is unpacked, from a file or a pipe alike.
void decode_member(ArchiveRun &run, CaptureArchive &archive, const ArchiveMember &m) {
    ++run.captures;
    run.whole_file = m.whole_file;
    CaptureOrigin origin = origin_of_member(run.options, run.in, m.path, m.whole_file, run.stems);
    std::optional<InputReport> json;
    MemberReading reading(archive.capture_bytes(), origin);
    const int done = decode_capture_reading(run.options, origin, reading, m.kind, json);
    if (json) run.reports.push_back(std::move(*json));
    run.code = worst(run.code, done);
}

} // namespace

int decode_archive(const Options &o, InputSource &in) {
    Failure failure;
    if (!check_output_folder(o, failure)) return report(failure);
    CaptureArchive archive;
    // Out of memory is said as everywhere else, in one line.
    if (!archive.open(in, failure))
        return report(failure.exit_code == kExitRefused
                          ? failure
                          : Failure{failure.exit_code, in.name() + ": " + failure.message});
    ArchiveRun run{o, in, {}, {}, kExitOk, 0, false};
    ArchiveMember member;
    uint64_t unread = 0;
    while (archive.next(member, failure)) {
        if (member.readable()) {
            decode_member(run, archive, member);
        } else {
            ++unread;
            unread_member(run, member);
        }
    }
    // It ends the run, with nothing more said.
    if (failure.exit_code == kExitRefused) return report(failure);
    const bool archived = archive.holds_archive();
    if (failure.exit_code != kExitOk) {
        complain(in.name() + ": " + failure.message);
        run.code = worst(run.code, failure.exit_code);
    } else if (run.captures == 0) {
        if (unread == 0) complain(nothing_inside(in, archive, archived));
        run.code = worst(run.code, kExitInput);
    }
    if (run.captures > 0 && archive.encrypted() > 0) {
        complain("warning: " + in.name() + ": " +
                 count_of(archive.encrypted(), "encrypted file", "encrypted files") + " not read");
    }
    // A compressed capture that could not be read at all prints nothing, as a plain one.
    if (o.json && !(!archived && run.reports.empty()) &&
        (archived || run.captures > 0 || unread > 0))
        fputs(reports_json(run.reports).c_str(), stdout);
    const int events = write_events(o, in.identity(), run.reports);
    return run.code != kExitOk ? run.code : events;
}

} // namespace aptx_host
