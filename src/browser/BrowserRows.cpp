/*
 * Turns listed paths into list rows and rows into the way they are drawn. MakeRow stores a kind,
 * colour and indent per mode, while LookOfRow classifies the row again from its title through
 * IconListB or IconListC; both go by UpperEnding of the last three or four characters. The path
 * helpers work on "/" in the text alone, without touching the file system. ColourOnList adapts the
 * fixed ARGB colours to the list's own palette.
 */
#include "browser/BrowserRows.h"

#include "catalogue/Utf.h"

#include <QColor>

#include <algorithm>
#include <initializer_list>

namespace {

// Opaque ARGB values: the top byte is the alpha.
constexpr std::uint32_t Black = 0xFF000000;
constexpr std::uint32_t Grey = 0xFF808080;
constexpr std::uint32_t LightGrey = 0xFFD3D3D3;
constexpr std::uint32_t DarkRed = 0xFF8B0000;
constexpr std::uint32_t DarkSlateGrey = 0xFF2F4F4F;

// True when `ending` equals one of the candidates exactly; callers pass an upper-cased ending, so
// candidates must be upper case too.
bool EndsIn(const std::u16string& ending, std::initializer_list<std::u16string_view> endings) {
    return std::any_of(endings.begin(), endings.end(),
                       [&](std::u16string_view e) { return ending == e; });
}

// Icon kinds of a file row by its three-letter ending ("list A").
TimageBrowser KindByEnding(std::u16string_view path) {
    // "photo.jpeg" gives "PEG" and so ends up as ibFile.
    const std::u16string e = UpperEnding(path, 3);
    if (e == u"PDF") return ibPdf;
    if (e == u"TXT") return ibTxt;
    if (EndsIn(e, {u"JPG", u"BMP", u"PNG", u"GIF"})) return ibImg;
    if (e == u"YTB") return ibYtb;
    if (EndsIn(e, {u"MP4", u"3GP"})) return ibVideo;
    return ibFile;
}

// Icons of the folder and play modes ("list B"); empty when none matches.
std::u16string_view IconListB(std::u16string_view title) {
    // The empty result lets LookOfRow put in its own default per mode.
    const std::u16string e = UpperEnding(title, 3);
    if (e == u"PDF") return icon::Pdf;
    if (e == u"TXT") return icon::Txt;
    if (EndsIn(e, {u"JPG", u"BMP", u"PNG", u"GIF"})) return icon::Image;
    if (e == u"YTB") return icon::Ytb;
    if (EndsIn(e, {u"MP4", u"3GP"})) return icon::Video;
    return {};
}

// Icons of the attached-file mode ("list C"). A file with no icon of its own
// shows the plain file icon rather than none, so the row still reads as a file.
std::u16string_view IconListC(std::u16string_view title) {
    const std::u16string e = UpperEnding(title, 3);
    // The four-character ending catches DOCX and HTML, whose last three characters "OCX" and "TML"
    // match nothing above.
    const std::u16string e4 = UpperEnding(title, 4);
    if (e == u"TXT") return icon::Txt;
    if (EndsIn(e, {u"JPG", u"BMP", u"PNG", u"GIF"})) return icon::Image;
    if (e == u"PDF") return icon::Pdf;
    if (e == u"DOC" || e4 == u"DOCX") return icon::Doc;
    if (e4 == u"HTML") return icon::Html;
    return icon::File;
}

} // namespace

// Only ASCII a..z are upper-cased. UpperEnding(u"a.jpg", 3) gives "JPG"; UpperEnding(u"ab", 3)
// gives "AB".
std::u16string UpperEnding(std::u16string_view text, std::size_t count) {
    std::u16string out(text.size() > count ? text.substr(text.size() - count) : text);
    for (char16_t& c : out)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return out;
}

