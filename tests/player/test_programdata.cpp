// A broken install is named: which of the program's own files are missing
// or unreadable, and where they were looked for.
#include "catalogue/StyleDef.h"
#include "catalogue/UnitLang.h"
#include "catalogue/Utf.h"
#include "files/file_fixtures.h"
#include "player/ProgramData.h"
#include "player/midiengine.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// The catalogue's style files on disk, each once.
std::set<std::string> CatalogueFiles() {
    // The set drops names shared by several catalogue rows and keeps them sorted, so begin() gives
    // the same first file on every call.
    std::set<std::string> files;
    for (const auto& bank : StyleDefs)
        for (const StyleDef& def : bank)
            if (!CellView(def.filename).empty())
                files.insert(ToUtf8(StyleDiskName(std::u16string(CellView(def.filename)))));
    return files;
}

void Touch(const fs::path& file, const std::string& text = "x") {
    // The temporary stream writes the text and closes at the end of the statement. The default "x"
    // makes the file non-empty.
    std::ofstream(file, std::ios::binary) << text;
}

class ProgramData : public ::testing::Test {
protected:
    // Order matters here: the language and catalogue are reset and loaded before Fill, because
    // Fill lists the style files from the loaded catalogue.
    void SetUp() override {
        SetDefaultLanguage();
        ClearStyleDefs();
        LoadStyleDefs();
        Fill();
    }
    // The Italian test switches language, so the default is restored for later tests.
    void TearDown() override { SetDefaultLanguage(); }

    // Every file a complete install has, in a folder emptied first.
    void Fill() {
        // Fill runs again for each case in the loop, so it first clears out what the previous case
        // left, such as a directory or pipe standing in for a file.
        for (const auto& entry : fs::directory_iterator(dir.path()))
            fs::remove_all(entry.path());
        fs::create_directories(dir / "styles");
        for (const std::string& f : CatalogueFiles())
            Touch(dir / "styles" / f);
        Touch(dir / "sbankdrum.dat");
        Touch(dir / "quickreference.txt");
    }

    std::string Report(bool fontLoaded = true) const {
        // The font is judged by the fontLoaded flag, not by the file. "the font not taken" keeps
        // sbankdrum.dat on disk and still expects it to be named.
        return ToUtf8(MissingProgramData(FromUtf8(folder()), fontLoaded));
    }
    // The trailing slash is part of every expected path, e.g. folder() + "styles/".
    std::string folder() const { return dir.path().string() + "/"; }

    TempFolder dir;
};

TEST_F(ProgramData, ACompleteInstallSaysNothing) {
    EXPECT_EQ(Report(), "");
}

TEST_F(ProgramData, EachMissingPartIsNamedWithWhereItWasLookedFor) {
    const std::string count = std::to_string(CatalogueFiles().size());
    const std::string first = *CatalogueFiles().begin();
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> breakIt;
        bool fontLoaded;
        std::string line; // the message's one line after its heading
    };
    const Case cases[] = {
        {"no styles folder", [](const fs::path& d) { fs::remove_all(d / "styles"); }, true,
         "- " + count + " of the " + count + " style files, in " + folder() + "styles/"},
        {"one style file gone", [&](const fs::path& d) { fs::remove(d / "styles" / first); }, true,
         "- 1 of the " + count + " style files, in " + folder() + "styles/"},
        {"a folder in place of a style file",
         [&](const fs::path& d) {
             fs::remove(d / "styles" / first);
             // A directory carrying a style file's name still counts as 1 missing, so a name that
             // merely exists is not enough.
             fs::create_directory(d / "styles" / first);
         },
         true, "- 1 of the " + count + " style files, in " + folder() + "styles/"},
        {"the font not taken", [](const fs::path&) {}, false,
         "- the drum sound font: " + folder() + "sbankdrum.dat"},
        {"no quick reference", [](const fs::path& d) { fs::remove(d / "quickreference.txt"); },
         true, "- the quick reference: " + folder() + "quickreference.txt"},
        {"a pipe in place of the quick reference",
         [](const fs::path& d) {
             fs::remove(d / "quickreference.txt");
             // A fatal assertion here returns only from this lambda, not from the test. A pipe in
             // place of the quick reference is reported exactly like an absent file.
             ASSERT_EQ(::mkfifo((d / "quickreference.txt").c_str(), 0666), 0);
         },
         true, "- the quick reference: " + folder() + "quickreference.txt"},
    };
    const std::string heading = ToUtf8(MsgProgramDataMissing);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a complete install, so exactly one part is broken and the report
        // has exactly one line.
        Fill();
        c.breakIt(dir.path());
        // The expected report is the heading, then "\r\n", then one "- " line per missing part.
        EXPECT_EQ(Report(c.fontLoaded), heading + "\r\n" + c.line);
    }
}

TEST_F(ProgramData, AnEmptyFolderNamesAllThreeInItalianToo) {
    fs::remove_all(dir / "styles");
    fs::remove(dir / "quickreference.txt");
    SetLanguage(u"it");
    // With all three parts gone, the lines come in the order styles, font, quick reference, joined
    // by "\r\n" with no trailing break.
    const std::string count = std::to_string(CatalogueFiles().size());
    EXPECT_EQ(Report(false), ToUtf8(MsgProgramDataMissing) + "\r\n- " + count + " dei " + count +
                                 " file degli stili, in " + folder() + "styles/\r\n" +
                                 "- il sound font della batteria: " + folder() +
                                 "sbankdrum.dat\r\n" + "- la guida rapida: " + folder() +
                                 "quickreference.txt");
    // An rfind at position 0 only matches at the start, so this checks that the heading begins
    // with that text.
    EXPECT_EQ(ToUtf8(MsgProgramDataMissing).rfind("Bellwick non trova", 0), 0u);
}

TEST_F(ProgramData, ADamagedStyleFileStaysThePlayersQuietBusiness) {
    // It opens; what is in it is the player's to cope with, as before.
    Touch(dir / "styles" / *CatalogueFiles().begin(), "not a MIDI file");
    // An empty quick reference still counts as present, and style contents are not inspected, so
    // nothing is reported.
    Touch(dir / "quickreference.txt", "");
    EXPECT_EQ(Report(), "");
}

} // namespace
