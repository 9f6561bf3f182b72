#pragma once

#include <string>
#include <string_view>

struct UCollator;

namespace quillbrook::platform {

// Orders texts the way a person expects in the user's language: locale-aware, digit runs by
// their numeric value ("Konto 2" before "Konto 10"), letter case weighed only after letters
// and accents. Texts that collate alike are ordered by their bytes, so only identical texts
// compare equal and the order is total.
//
// ICU collators are not thread-safe: each instance owns its own clone and must be used by one
// thread at a time (a database connection holds one).
class LocalizedCollator {
public:
    // A collator for the user's locale (see userLocale()).
    LocalizedCollator();
    // A collator for an ICU locale id; the empty id is the root locale.
    explicit LocalizedCollator(const std::string &localeID);
    ~LocalizedCollator();

    LocalizedCollator(const LocalizedCollator &) = delete;
    LocalizedCollator &operator=(const LocalizedCollator &) = delete;

    // -1, 0 or 1. Both operands are read as UTF-8 with invalid sequences replaced by U+FFFD.
    int compare(std::string_view first, std::string_view second) const;

    // The ICU locale id of the user's collation locale, from LC_ALL, else LC_COLLATE, else LANG
    // (the first that is set and not empty), without encoding and modifier; the empty id (root
    // locale) when none is set or the locale is C or POSIX.
    static std::string userLocale();

private:
    UCollator *m_collator = nullptr;
};

// The bytes as valid UTF-8: every ill-formed sequence becomes U+FFFD (one per maximal ill-formed
// subpart, as Unicode recommends). Valid input is returned unchanged.
std::string repairedUTF8(std::string_view bytes);

} // namespace quillbrook::platform
