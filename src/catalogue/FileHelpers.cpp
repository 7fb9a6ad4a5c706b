/*
 * Text and file-name helpers. SplitText cuts a delimited list that may hold quoted items. Masks
 * are compiled into tokens over code points and matched with one back-track point, and
 * GetFilesFiltered uses them to filter the entries of a folder read through opendir. CompareLower
 * compares forms lowered by the C.UTF-8 locale's case mapping. AppFilePath joins a name to the
 * executable's folder, which is read once from /proc/self/exe.
 */
#include "catalogue/FileHelpers.h"

#include "catalogue/Logging.h"
#include "catalogue/Utf.h"

#include <cwctype>
#include <dirent.h>
#include <filesystem>
#include <locale.h>
#include <memory>
#include <sys/stat.h>
#include <system_error>

// With delimiter ',' the text a,"b""c", gives "a", then b"c (the doubled quote becomes one), then
// a last empty item. A leading or doubled delimiter also gives an empty item. Text between a
// closing quote and the next delimiter becomes an item of its own, and a quote that is never
// closed runs to the end of the text.
void SplitText(char16_t delimiter, std::u16string_view text, std::vector<std::u16string>& items) {
    items.clear();
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        std::u16string item;
        if (text[i] == u'"') {
            ++i;
            while (i < n) {
                if (text[i] == u'"') {
                    if (i + 1 < n && text[i + 1] == u'"') {
                        item += u'"';
                        i += 2;
                        continue;
                    }
                    ++i; // behind the closing quote
                    break;
                }
                item += text[i++];
            }
        } else {
            std::size_t end = text.find(delimiter, i);
            if (end == text.npos) end = n;
            item.assign(text.substr(i, end - i));
            i = end;
        }
        items.push_back(std::move(item));
        if (i < n && text[i] == delimiter) {
            ++i;
            if (i == n) items.emplace_back();
        }
    }
}

namespace {

std::u16string ExecutableFolder() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // When the link cannot be read, names resolve against the working folder.
    if (ec) return u"./";
    std::u16string folder = FromUtf8(exe.parent_path().string());
    if (folder.empty() || folder.back() != u'/') folder += u'/';
    return folder;
}

// One code point per element, so that "?" and a set take a whole character
// also outside the basic plane.
std::u32string CodePoints(std::u16string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            out += static_cast<char32_t>(0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

// Only ASCII letters change case; every other code point is left as it is.
char32_t AsciiLower(char32_t c) {
    return c >= U'A' && c <= U'Z' ? c + 32 : c;
}
char32_t AsciiSwapCase(char32_t c) {
    if (c >= U'A' && c <= U'Z') return c + 32;
    if (c >= U'a' && c <= U'z') return c - 32;
    return c;
}

// ch is used only by Literal; negate and ranges are used only by Set.
struct MaskToken {
    enum Kind { Literal, AnyOne, AnyRun, Set } kind;
    char32_t ch = 0;
    bool negate = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;

    bool SetHolds(char32_t c) const {
        for (const auto& [lo, hi] : ranges)
            if (c >= lo && c <= hi) return true;
        return false;
    }
    bool MatchesOne(char32_t c) const {
        switch (kind) {
        case Literal:
            return AsciiLower(c) == AsciiLower(ch);
        case AnyOne:
            return true;
        case Set:
            // [a-c] matches 'B' because its swapped case 'b' is in the set. Negation is applied
            // after both lookups, so [!a-c] rejects 'B' as well.
            return (SetHolds(c) || SetHolds(AsciiSwapCase(c))) != negate;
        case AnyRun:
            // AnyRun is never asked to match a single character, because Matches handles it before
            // calling MatchesOne.
            break;
        }
        return false;
    }
};

std::vector<MaskToken> CompileMask(std::u16string_view maskText) {
    const std::u32string mask = CodePoints(maskText);
    const auto malformed = [&] { return FileListError("Invalid mask: " + ToUtf8(maskText)); };
    std::vector<MaskToken> tokens;
    for (std::size_t i = 0; i < mask.size(); ++i) {
        const char32_t c = mask[i];
        if (c == U'*') {
            // Consecutive stars collapse into one token: "a**b" compiles to three tokens.
            if (tokens.empty() || tokens.back().kind != MaskToken::AnyRun)
                tokens.push_back({MaskToken::AnyRun});
        } else if (c == U'?') {
            tokens.push_back({MaskToken::AnyOne});
        } else if (c == U'[') {
            MaskToken set{MaskToken::Set};
            ++i;
            if (i < mask.size() && mask[i] == U'!') {
                set.negate = true;
                ++i;
            }
            bool closed = false;
            while (i < mask.size()) {
                const char32_t lo = mask[i];
                if (lo == U']') {
                    closed = true;
                    break;
                }
                // "a-z" is a range; a "-" first or last in the set stands for itself.
                if (i + 2 < mask.size() && mask[i + 1] == U'-' && mask[i + 2] != U']') {
                    const char32_t hi = mask[i + 2];
                    if (hi < lo) throw malformed();
                    set.ranges.emplace_back(lo, hi);
                    i += 3;
                } else {
                    set.ranges.emplace_back(lo, lo);
                    ++i;
                }
            }
            if (!closed || set.ranges.empty()) throw malformed();
            tokens.push_back(std::move(set));
        } else {
            // Any other code point, including '!' and a stray ']', must match itself in either
            // ASCII case.
            tokens.push_back({MaskToken::Literal, c});
        }
    }
    return tokens;
}

// For "*.txt" against "a.txt", the star first takes nothing and '.' fails on 'a'. The matcher then
// goes back so the star takes 'a', and the rest matches. An empty name matches only a mask made of
// stars or an empty mask.
bool Matches(const std::vector<MaskToken>& tokens, std::u16string_view nameText) {
    const std::u32string name = CodePoints(nameText);
    // Greedy with one back-track point: the latest "*" takes one more
    // character whenever the rest fails.
    std::size_t t = 0, n = 0;
    std::size_t starToken = std::u32string::npos, starName = 0;
    while (n < name.size()) {
        if (t < tokens.size() && tokens[t].kind == MaskToken::AnyRun) {
            starToken = t++;
            starName = n;
        } else if (t < tokens.size() && tokens[t].MatchesOne(name[n])) {
            ++t;
            ++n;
        } else if (starToken != std::u32string::npos) {
            t = starToken + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    // Trailing stars may match nothing, so "abc*" still matches "abc".
    while (t < tokens.size() && tokens[t].kind == MaskToken::AnyRun)
        ++t;
    return t == tokens.size();
}

// Rejects NUL, a high surrogate without a following low one, and a lone low surrogate outside
// DC80..DCFF.
bool ValidPathText(std::u16string_view path) {
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char16_t c = path[i];
        if (c == 0) return false;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= path.size() || path[i + 1] < 0xDC00 || path[i + 1] > 0xDFFF) return false;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF && (c < 0xDC80 || c > 0xDCFF)) {
            // U+DC80..U+DCFF alone are bytes kept from a file name (Utf.h).
            return false;
        }
    }
    return true;
}

} // namespace

