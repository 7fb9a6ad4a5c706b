// The style-selection window: pages of a built-in or user bank, choosing a
// slot, save mode with its overwrite question, renaming, and the frame.
#include "test_windows_env.h"

#include "ui/BigDisplay.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

namespace {

// Each test starts on page 1 of page set 0, outside user and save mode, with a new TformDisplay
// that the global formDisplay points at. TearDown clears that pointer before the window is
// destroyed, so it never refers to a freed window.
class StyleWindow : public WindowsEnv {
protected:
    void SetUp() override {
        WindowsEnv::SetUp();
        Page = 1;
        PageSet = 0;
        UserMode = false;
        SaveMode = false;
        display = std::make_unique<TformDisplay>();
        formDisplay = display.get();
    }
    void TearDown() override {
        formDisplay = nullptr;
        display.reset();
        WindowsEnv::TearDown();
    }

    // Shows the window on `bank` at `page` as a bank button would.
    void Open(int bank, int page = 1) {
        SelectedBank = bank;
        Page = static_cast<std::uint8_t>(page);
        // show() does nothing on a widget that is already visible, so the window is hidden first.
        // Each Open then shows it afresh, and the slots are filled again from the new bank and
        // page.
        display->hide();
        display->show();
    }

    // Gives entry `slot` of user bank `bank` the name "My groove", pointing at built-in style
    // `styleLoc` of bank `styleBank` and played at `tempo`.
    void UseEntry(int bank, int slot, std::uint8_t styleBank, std::uint8_t styleLoc,
                  std::uint32_t tempo) {
        UserDef& e = UserBanks[bank][slot];
        WriteCell(e.Name, u"My groove");
        e.bank = styleBank;
        e.loc = styleLoc;
        e.tempo = tempo;
    }

