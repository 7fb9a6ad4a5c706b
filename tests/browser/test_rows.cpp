// Row classification, the drawing table and the path rules of the browser.
#include "browser/BrowserRows.h"
#include "browser_env.h"
#include "catalogue/Utf.h"
#include "ui/Startup.h"

#include <QColor>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One expectation for LookOfRow on a file row: the mode, the title whose ending is read, and the
// icon and ARGB colour that must come out.
struct LookCase {
    BrowserModeType mode;
    const char16_t* title;
    const char16_t* icon;
    std::uint32_t colour;
};

// Endings match without regard to case (Pdf, TXT, DOC). The mode alone sets the colour of each
// file row. The icon follows the ending in BMT_Folder, BMT_Play and BMT_ExtraFile, while the
// picture, qrs and YTB save modes give the image icon whatever the ending. Endings with no entry,
// such as htm and jpeg, fall back to the plain file icon.
TEST(BrowserRowLook, IconAndColourFollowModeAndEnding) {
    const LookCase cases[] = {
        {BMT_Folder, u"report.Pdf", icon::Pdf, 0xFFD3D3D3},
        {BMT_Folder, u"song.mid", icon::File, 0xFFD3D3D3},
        {BMT_Folder, u"photo.jpeg", icon::File, 0xFFD3D3D3}, // ends in PEG
        {BMT_Folder, u"clip.3gp", icon::Video, 0xFFD3D3D3},
        {BMT_Play, u"song.mid", icon::FilePlayable, 0xFF8B0000},
        {BMT_Play, u"notes.TXT", icon::Txt, 0xFF8B0000},
        {BMT_Play, u"tune.ytb", icon::Ytb, 0xFF8B0000},
        {BMT_PicFolder, u"anything.doc", icon::Image, 0xFF808080},
        {BMT_PicCustom, u"a.png", icon::Image, 0xFF2F4F4F},
        {BMT_ExtraFile, u"letter.docx", icon::Doc, 0xFF2F4F4F},
        {BMT_ExtraFile, u"letter.DOC", icon::Doc, 0xFF2F4F4F},
        {BMT_ExtraFile, u"page.html", icon::Html, 0xFF2F4F4F},
        {BMT_ExtraFile, u"page.htm", icon::File, 0xFF2F4F4F}, // no entry of its own
        {BMT_ExtraFile, u"photo.jpeg", icon::File, 0xFF2F4F4F},
        {BMT_ExtraFile, u"scan.gif", icon::Image, 0xFF2F4F4F},
        {BMT_ExtraFile, u"score.pdf", icon::Pdf, 0xFF2F4F4F},
        {BMT_QrsLoadFolder, u"x.qrs", icon::Image, 0xFF808080},
        {BMT_SaveFolderYTB, u"x.mp4", icon::Image, 0xFF808080},
    };
    for (const auto& c : cases) {
        const RowLook look = LookOfRow(c.mode, false, c.title);
        EXPECT_EQ(look.icon, std::u16string_view(c.icon)) << int(c.mode) << " " << ToUtf8(c.title);
        EXPECT_EQ(look.colour, c.colour) << int(c.mode) << " " << ToUtf8(c.title);
    }
}

// Walks each mode value from BMT_Folder through BMT_ExtraFile. A folder row must get the folder
// icon and opaque black whatever its title ends in.
TEST(BrowserRowLook, FolderRowsAreBlackFoldersInEveryMode) {
    for (int m = BMT_Folder; m <= BMT_ExtraFile; ++m) {
        const RowLook look = LookOfRow(static_cast<BrowserModeType>(m), true, u"report.pdf");
        EXPECT_EQ(look.icon, std::u16string_view(icon::Folder));
        EXPECT_EQ(look.colour, 0xFF000000u);
    }
}

// The row colours: names that can be picked (folders, picked files, playable
// files), the selection tint, and the faint grey and light grey of rows that
// cannot be picked.
constexpr std::uint32_t Picked[] = {0xFF000000, 0xFF2F4F4F, 0xFF8B0000};
constexpr std::uint32_t Tint = 0xFFFF0000, Grey = 0xFF808080, LightGrey = 0xFFD3D3D3;

// Against a white base with black text, ColourOnList must hand back each row colour unchanged.
TEST(BrowserRowColours, ALightListDrawsTheRowColoursAsTheyAre) {
    for (std::uint32_t colour : {Picked[0], Picked[1], Picked[2], Tint, Grey, LightGrey})
        EXPECT_EQ(ColourOnList(colour, 0xFFFFFFFF, 0xFF000000), colour) << std::hex << colour;
}

