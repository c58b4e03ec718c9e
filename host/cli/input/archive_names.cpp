/*
 * Turns an archive entry's stored path into UTF-8 text, with a per-thread locale that lets
 * libarchive convert names. A NameLocale should be alive while member_path runs, and must be
 * destroyed on the thread that created it, since uselocale acts on the calling thread.
 */
#include "input/archive_names.h"

#include <archive_entry.h>
#include <locale.h>

#include "text/utf8_text.h"

namespace aptx_host {

#if defined(_WIN32)
// libarchive keeps Windows names as UTF-16 and converts them to UTF-8 itself.
NameLocale::NameLocale() {}
NameLocale::~NameLocale() {}
#else
namespace {
locale_t utf8_locale() {
    // Made once and never freed, so every NameLocale on any thread can share it.
    static const locale_t made = [] {
        for (const char *name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
            if (locale_t l = newlocale(LC_CTYPE_MASK, name, locale_t(0))) return l;
        }
        return locale_t(0);
    }();
    return made;
}
} // namespace

NameLocale::NameLocale() {
    // Without a UTF-8 locale previous_ stays null, and the destructor then restores nothing.
    if (locale_t l = utf8_locale()) previous_ = uselocale(l);
}
NameLocale::~NameLocale() {
    if (previous_ != nullptr) uselocale(static_cast<locale_t>(previous_));
}
#endif

std::string member_path(archive_entry *e, bool zip) {
#if defined(_WIN32)
    if (const char *utf8 = archive_entry_pathname_utf8(e)) return utf8;
#endif
    const char *stored = archive_entry_pathname(e);
    if (stored == nullptr) stored = archive_entry_pathname_utf8(e);
    if (stored == nullptr) return "";
    const std::string bytes = stored;
    if (utf8_text(bytes) == bytes) return bytes;
    return zip ? cp437_text(bytes) : utf8_text(bytes);
}

} // namespace aptx_host
