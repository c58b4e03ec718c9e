/*
 * Decodes the captures inside an archive or compressed file one after another, gathering their
 * reports so that the JSON and the events each come out once for the whole input. A capture that
 * fails does not stop those after it, and the exit code is that of the first failure. Problems
 * with the archive itself are judged after the loop, when it is known how many captures were
 * found.
 */
#include "decode_archive.h"

#include <stdio.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "capture_archive.h"
#include "capture_origin.h"
#include "decode_capture.h"
#include "events_output.h"
#include "input_source.h"
#include "messages.h"
#include "report_json.h"

namespace aptx_host {
namespace {

// Why nothing came out: a raw aptX stream compressed is not read through the archive reader,
// since its payload size and variant are the user's to give.
std::string nothing_inside(const InputSource &in, const CaptureArchive &archive) {
    const std::string what = packing_description(archive.packing());
    // Plain compression holds a single stream, so a count of files would mean nothing here.
    if (!packing_is_archive(archive.packing())) {
        return in.name() + ": " + what +
               ", and what it holds is not a capture; a raw aptX stream must be decompressed "
               "first";
    }
    std::string text = in.name() + ": " + what + " with no capture among its " +
                       count_of(archive.files(), "file", "files");
    if (archive.encrypted() > 0)
        text += " (" + std::to_string(archive.encrypted()) + " of them encrypted, not read)";
    return text;
}

} // namespace

int decode_archive(const Options &o, InputSource &in) {
    Failure failure;
    if (!check_output_folder(o, failure)) return report(failure);
    CaptureArchive archive;
    if (!archive.open(in, failure))
        return report({failure.exit_code, in.name() + ": " + failure.message});
    std::vector<InputReport> reports;
    std::set<std::string> stems;
    ArchiveMember member;
    int code = kExitOk;
    uint64_t captures = 0;
    bool whole_file = false;
    // next() returns false both at the end and on an error; failure.exit_code tells them apart
    // after the loop.
    while (archive.next(member, failure)) {
        // Counted before decoding, so a capture that fails to decode is still not reported as an
        // archive without captures.
        ++captures;
        whole_file = member.whole_file;
        const CaptureOrigin origin = origin_of_member(o, in, member.path, whole_file, stems);
        std::optional<InputReport> json;
        const int done = decode_capture_bytes(o, origin, member.bytes, member.kind, json);
        if (json) reports.push_back(std::move(*json));
        // Keeps the first failure: members ending in success, refused and output error give the
        // code for refused.
        if (code == kExitOk) code = done;
    }
    // Damage found partway keeps what was already decoded, and replaces the exit code only if no
    // member had failed.
    if (failure.exit_code != kExitOk) {
        complain(in.name() + ": " + failure.message);
        if (code == kExitOk) code = failure.exit_code;
    } else if (captures == 0) {
        complain(nothing_inside(in, archive));
        code = kExitInput;
    }
    // With no captures found, nothing_inside has already given the number of encrypted files, so
    // this warning would repeat it.
    if (captures > 0 && archive.encrypted() > 0) {
        complain("warning: " + in.name() + ": " +
                 count_of(archive.encrypted(), "encrypted file", "encrypted files") + " not read");
    }
    // A compressed capture that could not be read at all prints nothing, as a plain one.
    if (o.json && !(whole_file && reports.empty()) &&
        (packing_is_archive(archive.packing()) || captures > 0))
        fputs(reports_json(reports).c_str(), stdout);
    // Events are written even after a failure, but their own result counts only when all before it
    // succeeded.
    const int events = write_events(o, in.identity(), reports);
    return code != kExitOk ? code : events;
}

} // namespace aptx_host