// A path ending in "/" yields an empty name; a path with no "/" yields itself.
std::u16string LastComponent(std::u16string_view path) {
    const auto slash = path.rfind(u'/');
    return std::u16string(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
}

std::u16string ParentFolder(std::u16string_view path) {
    const auto slash = path.rfind(u'/');
    // "/home" and a bare "name" both give "/"; "/a/b/" gives "/a/b".
    if (slash == std::u16string_view::npos || slash == 0) return u"/";
    return std::u16string(path.substr(0, slash));
}

std::u16string JoinPath(std::u16string_view folder, std::u16string_view name) {
    // JoinPath(u"/home/", u"x") and JoinPath(u"/home", u"x") both give "/home/x"; an empty folder
    // gains a slash, so JoinPath(u"", u"x") gives "/x".
    if (!name.empty() && name.front() == u'/') return std::u16string(name);
    std::u16string out(folder);
    if (out.empty() || out.back() != u'/') out += u'/';
    out += name;
    return out;
}

std::u16string FileMasksFor(BrowserModeType mode) {
    switch (mode) {
    case BMT_PicFolder:
    case BMT_PicCustom:
        return u"*.jpg;*.gif;*.bmp;*.png;*.jpeg";
    case BMT_QrsSaveFolder:
    case BMT_QrsLoadFolder:
        return u"*.qrs";
    case BMT_ExtraFile:
        // The files that opening a row hands to the attached-file panel: a
        // user picking an attachment has to see them to pick one.
        return u"*.jpg;*.jpe;*.bmp;*.png;*.gif;*.txt;*.doc;*.docx;*.pdf;*.html";
    // These modes list folders only, so no mask.
    case BMT_Folder:
    case BMT_Play:
    case BMT_SaveFolderYTB:
        break;
    }
    return {};
}

// A folder row returns early with only its kind, black, and selectable set; its indent stays 0.
// File rows in the save and QRS modes keep every default: not selectable, kind ibFolder, colour 0.
TbrowserElement MakeRow(std::u16string_view path, bool isFolder, BrowserModeType mode) {
    TbrowserElement row;
    row.title = PathForDisplay(LastComponent(path));
    row.filename = std::u16string(path);
    row.isFolder = isFolder;
    if (isFolder) {
        row.imagetype = ibFolder;
        row.fontcolor = Black;
        row.selectable = true;
        return row;
    }
    switch (mode) {
    case BMT_Folder:
        // Aggregate order is title, filename, isFolder, selectable, imagetype, fontcolor,
        // backcolor, left, isSelected, so file rows get a 20-pixel indent and start unselected.
        row = {row.title, row.filename, false, false, KindByEnding(path), Grey, 0, 20.0F, false};
        break;
    case BMT_Play:
        row = {row.title, row.filename, false, true, KindByEnding(path), DarkSlateGrey,
               0,         20.0F,        false};
        break;
    case BMT_PicFolder:
        row = {row.title, row.filename, false, false, ibImg, Grey, 0, 20.0F, false};
        break;
    case BMT_PicCustom:
        row = {row.title, row.filename, false, true, ibImg, DarkSlateGrey, 0, 20.0F, false};
        break;
    case BMT_ExtraFile: {
        const std::u16string e = UpperEnding(path, 3);
        TimageBrowser kind = ibFolder;
        if (e == u"TXT")
            kind = ibTxt;
        else if (EndsIn(e, {u"JPG", u"BMP", u"PNG", u"GIF"}))
            kind = ibImg;
        row = {row.title, row.filename, false, true, kind, DarkSlateGrey, 0, 20.0F, false};
        break;
    }
    case BMT_SaveFolderYTB:
    case BMT_QrsSaveFolder:
    case BMT_QrsLoadFolder:
        break;
    }
    return row;
}

// With clearFirst false the new rows follow the existing ones, so folders can be added first and
// files after them.
void AddRows(std::vector<TbrowserElement>& rows, const std::vector<std::u16string>& paths,
             bool isFolder, bool clearFirst, BrowserModeType mode) {
    if (clearFirst) rows.clear();
    rows.reserve(rows.size() + paths.size());
    for (const auto& p : paths)
        rows.push_back(MakeRow(p, isFolder, mode));
}

// The candidates include JPE, HTML and DOCX; ".jpeg" ends in "PEG" and is not handed on.
bool HandsOnDirectly(std::u16string_view path) {
    const std::u16string e = UpperEnding(path, 3);
    const std::u16string e4 = UpperEnding(path, 4);
    return EndsIn(e, {u"JPG", u"BMP", u"PNG", u"GIF", u"JPE", u"TXT", u"DOC", u"PDF"}) ||
           e4 == u"HTML" || e4 == u"DOCX";
}

// A folder looks the same in every mode; the save and QRS modes fall through to the grey image
// icon.
RowLook LookOfRow(BrowserModeType mode, bool isFolder, std::u16string_view title) {
    if (isFolder) return {icon::Folder, Black};
    switch (mode) {
    case BMT_Folder: {
        const auto i = IconListB(title);
        return {i.empty() ? std::u16string_view(icon::File) : i, LightGrey};
    }
    case BMT_Play: {
        const auto i = IconListB(title);
        return {i.empty() ? std::u16string_view(icon::FilePlayable) : i, DarkRed};
    }
    case BMT_PicFolder:
        return {icon::Image, Grey};
    case BMT_PicCustom:
        return {icon::Image, DarkSlateGrey};
    case BMT_ExtraFile:
        return {IconListC(title), DarkSlateGrey};
    case BMT_SaveFolderYTB:
    case BMT_QrsSaveFolder:
    case BMT_QrsLoadFolder:
        break;
    }
    return {icon::Image, Grey};
}

// On a dark list the lightness is mirrored. With base lightness 0.1 and text 0.9, black (0)
// becomes 0.1 + 1 × 0.8 = 0.9, the text's, and white becomes 0.1, the base's.
std::uint32_t ColourOnList(std::uint32_t colour, std::uint32_t base, std::uint32_t text) {
    const QColor b = QColor::fromRgba(base);
    const QColor t = QColor::fromRgba(text);
    if (b.lightnessF() >= t.lightnessF()) return colour;
    const QColor c = QColor::fromRgba(colour);
    // Qt reports hue -1 for an achromatic colour, so a grey borrows the text's hue and saturation;
    // alpha is kept throughout.
    const QColor& hue = c.hslHueF() < 0 ? t : c; // a grey takes the text's tint
    const float lightness =
        b.lightnessF() + (1.0f - c.lightnessF()) * (t.lightnessF() - b.lightnessF());
    return QColor::fromHslF(hue.hslHueF(), hue.hslSaturationF(), lightness, c.alphaF()).rgba();
}

// 800 × 600 sums to 1400 and gets 1.5; 640 × 480 sums to 1120 and gets 1.0.
double BarScale(int screenWidth, int screenHeight) {
    return screenWidth + screenHeight >= 1281 ? 1.5 : 1.0;
}
