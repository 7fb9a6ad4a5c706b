// The rows of the file browser without the window: what a listed path
// becomes, how a row is drawn, which files a mode lists and hands on, and the
// path rules of the navigation. Endings are the last characters of the
// upper-cased name, not a parsed extension ("photo.jpeg" ends in "PEG").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Icon kind of a row.
enum TimageBrowser : std::uint8_t {
    ibFolder,
    ibFile,
    ibFilePlayable,
    ibImg,
    ibPdf,
    ibTxt,
    ibYtb,
    ibVideo,
    ibZip
};

// What the window is open for. Showing the window always selects
// BMT_ExtraFile; the other modes only change what a listing and a row do.
enum BrowserModeType : std::uint8_t {
    BMT_Folder,
    BMT_Play,
    BMT_PicFolder,
    BMT_PicCustom,
    BMT_SaveFolderYTB,
    BMT_QrsSaveFolder,
    BMT_QrsLoadFolder,
    BMT_ExtraFile
};

// One row of the list. selectable, imagetype, fontcolor, backcolor and left
// are filled when the row is added; drawing and the row actions do not read
// them but classify the row again from its name.
struct TbrowserElement {
    std::u16string title;    // last component of filename, as shown (PathForDisplay)
    std::u16string filename; // full path as the listing gave it, bytes kept
    bool isFolder = false;
    bool selectable = false;
    TimageBrowser imagetype = ibFolder;
    std::uint32_t fontcolor = 0; // ARGB
    std::uint32_t backcolor = 0; // ARGB, always 0
    float left = 0;              // indent of the name in pixels
    bool isSelected = false;
};

// The last `count` characters of `text` with a..z upper-cased; the whole text
// when it is shorter.
std::u16string UpperEnding(std::u16string_view text, std::size_t count);

// Everything after the last "/".
std::u16string LastComponent(std::u16string_view path);

// Everything before the last "/"; "/" when that separator is the first
// character or there is none; the parent of "/" is "/".
std::u16string ParentFolder(std::u16string_view path);

// `folder` and `name` joined with one "/" (none added when `folder` ends in
// one); a name that begins with "/" stands for itself.
std::u16string JoinPath(std::u16string_view folder, std::u16string_view name);

// The file masks a listing uses in `mode`, separated by ";"; empty when the
// mode lists folders only.
std::u16string FileMasksFor(BrowserModeType mode);

// A new row for `path` with the values its mode gives it.
TbrowserElement MakeRow(std::u16string_view path, bool isFolder, BrowserModeType mode);

// Appends one row per path, in order, after emptying `rows` when clearFirst.
void AddRows(std::vector<TbrowserElement>& rows, const std::vector<std::u16string>& paths,
             bool isFolder, bool clearFirst, BrowserModeType mode);

// Whether opening a file row hands the file to the attached-file panel at
// once (pictures and documents it can show); other files only change
// ExtraFile.
bool HandsOnDirectly(std::u16string_view path);

// Icon object names of the icon collection.
namespace icon {
inline constexpr char16_t Folder[] = u"folder";
inline constexpr char16_t File[] = u"file";
inline constexpr char16_t FilePlayable[] = u"fileplayable";
inline constexpr char16_t Image[] = u"imgfile";
inline constexpr char16_t Pdf[] = u"pdffile";
inline constexpr char16_t Txt[] = u"txtfile";
inline constexpr char16_t Ytb[] = u"ytbfile";
inline constexpr char16_t Video[] = u"videofile";
inline constexpr char16_t Zip[] = u"zipfile";
inline constexpr char16_t Doc[] = u"imgdoc";
inline constexpr char16_t Html[] = u"imghtml";
} // namespace icon

// How a row is painted: the icon object name and the ARGB colour of its name.
struct RowLook {
    std::u16string_view icon;
    std::uint32_t colour;
};

// The look of a row by mode and name, before the selection tint.
RowLook LookOfRow(BrowserModeType mode, bool isFolder, std::u16string_view title);

// The row colours are those of a light list (white under black text). On a
// list of another base and text colour, `colour` as it reads there: unchanged
// on a light list; on a dark one its lightness is mirrored between the base
// and the text, so that black names take the text colour, faint ones stay
// faint and a hue stays what it was. ARGB in and out.
std::uint32_t ColourOnList(std::uint32_t colour, std::uint32_t base, std::uint32_t text);

// Scale of the top and bottom bars for a screen of this logical size.
double BarScale(int screenWidth, int screenHeight);