    std::unique_ptr<TformDisplay> display;
};

TEST_F(StyleWindow, ShortBuiltInBankShowsDisabledEmptySlotsWithDefaultInfo) {
    Open(0, 3); // Metronome holds slots 0..21: page 3 shows 16..23
    EXPECT_EQ(display->LabelStyles[0]->text(), "Metronome 5/8");
    EXPECT_EQ(display->LabelInfos[0]->text(), "Tempo : 120 - Bank :0 - Time : 5/8");
    EXPECT_TRUE(display->Panels[0]->isEnabled());
    // Slots 6 and 7 (locations 22 and 23) lie past the bank's last style, so they read "empty"
    // with the default tempo and 4/4 and cannot be clicked.
    for (int i : {6, 7}) {
        EXPECT_EQ(display->LabelStyles[i]->text(), "empty");
        EXPECT_EQ(display->LabelInfos[i]->text(), "Tempo : 120 - Bank :0 - Time : 4/4");
        EXPECT_FALSE(display->Panels[i]->isEnabled());
    }
    EXPECT_FALSE(UserMode);
}

TEST_F(StyleWindow, UserEntriesShowTempoMuteWordsAndFileName) {
    UseEntry(1, 1, 2, 4, 96);
    UserBanks[1][1].d_part_off[0] = 1;
    UserBanks[1][1].d_part_off[3] = 1;
    WriteCell(UserBanks[1][1].extrafilestring, u"/home/u/pics/drums.png");
    // SelectedBank 255 and above picks user bank SelectedBank - 255, so 256 is user bank 1. Its
    // unused slot 0 reads "User empty" and cannot be chosen.
    Open(256);
    EXPECT_TRUE(UserMode);
    EXPECT_EQ(display->LabelStyles[0]->text(), "User empty");
    EXPECT_EQ(display->LabelInfos[0]->text(), "Tempo : 120 -  ..");
    EXPECT_FALSE(display->Panels[0]->isEnabled());
    EXPECT_EQ(display->LabelStyles[1]->text(), "My groove");
    // The info line names each muted part (parts 0 and 3 give BD and HAT), then shows the file
    // name after "..", without its folder.
    EXPECT_EQ(display->LabelInfos[1]->text(), "Tempo : 96 - BD HAT  ..drums.png");
    EXPECT_TRUE(display->Panels[1]->isEnabled());
    EXPECT_FALSE(display->rectanglegray->isVisibleTo(display.get())) << "user banks show no frame";

    SaveMode = true; // every slot takes a save
    Open(256);
    EXPECT_TRUE(display->Panels[0]->isEnabled());
}

TEST_F(StyleWindow, DamagedUserEntryIsNeverPlayed) {
    UseEntry(0, 0, 40, 3, 100); // bank 40 lies outside the catalogue
    Open(255);
    EXPECT_FALSE(display->Panels[0]->isEnabled());
    // Calling DisplaySelect directly gets past the disabled panel, yet the entry is still refused:
    // UserSlot stays -1 and the window stays open.
    display->DisplaySelect(display->Panels[0]);
    EXPECT_EQ(UserSlot.load(), -1);
    EXPECT_TRUE(display->isVisible());
}

// A damaged bank file may store any tempo: the slot shows the tempo the
// entry plays at.
TEST_F(StyleWindow, EntryTempoOutsideTheControlsRangeShowsTheTempoItPlays) {
    // The stored tempo is brought into the control's range. 0 shows and plays 40, and 100000 shows
    // and plays 300, so the click must set Tempo to the value the label shows.
    for (const auto& [stored, played] : {std::pair{0u, 40u}, std::pair{100000u, 300u}}) {
        SCOPED_TRACE(stored);
        UseEntry(0, 0, 1, 2, stored);
        Open(255);
        EXPECT_TRUE(display->LabelInfos[0]->text().startsWith(QString("Tempo : %1 -").arg(played)))
            << display->LabelInfos[0]->text().toStdString();
        QTest::mouseClick(display->Panels[0], Qt::LeftButton);
        EXPECT_EQ(Tempo.load(), played);
    }
}

TEST_F(StyleWindow, EntryPointingAtAnEmptyStyleSaysWhyItCannotPlay) {
    UseEntry(0, 0, 0, 40, 100); // the Metronome bank holds no style at 40
    CurBank = 1;
    CurLoc = 0;
    Open(255);
    // Location 40 of bank 0 holds no style, so the click only posts MsgEntryWithoutStyle and
    // leaves CurBank and CurLoc as set above.
    QTest::mouseClick(display->Panels[0], Qt::LeftButton);
    EXPECT_EQ(responder->messages, QStringList{Q(MsgEntryWithoutStyle)});
    EXPECT_EQ(CurBank.load(), 1) << "the current style stays";
    EXPECT_EQ(CurLoc.load(), 0);

    // After SetLanguage the same click posts the message in Italian, so the text is taken when the
    // message is posted.
    SetLanguage(u"it");
    QTest::mouseClick(display->Panels[0], Qt::LeftButton);
    ASSERT_EQ(responder->messages.size(), 2);
    EXPECT_TRUE(responder->messages[1].startsWith("Questa posizione utente"));
}

TEST_F(StyleWindow, NameFillingItsWholeCellIsCutInTheSlotNotTheWindowWidened) {
    UseEntry(0, 0, 1, 2, 100);
    UserDef& e = UserBanks[0][0];
    std::fill(std::begin(e.Name), std::end(e.Name), u'W'); // 256 units, no terminator
    std::fill(std::begin(e.extrafilestring), std::end(e.extrafilestring), u'N');
    // With the window 748 wide, the overlong name and file name must be cut inside their labels.
    // Fitted() ends in an ellipsis and the rest is a prefix of the full text, while the window and
    // its size hint stay within 748.
    display->resize(748, 520);
    Open(255);
    QApplication::processEvents();
    EXPECT_EQ(display->width(), 748);
    EXPECT_LE(display->minimumSizeHint().width(), 748);
    for (TLabel* line : {display->LabelStyles[0], display->LabelInfos[0]}) {
        const QString shown = line->Fitted().text;
        EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
        EXPECT_TRUE(line->text().startsWith(shown.chopped(1)));
    }
}

TEST_F(StyleWindow, FrameMarksCurrentLocationInAnyBuiltInBank) {
    CurBank = 1;
    CurLoc = 3;
    Open(5); // another bank: only the location is compared
    display->resize(748, 520);
    QApplication::processEvents();
    // Current location 3 is on page 1, so the frame sits on slot 3's panel. The resize and
    // processEvents above give the panels their laid-out geometry first.
    ASSERT_TRUE(display->rectanglegray->isVisibleTo(display.get()));
    EXPECT_EQ(display->rectanglegray->geometry(), display->Panels[3]->geometry());

    // Leaving the framed slot hides the frame, and entering another playable slot moves the frame
    // there.
    display->PanelGrayLeave(display->Panels[3]);
    EXPECT_FALSE(display->rectanglegray->isVisibleTo(display.get()));
    display->PanelGrayEnter(display->Panels[6]);
    EXPECT_EQ(display->rectanglegray->geometry(), display->Panels[6]->geometry());
}

TEST_F(StyleWindow, HoverFramesOnlySlotsThatCanBeChosen) {
    Open(0, 3); // slots 7 and 8 are empty locations
    // Hides any frame first, so only the hover decides whether one shows.
    display->GrayPanel(nullptr, false);
    const auto hover = [this](int slot) {
        // A real enter event goes through the panel's own handler. Slot 7 (location 23) is past
        // the bank's end and gets no frame, while slot 0 does.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(display->Panels[slot], &enter);
        return display->rectanglegray->isVisibleTo(display.get());
    };
    EXPECT_FALSE(hover(7));
    EXPECT_TRUE(hover(0));
}

TEST_F(StyleWindow, ChoosingBuiltInSlotSelectsItAndHides) {
    UserSlot = 4;
    Open(3, 1);
    // Choosing a built-in slot forgets the user entry (UserSlot -1), makes bank 3 location 2
    // current and pending, and closes the window.
    display->DisplaySelect(display->Panels[2]);
    EXPECT_EQ(UserSlot.load(), -1);
    EXPECT_EQ(PendingLoc, 2);
    EXPECT_EQ(CurBank.load(), 3);
    EXPECT_EQ(CurLoc.load(), 2);
    EXPECT_FALSE(display->isVisible());
}

TEST_F(StyleWindow, ChoosingUserEntryPlaysItsStyleWithItsTempo) {
    UseEntry(0, 9, 2, 4, 133);
    Open(255, 2); // page 2 shows entries 8..15
    // Panels[1] on page 2 is entry 9. Choosing it notes the entry and loads its style 2:4 with the
    // entry's own tempo of 133.
    QTest::mouseClick(display->Panels[1], Qt::LeftButton);
    EXPECT_EQ(UserSlot.load(), 9);
    EXPECT_EQ(CurBank.load(), 2);
    EXPECT_EQ(CurLoc.load(), 4);
    EXPECT_EQ(Tempo.load(), 133u);
    EXPECT_FALSE(display->isVisible());
}

TEST_F(StyleWindow, SaveIntoFreeSlotStoresWithoutQuestion) {
    CurBank = 2;
    CurLoc = 4;
    Tempo = 117;
    GroupMute[1] = true;
    SaveMode = true;
    Open(255);
    // Slot 2 is empty, so the save asks nothing. The entry takes the current style, tempo, part
    // mutes (GroupMute[1] becomes d_part_off[1]) and the style's name; save mode ends, the bank's
    // slots are redrawn and its file is written.
    display->DisplaySelect(display->Panels[2]);
    EXPECT_TRUE(responder->questions.isEmpty());
    const UserDef& e = UserBanks[0][2];
    EXPECT_EQ(e.bank, 2);
    EXPECT_EQ(e.loc, 4);
    EXPECT_EQ(e.tempo, 117u);
    EXPECT_EQ(e.d_part_off[1], 1);
    EXPECT_EQ(ReadCell(e.Name), u"Hard Rock ");
    EXPECT_FALSE(SaveMode);
    EXPECT_TRUE(UserMode);
    EXPECT_TRUE(display->isVisible()) << "the window stays open on the bank";
    EXPECT_EQ(display->LabelStyles[2]->text(), "Hard Rock ");
    EXPECT_TRUE(QFileInfo::exists(Q(UserBankFile[0])));
}

TEST_F(StyleWindow, SaveIntoUsedSlotAsksAndOnlyYesOverwrites) {
    struct Case {
        Dialogs::Answer answer;
        bool stored;
    };
    for (const Case c : {Case{Dialogs::Answer::No, false}, Case{Dialogs::Answer::Yes, true}}) {
        SCOPED_TRACE(c.stored ? "Yes" : "No");
        // Each round restores a used slot 5 pointing at 1:0 and asks the same question once. No
        // keeps that entry and save mode; Yes stores 3:1 and ends save mode.
        ClearUserBank(0);
        UseEntry(0, 5, 1, 0, 90);
        responder->questions.clear();
        responder->answer = c.answer;
        CurBank = 3;
        CurLoc = 1;
        SaveMode = true;
        Open(255);
        display->DisplaySelect(display->Panels[5]);
        ASSERT_EQ(responder->questions, QStringList{"Overwrite current USER?"});
        EXPECT_EQ(UserBanks[0][5].bank, c.stored ? 3 : 1);
        EXPECT_EQ(SaveMode, !c.stored);
    }
}

TEST_F(StyleWindow, NextLeavesSlotsUntilPageLabelPressed) {
    Open(2, 1);
    const QString first = display->LabelStyles[0]->text();
    // The switch only relabels the page buttons to pages 4 to 6. The slots keep page 1, and no
    // page label is bold, since the shown page is not among them.
    QTest::mouseClick(display->LabelPageSw, Qt::LeftButton);
    EXPECT_EQ(display->LabelPageSw->text(), "< Prev ");
    EXPECT_EQ(display->LabelPages[0]->text(), "Pg.4");
    EXPECT_EQ(display->LabelPages[2]->text(), "Pg.6");
    EXPECT_EQ(display->LabelStyles[0]->text(), first);
    for (auto* label : display->LabelPages)
        EXPECT_FALSE(label->font().bold());

    QTest::mouseClick(display->LabelPages[0], Qt::LeftButton); // page 4: locations 24..31
    EXPECT_EQ(Page, 4);
    EXPECT_TRUE(display->LabelPages[0]->font().bold());
    EXPECT_EQ(display->LabelStyles[0]->text(), Q(ReadCell(StyleDefs[2][24].Name)));
}

TEST_F(StyleWindow, ShowOnPageFiveOffersPagesFourToSix) {
    // Page 5 belongs to the second set of three pages (4 to 6), so PageSet becomes 1 and its label
    // is underlined. Slot 5 shows location 32 + 5 = 37.
    Open(1, 5);
    EXPECT_EQ(PageSet, 1);
    EXPECT_EQ(display->LabelPageSw->text(), "< Prev ");
    EXPECT_EQ(display->LabelPages[1]->text(), "Pg.5");
    EXPECT_TRUE(display->LabelPages[1]->font().underline());
    EXPECT_EQ(display->LabelStyles[5]->text(), Q(ReadCell(StyleDefs[1][37].Name)));
}

TEST_F(StyleWindow, RenameStoresAllOf128CharactersOnReturn) {
    UseEntry(2, 3, 1, 2, 100);
    Open(257);
    // A right press on a used slot of user bank 2 opens the rename panel with the entry's name and
    // notes the slot in UserSlot.
    QTest::mousePress(display->Panels[3], Qt::RightButton);
    ASSERT_TRUE(display->PanelRename->isVisibleTo(display.get()));
    EXPECT_EQ(display->EditRename->text(), "My groove");
    EXPECT_EQ(UserSlot.load(), 3);

    // A click on a slot while renaming chooses nothing.
    display->PanelStyleSelectClick(display->Panels[3]);
    EXPECT_TRUE(display->isVisible());

    const QString name = QString(120, QChar('x')) + "ABCDEFGHIJ"; // 130 typed, 128 kept
    display->EditRename->clear();
    QTest::keyClicks(display->EditRename, name);
    // Return stores the first 128 characters in the entry, closes the panel, redraws the slot and
    // writes the bank's file.
    QTest::keyClick(display->EditRename, Qt::Key_Return);
    EXPECT_FALSE(display->PanelRename->isVisibleTo(display.get()));
    EXPECT_EQ(Q(ReadCell(UserBanks[2][3].Name)), name.left(128));
    EXPECT_EQ(display->LabelStyles[3]->text(), name.left(128));
    EXPECT_TRUE(QFileInfo::exists(Q(UserBankFile[2])));
}

TEST_F(StyleWindow, RenameAbandonedWithEscapeKeepsOldName) {
    UseEntry(0, 0, 1, 2, 100);
    Open(255);
    display->PanelMouseDown(display->Panels[0], Qt::RightButton);
    display->EditRename->setText("Other");
    // Escape abandons the rename and closes the whole window without storing. Reopening starts
    // with the rename panel hidden.
    QTest::keyClick(display->EditRename, Qt::Key_Escape);
    EXPECT_FALSE(display->isVisible());
    EXPECT_EQ(ReadCell(UserBanks[0][0].Name), u"My groove");
    Open(255);
    EXPECT_FALSE(display->PanelRename->isVisibleTo(display.get()));
}

TEST_F(StyleWindow, RenameOpensOnlyOnUserBankOutsideSaveMode) {
    Open(4);
    display->PanelMouseDown(display->Panels[2], Qt::RightButton);
    EXPECT_EQ(UserSlot.load(), 2) << "the slot is noted even on a built-in bank";
    EXPECT_FALSE(display->PanelRename->isVisibleTo(display.get()));

    UseEntry(0, 1, 1, 2, 100);
    SaveMode = true;
    Open(255);
    // In save mode a right press does not rename either, and outside it a left press does not.
    display->PanelMouseDown(display->Panels[1], Qt::RightButton);
    EXPECT_FALSE(display->PanelRename->isVisibleTo(display.get()));

    SaveMode = false;
    Open(255);
    display->PanelMouseDown(display->Panels[1], Qt::LeftButton);
    EXPECT_FALSE(display->PanelRename->isVisibleTo(display.get()));
    bool handled = false;
    // A long-tap gesture opens the rename and reports the gesture as handled through the flag.
    display->PanelGesture(display->Panels[1], LongTapGestureId, &handled);
    EXPECT_TRUE(handled);
    EXPECT_TRUE(display->PanelRename->isVisibleTo(display.get()));
}

TEST_F(StyleWindow, HeldMouseButtonStillChoosesOnlyAHeldFingerRenames) {
    UseEntry(0, 0, 1, 2, 100);
    Open(255);
    // A press from the mouse is not taken as a long tap, so holding the button and releasing it
    // chooses the entry as a click would.
    QTest::mousePress(display->Panels[0], Qt::LeftButton);
    EXPECT_FALSE(display->Panels[0]->TakeLongTap()) << "Qt's long tap of a held mouse button";
    EXPECT_FALSE(display->PanelRename->isVisibleTo(display.get()));
    QTest::mouseRelease(display->Panels[0], Qt::LeftButton);
    EXPECT_FALSE(display->isVisible()) << "the slow click chose the entry";
    EXPECT_EQ(CurLoc.load(), 2);

    Open(255);
    // The same press from a touch device counts as a held finger: TakeLongTap reports it and the
    // rename panel opens.
    const QPointingDevice* finger = QTest::createTouchDevice();
    const QPointF at(10, 10);
    QMouseEvent press(QEvent::MouseButtonPress, at, display->Panels[0]->mapToGlobal(at),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier, finger);
    QApplication::sendEvent(display->Panels[0], &press);
    EXPECT_TRUE(display->Panels[0]->TakeLongTap());
    EXPECT_TRUE(display->PanelRename->isVisibleTo(display.get()));
}

TEST_F(StyleWindow, SaveModeBlinksSlotNamesWithExitLabel) {
    SaveMode = true;
    Open(255);
    EXPECT_EQ(display->LabelUserSave->text(), "SAVE in User Location");
    // Each Timer1Timer tick flips the slot names between shown and hidden, in step with the exit
    // label: after one tick they match it, and after the next they are the opposite.
    display->Timer1Timer();
    const bool exitShown = display->LabelExit->isVisibleTo(display->PanelExit);
    for (auto* label : display->LabelStyles)
        EXPECT_EQ(label->isVisibleTo(display.get()), exitShown);
    display->Timer1Timer();
    for (auto* label : display->LabelStyles)
        EXPECT_EQ(label->isVisibleTo(display.get()), !exitShown);

    SaveMode = false;
    // Outside save mode the names stay shown and the header offers renaming.
    Open(255);
    EXPECT_EQ(display->LabelUserSave->text(), "RIGHT CLICK to Rename");
    for (auto* label : display->LabelStyles)
        EXPECT_TRUE(label->isVisibleTo(display.get()));
}

} // namespace
