// The drum-parts window (group mutes, HOLD, click) and the information
// window (title with the version, the quick-reference text read afresh).
#include "test_windows_env.h"

#include "catalogue/FileHelpers.h"
#include "catalogue/Utf.h"
#include "files/file_fixtures.h"
#include "ui/DrumEditDisplay.h"
#include "ui/UnitInfo.h"

#include <QFile>
#include <QTest>

namespace {

// Builds the drum window on its own, with no main window, and shows it so that it starts in
// drum-parts mode.
class DrumWindow : public WindowsEnv {
protected:
    void SetUp() override {
        WindowsEnv::SetUp();
        drum = std::make_unique<TFormEditDrum>();
        drum->show();
    }
    std::unique_ptr<TFormEditDrum> drum;
};

// Groups 0 to 6 each toggle only their own mute and frame, and the check covers all eight mutes.
// Any button toggles, so a right press undoes the left one, and HOLD stays off throughout.
TEST_F(DrumWindow, EachGroupPanelTogglesItsMuteAndMark) {
    for (int g = 0; g < 7; ++g) {
        SCOPED_TRACE(g);
        QTest::mousePress(drum->Panels[g], Qt::LeftButton);
        EXPECT_TRUE(GroupMute[g].load());
        EXPECT_TRUE(drum->Rectangles[g]->isVisibleTo(drum->Panels[g]));
        for (int other = 0; other < 8; ++other) {
            if (other != g) {
                EXPECT_FALSE(GroupMute[other].load());
            }
        }
        QTest::mousePress(drum->Panels[g], Qt::RightButton); // any button acts
        EXPECT_FALSE(GroupMute[g].load());
        EXPECT_FALSE(drum->Rectangles[g]->isVisibleTo(drum->Panels[g]));
    }
    EXPECT_FALSE(KeepMutes.load());
}

TEST_F(DrumWindow, HoldTogglesKeepMutesOnly) {
    GroupMute[2] = true;
    // Panel 7 is HOLD: it toggles KeepMutes and its frame and leaves every group mute as it was.
    drum->PanelMouseDown(drum->Panels[7]);
    EXPECT_TRUE(KeepMutes.load());
    EXPECT_TRUE(drum->Rectangles[7]->isVisibleTo(drum->Panels[7]));
    for (int g = 0; g < 8; ++g)
        EXPECT_EQ(GroupMute[g].load(), g == 2);
    drum->PanelMouseDown(drum->Panels[7]);
    EXPECT_FALSE(KeepMutes.load());
}

TEST_F(DrumWindow, ClickAndFlagsSetElsewhereShowAtNextTick) {
    // A press sets ClickOn at once, but the frames only follow on Timer1's 400 ms tick. At that
    // tick the frames also take mutes and HOLD that were set elsewhere, in both directions.
    QTest::mousePress(drum->PanelClick, Qt::LeftButton);
    EXPECT_TRUE(ClickOn.load());
    EXPECT_FALSE(drum->RectangleCLICK->isVisibleTo(drum->PanelClick)) << "follows at the tick";
    GroupMute[4] = true; // a user entry's mutes
    KeepMutes = true;
    drum->Timer1Timer();
    EXPECT_TRUE(drum->RectangleCLICK->isVisibleTo(drum->PanelClick));
    EXPECT_TRUE(drum->Rectangles[4]->isVisibleTo(drum->Panels[4]));
    EXPECT_TRUE(drum->Rectangles[7]->isVisibleTo(drum->Panels[7]));
    GroupMute[4] = false; // a style load cleared them
    drum->Timer1Timer();
    EXPECT_FALSE(drum->Rectangles[4]->isVisibleTo(drum->Panels[4]));
    EXPECT_TRUE(drum->Timer1->isActive());
    EXPECT_EQ(drum->Timer1->interval(), 400);
}

TEST_F(DrumWindow, PanelsActOnlyInDrumPartsMode) {
    // Outside drum-parts mode a panel press is ignored. Hiding and showing the window brings back
    // the mode that makes presses act.
    EditMode = othermodes;
    drum->PanelMouseDown(drum->Panels[0]);
    EXPECT_FALSE(GroupMute[0].load());
    drum->hide();
    drum->show(); // showing puts it back in drum-parts mode
    drum->PanelMouseDown(drum->Panels[0]);
    EXPECT_TRUE(GroupMute[0].load());
}

TEST_F(DrumWindow, EscapeAndExitPanelHide) {
    QTest::keyClick(drum.get(), Qt::Key_Escape);
    EXPECT_FALSE(drum->isVisible());
    drum->show();
    // Panel9 hides the window, the same as Escape.
    QTest::mousePress(drum->Panel9, Qt::LeftButton);
    EXPECT_FALSE(drum->isVisible());
}

class InfoWindow : public WindowsEnv {
protected:
    void SetUp() override {
        WindowsEnv::SetUp();
        info = std::make_unique<TFormInfo>();
        // The default path points at quickreference.txt beside the program. The test then
        // redirects it into the throw-away home so files can be written there.
        EXPECT_EQ(info->QuickReferencePath, Q(AppFilePath(u"quickreference.txt")));
        path = HomePath() + "/quickreference.txt";
        info->QuickReferencePath = path;
    }
    // Truncates and writes the file. A failed ASSERT only returns from this helper, so the test
    // itself still continues.
    void Write(const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    QString path;
    std::unique_ptr<TFormInfo> info;
};

// The title must show one "&" before the version, and the text is read again at each show. A file
// that has gone keeps the last text and raises no message box.
TEST_F(InfoWindow, TitleCarriesVersionAndTextIsReadAtEachShow) {
    Write("Keys:\n0 start / stop\n");
    info->show();
    EXPECT_EQ(info->LabelTitle->text(),
              "Larkspan Bellwick & Score v" + QString::fromStdString(ToUtf8(GetVersion())))
        << "one \"&\" shown";
    EXPECT_EQ(info->Memo1->toPlainText(), "Keys:\n0 start / stop\n");
    info->ButtonClose->click();
    EXPECT_FALSE(info->isVisible());

    Write("Edited between the two shows");
    info->show();
    EXPECT_EQ(info->Memo1->toPlainText(), "Edited between the two shows");

    info->hide();
    QFile::remove(path);
    info->show();
    EXPECT_EQ(info->Memo1->toPlainText(), "Edited between the two shows")
        << "a missing file keeps the text";
    EXPECT_TRUE(responder->messages.isEmpty());
}

TEST_F(InfoWindow, QuickReferenceColumnsLineUp) {
    // Two columns: keys on the left, what they do on the right.
    Write("0 / Space   start / stop\nWWW         wide keys\niii         narrow keys\n");
    info->show();
    const QFontMetrics metrics(info->Memo1->font());
    // Padded key columns line up only when "WWW" and "iii" take the same width, which means the
    // memo uses a fixed-pitch font. The font family is printed if they differ.
    EXPECT_EQ(metrics.horizontalAdvance("WWW         "), metrics.horizontalAdvance("iii         "))
        << info->Memo1->font().family().toStdString();
}

// A named pipe in place of the quick reference must not hang the window: it
// is not read, like a file that cannot be read.
TEST_F(InfoWindow, APipeInPlaceOfTheTextIsNotWaitedOn) {
    Write("Keys");
    info->show();
    info->hide();
    QFile::remove(path);
    // Puts a FIFO where the file was. show must not block waiting for a writer, and the memo keeps
    // the earlier "Keys", as it does for an unreadable file.
    WatchedFifo fifo(path.toStdString());
    info->show();
    EXPECT_FALSE(fifo.readerWaited());
    EXPECT_EQ(info->Memo1->toPlainText(), "Keys");
}

} // namespace
