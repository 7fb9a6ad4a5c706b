// Selection, new folder, delete, cut, copy, the clipboard panel and paste.
#include "browser_env.h"

#include "catalogue/FileHelpers.h"
#include "ui/Startup.h"

#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QTest>

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>

namespace {

using Answer = Dialogs::Answer;

// Rows: folder "sub", files a.jpg, b.jpg, c.jpg (picture mode lists files).
class FileOps : public BrowserEnv {
protected:
    void SetUp() override {
        BrowserEnv::SetUp();
        Dir("sub");
        for (const char* f : {"a.jpg", "b.jpg", "c.jpg"})
            File(f, f);
        List(BMT_PicFolder);
        // The ASSERT fixes the row numbers every test below relies on: row 0 is the folder "sub",
        // rows 1 to 3 are a.jpg, b.jpg and c.jpg. A different order stops the test before any
        // click can land on the wrong row.
        ASSERT_EQ(Titles(), (std::vector<std::u16string>{u"sub", u"a.jpg", u"b.jpg", u"c.jpg"}));
    }
    // One flag per entry of browserItem, in list order, so index i of the result is the state of
    // row i as passed to StringGrid1CellClick.
    std::vector<bool> Selected() const {
        std::vector<bool> out;
        for (const auto& row : form->browserItem)
            out.push_back(row.isSelected);
        return out;
    }
    // ButtonSelectionClick toggles the mode, and leaving the mode deselects everything, so it is
    // pressed only when the mode is off. Rows are clicked in the order given, and clicking a
    // selected file again deselects it, so a row listed twice ends unselected.
    void Select(std::initializer_list<int> rows) {
        if (!SelectionMode) form->ButtonSelectionClick();
        for (int r : rows)
            form->StringGrid1CellClick(0, r);
    }
    // Pastes into the folder shown and waits until the paste has ended.
    void Paste() {
        form->ButtonPasteClick();
        // The paste keeps running while the window handles events, so the wait spins the event
        // loop until Pasting drops. ASSERT ends the test after 60 s instead of letting it check a
        // half-done paste.
        ASSERT_TRUE(QTest::qWaitFor([this] { return !form->Pasting; }, 60000));
    }
};

// The steps build on each other: each click acts on the selection left by the clicks before it.
TEST_F(FileOps, SelectionRules) {
    using S = std::vector<bool>;
    form->ButtonSelectionClick();
    EXPECT_TRUE(SelectionMode);
    EXPECT_FALSE(form->ButtonDelete->isHidden());
    // Entering selection mode shows the delete button but selects no row.
    EXPECT_EQ(Selected(), (S{false, false, false, false})); // entering selects nothing

    // Each step holds a row to click and the whole selection expected afterwards. For example,
    // clicking row 0 after rows 1 and 2 leaves only the folder, because a folder cannot share the
    // selection with files.
    const struct {
        int click;
        S after;
    } steps[] = {
        {1, {false, true, false, false}}, // a file
        {2, {false, true, true, false}},  // a second file
        {2, {false, true, false, false}}, // clicked again: deselected
        {0, {true, false, false, false}}, // a folder stands alone
        {0, {true, false, false, false}}, // and stays selected
        {3, {false, false, false, true}}, // a file after it deselects it
    };
    for (const auto& s : steps) {
        form->StringGrid1CellClick(0, s.click);
        EXPECT_EQ(Selected(), s.after) << "click on row " << s.click;
    }
    // Only row 3 (c.jpg) is left selected, which matches the last step.
    EXPECT_EQ(form->CountSelected(), 1);
    form->StringGrid1Tap(); // a tap does nothing in selection mode
    EXPECT_EQ(Selected(), (S{false, false, false, true}));
    // The current folder is still the work folder, which shows the tap opened nothing.
    EXPECT_EQ(CurrentPath, Work());

    form->ButtonSelectionClick(); // leaving deselects everything
    EXPECT_FALSE(SelectionMode);
    EXPECT_EQ(form->CountSelected(), 0);
    EXPECT_TRUE(form->ButtonDelete->isHidden() && form->ButtonCut->isHidden());
}

TEST_F(FileOps, DeleteAsksAndActsOnYesOnly) {
    // Nothing is selected yet, so the delete is refused with a message and no question is asked.
    form->ButtonDeleteClick();
    EXPECT_EQ(responder->messages.value(0),
              QStringLiteral("Please select at least one file or folder"));

    Select({1, 2});
    // With No, both files stay in place, but the question text counts them: 2 files.
    responder->answer = Answer::No;
    form->ButtonDeleteClick();
    EXPECT_EQ(responder->questions.value(0),
              QStringLiteral("Are you sure you want delete 2 files?"));
    EXPECT_TRUE(Exists("a.jpg") && Exists("b.jpg"));

    // With Yes, deletion runs, selection mode ends and the folder is listed again, so the rows
    // become sub and c.jpg.
    responder->answer = Answer::Yes;
    form->ButtonDeleteClick();
    EXPECT_FALSE(Exists("a.jpg") || Exists("b.jpg"));
    EXPECT_TRUE(Exists("c.jpg"));
    EXPECT_FALSE(SelectionMode);
    EXPECT_TRUE(form->ButtonDelete->isHidden());
    EXPECT_EQ(Titles(), (std::vector<std::u16string>{u"sub", u"c.jpg"}));

    // The last delete left selection mode, so Select enters it again. After the rescan, row 1 is
    // now c.jpg.
    Select({1});
    form->ButtonDeleteClick();
    // For a single file the question uses a different text, MsgConfirmDeleteFile, followed by "\r"
    // and the name. The answer is still Yes from above.
    EXPECT_EQ(responder->questions.last(), Q(MsgConfirmDeleteFile) + QStringLiteral("\rc.jpg"));
    EXPECT_FALSE(Exists("c.jpg"));
}

// sub gets a file and a subfolder first, so the delete has to remove a tree that is not empty.
TEST_F(FileOps, DeletingAFolderTakesItsContents) {
    File("sub/inner.txt");
    Dir("sub/deeper");
    Select({0});
    responder->answer = Answer::Yes;
    form->ButtonDeleteClick();
    EXPECT_EQ(
        responder->questions.value(0),
        QStringLiteral("Are you sure you want to delete the folder and all its contents?\rsub"));
    // The folder is gone with everything in it, and files next to it are untouched.
    EXPECT_FALSE(Exists("sub"));
    EXPECT_TRUE(Exists("a.jpg"));
}

// Only ADD-ON and SONGS next to the program, spelled exactly so, are refused. Lower case, or the
// same name in the work folder, gets the normal question instead.
TEST_F(FileOps, ProtectedFoldersOnlyNextToTheProgram) {
    // With No, the cases that are not refused are asked about but nothing is deleted.
    responder->answer = Answer::No;
    const struct {
        std::u16string path;
        bool refused;
    } cases[] = {
        {AppFilePath(u"ADD-ON"), true},
        {AppFilePath(u"SONGS"), true},
        {AppFilePath(u"add-on"), false},
        {Work("ADD-ON"), false},
    };
    for (const auto& c : cases) {
        responder->messages.clear();
        responder->questions.clear();
        // Each path is added to the list and then selected as row 0.
        form->AddItems({c.path}, true, true);
        Select({0});
        form->ButtonDeleteClick();
        // A refusal gives one message and no question. Every other case gives the reverse.
        EXPECT_EQ(responder->messages.size(), c.refused ? 1 : 0) << ToUtf8(c.path);
        EXPECT_EQ(responder->questions.size(), c.refused ? 0 : 1) << ToUtf8(c.path);
        if (c.refused) {
            EXPECT_EQ(responder->messages.value(0),
                      QStringLiteral("Cannot delete internal or private folder."));
        }
    }
}

TEST_F(FileOps, AFailingDeleteStopsAtThatFile) {
    // All three files are selected. b.jpg is removed behind the browser's back, so deleting it
    // fails midway through the batch.
    Select({1, 2, 3});
    ASSERT_TRUE(QFile::remove(Q(Work("b.jpg")))); // gone before the answer
    responder->answer = Answer::Yes;
    form->ButtonDeleteClick();
    // a.jpg, deleted before the failure, is gone. c.jpg, after it, is kept, so deletion stops at
    // the first error.
    EXPECT_FALSE(Exists("a.jpg"));
    EXPECT_TRUE(Exists("c.jpg"));
    ASSERT_EQ(responder->messages.size(), 1);
    // The error message starts with the failing name followed by "\r".
    EXPECT_TRUE(responder->messages[0].startsWith(QStringLiteral("b.jpg\r")));
    EXPECT_TRUE(responder->messages[0].contains(QStringLiteral(" error while deleting : ")));
    EXPECT_TRUE(SelectionMode);
    // a.jpg still has row 1 even though the file is gone, so the list was not rescanned after the
    // failure.
    EXPECT_EQ(RowOf(u"a.jpg", false), 1); // no rescan
}

// Both a file and a folder are tried. Each is removed on disk before the click, so the browser's
// own delete fails.
TEST_F(FileOps, AFailingSingleDeleteNamesTheErrorAndStaysSelecting) {
    responder->answer = Answer::Yes;
    const struct {
        int row;
        const char* gone;
    } cases[] = {{1, "a.jpg"}, {0, "sub"}};
    for (const auto& c : cases) {
        responder->messages.clear();
        Select({c.row});
        // The row's item no longer exists by the time the button is pressed.
        const std::u16string path = Work(QString::fromLatin1(c.gone));
        if (c.row == 0)
            ASSERT_TRUE(QDir(Q(path)).removeRecursively());
        else
            ASSERT_TRUE(QFile::remove(Q(path)));
        form->ButtonDeleteClick();
        ASSERT_EQ(responder->messages.size(), 1) << c.gone;
        EXPECT_TRUE(responder->messages[0].contains(QStringLiteral(" error while deleting : ")));
        EXPECT_TRUE(SelectionMode);
        EXPECT_FALSE(form->ButtonDelete->isHidden());
        // The row still holds the deleted name at its old index. The flag is true for the folder
        // row, as in RowOf(u"sub", true) elsewhere.
        EXPECT_EQ(RowOf(LastComponent(path), c.row == 0), c.row); // no rescan
        // Clearing the selection keeps the next case's Select from adding to this case's row.
        form->ResetSelection(-1);
    }
}

TEST_F(FileOps, ProtectedFolderReachedAnotherWayIsRefusedToo) {
    const std::u16string guarded = AppFilePath(u"ADD-ON");
    const QString guardedQ = Q(guarded);
    // The folder next to the test program exists only for this test.
    struct Made {
        QString path;
        ~Made() {
            if (!path.isEmpty()) QDir().rmdir(path);
        }
    } made;
    // An ADD-ON folder that already exists is used as it is and left behind.
    if (!QFileInfo(guardedQ).isDir()) {
        ASSERT_TRUE(QDir().mkpath(guardedQ));
        made.path = guardedQ;
    }
    // A link in the work folder named alias points at the guarded folder.
    ASSERT_TRUE(QFile::link(guardedQ, Q(Work("alias"))));
    // Removes the six characters of "ADD-ON" and adds "/ADD-ON" back. For example,
    // "/opt/app/ADD-ON" becomes "/opt/app//ADD-ON", the same folder spelled with a doubled
    // separator.
    const std::u16string doubled = guarded.substr(0, guarded.size() - 6) + u"/ADD-ON";
    responder->answer = Answer::Yes;
    for (const std::u16string& path : {Work("alias"), doubled}) {
        responder->messages.clear();
        form->AddItems({path}, true, true);
        Select({0});
        form->ButtonDeleteClick();
        // Both spellings get exactly the refusal message and no question, even with Yes set as the
        // answer.
        EXPECT_EQ(responder->messages, QStringList{Q(MsgCannotDeleteFolder)}) << ToUtf8(path);
        EXPECT_TRUE(responder->questions.isEmpty());
        // The continuation checks again, whatever row it is handed.
        form->DeleteFolderConfirmed(0);
        // The guarded folder survives both the button and the direct call.
        EXPECT_TRUE(QFileInfo(guardedQ).isDir());
    }
}

TEST_F(FileOps, CutAndCopyRefusals) {
    // Paths waiting from an earlier copy.
    Select({1});
    // Copying a.jpg fills the clipboard, shows the paste button and the clipboard label, and
    // leaves selection mode.
    form->ButtonCutOrCopyClick(form->ButtonCopy);
    ASSERT_EQ(ClipboardFiles, (std::vector<std::u16string>{Work("a.jpg")}));
    EXPECT_EQ(form->LabelInfo2->text(), QStringLiteral("1 file/s in clipboard for copy"));
    EXPECT_FALSE(form->ButtonPaste->isHidden());
    EXPECT_FALSE(SelectionMode);

    // The refused cut still hides the paste button and sets CutMode. The clipboard and its label
    // keep the earlier copy.
    form->ButtonCutOrCopyClick(form->ButtonCut); // nothing selected
    EXPECT_EQ(responder->messages.value(0), QStringLiteral("Please select at least one file"));
    EXPECT_TRUE(form->ButtonPaste->isHidden());
    EXPECT_TRUE(CutMode);
    EXPECT_EQ(form->LabelInfo2->text(), QStringLiteral("1 file/s in clipboard for copy"));
    EXPECT_EQ(ClipboardFiles.size(), 1u);

    // Selecting the folder and pressing copy is refused with a second message, CutMode goes back
    // to false, and the clipboard still holds one file.
    Select({0});
    form->ButtonCutOrCopyClick(form->ButtonCopy);
    EXPECT_EQ(responder->messages.value(1),
              QStringLiteral("Cannot cut or copy a folder, please select only files"));
    EXPECT_FALSE(CutMode);
    EXPECT_EQ(ClipboardFiles.size(), 1u);
}

TEST_F(FileOps, PasteIntoTheSourceFolderFailsForEveryFile) {
    Select({1, 2});
    // The label counts both files and names the operation as cut/move.
    form->ButtonCutOrCopyClick(form->ButtonCut);
    EXPECT_EQ(form->LabelInfo2->text(), QStringLiteral("2 file/s in clipboard for cut/move"));
    responder->answer = Answer::Yes;
    // No folder change happens, so the target is the folder the files already sit in.
    Paste();
    EXPECT_EQ(responder->questions.value(0), Q(MsgConfirmMove));
    // Each target already exists (it is the source itself), so none is moved. The count 2 is put
    // before the failure text.
    EXPECT_EQ(responder->messages, QStringList{QStringLiteral("2") + Q(MsgFilesNotMoved)});
    EXPECT_EQ(Read("a.jpg"), QByteArray("a.jpg"));
    // The clipboard is emptied and the panel hidden even though nothing moved.
    EXPECT_TRUE(ClipboardFiles.empty());
    EXPECT_TRUE(form->ButtonPaste->isHidden() && form->LabelInfo2->isHidden());
}

TEST_F(FileOps, CopyNeverOverwritesAnExistingFile) {
    Select({1, 2, 3});
    form->ButtonCutOrCopyClick(form->ButtonCopy);
    // The clash is made after the copy is taken, so only the paste can find it.
    File("sub/b.jpg", "mine");
    // The copy left selection mode, so a click on row 0 opens the folder.
    form->RowClicked(0); // into "sub"
    ASSERT_EQ(CurrentPath, Work("sub"));
    responder->answer = Answer::Yes;
    Paste();
    // The success count comes first, then the failure count: a.jpg and c.jpg are copied, and b.jpg
    // is refused.
    EXPECT_EQ(responder->messages, (QStringList{QStringLiteral("2 file/s copied."),
                                                QStringLiteral("1") + Q(MsgFilesNotCopied)}));
    // The existing file keeps its own content and is not replaced.
    EXPECT_EQ(Read("sub/b.jpg"), QByteArray("mine"));
    EXPECT_EQ(Read("sub/a.jpg"), QByteArray("a.jpg"));
    EXPECT_EQ(Read("sub/c.jpg"), QByteArray("c.jpg"));
    EXPECT_TRUE(Exists("a.jpg")); // a copy leaves the source
    EXPECT_TRUE(ClipboardFiles.empty());
    // The listing is of sub after a rescan, and it shows the three files.
    EXPECT_EQ(Titles(), (std::vector<std::u16string>{u"a.jpg", u"b.jpg", u"c.jpg"}));
}

TEST_F(FileOps, MoveTakesTheFileAwayAndGoesWhereTheUserAgreed) {
    Dir("other");
    Select({1});
    form->ButtonCutOrCopyClick(form->ButtonCut);
    // Opens sub: the paste's target, and the folder named in the question.
    form->RowClicked(RowOf(u"sub", true));
    // Whatever happens while the question is open, the file goes to the
    // folder the user was asked about.
    struct Meddler : Dialogs::ScriptedResponder {
        std::u16string elsewhere;
        Dialogs::Answer Question(const QString& text, bool info) override {
            CurrentPath = elsewhere;
            return ScriptedResponder::Question(text, info);
        }
    };
    auto meddler = std::make_shared<Meddler>();
    meddler->answer = Answer::Yes;
    meddler->elsewhere = Work("other");
    // The form now asks the meddler, so the checks below read the meddler's messages.
    Dialogs::SetResponder(meddler);
    Paste();
    EXPECT_FALSE(Exists("a.jpg"));
    EXPECT_EQ(Read("sub/a.jpg"), QByteArray("a.jpg"));
    // Nothing reaches "other", so the target was fixed before the question was asked.
    EXPECT_FALSE(Exists("other/a.jpg"));
    EXPECT_EQ(meddler->messages, QStringList{QStringLiteral("1 file/s moved.")});
    EXPECT_TRUE(ClipboardFiles.empty());
}

// A copy or a picture save that reaches the file-size limit (ulimit -f)
// fails like any other and the program goes on: its start-up makes that
// limit an ordinary failed write. The limit and the signal belong to the
// whole process, so this runs in a child, which reports what it saw.
TEST_F(FileOps, WritesBeyondTheFileSizeLimitFailAndTheProgramGoesOn) {
    // With the threadsafe style, Google Test starts the child by running the test program again
    // rather than forking the running process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The file is 1 MiB, sixteen times the 64 KiB limit set below, so copying it must cross the
    // limit.
    File("big.jpg", QByteArray(1 << 20, 'x'));
    const auto writeOverTheLimit = [this] {
        std::signal(SIGXFSZ, SIG_DFL); // as at the start of a program
        // Only the soft limit is lowered. The hard limit stays as read.
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 64 * 1024;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // Start-up runs after the limit is set and the signal is reset to its default, so start-up
        // alone decides whether the write kills the child.
        PrepareApplication(*BrowserTestApp());
        QStringList report;

        // big.jpg was made after the fixture's listing, so the folder is listed again.
        List(BMT_PicFolder);
        Select({RowOf(u"big.jpg", false)});
        form->ButtonCutOrCopyClick(form->ButtonCopy);
        form->RowClicked(RowOf(u"sub", true));
        responder->answer = Answer::Yes;
        Paste();
        // Each report line is matched against the pattern passed to EXPECT_EXIT below, so wording
        // and order matter.
        report << "copy: " + responder->messages.join(" | ")
               << QStringLiteral("copy left: ") + (Exists("sub/big.jpg") ? "big.jpg" : "nothing");
        // Going back to the work folder lists 5 rows: sub, a.jpg, b.jpg, c.jpg and big.jpg. This
        // shows the browser still works after the failed copy.
        form->ButtonParentClick();
        report << "listed again: " + QString::number(form->browserItem.size());

        responder->messages.clear();
        QImage noise(600, 600, QImage::Format_RGB32); // far above the limit as a JPEG
        for (int y = 0; y < noise.height(); ++y)
            for (int x = 0; x < noise.width(); ++x)
                noise.setPixel(x, y, static_cast<QRgb>((x * 7919u + y * 104729u) * 2654435761u));
        // The picture is saved as shot.jpg in the folder shown, which is the work folder again
        // after the parent click.
        form->Image1->SetPicture(noise);
        form->EditImageName->setText(QStringLiteral("shot"));
        form->ButtonSaveImageClick();
        report << "picture: " + responder->messages.join(" | ")
               << QStringLiteral("picture left: ") + (Exists("shot.jpg") ? "shot.jpg" : "nothing");

        // EXPECT_EXIT matches its pattern against the child's standard error, so the report goes
        // there and is flushed before exit.
        std::fprintf(stderr, "%s\n", report.join(u'\n').toUtf8().constData());
        std::fflush(stderr);
        // _Exit ends the child at once, without destructors or exit handlers, and with the code 0
        // the check expects.
        std::_Exit(0);
    };
    // "[^\n]*" lets the save error show any path before /shot.jpg, and "nothing" checks that no
    // partial file is left.
    EXPECT_EXIT(writeOverTheLimit(), ::testing::ExitedWithCode(0),
                "copy: 1 file/s cannot be copied. Check permissions or file already exist\n"
                "copy left: nothing\n"
                "listed again: 5\n"
                "picture: Cannot save the file[^\n]*/shot.jpg\"\n"
                "picture left: nothing\n");
}

TEST_F(FileOps, ClipboardPanelShowsAndClears) {
    // A clipboard entry under this folder is shown with this prefix removed. The upper-case copy
    // shows the match ignores case.
    const QString docs = QDir::homePath() + QStringLiteral("/Documents");
    ClipboardFiles = {U(docs + QStringLiteral("/band/a.jpg")), Work("b.jpg"),
                      U(docs.toUpper() + QStringLiteral("/c.jpg"))};
    form->LabelInfo2->show();
    form->ButtonPaste->show();
    // Clicking the label opens the panel. While it is open, the top and browser panels are
    // disabled.
    form->LabelInfo2Click();
    ASSERT_EQ(form->ListBoxClipBoard->count(), 3);
    EXPECT_EQ(form->ListBoxClipBoard->item(0)->text(), QStringLiteral("/band/a.jpg"));
    // A path outside Documents is shown whole.
    EXPECT_EQ(form->ListBoxClipBoard->item(1)->text(), Q(Work("b.jpg")));
    EXPECT_EQ(form->ListBoxClipBoard->item(2)->text(), QStringLiteral("/c.jpg"));
    EXPECT_FALSE(form->PanelTop->isEnabled() || form->PanelBrowser->isEnabled());

    // Clearing empties the clipboard and hides the label and the paste button. The panel stays
    // open.
    form->ButtonDeleteClipClick();
    EXPECT_TRUE(ClipboardFiles.empty());
    EXPECT_EQ(form->ListBoxClipBoard->count(), 0);
    EXPECT_TRUE(form->LabelInfo2->isHidden() && form->ButtonPaste->isHidden());
    EXPECT_FALSE(form->PanelClipBoard->isHidden()); // stays until closed
    form->ButtonCloseClipClick();
    EXPECT_TRUE(form->PanelClipBoard->isHidden());
    // Closing the panel re-enables what opening it disabled.
    EXPECT_TRUE(form->PanelTop->isEnabled() && form->PanelBrowser->isEnabled());
}

TEST_F(FileOps, NewFolder) {
    // A file that only a rescan shows tells whether one took place.
    File("late.jpg");
    // typed is what the name prompt returns, and nullopt means it was cancelled. created names the
    // folder expected afterwards.
    const struct {
        std::optional<QString> typed;
        QString message;
        const char* created;
    } cases[] = {
        {std::nullopt, {}, nullptr},
        {QString(), QStringLiteral("Folder already exist select a different name"), nullptr},
        {QStringLiteral("sub"), QStringLiteral("Folder already exist select a different name"),
         nullptr},
        {QStringLiteral("Takes/Live"), {}, "Takes/Live"},
    };
    for (const auto& c : cases) {
        responder->messages.clear();
        responder->inputAnswer = c.typed;
        form->ButtonNewFolderClick();
        EXPECT_EQ(responder->messages.value(0), c.message);
        if (c.created) {
            EXPECT_TRUE(QFileInfo(Q(Work(QString::fromLatin1(c.created)))).isDir());
        }
        // late.jpg appears only after a rescan, and only a successful creation triggers one.
        EXPECT_EQ(RowOf(u"late.jpg", false) != -1, c.created != nullptr);
    }
    EXPECT_EQ(responder->questions.value(0), QStringLiteral("Folder name"));
    EXPECT_NE(RowOf(u"Takes", true), -1); // rescanned

    // A path that cannot become a folder: a file stands in the way.
    responder->messages.clear();
    // a.jpg is a file, so no folder can be made beneath it.
    responder->inputAnswer = QStringLiteral("a.jpg/x");
    form->ButtonNewFolderClick();
    // The message is MsgCreateFolderError, then "\n\r", then the full path that failed.
    EXPECT_EQ(responder->messages.value(0),
              Q(MsgCreateFolderError) + QStringLiteral("\n\r") + Q(Work("a.jpg/x")));
}

TEST_F(FileOps, PasteRunsWhileTheWindowKeepsHandlingEvents) {
    Select({1, 2, 3});
    form->ButtonCutOrCopyClick(form->ButtonCopy);
    form->RowClicked(0); // into "sub"
    responder->answer = Answer::Yes;
    // This returns before the files are written, which is why Pasting is still true just below.
    form->ButtonPasteClick();
    // Back in the event loop before the files are done: the controls wait,
    // the progress shows the first file.
    auto* progress = form->findChild<QProgressBar*>(QStringLiteral("ProgressPaste"));
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(form->Pasting);
    EXPECT_FALSE(progress->isHidden());
    // The bar's text gives the file's position and the total, here 1 of 3.
    EXPECT_TRUE(progress->format().startsWith(QStringLiteral("Copying file 1 of 3")));
    EXPECT_EQ(form->LabelInfo->text(), QStringLiteral("a.jpg"));
    for (QWidget* w : {form->TopBar, form->PanelBrowser, form->BottomBar})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    // The browser panel is disabled, so this click does not leave sub.
    form->RowClicked(0); // ignored: the paste goes on in "sub"
    EXPECT_EQ(CurrentPath, Work("sub"));

    ASSERT_TRUE(QTest::qWaitFor([this] { return !form->Pasting; }, 60000));
    EXPECT_EQ(responder->messages, QStringList{QStringLiteral("3 file/s copied.")});
    EXPECT_TRUE(progress->isHidden());
    for (QWidget* w : {form->TopBar, form->PanelBrowser, form->BottomBar})
        EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    // The rescan of sub at the end shows all three copies.
    EXPECT_EQ(Titles(), (std::vector<std::u16string>{u"a.jpg", u"b.jpg", u"c.jpg"}));
    EXPECT_EQ(Read("sub/c.jpg"), QByteArray("c.jpg"));
}

TEST_F(FileOps, PasteProgressInBothLanguages) {
    const struct {
        const char16_t* language;
        QWidget* button;
        QString shown;
    } cases[] = {
        {u"en", form->ButtonCopy, QStringLiteral("Copying file 1 of 1")},
        {u"en", form->ButtonCut, QStringLiteral("Moving file 1 of 1")},
        {u"it", form->ButtonCopy, QStringLiteral("Copia del file 1 di 1")},
        {u"it", form->ButtonCut, QStringLiteral("Spostamento del file 1 di 1")},
    };
    auto* progress = form->findChild<QProgressBar*>(QStringLiteral("ProgressPaste"));
    ASSERT_NE(progress, nullptr);
    responder->answer = Answer::Yes;
    for (const auto& c : cases) {
        // The progress text follows the language set here.
        SetLanguage(c.language);
        Select({1});
        form->ButtonCutOrCopyClick(c.button);
        // The paste goes into the folder the file came from.
        form->ButtonPasteClick(); // into the same folder: it fails, but shows first
        EXPECT_TRUE(progress->format().startsWith(c.shown)) << progress->format().toStdString();
        ASSERT_TRUE(QTest::qWaitFor([this] { return !form->Pasting; }, 60000));
    }
    // English is restored so later tests compare English texts.
    SetLanguage(u"en");
}

TEST_F(FileOps, ClosingWaitsForThePaste) {
    // The window is shown so that isVisible tells whether close went through.
    form->show();
    Select({1, 2});
    form->ButtonCutOrCopyClick(form->ButtonCopy);
    form->RowClicked(0);
    responder->answer = Answer::Yes;
    form->ButtonPasteClick();
    // Pasting is still true here, so the window stays open.
    form->close(); // refused while files are being written
    EXPECT_TRUE(form->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([this] { return !form->Pasting; }, 60000));
    EXPECT_EQ(Read("sub/b.jpg"), QByteArray("b.jpg"));
    // Once the paste has ended, the same call closes the window.
    form->close();
    EXPECT_FALSE(form->isVisible());
}

// Names that are not valid UTF-8: two Latin-1 names that both show as
// "caf\uFFFD.jpg", and a valid name that really holds U+FFFD.
class ByteNames : public FileOps {
protected:
    // The e9 and e8 names differ only in one Latin-1 byte, and the third name is the UTF-8
    // encoding of U+FFFD. Each file's content is a short label, so a read can tell which file it
    // found.
    void SetUp() override {
        FileOps::SetUp();
        RawFile("caf\xE9.jpg", "e9");
        RawFile("caf\xE8.jpg", "e8");
        RawFile("caf\xEF\xBF\xBD.jpg", "fffd");
        RawDir("set\xE9");
        RawFile("set\xE9/take.jpg", "in e9");
        RawDir("set\xE8");
        RawFile("set\xE8/take.jpg", "in e8");
        // The fixture's first listing came before these entries existed.
        List(BMT_PicFolder);
    }
    void TearDown() override {
        // The work folder's own clean-up cannot name these files.
        for (const auto& entry : std::filesystem::directory_iterator(RawPath("")))
            std::filesystem::remove_all(entry.path());
        FileOps::TearDown();
    }
    // Rows are found by raw bytes because several names share one title. An ASSERT inside this
    // helper ends only the helper, not the test.
    void SelectRaw(std::initializer_list<const char*> names) {
        if (!SelectionMode) form->ButtonSelectionClick();
        for (const char* name : names) {
            const int row = RowOfRaw(name);
            ASSERT_NE(row, -1) << name;
            form->StringGrid1CellClick(0, row);
        }
    }
    // Each raw name must still read as its label. RawRead gives "<missing>" for a file that is
    // absent.
    void ExpectUntouched(std::initializer_list<std::pair<const char*, const char*>> files) {
        for (const auto& [name, content] : files)
            EXPECT_EQ(RawRead(name), content) << name;
    }
};

TEST_F(ByteNames, EveryNameHasItsOwnRowShownWithReplacementCharacters) {
    const struct {
        const char* name;
        const char16_t* title;
    } cases[] = {
        {"caf\xE9.jpg", u"caf\uFFFD.jpg"},
        {"caf\xE8.jpg", u"caf\uFFFD.jpg"},
        {"caf\xEF\xBF\xBD.jpg", u"caf\uFFFD.jpg"},
        {"set\xE9", u"set\uFFFD"},
        {"set\xE8", u"set\uFFFD"},
    };
    // Three file names and two folder names all show the same titles. A set size of 5 proves each
    // one still has a row of its own.
    std::set<int> rows;
    for (const auto& c : cases) {
        const int row = RowOfRaw(c.name);
        ASSERT_NE(row, -1) << c.name;
        rows.insert(row);
        EXPECT_EQ(form->browserItem[static_cast<std::size_t>(row)].title, c.title) << c.name;
    }
    EXPECT_EQ(rows.size(), std::size(cases));
}

TEST_F(ByteNames, DeleteTakesOnlyWhatItsRowNames) {
    responder->answer = Answer::Yes;
    SelectRaw({"caf\xE9.jpg"});
    form->ButtonDeleteClick();
    // Only the e9 file is gone. The e8 file and the U+FFFD file, which share its title, keep their
    // contents.
    EXPECT_EQ(RawRead("caf\xE9.jpg"), "<missing>");
    ExpectUntouched({{"caf\xE8.jpg", "e8"}, {"caf\xEF\xBF\xBD.jpg", "fffd"}});

    SelectRaw({"set\xE8"});
    // Deleting the e8 folder removes its take.jpg and leaves the e9 folder's take.jpg alone.
    form->ButtonDeleteClick();
    EXPECT_EQ(RawRead("set\xE8/take.jpg"), "<missing>");
    ExpectUntouched({{"set\xE9/take.jpg", "in e9"}, {"caf\xE8.jpg", "e8"}});

    SelectRaw({"caf\xE8.jpg", "caf\xEF\xBF\xBD.jpg"});
    form->ButtonDeleteClick();
    EXPECT_EQ(RawRead("caf\xE8.jpg"), "<missing>");
    EXPECT_EQ(RawRead("caf\xEF\xBF\xBD.jpg"), "<missing>");
    ExpectUntouched({{"a.jpg", "a.jpg"}, {"set\xE9/take.jpg", "in e9"}});
    // None of the three deletes produced an error message.
    EXPECT_TRUE(responder->messages.isEmpty());
}

TEST_F(ByteNames, CopyAndCutCarryTheBytesOfTheirNames) {
    responder->answer = Answer::Yes;
    SelectRaw({"caf\xE9.jpg", "caf\xE8.jpg"});
    form->ButtonCutOrCopyClick(form->ButtonCopy);
    form->RowClicked(RowOfRaw("set\xE9")); // into a folder named by bytes
    // Converting the current folder back to system bytes gives exactly the e9 folder's raw path.
    ASSERT_EQ(PathToSystem(CurrentPath), RawPath("set\xE9"));
    // The listing of the opened folder finds its take.jpg by raw path.
    EXPECT_NE(RowOfRaw("set\xE9/take.jpg"), -1);
    Paste();
    EXPECT_EQ(responder->messages, QStringList{QStringLiteral("2 file/s copied.")});
    ExpectUntouched({{"set\xE9/caf\xE9.jpg", "e9"},
                     {"set\xE9/caf\xE8.jpg", "e8"},
                     {"caf\xE9.jpg", "e9"},
                     {"caf\xE8.jpg", "e8"}});
    // The U+FFFD file was not selected, so it is not copied, even though its title matches.
    EXPECT_EQ(RawRead("set\xE9/caf\xEF\xBF\xBD.jpg"), "<missing>");

    // The current folder is still the e9 one, so the row is looked up by its raw path there.
    SelectRaw({"set\xE9/caf\xE8.jpg"});
    form->ButtonCutOrCopyClick(form->ButtonCut);
    form->ButtonParentClick();
    form->RowClicked(RowOfRaw("set\xE8"));
    Paste();
    // The cut moves the e8 file out of the e9 folder into the e8 folder, and the original in the
    // work folder is untouched.
    EXPECT_EQ(RawRead("set\xE8/caf\xE8.jpg"), "e8");
    EXPECT_EQ(RawRead("set\xE9/caf\xE8.jpg"), "<missing>");
    ExpectUntouched({{"set\xE9/caf\xE9.jpg", "e9"}, {"caf\xE8.jpg", "e8"}});
}

} // namespace
