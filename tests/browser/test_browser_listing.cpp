// Listing, navigation, showing and picking in the browser window.
#include "browser_env.h"

#include <QLabel>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <stdexcept>

namespace {

using Names = std::vector<std::u16string>;

QColor TextColour(QLabel* label) {
    label->ensurePolished();
    return label->palette().color(label->foregroundRole());
}

// Picture-folder mode lists folders first and then only picture files, so notes.txt gets no row
// and FilesFound counts the three pictures; the six rows are the three folders plus the three
// pictures.
TEST_F(BrowserEnv, FoldersThenFilesEachSortedWithoutRegardToCase) {
    for (const char* d : {"beta", "Alpha", "gamma"})
        Dir(d);
    for (const char* f : {"b.png", "A.jpg", "c.GIF", "notes.txt"})
        File(f);
    List(BMT_PicFolder);
    EXPECT_EQ(Titles(), (Names{u"Alpha", u"beta", u"gamma", u"A.jpg", u"b.png", u"c.GIF"}));
    EXPECT_EQ(FilesFound, 3);
    EXPECT_EQ(form->StringGrid1->rowCount(), 6);
    EXPECT_EQ(form->StringGrid1->rowHeight(0), 44);
    EXPECT_EQ(form->LabelInfo->text(), QStringLiteral("Found : 3 media files"));
    EXPECT_EQ(TextColour(form->LabelInfo), QColor(0xFF, 0xFF, 0xFF));
    EXPECT_EQ(form->LabelPath->text(), Q(Work()));
    EXPECT_FALSE(Scanning);
    EXPECT_TRUE(form->AniIndicator1->isHidden());
}

// The folder name is a bold tag pair, which Qt would render as rich text if the label's format
// were left automatic.
TEST_F(BrowserEnv, NamesThatLookLikeMarkupShowAsTheyAre) {
    Dir("<b>live</b>");
    List(BMT_ExtraFile, QStringLiteral("<b>live</b>"));
    for (QLabel* label : {form->LabelPath, form->LabelInfo}) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        // Drawn as markup the tags would vanish and the text would be
        // narrower than the plain text with its tags.
        EXPECT_GE(label->sizeHint().width(), label->fontMetrics().horizontalAdvance(label->text()));
    }
    EXPECT_TRUE(form->LabelPath->text().endsWith(QStringLiteral("<b>live</b>")));
}

// Each folder's name ends in an extension that some mode lists as a file, and every mode below
// must still treat it as a folder.
TEST_F(BrowserEnv, AFolderNamedLikeAFileIsListedOnlyAsAFolder) {
    for (const char* d : {"holiday.jpg", "score.pdf", "set.qrs"})
        Dir(d);
    for (BrowserModeType mode : {BMT_PicFolder, BMT_PicCustom, BMT_ExtraFile, BMT_QrsLoadFolder}) {
        List(mode);
        EXPECT_EQ(Titles(), (Names{u"holiday.jpg", u"score.pdf", u"set.qrs"})) << int(mode);
        for (const auto& row : form->browserItem)
            EXPECT_TRUE(row.isFolder) << int(mode);
        EXPECT_EQ(FilesFound, 0) << int(mode);
    }
    // So it can never be cut and pasted like a file.
    form->ButtonSelectionClick();
    // Selection mode is switched on first, so this click marks the row instead of opening the
    // folder.
    form->StringGrid1CellClick(0, RowOf(u"holiday.jpg", true));
    form->ButtonCutOrCopyClick(form->ButtonCut);
    // Exactly one message is expected, and the clipboard list stays empty, so the cut is refused
    // before anything is collected.
    EXPECT_EQ(responder->messages, QStringList{Q(MsgNoFolderCutCopy)});
    EXPECT_TRUE(ClipboardFiles.empty());
}