std::u16string AppFilePath(std::u16string_view name) {
    // Computed on the first call only; later calls reuse it.
    static const std::u16string folder = ExecutableFolder();
    return folder + std::u16string(name);
}

bool MatchesMask(std::u16string_view name, std::u16string_view mask) {
    return Matches(CompileMask(mask), name);
}

std::vector<std::u16string> GetFilesFiltered(std::u16string_view folder,
                                             std::u16string_view masks) {
    std::vector<std::vector<MaskToken>> compiled;
    // An empty mask text compiles to no masks, so the list comes back empty. Masks are compiled
    // before the folder is checked, so a malformed mask is reported first.
    if (!masks.empty()) {
        std::size_t start = 0;
        while (true) {
            const std::size_t semi = masks.find(u';', start);
            // When no ";" is left, semi is npos and substr takes the rest of the text. An empty
            // piece, as in "a;", matches only an empty name.
            compiled.push_back(CompileMask(masks.substr(start, semi - start)));
            if (semi == masks.npos) break;
            start = semi + 1;
        }
    }

    if (folder.empty()) throw FileListError("Folder path is empty");
    if (!ValidPathText(folder)) throw FileListError("Folder path holds invalid characters");
    const std::string folder8 = PathToSystem(folder);
    // The limit applies to the converted bytes, not to the UTF-16 length.
    if (folder8.size() >= 1024) throw FileListError("Folder path is too long");

    Log(u"GetFilesFiltered: listing folder");

    struct stat info {};
    // stat follows symbolic links, so a link to a folder is listed.
    if (::stat(folder8.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        throw FileListError("Folder not found: " + folder8);
    // The deleter closes the directory on every way out, including a throw during the loop.
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder8.c_str()), &::closedir);
    if (!dir) throw FileListError("Folder cannot be read: " + folder8);

    std::u16string prefix(folder);
    if (prefix.back() != u'/') prefix += u'/';
    std::vector<std::u16string> result;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name8 = entry->d_name;
        if (name8 == "." || name8 == "..") continue;
        const std::u16string name = PathFromSystem(name8);
        // An entry matching several masks is added once, because the loop breaks at the first
        // match.
        for (const auto& mask : compiled) {
            if (Matches(mask, name)) {
                result.push_back(prefix + name);
                break;
            }
        }
    }
    return result;
}

namespace {

std::u16string Lowered(std::u16string_view text) {
    // The C.UTF-8 locale carries the full Unicode case mapping; towlower in
    // the default "C" locale would only map ASCII.
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
    std::u16string out;
    out.reserve(text.size());
    for (char32_t cp : CodePoints(text)) {
        if (utf8 != locale_t(nullptr) && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF))
            cp = static_cast<char32_t>(::towlower_l(static_cast<wint_t>(cp), utf8));
        else
            cp = AsciiLower(cp);
        // Each code point maps to one code point, which is re-encoded to UTF-16 and split into a
        // surrogate pair above U+FFFF.
        if (cp >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

} // namespace

// "Abc" and "abd" differ at the third unit, giving 'c' - 'd' = -1. "ab" against "abc" gives -1 by
// length. Units are compared as UTF-16, so a character above U+FFFF sorts by its surrogate value.
std::int32_t CompareLower(std::u16string_view a, std::u16string_view b) {
    const std::u16string la = Lowered(a);
    const std::u16string lb = Lowered(b);
    const std::size_t n = std::min(la.size(), lb.size());
    for (std::size_t i = 0; i < n; ++i)
        if (la[i] != lb[i])
            return static_cast<std::int32_t>(la[i]) - static_cast<std::int32_t>(lb[i]);
    if (la.size() == lb.size()) return 0;
    return la.size() < lb.size() ? -1 : 1;
}
