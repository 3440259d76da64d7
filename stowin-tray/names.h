// SPDX-License-Identifier: MIT
// A window's name as the tray shows it: read by its type, in UTF-8.
#pragma once

#include <xcb/xcb.h>

#include <string>
#include <string_view>

namespace tray {

// The text of a name property of type `type` (UTF8_STRING, STRING, which is
// Latin-1, or COMPOUND_TEXT) as valid UTF-8; what it cannot read becomes
// U+FFFD. Any other type gives nothing.
std::string name_text(std::string_view bytes, xcb_atom_t type, xcb_atom_t utf8_string,
                      xcb_atom_t compound_text);

// COMPOUND_TEXT in UTF-8: ASCII and Latin-1 as it starts, the ISO 8859 and
// the two-byte sets that its escapes designate, and the UTF-8 segments that
// programs write for what no set holds.
std::string compound_text_to_utf8(std::string_view bytes);

} // namespace tray