// These three modes choose a folder, not a file, so the MIDI file and the picture get no row and
// the info label reports none found in red.
TEST_F(BrowserEnv, FolderModesListNoFilesAndSayNoneFound) {
    Dir("sub");
    File("song.mid");
    File("photo.jpg");
    for (BrowserModeType mode : {BMT_Folder, BMT_Play, BMT_SaveFolderYTB}) {
        List(mode);
        EXPECT_EQ(Titles(), (Names{u"sub"})) << int(mode);
        EXPECT_EQ(FilesFound, 0);
        EXPECT_EQ(form->LabelInfo->text(), QStringLiteral("No compatible files Found!"));
        EXPECT_EQ(TextColour(form->LabelInfo), QColor(0xFF, 0, 0));
    }
}

// The attached-file mode lists .docx, .html, .jpe and .pdf here but not .mid or .jpeg, giving four
// files after the one folder.
TEST_F(BrowserEnv, AttachedFileModeListsTheFilesItCanHandOn) {
    Dir("scores");
    for (const char* f :
         {"letter.docx", "page.html", "Photo.jpe", "song.mid", "scan.jpeg", "x.pdf"})
        File(f);
    List(BMT_ExtraFile);
    EXPECT_EQ(Titles(), (Names{u"scores", u"letter.docx", u"page.html", u"Photo.jpe", u"x.pdf"}));
    EXPECT_EQ(FilesFound, 4);
}

