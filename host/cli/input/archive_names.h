// A member's name as text, from the archive's own encoding: a zip name is UTF-8 where its
// writer set the UTF-8 flag, and code page 437 otherwise (though Info-ZIP on Linux stores its
// UTF-8 bytes without the flag, so a name that is well-formed UTF-8 is taken as that); a tar name
// is UTF-8 from a pax header, and otherwise its bytes, where one that is not UTF-8 stands for its
// Latin-1 character (see utf8_text). libarchive converts names to the current locale's character
// set, so its calls are made under a UTF-8 locale of this thread's own (NameLocale): under the C
// locale it hands out no name at all for a flagged "café".
#pragma once

#include <string>

struct archive_entry;

namespace aptx_host {

// For as long as it lives, this thread's character set is UTF-8 (where the system has such a
// locale; the process's own locale is left alone).
class NameLocale {
  public:
    NameLocale();
    ~NameLocale();
    NameLocale(const NameLocale &) = delete;
    NameLocale &operator=(const NameLocale &) = delete;

  private:
    void *previous_ = nullptr;
};

// The entry's path as valid UTF-8 ("" where it has none); `zip` for a zip archive's entry.
std::string member_path(archive_entry *entry, bool zip);

} // namespace aptx_host
