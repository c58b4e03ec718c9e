#include "report/events_output.h"

#include <stdio.h>

#include "failure.h"
#include "messages.h"
#include "output/output_file.h"
#include "report/report_json.h"

namespace aptx_host {

int write_events(const Options &o, const std::optional<FileId> &input,
                 const std::vector<InputReport> &reports) {
    if (o.events.empty()) return kExitOk;
    std::string lines;
    for (const InputReport &r : reports)
        lines += events_json_lines(r);
    // Standard output is checked once, at the end of the run, as every report on it is.
    if (o.events == "-") {
        fputs(lines.c_str(), stdout);
        return kExitOk;
    }
    Failure failure;
    if (write_whole_file(o.events, lines, input, failure)) return kExitOk;
    complain(failure.message);
    return kExitOutput;
}

} // namespace aptx_host
