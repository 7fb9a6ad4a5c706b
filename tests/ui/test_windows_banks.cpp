// The main window's bank buttons and style-name label opening the style
// window, the openers of the other two windows, and keys handed from the
// secondary windows to the main window.
#include "test_windows_env.h"

#include <QTest>

namespace {

using BankButtons = MainWindowEnv;

// A left click clears save mode, selects the bank and opens the style window. Page resets to 1
// only when the bank differs, and the first label shows that bank's first style.
TEST_F(BankButtons, LeftClickOpensBankWithoutSaveModeAndFramesButton) {
    SaveMode = true;
    Page = 3;
    SelectedBank = 2;
    main->show();
    QTest::mouseClick(main->ButtonBank(5), Qt::LeftButton);
    EXPECT_FALSE(SaveMode);
    EXPECT_EQ(SelectedBank.load(), 5);
    EXPECT_EQ(Page, 1) << "another bank starts on its first page";
    EXPECT_TRUE(display->isVisible());
    EXPECT_TRUE(main->RectangleFamily->isVisibleTo(main->LayoutMiddle));
    EXPECT_EQ(display->LabelStyles[0]->text(), Q(ReadCell(StyleDefs[5][0].Name)));

    Page = 2; // the same bank again keeps its page
    QTest::mouseClick(main->ButtonBank(5), Qt::LeftButton);
    EXPECT_EQ(Page, 2);
}

TEST_F(BankButtons, RightPressOrLongTapOnUserBankTurnsSaveModeOn) {
    struct Case {
        int tag;
        bool right;
        bool saveMode;
    };
    // A right press turns save mode on for tag 256 but not for tag 3. A left press on 257 leaves
    // it off. Each case starts with the opposite value, so a no-op would fail.
    for (const Case c : {Case{256, true, true}, Case{3, true, false}, Case{257, false, false}}) {
        SCOPED_TRACE(c.tag);
        SaveMode = !c.saveMode;
        main->ButtonBankMouseDown(main->ButtonBank(c.tag),
                                  c.right ? Qt::RightButton : Qt::LeftButton);
        EXPECT_EQ(SaveMode, c.saveMode);
        EXPECT_EQ(SelectedBank.load(), c.tag);
        EXPECT_TRUE(display->isVisible());
    }
    SaveMode = false;
    bool handled = false;
    // Gesture type 1 is ignored. Only igiLongTap marks the gesture handled and opens bank 258 to
    // save.
    main->ButtonBankUserGesture(main->ButtonBank(258), 1, handled); // not a long tap
    EXPECT_FALSE(SaveMode);
    main->ButtonBankUserGesture(main->ButtonBank(258), TFormMain::igiLongTap, handled);
    EXPECT_TRUE(handled);
    EXPECT_TRUE(SaveMode);
    EXPECT_EQ(SelectedBank.load(), 258);
    EXPECT_EQ(display->LabelUserSave->text(), "SAVE in User Location");
}

TEST_F(BankButtons, SlowClickOnUserBankOpensItOutsideSaveMode) {
    main->show();
    // The style window opens beside the main window, not under the pointer.
    main->move(0, 0);
    // The style window is moved away so it does not cover the button and take the release.
    display->move(main->frameGeometry().right() + 50, 0);
    // A mouse held for 1100 ms must still count as a plain click, while a touch held just as long
    // turns save mode on.
    QTest::mousePress(main->ButtonBank(256), Qt::LeftButton);
    QTest::qWait(1100); // Qt's tap-and-hold gesture of a held mouse button
    QTest::mouseRelease(main->ButtonBank(256), Qt::LeftButton);
    EXPECT_FALSE(SaveMode) << "a slow click entered save mode";
    EXPECT_EQ(SelectedBank.load(), 256);
    EXPECT_TRUE(display->isVisible());

    display->hide();
    QPointingDevice* finger = QTest::createTouchDevice();
    const QPoint centre = main->ButtonBank(257)->rect().center();
    QTest::touchEvent(main->ButtonBank(257), finger).press(0, centre, main->ButtonBank(257));
    QTest::qWait(1100);
    QTest::touchEvent(main->ButtonBank(257), finger).release(0, centre, main->ButtonBank(257));
    EXPECT_TRUE(SaveMode) << "a held finger is the long tap";
    EXPECT_EQ(SelectedBank.load(), 257);
}

// The expectations fit eight slots to a page: 37 = 4 × 8 + 5 gives page 5, slot 5. The page row
// then reads "< Prev ", "Pg.4" and a bold "Pg.5".
TEST_F(BankButtons, StyleNameAtLocation37OpensPageFive) {
    CurBank = 2;
    CurLoc = 37;
    SaveMode = true;
    main->LabelStyleNameClick();
    EXPECT_FALSE(SaveMode);
    EXPECT_EQ(SelectedBank.load(), 2);
    EXPECT_EQ(Page, 5);
    EXPECT_EQ(display->LabelPageSw->text(), "< Prev ");
    EXPECT_EQ(display->LabelPages[0]->text(), "Pg.4");
    EXPECT_TRUE(display->LabelPages[1]->font().bold());
    EXPECT_TRUE(display->rectanglegray->isVisibleTo(display.get())) << "slot of location 37 framed";
    EXPECT_EQ(display->rectanglegray->geometry(), display->Panels[5]->geometry());
}

// The window is already open on bank 3. Clicking the style name must refill it, so that choosing
// slot 5 selects bank 2, location 37.
TEST_F(BankButtons, StyleNameRefillsAnOpenWindowSoAClickChoosesWhatItShows) {
    main->ButtonBankClick(main->ButtonBank(3)); // open on Jazz, page 1
    CurBank = 2;
    CurLoc = 37;
    main->LabelStyleNameClick();
    EXPECT_EQ(display->LabelStyles[5]->text(), Q(ReadCell(StyleDefs[2][37].Name)));
    display->DisplaySelect(display->Panels[5]);
    EXPECT_EQ(CurBank.load(), 2);
    EXPECT_EQ(CurLoc.load(), 37);
}

TEST_F(BankButtons, StyleNameBeyondTheLastPageOpensPageSix) {
    // Only a damaged user entry leads to a location the pages do not reach.
    CurBank = 1;
    // Location 60 lies past the last page and is capped at page 6. After the row is switched back
    // to "Next >", its first label returns to page 1.
    CurLoc = 60;
    main->LabelStyleNameClick();
    EXPECT_EQ(Page, 6);
    EXPECT_EQ(display->LabelPages[2]->text(), "Pg.6");
    QTest::mouseClick(display->LabelPageSw, Qt::LeftButton);
    EXPECT_EQ(display->LabelPageSw->text(), "Next >");
    QTest::mouseClick(display->LabelPages[0], Qt::LeftButton);
    EXPECT_EQ(Page, 1);
    EXPECT_EQ(display->LabelStyles[0]->text(), Q(ReadCell(StyleDefs[1][0].Name)));
}

// Adding a user entry opens User 1, bank 255, on page 1 in save mode, whatever page was set
// before.
TEST_F(BankButtons, AddUserOpensUserOneInSaveMode) {
    Page = 4;
    main->ButtonAddUserClick();
    EXPECT_TRUE(SaveMode);
    EXPECT_EQ(SelectedBank.load(), 255);
    EXPECT_EQ(Page, 1);
    EXPECT_TRUE(display->isVisible());
}

TEST_F(BankButtons, OpenersShowDrumAndInfoWindows) {
    main->show();
    QTest::mouseClick(main->ButtonEditDrum, Qt::LeftButton);
    EXPECT_TRUE(drum->isVisible());
    drum->hide();
    QTest::mouseClick(main->LabelDpOff, Qt::LeftButton);
    EXPECT_TRUE(drum->isVisible());
    QTest::mouseClick(main->ButtonInfo, Qt::LeftButton);
    EXPECT_TRUE(info->isVisible());
    info->hide();
    QTest::mouseClick(main->labelwindowscaption1, Qt::LeftButton);
    EXPECT_TRUE(info->isVisible());
}

// The drum window passes + on to the main window, which raises the tempo to 121. The style window
// passes PageDown, which brings it back to 120. Escape only closes the style window and does not
// open the exit panel.
TEST_F(BankButtons, SecondaryWindowsHandKeysOnExceptEscape) {
    Tempo = 120;
    QTest::keyClick(drum.get(), Qt::Key_Plus, Qt::NoModifier);
    EXPECT_EQ(Tempo.load(), 121u);
    main->ButtonAddUserClick();
    QTest::keyClick(display.get(), Qt::Key_PageDown);
    EXPECT_EQ(Tempo.load(), 120u);
    QTest::keyClick(display.get(), Qt::Key_Escape);
    EXPECT_FALSE(display->isVisible()) << "Escape closes the style window only";
    EXPECT_FALSE(main->PanelExit->isVisibleTo(main.get()));
}

// A right press on a user panel starts a rename and sets KEY_SKIP. End drops the whole-name
// selection so the typed "+0" is added instead of replacing it. Keys stay away from the main
// window until the style window is hidden.
TEST_F(BankButtons, RenameKeepsKeysFromMainWindowUntilHidden) {
    UserDef& e = UserBanks[0][0];
    WriteCell(e.Name, u"Mine");
    e.bank = 1;
    e.loc = 0;
    Tempo = 120;
    SelectedBank = 255;
    display->show();
    display->PanelMouseDown(display->Panels[0], Qt::RightButton);
    ASSERT_TRUE(main->KEY_SKIP);
    QTest::keyClick(display->EditRename, Qt::Key_End); // the name opens selected whole
    QTest::keyClicks(display->EditRename, "+0");
    QTest::keyClick(display->EditRename, Qt::Key_Return);
    EXPECT_EQ(ReadCell(e.Name), u"Mine+0");
    QTest::keyClick(display.get(), Qt::Key_Plus);
    EXPECT_EQ(Tempo.load(), 120u) << "keys stay away from the main window after a rename";
    display->hide();
    EXPECT_FALSE(main->KEY_SKIP);
    QTest::keyClick(display.get(), Qt::Key_Plus);
    EXPECT_EQ(Tempo.load(), 121u);
}

} // namespace
