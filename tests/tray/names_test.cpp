// SPDX-License-Identifier: MIT
// Names by their type: each case's bytes, and the UTF-8 the tray shows.

#include <gtest/gtest.h>

#include "names.h"

namespace {

// Feeds tray::name_text a table of raw bytes with their type and compares the result with the
// UTF-8 expected. The test opens no X connection: the atoms are plain numbers passed in, above the
// predefined range, so none equals XCB_ATOM_STRING.
constexpr xcb_atom_t utf8 = 300, compound = 301, other = 302;

struct name_case {
    const char *label;
    std::string bytes;
    xcb_atom_t type;
    std::string shown;
};

TEST(Names, EachTypeReadsAsItsOwn) {
    // Latin-1 e9 becomes c3 a9: its top two bits go into the first byte, its low six into the
    // second. Some literals are split because a hex escape takes every hex digit after it, so
    // "\x01b" would be one character.
    const name_case cases[] = {
        {"UTF-8", "caf\xc3\xa9 \xe2\x9c\x93", utf8, "caf\xc3\xa9 \xe2\x9c\x93"},
        {"UTF-8 with a stray byte", "caf\xe9", utf8, "caf\xef\xbf\xbd"},
        {"Latin-1", "caf\xe9", XCB_ATOM_STRING, "caf\xc3\xa9"},
        {"Latin-1 with a control", "a\x01" "b", XCB_ATOM_STRING, "a\xef\xbf\xbd" "b"},
        {"compound, Latin-1 and a UTF-8 segment", "caf\xe9 \x1b%G\xe2\x9c\x93\x1b%@ one", compound,
         "caf\xc3\xa9 \xe2\x9c\x93 one"},
        {"compound, Latin-2", "\x1b-B\xb1", compound, "\xc4\x85"},
        {"compound, Cyrillic then Latin-1", "\x1b-L\xdf\xe0\x1b-A\xe9", compound,
         "\xd0\xbf\xd1\x80\xc3\xa9"},
        {"compound, JIS X 0208", "\x1b$)B\xc6\xfc\xcb\xdc", compound, "\xe6\x97\xa5\xe6\x9c\xac"},
        {"compound, JIS X 0208 in GL", "\x1b$(B\x46\x7c", compound, "\xe6\x97\xa5"},
        {"compound, a set it does not read", "\x1b)I\xb1x", compound, "\xef\xbf\xbdx"},
        {"compound, a UTF-8 segment never ended", "\x1b%Gab", compound, "ab"},
        {"compound, a two-byte character cut short", "\x1b$)B\xc6", compound, "\xef\xbf\xbd"},
        {"compound, controls", "a\x01\tb", compound, "a\tb"},
        {"another type", "abc", other, ""},
    };
    for (const name_case &c : cases)
        EXPECT_EQ(tray::name_text(c.bytes, c.type, utf8, compound), c.shown) << c.label;
}

} // namespace