TEST(BrowserRowColours, OnTheProgramsDarkListNamesReadAndFaintRowsStayFaint) {
    const QPalette dark = DarkPalette();
    const std::uint32_t base = dark.color(QPalette::Base).rgba();
    const std::uint32_t text = dark.color(QPalette::Text).rgba();
    // Measures how far a row colour, once mapped for the dark list, stands out from that list's
    // base colour.
    const auto onDark = [&](std::uint32_t colour) {
        return ContrastRatio(ColourOnList(colour, base, text), base);
    };
    // Names that can be picked, and the selected ones, read as well as
    // normal text must (4.5:1); the faint rows stay fainter than those.
    for (std::uint32_t colour : {Picked[0], Picked[1], Picked[2], Tint}) {
        EXPECT_GE(onDark(colour), 4.5) << std::hex << colour;
        EXPECT_GT(onDark(colour), onDark(LightGrey)) << std::hex << colour;
    }
    // Together with the checks above, this fixes an order on the dark list: each pickable colour
    // stands out more than Grey, and Grey more than LightGrey.
    for (std::uint32_t colour : Picked)
        EXPECT_GT(onDark(colour), onDark(Grey)) << std::hex << colour;
    EXPECT_GT(onDark(Grey), onDark(LightGrey));
    // A black name takes the list's text colour.
    EXPECT_LE(ContrastRatio(ColourOnList(0xFF000000, base, text), text), 1.05);
    // A hue stays: the selection tint is still red.
    const QColor red = QColor::fromRgba(ColourOnList(Tint, base, text));
    EXPECT_TRUE(red.red() > 3 * red.green() && red.red() > 3 * red.blue())
        << red.name().toStdString();
    // A highlighted row keeps its name readable.
    EXPECT_GE(
        ContrastRatio(ColourOnList(0xFF000000, base, text), ColourOnList(0xFFCCE4F7, base, text)),
        4.5);
}

// The third argument of AddRows marks folder rows. The fourth, set to true, empties the list
// first, which is why the qrs call leaves one row after four. The title is the last path part,
// while filename keeps the whole path. Folders get opaque black and left 0; files in BMT_Play get
// Picked[1], a kind taken from the ending, and left 20.
TEST(BrowserRows, AddedRowsCarryTitleAndModeValues) {
    std::vector<TbrowserElement> rows;
    AddRows(rows, {u"/a/Sub", u"/b"}, true, true, BMT_Play);
    AddRows(rows, {u"/a/song.mp4", u"/a/x.pdf"}, false, false, BMT_Play);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].title, u"Sub");
    EXPECT_TRUE(rows[0].isFolder && rows[0].selectable);
    EXPECT_EQ(rows[0].fontcolor, 0xFF000000u);
    EXPECT_EQ(rows[0].left, 0.0F);
    EXPECT_EQ(rows[2].title, u"song.mp4");
    EXPECT_EQ(rows[2].filename, u"/a/song.mp4");
    EXPECT_EQ(rows[2].imagetype, ibVideo);
    EXPECT_EQ(rows[2].fontcolor, 0xFF2F4F4Fu);
    EXPECT_EQ(rows[2].left, 20.0F);
    EXPECT_EQ(rows[3].imagetype, ibPdf);

    // The qrs modes leave a file row at its start values.
    AddRows(rows, {u"/q/a.qrs"}, false, true, BMT_QrsLoadFolder);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0].selectable);
    EXPECT_EQ(rows[0].imagetype, ibFolder);
    EXPECT_EQ(rows[0].fontcolor, 0u);
    EXPECT_FALSE(rows[0].isSelected);
}

// In BMT_Folder and BMT_PicFolder, file rows are grey and cannot be picked. BMT_Play,
// BMT_PicCustom and BMT_ExtraFile make them pickable in Picked[1]. Both picture modes give the
// image kind even to a txt file. BMT_SaveFolderYTB leaves colour 0, ibFolder, left 0 and not
// pickable. No case sets a back colour.
TEST(BrowserRows, FileRowValuesByMode) {
    const struct {
        BrowserModeType mode;
        const char16_t* path;
        std::uint32_t colour;
        TimageBrowser kind;
        float left;
        bool selectable;
    } cases[] = {
        {BMT_Folder, u"/a/x.pdf", 0xFF808080, ibPdf, 20.0F, false},
        {BMT_Folder, u"/a/x.mid", 0xFF808080, ibFile, 20.0F, false},
        {BMT_Play, u"/a/x.ytb", 0xFF2F4F4F, ibYtb, 20.0F, true},
        {BMT_PicFolder, u"/a/x.txt", 0xFF808080, ibImg, 20.0F, false},
        {BMT_PicCustom, u"/a/x.txt", 0xFF2F4F4F, ibImg, 20.0F, true},
        {BMT_ExtraFile, u"/a/x.TXT", 0xFF2F4F4F, ibTxt, 20.0F, true},
        {BMT_ExtraFile, u"/a/x.gif", 0xFF2F4F4F, ibImg, 20.0F, true},
        {BMT_ExtraFile, u"/a/x.pdf", 0xFF2F4F4F, ibFolder, 20.0F, true},
        {BMT_SaveFolderYTB, u"/a/x.ytb", 0, ibFolder, 0.0F, false},
    };
    for (const auto& c : cases) {
        const TbrowserElement row = MakeRow(c.path, false, c.mode);
        EXPECT_EQ(row.fontcolor, c.colour) << int(c.mode) << " " << ToUtf8(c.path);
        EXPECT_EQ(row.imagetype, c.kind) << int(c.mode) << " " << ToUtf8(c.path);
        EXPECT_EQ(row.left, c.left) << int(c.mode);
        EXPECT_EQ(row.selectable, c.selectable) << int(c.mode);
        EXPECT_EQ(row.backcolor, 0u);
    }
}

