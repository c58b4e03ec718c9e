// Names from the input shown on a terminal: an archive's member, a pcapng comment, a device's
// name can hold any bytes a writer stored, and a control character (ESC, BEL, a line feed)
// printed raw would move the cursor, ring, or forge a line of output. Pure functions.
#pragma once

#include <string>
#include <string_view>

namespace aptx_host {

// `bytes` as utf8_text makes them, with every control character escaped as `ls -b` does: \a \b
// \t \n \v \f \r by their letters, a backslash as \\, and the other C0 controls, DEL and the C1
// controls (U+0080 to U+009F) as octal escapes of their bytes ("\033" for ESC). So one name is
// one line of printable text, and two names that differ still read differently.
std::string shown_text(std::string_view bytes);

// The same for a whole message, whose backslashes are the text's own (a Windows path): only the
// controls are escaped.
std::string shown_line(std::string_view bytes);

} // namespace aptx_host