// On the first showing, the last path is the root, and the listing there must raise no message.
TEST_F(BrowserEnv, FirstShowingListsTheRootWithoutAMessage) {
    form->show();
    EXPECT_TRUE(responder->messages.isEmpty()) << responder->messages.join(" | ").toStdString();
    EXPECT_EQ(CurrentPath, u"/");
    EXPECT_EQ(form->LabelPath->text(), QStringLiteral("/"));
    EXPECT_EQ(form->BROWSER_MODE, BMT_ExtraFile);
    EXPECT_FALSE(LoadingForm);
    EXPECT_FALSE(Scanning);
    // /tmp is an ordinary top-level folder under the root, so finding it as a folder row shows the
    // root was really listed.
    EXPECT_NE(RowOf(u"tmp", true), -1);
    EXPECT_EQ(form->ButtonSelect->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(form->ButtonRoot->text(), QStringLiteral("Root Folders"));
    EXPECT_TRUE(form->BitmapFolder != nullptr && form->BtimapFileHtml != nullptr);
    EXPECT_TRUE(mainStandIn->isHidden());

    // Closing shows the main window again; the next showing starts where
    // this one ended.
    CurrentPath = Work();
    form->ButtonSelectClick(); // "Cancel" in the attached-file mode closes
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(mainStandIn->isHidden());
    EXPECT_EQ(ExtraFile.get(), u"");
    SelectionMode = true; // left on: the showing offers its buttons again
    form->show();
    EXPECT_TRUE(responder->messages.isEmpty());
    EXPECT_EQ(form->LabelPath->text(), Q(Work()));
    EXPECT_FALSE(form->ButtonDelete->isHidden() || form->ButtonCut->isHidden() ||
                 form->ButtonCopy->isHidden());
    EXPECT_EQ(form->ButtonMusicFolder->text(), QStringLiteral("Gallery Folder"));

    // A folder shown last that has gone since is reported, and the root listed.
    form->close();
    CurrentPath = Work("gone");
    form->show();
    // The wording is compared character for character with the message the window builds, path
    // included.
    EXPECT_EQ(responder->messages, QStringList{QStringLiteral("Directory \"") + Q(Work("gone")) +
                                               QStringLiteral("\" doesn 't exist")});
    EXPECT_EQ(CurrentPath, u"/");
    EXPECT_EQ(form->LabelPath->text(), QStringLiteral("/"));
}

// songListBar means the bar panel opens instead of the window acting; closes means the Select
// button hides the window.
TEST_F(BrowserEnv, SelectButtonByMode) {
    const struct {
        BrowserModeType mode;
        bool songListBar;
        bool closes;
    } cases[] = {
        {BMT_Folder, true, false},         {BMT_Play, true, false},
        {BMT_PicFolder, false, false},     {BMT_PicCustom, false, true},
        {BMT_SaveFolderYTB, false, false}, {BMT_QrsLoadFolder, false, false},
        {BMT_ExtraFile, false, true},
    };
    CurrentPath = Work();
    for (const auto& c : cases) {
        form->show();
        form->BROWSER_MODE = c.mode;
        form->ButtonSelectClick();
        EXPECT_EQ(!form->PanelSaveto->isHidden(), c.songListBar) << int(c.mode);
        EXPECT_EQ(!form->isVisible(), c.closes) << int(c.mode);
        // Cancel hides the bar panel again, so each case starts from the same state.
        form->ButtonCancelClick();
        EXPECT_TRUE(form->PanelSaveto->isHidden());
    }
}

TEST_F(BrowserEnv, SelectionModeButtonsFitTheWindowWidth) {
    CurrentPath = Work();
    form->show();
    const int width = form->width();
    form->ButtonSelectionClick();
    // Pending layout events are handled first, so the measured widths are the ones after the
    // selection buttons appear.
    QCoreApplication::processEvents();
    EXPECT_EQ(form->width(), width);
    // The buttons added in selection mode must fit 493 pixels, so the window never has to grow for
    // them.
    EXPECT_LE(form->minimumSizeHint().width(), 493);
}

// /tmp goes up to the root, and the root has no parent, so it stays where it is; the path label
// reads "/" in both cases.
TEST_F(BrowserEnv, ParentOfTopLevelFolderAndOfRoot) {
    const struct {
        const char16_t* from;
        const char16_t* to;
    } cases[] = {{u"/tmp", u"/"}, {u"/", u"/"}};
    for (const auto& c : cases) {
        CurrentPath = c.from;
        form->ButtonParentClick();
        EXPECT_EQ(CurrentPath, std::u16string(c.to));
        EXPECT_EQ(form->LabelPath->text(), QStringLiteral("/"));
    }
    Dir("a/b");
    CurrentPath = Work("a/b");
    form->ButtonParentClick();
    EXPECT_EQ(CurrentPath, Work("a"));
    EXPECT_TRUE(responder->messages.isEmpty());
}

// While the card buttons are shown, the parent button only restores the bar, leaving the path as
// it was.
TEST_F(BrowserEnv, ParentButtonLeavesTheCardButtonSetFirst) {
    CurrentPath = Work();
    form->ButtonSDcardClick();
    EXPECT_FALSE(form->ButtonInternal->isHidden());
    EXPECT_FALSE(form->ButtonSDcard->isEnabled());
    form->ButtonParentClick();
    EXPECT_TRUE(form->ButtonInternal->isHidden());
    EXPECT_TRUE(form->ButtonSDcard->isEnabled());
    EXPECT_EQ(CurrentPath, Work()); // no listing, no move
}

// Both buttons open the Public folder under the home path; the Band folder made inside it is its
// only row.
TEST_F(BrowserEnv, SharedFolderButtonsOpenThePublicFolder) {
    const QString pub = QDir::homePath() + QStringLiteral("/Public");
    ASSERT_TRUE(QDir().mkpath(pub + QStringLiteral("/Band")));
    form->ButtonMusicFolderClick();
    EXPECT_EQ(CurrentPath, U(pub));
    EXPECT_EQ(Titles(), (Names{u"Band"}));
    CurrentPath = u"/";
    form->ButtonDownloadClick();
    EXPECT_EQ(CurrentPath, U(pub));
}

// RowOf is called with true to find a folder row; -1 means no such row.
TEST_F(BrowserEnv, OpeningAFolderRowEntersItOrReportsItGone) {
    Dir("keep/inner");
    Dir("gone");
    List(BMT_ExtraFile);
    form->RowClicked(RowOf(u"keep", true));
    EXPECT_EQ(CurrentPath, Work("keep"));
    EXPECT_EQ(Titles(), (Names{u"inner"}));

    List(BMT_ExtraFile);
    ASSERT_TRUE(QDir(Q(Work("gone"))).removeRecursively());
    form->RowClicked(RowOf(u"gone", true));
    EXPECT_EQ(responder->messages, QStringList{QStringLiteral("Folder doesn't exist")});
    // The path moves to the missing folder even though its listing fails, which is why the parent
    // button then returns to the working folder.
    EXPECT_EQ(CurrentPath, Work("gone"));
    EXPECT_EQ(Titles(), (Names{u"gone", u"keep"})); // rows unchanged
    form->ButtonParentClick();
    EXPECT_EQ(CurrentPath, Work());
}

// Every pick is stored in ExtraFile and closes the window; handedOn says whether the show hook was
// also called for that file type.
TEST_F(BrowserEnv, OpeningAFileRowHandsItOnAndCloses) {
    const struct {
        const char* name;
        bool handedOn;
    } cases[] = {
        {"Photo.jpe", true}, {"letter.docx", true}, {"scan.jpeg", false}, {"notes.htm", false}};
    for (const auto& c : cases) {
        handedOn.clear();
        form->show();
        List(BMT_ExtraFile);
        // AddItems puts the row in directly, without the listing's filter, so types the listing
        // would skip can still be clicked.
        form->AddItems({Work(QString::fromLatin1(c.name))}, false, true);
        form->RowClicked(0);
        EXPECT_EQ(ExtraFile.get(), Work(QString::fromLatin1(c.name))) << c.name;
        EXPECT_EQ(handedOn.size(), c.handedOn ? 1u : 0u) << c.name;
        EXPECT_FALSE(handedSmall);
        EXPECT_FALSE(form->isVisible()) << c.name;
    }
}

// The show hook throws, so the window must catch it, report a file error as the last message, and
// stay open with the pick still stored.
TEST_F(BrowserEnv, AFailingHandOverSaysFileErrorAndStaysOpen) {
    form->show();
    List(BMT_ExtraFile);
    form->ShowAttachedFile = [](bool, const std::u16string&) {
        throw std::runtime_error("cannot show");
    };
    form->AddItems({Work("score.pdf")}, false, true);
    form->RowClicked(0);
    EXPECT_EQ(responder->messages.value(responder->messages.size() - 1),
              QStringLiteral("File Error!"));
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(ExtraFile.get(), Work("score.pdf"));
}

// Outside selection mode, a tap acts on the grid's current cell just as a click on that row does.
TEST_F(BrowserEnv, ATapOpensTheGridsCurrentRowOutsideSelectionMode) {
    Dir("keep/inner");
    List(BMT_ExtraFile);
    form->StringGrid1->setCurrentCell(RowOf(u"keep", true), 0);
    form->StringGrid1Tap();
    EXPECT_EQ(CurrentPath, Work("keep"));
    EXPECT_EQ(Titles(), (Names{u"inner"}));
}

// Each flag is cleared again after its click, so the next pass checks the other flag alone; the
// path staying put shows the click was dropped.
TEST_F(BrowserEnv, RowActionsAreIgnoredWhileShowingOrListing) {
    Dir("sub");
    List(BMT_ExtraFile);
    for (bool* flag : {&LoadingForm, &Scanning}) {
        *flag = true;
        form->RowClicked(0);
        *flag = false;
        EXPECT_EQ(CurrentPath, Work());
    }
    // A file row in a mode that picks nothing stays as it is too.
    form->BROWSER_MODE = BMT_Play;
    form->AddItems({Work("song.mid")}, false, true);
    form->RowClicked(0);
    EXPECT_EQ(ExtraFile.get(), u"");
}

// Root reads every folder whatever its permissions: for as long as this
// lives, the calling thread does not (nothing changes for other users).
class NoReadOverride {
public:
    // The version 3 header makes capget fill two data words; both bits lie below 32, so only the
    // first word changes. If capget fails, nothing is dropped and the destructor does nothing.
    NoReadOverride() {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        // Only the effective set is cut; the permitted set is kept, so the saved words can be set
        // again later.
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        dropped_ = ::syscall(SYS_capset, &header_, reduced) == 0;
    }
    // The saved set is restored only if the drop succeeded, so a failed capset is never undone
    // with stale data.
    ~NoReadOverride() {
        if (dropped_) ::syscall(SYS_capset, &header_, saved_);
    }
    NoReadOverride(const NoReadOverride&) = delete;
    NoReadOverride& operator=(const NoReadOverride&) = delete;

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    // True only after capset succeeded.
    bool dropped_ = false;
};

// A folder that exists but cannot be read is reported in the user's
// language, and the window ends its listing: not scanning, no rows of
// another folder, the way back through the parent button open.
TEST_F(BrowserEnv, AFolderThatCannotBeListedIsReported) {
    QString deep; // the listing refuses folder paths of 1024 bytes or more
    // Five parts of 220 letters each ('d' to 'h') joined by slashes make 1104 characters once the
    // leading slash goes, and the working-folder prefix makes the full path longer still.
    for (int i = 0; i < 5; ++i)
        deep += QStringLiteral("/") + QString(220, QChar(u'd' + i));
    // The leading slash is removed, so the path is relative to the working folder.
    deep = deep.mid(1);
    Dir(deep);
    Dir("locked");
    // Mode 0 leaves no read or search permission, which only stops a root process once its
    // override capabilities are dropped below.
    ASSERT_EQ(::chmod(PathToSystem(Work("locked")).c_str(), 0), 0);
    const struct {
        const char* what;
        QString parent, name;
        std::u16string lang;
        QString message;
    } cases[] = {
        {"unreadable", "", "locked", u"en", "Cannot read the folder: "},
        {"unreadable", "", "locked", u"it", "Impossibile leggere la cartella: "},
        {"path too long", deep.section(u'/', 0, 3), deep.section(u'/', 4), u"en",
         "Cannot read the folder: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetLanguage(c.lang);
        List(BMT_ExtraFile, c.parent);
        // Messages from listing the parent are cleared, so only the failure's message is compared.
        responder->messages.clear();
        {
            // The block ends before the checks, so the capabilities are back before anything else
            // runs.
            NoReadOverride asUser;
            form->RowClicked(RowOf(U(c.name), true));
        }
        const QString folder = Q(Work(c.parent.isEmpty() ? c.name : c.parent + "/" + c.name));
        EXPECT_EQ(responder->messages.join(" | ").toStdString(),
                  (c.message + folder).toStdString());
        EXPECT_FALSE(Scanning);
        EXPECT_TRUE(form->AniIndicator1->isHidden());
        EXPECT_TRUE(form->browserItem.empty());
        EXPECT_EQ(form->LabelPath->text(), folder);
        // The parent button must list the containing folder again, with the failed folder as one
        // of its rows.
        form->ButtonParentClick();
        EXPECT_NE(RowOf(U(c.name), true), -1);
    }
    ::chmod(PathToSystem(Work("locked")).c_str(), 0755);
}

// The list items carry their kind under UserRole and their path under UserRole + 1.
TEST_F(BrowserEnv, ListVariantItems) {
    Dir("sub");
    auto* folder = new QListWidgetItem(QStringLiteral("sub"), form->ListBox1);
    folder->setData(Qt::UserRole, QStringLiteral("folder"));
    folder->setData(Qt::UserRole + 1, Q(Work("missing")));
    // The folder item points at a missing path, so the click empties the list and reports the
    // folder as missing.
    form->ListBox1ItemClick(folder);
    EXPECT_EQ(form->ListBox1->count(), 0);
    EXPECT_EQ(responder->messages, QStringList{QStringLiteral("Folder doesn't exist")});

    form->show();
    form->BROWSER_MODE = BMT_ExtraFile;
    auto* file = new QListWidgetItem(QStringLiteral("a.pdf"), form->ListBox1);
    file->setData(Qt::UserRole, QStringLiteral("file"));
    file->setData(Qt::UserRole + 1, Q(Work("a.pdf")));
    form->ListBox1ItemClick(file);
    EXPECT_EQ(ExtraFile.get(), Work("a.pdf"));
    EXPECT_FALSE(form->isVisible());
}

// At a scale of 1.5 the bars are 72 and 78 pixels high (1.5 × 48 and 1.5 × 52); at any other scale
// they are 48 and 52.
TEST_F(BrowserEnv, BarsScaleWithTheScreen) {
    form->ScaleBars();
    const double scale = form->BarScaleUsed;
    EXPECT_EQ(form->TopBar->maximumHeight(), scale == 1.5 ? 72 : 48);
    EXPECT_EQ(form->BottomBar->maximumHeight(), scale == 1.5 ? 78 : 52);
}

} // namespace