// The root is its own parent, and an empty or relative path also gives the root.
TEST(BrowserPaths, ParentOfAPath) {
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"/", u"/"},         {u"/home", u"/"}, {u"/home/u", u"/home"},
        {u"/a/b/c", u"/a/b"}, {u"", u"/"},      {u"relative", u"/"},
    };
    for (const auto& [path, parent] : cases)
        EXPECT_EQ(ParentFolder(path), std::u16string(parent));
}

// Exactly one slash goes between folder and name, whether or not the folder ends in one. An empty
// name leaves a trailing slash, and a name that starts with a slash replaces the folder.
TEST(BrowserPaths, JoinKeepsOneSeparatorAndAbsoluteNames) {
    EXPECT_EQ(JoinPath(u"/home/u", u"x.jpg"), u"/home/u/x.jpg");
    EXPECT_EQ(JoinPath(u"/home/u/", u"x.jpg"), u"/home/u/x.jpg");
    EXPECT_EQ(JoinPath(u"/", u".jpg"), u"/.jpg");
    EXPECT_EQ(JoinPath(u"/home/u", u""), u"/home/u/");
    EXPECT_EQ(JoinPath(u"/home/u", u"/tmp/other"), u"/tmp/other");
}

// Endings are compared without case, and only the last characters count: /tmp/mytxt has no dot yet
// is handed on. Paths ending in jpeg, htm or mid are not handed on, nor is an empty path.
TEST(BrowserPaths, WhichEndingsAreHandedOnDirectly) {
    for (const char16_t* p :
         {u"/a/Photo.jpe", u"/a/b.JPG", u"/a/c.bmp", u"/a/d.png", u"/a/e.gif", u"/a/n.txt",
          u"/a/s.doc", u"/a/s.docx", u"/a/p.pdf", u"/a/p.HTML", u"/tmp/mytxt"})
        EXPECT_TRUE(HandsOnDirectly(p)) << ToUtf8(p);
    for (const char16_t* p : {u"/a/scan.jpeg", u"/a/notes.htm", u"/a/song.mid", u"/a/x.rft", u""})
        EXPECT_FALSE(HandsOnDirectly(p)) << ToUtf8(p);
}

// Splits the list at each ';'. With masks "*.a;*.b", find gives 3, so the first mask is "*.a" and
// start moves to 4. The next find gives npos, which min turns into 7; the mask is "*.b" and start
// becomes 8, ending the loop. Dropping each mask's leading "*" leaves the ending appended to a
// file name.
TEST(BrowserPaths, AttachedFileModeListsWhatItCanHandOn) {
    // Every mask of the attached-file listing names an ending that opening
    // a row hands on, so every listed file can be picked.
    const std::u16string masks = FileMasksFor(BMT_ExtraFile);
    ASSERT_FALSE(masks.empty());
    std::size_t start = 0;
    while (start <= masks.size()) {
        const auto end = std::min(masks.find(u';', start), masks.size());
        const std::u16string mask = masks.substr(start, end - start);
        EXPECT_TRUE(HandsOnDirectly(u"/x/file" + mask.substr(1)));
        start = end + 1;
    }
    EXPECT_TRUE(FileMasksFor(BMT_Folder).empty());
    EXPECT_TRUE(FileMasksFor(BMT_Play).empty());
    EXPECT_EQ(FileMasksFor(BMT_PicFolder), u"*.jpg;*.gif;*.bmp;*.png;*.jpeg");
    EXPECT_EQ(FileMasksFor(BMT_QrsSaveFolder), u"*.qrs");
}

// The switch lies between 800 and 801 pixels of width at a height of 480; larger screens keep 1.5.
TEST(BrowserPaths, BarScaleSwitchesAbove1280) {
    EXPECT_EQ(BarScale(800, 480), 1.0);
    EXPECT_EQ(BarScale(801, 480), 1.5);
    EXPECT_EQ(BarScale(1920, 1080), 1.5);
}

} // namespace
