/*
 * Converts between UTF-16 texts and UTF-8 bytes. Decode validates each byte sequence and hands
 * every broken run to a callback, which sets the policy: FromUtf8 puts one U+FFFD per run, while
 * PathFromSystem keeps each byte of the run as a unit U+DC80..U+DCFF. Encode joins surrogate
 * pairs, and with keepBytes turns kept-byte units back into their bytes, so PathToSystem restores
 * exactly what PathFromSystem was given. PathForDisplay changes only the kept-byte units.
 */
#include "catalogue/Utf.h"

#include <cstdint>

namespace {

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // Three bytes cover U+0800..U+FFFF; U+20AC gives E2 82 AC.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
    } else {
        // U+1F600 becomes 0xF600 here, then D83D DE00.
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
}

constexpr char32_t Replacement = 0xFFFD;

// Decodes strict UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF); `broken` receives each run of bytes that is no character.
template <typename Broken> std::u16string Decode(std::string_view text, Broken broken) {
    std::u16string out;
    // The output never has more units than the input has bytes: four bytes give at most two units,
    // and a broken run gives at most one unit per byte.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        int extra = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if (lead < 0x80) {
            cp = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1, cp = lead & 0x1F, min = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, cp = lead & 0x0F, min = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, cp = lead & 0x07, min = 0x10000;
        } else {
            // A stray continuation byte or a lead of F8..FF is broken on its own, one byte at a
            // time.
            broken(out, text.substr(i, 1));
            ++i;
            continue;
        }
        std::size_t j = 1;
        for (; j <= static_cast<std::size_t>(extra); ++j) {
            // Stops at the end of the text or at the first byte that is not a continuation; j then
            // counts only the bytes taken, so that byte starts the next sequence.
            if (i + j >= text.size() || (static_cast<std::uint8_t>(text[i + j]) & 0xC0) != 0x80)
                break;
            cp = (cp << 6) | (static_cast<std::uint8_t>(text[i + j]) & 0x3F);
        }
        // An overlong form such as C0 80 decodes to 0 and fails cp < min, so both of its bytes
        // form one broken run.
        if (j <= static_cast<std::size_t>(extra) || cp < min || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            broken(out, text.substr(i, j));
            i += j;
            continue;
        }
        AppendUtf16(out, cp);
        i += j;
    }
    return out;
}

// A byte kept in a path text: 0x80..0xFF as U+DC80..U+DCFF. Bytes below 0x80
// are always characters of their own, so they are never kept this way.
constexpr char16_t KeptByteBase = 0xDC00;

bool IsKeptByte(char16_t unit) {
    return unit >= KeptByteBase + 0x80 && unit <= KeptByteBase + 0xFF;
}

// UTF-8 of a text; a lone surrogate becomes U+FFFD, or with `keepBytes` a
// kept byte becomes that byte again.
std::string Encode(std::u16string_view text, bool keepBytes) {
    std::string out;
    // Only a lower bound: any character from U+0080 upward takes more bytes than units.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            unit = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (keepBytes && IsKeptByte(text[i])) {
            // Subtracting the base gives back the byte 0x80..0xFF itself.
            out += static_cast<char>(unit - KeptByteBase);
            continue;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            unit = Replacement; // a lone surrogate
        }
        AppendUtf8(out, unit);
    }
    return out;
}

} // namespace

std::string ToUtf8(std::u16string_view text) {
    return Encode(text, false);
}

std::u16string FromUtf8(std::string_view text) {
    return Decode(text,
                  [](std::u16string& out, std::string_view) { AppendUtf16(out, Replacement); });
}

std::u16string PathFromSystem(std::string_view bytes) {
    return Decode(bytes, [](std::u16string& out, std::string_view run) {
        for (const char b : run)
            out += static_cast<char16_t>(KeptByteBase + static_cast<std::uint8_t>(b));
    });
}

std::string PathToSystem(std::u16string_view path) {
    return Encode(path, true);
}

std::u16string PathForDisplay(std::u16string_view path) {
    std::u16string out(path);
    for (char16_t& unit : out)
        if (IsKeptByte(unit)) unit = static_cast<char16_t>(Replacement);
    return out;
}
