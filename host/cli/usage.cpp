/*
 * Holds the command-line help as a single constant string.
 */
#include "options.h"

namespace aptx_host {

// Adjacent literals join into one array, so each line has to carry its own \n. A const at
// namespace scope has internal linkage in C++ unless an earlier declaration says extern, so other
// files can link to this one only through such a declaration. The payload figures are whole
// codeword groups: 660 is 165 groups of 4 bytes, 648 is 108 groups of 6, and the limits 4096 and
// 6144 are both 1024 groups. At four stereo frames a group, 1024 groups decode to 16384 bytes of
// PCM, the most that vandrel_add_audio is documented to receive in one call. Change these numbers
// together with the code that enforces them.
const char kUsage[] =
    "Usage: aptx-decode [options] INPUT\n"
    "       aptx-decode [--list] [--stream N] [--raw] [-o DIR] CAPTURE\n"
    "       aptx-decode demo [--raw] [-o FILE]\n"
    "Decodes a raw aptX or aptX HD stream (bare codeword groups) through the plug-in to WAV, or\n"
    "every aptX stream of a btsnoop capture (Android btsnoop_hci.log, btmon -w) to one WAV each.\n"
    "A capture is recognised by its first bytes, whatever its name.\n"
    "\n"
    "  -o, --output FILE  output file, - for standard output (default: INPUT with .wav, or .raw\n"
    "                     with --raw; standard output when INPUT is standard input)\n"
    "      --hd           the stream is aptX HD (also taken from a .aptxhd extension)\n"
    "      --rate HZ      16000, 32000, 44100 or 48000 (default 44100)\n"
    "      --payload BYTES  bytes per payload fed to the plug-in: whole codeword groups (4 bytes\n"
    "                     for aptX, 6 for aptX HD), at most 4096 or 6144 (default 660, or 648)\n"
    "      --plugin PATH  the plug-in to load (default: the one beside this program)\n"
    "      --config HEX   the whole A2DP codec capability instead of --hd and --rate,\n"
    "                     e.g. \"07 09 00 ff 4f 00 00 00 01 00 f2\"\n"
    "      --raw          write headerless 16-bit little-endian PCM instead of WAV\n"
    "      --list         captures: list the streams without decoding\n"
    "      --stream N     captures: decode only stream N\n"
    "  -q, --quiet        no progress and no summary (warnings still show)\n"
    "  -h, --help         this text\n"
    "      --version      the version, the plug-in it would load and its libfreeaptx\n"
    "\n"
    "INPUT may be - for standard input. For a capture, -o names the folder for the WAV files\n"
    "(default: beside the capture); --hd, --rate, --config and --payload do not apply there.\n"
    "Audio is not written to a terminal unless -o - is given. A file output is written under a\n"
    "temporary name beside it and takes its name only when complete.\n"
    "\n"
    "Exit codes: 0 done, 1 usage, 2 input (unreadable, not an aptX stream or capture, or\n"
    "decodes to little or no audio), 3 output, 4 plug-in not loadable, 5 configuration refused\n"
    "or out of memory, 128+N killed by signal N (130 for Ctrl-C).\n";

} // namespace aptx_host
