// SPDX-License-Identifier: MIT
// Names by their type: UTF-8 as it is, STRING as Latin-1, COMPOUND_TEXT by
// its escapes.
#include "names.h"

#include <glib.h>
#include <iconv.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>

namespace tray {

namespace {

constexpr std::string_view replacement = "\xef\xbf\xbd";

void append_code_point(std::string &out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

std::string valid(std::string_view text) {
    char *made = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out = made;
    g_free(made);
    return out;
}

// A character set that an escape designates, and how iconv reads it: the
// bytes of one character are given with their high bit set, as in the
// set's EUC or ISO 8859 form.
struct charset {
    const char *iconv_name = nullptr; // nullptr: ASCII in GL, Latin-1 in GR
    int width = 1;                    // bytes a character
    bool known = true;
};

// iconv_open's failure, by its own definition (iconv_t)-1.
bool failed(iconv_t cd) {
    return cd == reinterpret_cast<iconv_t>(-1); // NOLINT(performance-no-int-to-ptr)
}

class converters {
public:
    converters() = default;
    converters(const converters &) = delete;
    converters &operator=(const converters &) = delete;
    ~converters() {
        for (auto &[name, cd] : open_)
            if (cd)
                iconv_close(*cd);
    }

    // One character's bytes in UTF-8, or U+FFFD.
    void convert(std::string &out, const char *name, const unsigned char *bytes, int width) {
        auto [at, fresh] = open_.try_emplace(name, std::nullopt);
        if (fresh) {
            iconv_t cd = iconv_open("UTF-8", name);
            if (!failed(cd))
                at->second = cd;
        }
        if (!at->second) {
            out += replacement;
            return;
        }
        char in[2] = {static_cast<char>(bytes[0] | 0x80),
                      static_cast<char>(width > 1 ? bytes[1] | 0x80 : 0)};
        char got[8];
        char *from = in, *to = got;
        std::size_t left = static_cast<std::size_t>(width), room = sizeof got;
        iconv(*at->second, nullptr, nullptr, nullptr, nullptr);
        if (iconv(*at->second, &from, &left, &to, &room) == static_cast<std::size_t>(-1) ||
            left != 0)
            out += replacement;
        else
            out.append(got, static_cast<std::size_t>(to - got));
    }

private:
    std::map<std::string, std::optional<iconv_t>> open_;
};

charset ninety_six(char final) {
    switch (final) {
    case 'A': return {};
    case 'B': return {"ISO-8859-2"};
    case 'C': return {"ISO-8859-3"};
    case 'D': return {"ISO-8859-4"};
    case 'F': return {"ISO-8859-7"};
    case 'G': return {"ISO-8859-6"};
    case 'H': return {"ISO-8859-8"};
    case 'L': return {"ISO-8859-5"};
    case 'M': return {"ISO-8859-9"};
    default: return {nullptr, 1, false};
    }
}

charset two_byte(char final) {
    switch (final) {
    case 'A': return {"EUC-CN", 2};
    case 'B': return {"EUC-JP", 2};
    case 'C': return {"EUC-KR", 2};
    default: return {nullptr, 2, false};
    }
}

// What the escape at `i` does: a set designated, a UTF-8 or extended
// segment read whole into `out`, or nothing. The offset after it.
std::size_t escape(std::string_view bytes, std::size_t i, charset &gl, charset &gr,
                   std::string &out) {
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    std::string_view rest = bytes.substr(i + 1);
    if (rest.substr(0, 2) == "%G") {
        // UTF-8 as it is, up to the escape that ends it.
        std::size_t end = bytes.find("\x1b%@", i + 3);
        std::string_view text =
            bytes.substr(i + 3, end == std::string_view::npos ? end : end - i - 3);
        out += valid(text);
        return end == std::string_view::npos ? bytes.size() : end + 3;
    }
    if (rest.size() >= 5 && rest[0] == '%' && rest[1] == '/') {
        // An extended segment, its length given: read by no set here.
        std::size_t length = (static_cast<std::size_t>(at(i + 4) & 0x7f) << 7) | (at(i + 5) & 0x7f);
        out += replacement;
        return std::min(bytes.size(), i + 6 + length);
    }
    if (rest.size() >= 2 && rest[0] == '(') {
        gl = rest[1] == 'B' || rest[1] == 'J' ? charset{} : charset{nullptr, 1, false};
        return i + 3;
    }
    if (rest.size() >= 2 && rest[0] == ')') {
        gr = charset{nullptr, 1, false};
        return i + 3;
    }
    if (rest.size() >= 2 && rest[0] == '-') {
        gr = ninety_six(rest[1]);
        return i + 3;
    }
    if (rest.size() >= 3 && rest[0] == '$' && (rest[1] == '(' || rest[1] == ')')) {
        (rest[1] == '(' ? gl : gr) = two_byte(rest[2]);
        return i + 4;
    }
    // Any other escape: its intermediate bytes and its final one.
    ++i;
    while (i < bytes.size() && at(i) >= 0x20 && at(i) <= 0x2f)
        ++i;
    return std::min(bytes.size(), i + 1);
}

} // namespace

std::string compound_text_to_utf8(std::string_view bytes) {
    std::string out;
    converters iconvs;
    charset gl, gr;
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    std::size_t i = 0;
    // One character of `set` at i.
    auto character = [&](const charset &set) {
        unsigned char b = at(i);
        if (!set.known) {
            out += replacement;
            i += static_cast<std::size_t>(set.width);
        } else if (set.iconv_name == nullptr) {
            // ASCII in GL, the right half of Latin-1 in GR: their code points.
            append_code_point(out, b);
            ++i;
        } else if (i + static_cast<std::size_t>(set.width) > bytes.size()) {
            out += replacement;
            i = bytes.size();
        } else {
            unsigned char pair[2] = {b, set.width > 1 ? at(i + 1) : static_cast<unsigned char>(0)};
            iconvs.convert(out, set.iconv_name, pair, set.width);
            i += static_cast<std::size_t>(set.width);
        }
    };
    while (i < bytes.size()) {
        unsigned char b = at(i);
        if (b == 0x1b) {
            i = escape(bytes, i, gl, gr, out);
        } else if (b == 0x9b) {
            // A change of direction: nothing to show.
            while (i < bytes.size() && at(i) != ']')
                ++i;
            ++i;
        } else if (b == '\t' || b == '\n') {
            out += static_cast<char>(b);
            ++i;
        } else if (b >= 0x20 && b < 0x7f) {
            character(gl);
        } else if (b >= 0xa0) {
            character(gr);
        } else {
            ++i; // other controls show as nothing
        }
    }
    return valid(out);
}

std::string name_text(std::string_view bytes, xcb_atom_t type, xcb_atom_t utf8_string,
                      xcb_atom_t compound_text) {
    if (type == utf8_string)
        return valid(bytes);
    if (type == compound_text)
        return compound_text_to_utf8(bytes);
    if (type != XCB_ATOM_STRING)
        return {};
    std::string out;
    for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        if (b == '\t' || b == '\n' || (b >= 0x20 && b < 0x7f) || b >= 0xa0)
            append_code_point(out, b);
        else
            out += replacement;
    }
    return out;
}

} // namespace tray
