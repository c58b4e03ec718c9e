// Any bytes give valid UTF-8 for JSON and well-formed text for XML: valid UTF-8 unchanged, each
// other byte as its Latin-1 character, XML's markup characters and forbidden controls escaped.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "shell.h"
#include "text/shown_text.h"
#include "text/utf8_text.h"

namespace {

using aptx_host::cp437_text;
using aptx_host::shown_line;
using aptx_host::shown_text;
using aptx_host::utf8_text;
using aptx_host::xml_text;

struct TextCase {
    const char *label;
    std::string in, out;
};
// Expected outputs written from the rule: a kept sequence as is, a stray byte 0xXY as U+00XY,
// which is C2 XY below 0xC0 and C3 (XY - 0x40) from 0xC0 on.
const TextCase kUtf8[] = {
    {"ASCII with its controls", std::string("a\0\x01\x1f\x7f", 5),
     std::string("a\0\x01\x1f\x7f", 5)},
    {"two bytes: U+00E9", "lat\xc3\xa9in", "lat\xc3\xa9in"},
    {"three bytes: U+20AC", "\xe2\x82\xac", "\xe2\x82\xac"},
    {"four bytes: U+1F3B5", "\xf0\x9f\x8e\xb5", "\xf0\x9f\x8e\xb5"},
    {"the last code point, U+10FFFF", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
    {"U+FFFF is UTF-8", "\xef\xbf\xbf", "\xef\xbf\xbf"},
    {"Latin-1 e acute", "lat\xe9in", "lat\xc3\xa9in"},
    {"Latin-1 at both ends",
     "\xff"
     "a\x80",
     "\xc3\xbf"
     "a\xc2\x80"},
    {"overlong slash, two bytes", "\xc0\xaf", "\xc3\x80\xc2\xaf"},
    {"overlong NUL, two bytes", "\xc1\x80", "\xc3\x81\xc2\x80"},
    {"overlong, three bytes", "\xe0\x80\xaf", "\xc3\xa0\xc2\x80\xc2\xaf"},
    {"overlong, four bytes", "\xf0\x8f\xbf\xbf", "\xc3\xb0\xc2\x8f\xc2\xbf\xc2\xbf"},
    {"surrogate U+D800", "\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},
    {"surrogate U+DFFF", "\xed\xbf\xbf", "\xc3\xad\xc2\xbf\xc2\xbf"},
    {"last before the surrogates, U+D7FF", "\xed\x9f\xbf", "\xed\x9f\xbf"},
    {"past U+10FFFF", "\xf4\x90\x80\x80", "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80"},
    {"lead bytes that start nothing", "\xf5\xf8\xfe", "\xc3\xb5\xc3\xb8\xc3\xbe"},
    {"lone continuation bytes",
     "a\x80\xbf"
     "b",
     "a\xc2\x80\xc2\xbf"
     "b"},
    {"truncated three-byte sequence", "\xe2\x82", "\xc3\xa2\xc2\x82"},
    {"truncated, then ASCII",
     "\xf0\x9f\x8e"
     "a",
     "\xc3\xb0\xc2\x9f\xc2\x8e"
     "a"},
    {"truncated, then a valid sequence", "\xe2\xc3\xa9", "\xc3\xa2\xc3\xa9"},
    {"empty", "", ""},
};

TEST(Utf8Text, KeepsValidUtf8AndReadsEveryOtherByteAsLatin1) {
    for (const TextCase &c : kUtf8) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(utf8_text(c.in), c.out);
    }
}

// Against another judge of UTF-8: nlohmann's parser, which takes only well-formed UTF-8 in a
// string, and which spells U+00XY itself from the escape \u00XY.
std::string by_json_parser(const std::string &in) {
    auto parses = [](const std::string &piece) {
        return nlohmann::json::accept("\"" + piece + "\"");
    };
    std::string out;
    for (size_t i = 0; i < in.size();) {
        if (uint8_t(in[i]) < 0x80) {
            out += in[i++];
            continue;
        }
        size_t n = 2;
        while (n <= 4 && !(i + n <= in.size() && parses(in.substr(i, n))))
            ++n;
        if (n <= 4) {
            out += in.substr(i, n);
            i += n;
            continue;
        }
        char escape[16];
        snprintf(escape, sizeof escape, "\"\\u%04x\"", unsigned(uint8_t(in[i++])));
        out += nlohmann::json::parse(escape).get<std::string>();
    }
    return out;
}

TEST(Utf8Text, AgreesWithAJsonParserOnRandomBytes) {
    std::mt19937 random(1);
    for (int round = 0; round < 2000; ++round) {
        std::string in(random() % 24, '\0');
        for (char &c : in) // mostly high bytes, where the cases are
            c = char(random() % 4 == 0 ? random() % 0x80 : 0x80 + random() % 0x80);
        ASSERT_EQ(utf8_text(in), by_json_parser(in)) << testing::PrintToString(in);
    }
}

TEST(Utf8Text, NameThatIsNotUtf8SerialisesAsJsonAndParsesBack) {
    const std::string name = "lat\xe9in-\xff\xfe.btsnoop";
    EXPECT_THROW((void)nlohmann::json(name).dump(), nlohmann::json::type_error); // why it is needed
    const std::string text = nlohmann::json{{"file", utf8_text(name)}}.dump();
    const nlohmann::json back = nlohmann::json::parse(text);
    EXPECT_EQ(back["file"].get<std::string>(),
              "lat\xc3\xa9in-\xc3\xbf\xc3\xbe.btsnoop"); // U+00E9, U+00FF, U+00FE
}

const TextCase kXml[] = {
    {"the five markup characters", "a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
    {"tab, line feed and return as references", "\t\n\r", "&#9;&#10;&#13;"},
    {"NUL and the other C0 controls pictured", std::string("\0\x01\x1b\x1f", 4),
     "\xe2\x90\x80\xe2\x90\x81\xe2\x90\x9b\xe2\x90\x9f"}, // U+2400, U+2401, U+241B, U+241F
    {"DEL is allowed", "\x7f", "\x7f"},
    {"U+FFFE and U+FFFF replaced", "\xef\xbf\xbe\xef\xbf\xbf", "\xef\xbf\xbd\xef\xbf\xbd"},
    {"U+FFFD and U+10FFFF kept", "\xef\xbf\xbd\xf4\x8f\xbf\xbf", "\xef\xbf\xbd\xf4\x8f\xbf\xbf"},
    {"Latin-1 read first, then escaped", "\xe9&", "\xc3\xa9&amp;"},
    {"an entity is escaped again", "&amp;", "&amp;amp;"},
};

TEST(XmlText, EscapesMarkupAndEveryCharacterXmlForbids) {
    for (const TextCase &c : kXml) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(xml_text(c.in), c.out);
    }
}

// xmllint judges: every byte string, in an attribute and as text, gives a well-formed file.
TEST(XmlText, AnyBytesGiveWellFormedXml) {
    if (system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xmllint";
    std::mt19937 random(2);
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<names>\n";
    for (int i = 0; i < 500; ++i) {
        std::string bytes(random() % 16, '\0');
        for (char &c : bytes)
            c = char(random() % 256);
        doc += "<name of=\"" + xml_text(bytes) + "\">" + xml_text(bytes) + "</name>\n";
    }
    doc += "</names>\n";
    testing_aptx::ScratchDir dir;
    testing_aptx::write_file(dir / "names.xml", std::vector<uint8_t>(doc.begin(), doc.end()));
    EXPECT_EQ(system(("xmllint --noout '" + dir / "names.xml" + "'").c_str()), 0);
}

// Every byte from 0x80, read as code page 437, is what glibc's iconv makes of it.
TEST(Cp437Text, AgreesWithIconvOnEveryHighByte) {
    if (system("command -v iconv >/dev/null 2>&1") != 0) GTEST_SKIP() << "no iconv";
    std::string all;
    for (int b = 0x80; b <= 0xff; ++b)
        all.push_back(char(b));
    testing_aptx::ScratchDir dir;
    testing_aptx::write_file(dir / "in", std::vector<uint8_t>(all.begin(), all.end()));
    ASSERT_EQ(
        system(("iconv -f CP437 -t UTF-8 '" + dir / "in" + "' > '" + dir / "out" + "'").c_str()),
        0);
    EXPECT_EQ(cp437_text(all), testing_aptx::read_file(dir / "out"));
    EXPECT_EQ(cp437_text("plain ASCII\x01"), "plain ASCII\x01");
}

const TextCase kShown[] = {
    {"printable text kept", "caf\xc3\xa9 log.btsnoop", "caf\xc3\xa9 log.btsnoop"},
    {"the lettered controls", "\a\b\t\n\v\f\r", "\\a\\b\\t\\n\\v\\f\\r"},
    {"ESC, NUL, DEL and the rest in octal", std::string("\x1b[0m\x00\x7f\x01", 7),
     "\\033[0m\\000\\177\\001"},
    {"a backslash escaped", "a\\b", "a\\\\b"},
    {"C1 controls (U+0085, U+009B) in octal", "x\xc2\x85y\xc2\x9b", "x\\302\\205y\\302\\233"},
    {"U+00A0 is no control", "\xc2\xa0", "\xc2\xa0"},
    {"invalid bytes as Latin-1 first", "\x9b", "\\302\\233"},
};

TEST(ShownText, EscapesEveryControlAsLsDoes) {
    for (const TextCase &c : kShown) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(shown_text(c.in), c.out);
    }
    // A whole message keeps its own backslashes (a Windows path).
    EXPECT_EQ(shown_line("C:\\logs\\a\x1b.log"), "C:\\logs\\a\\033.log");
}

} // namespace
