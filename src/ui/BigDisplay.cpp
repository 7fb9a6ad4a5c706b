/*
 * The style-selection window: eight slot panels show one page of a bank, filled from the built-in
 * style table or from a user bank. Clicking a page label or switching the page set refills the
 * slots. Clicking a slot either picks its style and hides the window, or, in save mode, stores
 * into that user slot. A right click or a long touch opens an in-place editor that renames a user
 * entry when Return is pressed. A 400 ms timer blinks the exit label, and in save mode the style
 * names too. Page, PageSet, UserMode and SaveMode are globals that these handlers read and write
 * together.
 */
#include "ui/BigDisplay.h"

#include "catalogue/Logging.h"
#include "catalogue/Lookup.h"
#include "catalogue/StyleDef.h"
#include "catalogue/UnitLang.h"
#include "catalogue/UserBanks.h"
#include "player/SelectStyle.h"
#include "state/PlayState.h"
#include "ui/Dialogs.h"
#include "ui/MainW.h"

#include <QGestureEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QStyle>
#include <QTapAndHoldGesture>
#include <QVBoxLayout>

// Page is 1-based and PageSet is 0 or 1, so Page runs from PageSet*3+1 to PageSet*3+3, that is 1
// to 6.
std::uint8_t Page = 1;
std::uint8_t PageSet = 0;
bool UserMode = false;
bool SaveMode = false;

TformDisplay* formDisplay = nullptr;

namespace {

// Eight slots in a 4-row, 2-column grid, so page p shows locations (p-1)*8 to (p-1)*8+7.
constexpr int SlotCount = 8;
constexpr int SlotNameSize = 18; // pixel sizes of a slot's two lines
constexpr int SlotInfoSize = 14;
// User banks 255 to 258 index UserBanks by bank - 255, giving 0 to 3.
constexpr int FirstUserBank = 255;
constexpr int LastUserBank = 258;
constexpr int EscapeKey = 27;
constexpr int ReturnKey = 13;

bool IsUserBank(int bank) {
    return bank >= FirstUserBank && bank <= LastUserBank;
}
bool IsBuiltInBank(int bank) {
    // Banks 12 to 15 pass neither this test nor IsUserBank, so the page and select handlers leave
    // them untouched.
    return bank >= 0 && bank < 12;
}

// Example: Page 6, slot 7 gives (6-1)*8+7 = 47.
int SlotLocation(int slotIndex) {
    return (Page - 1) * SlotCount + slotIndex;
}

QString Q(std::u16string_view text) {
    // Converts using the view's length, so the text needs no terminator.
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

QString FileNamePart(std::u16string_view path) {
    // Only '/' separates: "styles/a/x.mid" gives "x.mid", and a path with no slash is returned
    // whole.
    const auto slash = path.rfind(u'/');
    return Q(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
}

} // namespace

void KeepPlaceWhenHidden(QWidget* widget) {
    // Blinking labels must not make their neighbours jump.
    QSizePolicy policy = widget->sizePolicy();
    // Used on the slot names, the save label and the exit label, which the timer hides and shows.
    policy.setRetainSizeWhenHidden(true);
    widget->setSizePolicy(policy);
}

// ---------------------------------------------------------------------------
// Shared small widgets

TTagPanel::TTagPanel(int tag, QWidget* parent) : QFrame(parent), Tag(tag) {
    setAttribute(Qt::WA_Hover);
    // Lets the style sheet's background, border and dimmed rules paint this QFrame subclass.
    setAttribute(Qt::WA_StyledBackground);
    // Without the grab, event() would never receive the tap-and-hold gestures it handles.
    grabGesture(Qt::TapAndHoldGesture);
    setCursor(Qt::PointingHandCursor);
}

bool TTagPanel::event(QEvent* e) {
    if (e->type() == QEvent::Gesture) {
        auto* ge = static_cast<QGestureEvent*>(e);
        // Only a finished tap-and-hold is handled. The gesture is accepted only when a receiver
        // took the long tap, and returning true keeps QFrame from handling it as well.
        if (auto* g = ge->gesture(Qt::TapAndHoldGesture); g && g->state() == Qt::GestureFinished) {
            ge->setAccepted(g, TakeLongTap());
            return true;
        }
    }
    return QFrame::event(e);
}

bool TTagPanel::TakeLongTap() {
    // Qt also reports a mouse button held down as a long tap; only a finger
    // held on the screen counts, so that a slow click still chooses.
    if (!pressed_ || !pressedByTouch_) return false;
    bool handled = false;
    // The receivers live in the same thread, so they run during emit and can set handled before it
    // is read.
    emit gesture(this, LongTapGestureId, &handled);
    pressed_ = false; // the long tap replaces the click
    return handled;
}

void TTagPanel::mousePressEvent(QMouseEvent* e) {
    // Only a left press can become a click. mouseDown is still emitted for every button, since the
    // window opens the rename editor on a right press.
    pressed_ = e->button() == Qt::LeftButton;
    pressedByTouch_ =
        e->pointingDevice() && e->pointingDevice()->type() == QInputDevice::DeviceType::TouchScreen;
    emit mouseDown(this, e->button());
    e->accept();
}

void TTagPanel::mouseReleaseEvent(QMouseEvent* e) {
    // A release outside the panel cancels the click, and a disabled panel never emits one.
    const bool click = pressed_ && e->button() == Qt::LeftButton && rect().contains(e->pos());
    pressed_ = false;
    e->accept();
    if (click && isEnabled()) emit clicked(this);
}

void TTagPanel::enterEvent(QEnterEvent*) {
    // Qt still tells a disabled widget that the mouse came in.
    if (isEnabled()) emit entered(this);
}
void TTagPanel::leaveEvent(QEvent*) {
    emit left(this);
}

void TTagPanel::changeEvent(QEvent* e) {
    // Disabled slots read as faint, the way the rest of the windows dim.
    if (e->type() == QEvent::EnabledChange) {
        // A dynamic property change does not restyle by itself. Unpolish and polish re-apply the
        // [dimmed] rules to the panel and to its labels, whose colour selectors depend on the
        // panel's property.
        setProperty("dimmed", !isEnabled());
        style()->unpolish(this);
        style()->polish(this);
        for (auto* child : findChildren<QLabel*>()) {
            style()->unpolish(child);
            style()->polish(child);
        }
    }
    QFrame::changeEvent(e);
}

// ---------------------------------------------------------------------------
// The style-selection window

TformDisplay::TformDisplay(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("formDisplay");
    setWindowTitle("Select style");
    resize(748, 520);
    // The first arg call fills %1 to %7. The next two calls each replace the lowest marker left,
    // which are %8 and %9, the two slot font sizes.
    setStyleSheet(QString(R"(
        TformDisplay { background-color: %1; }
        TTagPanel { background-color: %2; border: 2px solid %3; border-radius: 5px; }
        TTagPanel[dimmed="true"] { background-color: #171d1f; border-color: #1e2b30; }
        TTagPanel[dimmed="true"] QLabel#styleName, TTagPanel[dimmed="true"] QLabel#styleInfo {
            color: #566066; }
        QLabel { background: transparent; border: none; }
        QLabel#styleName { color: %4; font-size: %8px; }
        QLabel#styleInfo { color: %5; font-size: %9px; }
        QLabel[pageLabel="true"] { color: %6; font-size: 16px; padding: 4px 10px; }
        QLabel#LabelUserSave { color: %7; font-size: 16px; }
        QLabel#LabelExit { color: %4; font-size: 16px; }
        QFrame#PanelRename { background-color: #263236; border: 2px solid %3; border-radius: 5px; }
        QLineEdit { background-color: #0f1314; color: white; font-size: 20px;
                    border: 1px solid %3; padding: 4px; selection-background-color: #2a4651; }
    )")
                      .arg(WinColours::Background, WinColours::PanelFill, WinColours::PanelBorder,
                           WinColours::LightBlue, WinColours::LightSalmon, WinColours::Khaki,
                           WinColours::Burlywood)
                      .arg(SlotNameSize)
                      .arg(SlotInfoSize));

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(10, 10, 10, 10);
    root->setSpacing(8);

    auto* grid = new QGridLayout;
    grid->setSpacing(8);
    for (int i = 0; i < SlotCount; ++i) {
        auto* panel = new TTagPanel(i, this);
        panel->setObjectName(QString("Panel%1").arg(i + 1));
        auto* box = new QVBoxLayout(panel);
        box->setContentsMargins(12, 6, 12, 6);
        box->setSpacing(2);
        // A long name (a user name may fill its whole cell) is cut at its
        // end in the slot instead of widening the window.
        auto* name = new TLabel(QString(), panel);
        name->setObjectName("styleName");
        name->SetFitText(SlotNameSize);
        auto* info = new TLabel(QString(), panel);
        info->setObjectName("styleInfo");
        info->SetFitText(SlotInfoSize);
        for (TLabel* line : {name, info})
            line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        box->addWidget(name);
        box->addWidget(info);
        KeepPlaceWhenHidden(name);
        // Row i%4, column i/4: panels 0 to 3 form the left column and 4 to 7 the right. Example:
        // panel 5 goes to row 1, column 1. Tag i is the slot index SlotLocation uses.
        grid->addWidget(panel, i % 4, i / 4);
        Panels[i] = panel;
        LabelStyles[i] = name;
        LabelInfos[i] = info;
        connect(panel, &TTagPanel::clicked, this, &TformDisplay::PanelStyleSelectClick);
        connect(panel, &TTagPanel::mouseDown, this, &TformDisplay::PanelMouseDown);
        connect(panel, &TTagPanel::entered, this, &TformDisplay::PanelGrayEnter);
        connect(panel, &TTagPanel::left, this, &TformDisplay::PanelGrayLeave);
        connect(panel, &TTagPanel::gesture, this, &TformDisplay::PanelGesture);
    }
    root->addLayout(grid, 1);

    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(4);
    for (int k = 0; k < 3; ++k) {
        auto* label = new TLabel(QString("Pg.%1").arg(k + 1), this);
        label->setObjectName(QString("LabelPage%1").arg(k + 1));
        // Tag 1 to 3 is added to PageSet*3 in LabelPageMouseDown to give the page number.
        label->setProperty("Tag", k + 1);
        label->setProperty("pageLabel", true);
        label->setCursor(Qt::PointingHandCursor);
        LabelPages[k] = label;
        bottom->addWidget(label);
        connect(label, &TLabel::clicked, this, [this, label] { LabelPageMouseDown(label); });
    }
    LabelPageSw = new TLabel("Next >", this);
    LabelPageSw->setObjectName("LabelPageSw");
    LabelPageSw->setProperty("pageLabel", true);
    LabelPageSw->setCursor(Qt::PointingHandCursor);
    bottom->addWidget(LabelPageSw);
    connect(LabelPageSw, &TLabel::clicked, this, [this] { LabelPageSwMouseDown(); });
    bottom->addStretch(1);
    LabelUserSave = new QLabel("SAVE in User Location", this);
    LabelUserSave->setObjectName("LabelUserSave");
    KeepPlaceWhenHidden(LabelUserSave);
    bottom->addWidget(LabelUserSave);
    bottom->addStretch(1);
    // Its only connection is clicked, which hides the window, so its tag is never used as a slot.
    PanelExit = new TTagPanel(0, this);
    PanelExit->setObjectName("PanelExit");
    PanelExit->setMinimumWidth(130);
    auto* exitBox = new QHBoxLayout(PanelExit);
    exitBox->setContentsMargins(10, 6, 10, 6);
    LabelExit = new QLabel("Exit >>>", PanelExit);
    LabelExit->setObjectName("LabelExit");
    LabelExit->setAlignment(Qt::AlignCenter);
    KeepPlaceWhenHidden(LabelExit);
    exitBox->addWidget(LabelExit);
    bottom->addWidget(PanelExit);
    connect(PanelExit, &TTagPanel::clicked, this, [this] { PanelExitClick(); });
    root->addLayout(bottom);

    // A single overlay, moved over whichever panel is hovered or holds the current location.
    rectanglegray = new TRectangle(this, "rectanglegray");
    rectanglegray->SetFill(QColor("lightslategray"));
    rectanglegray->SetOpacity(0.25);
    rectanglegray->SetRadius(5);
    rectanglegray->SetHitTest(false);
    rectanglegray->hide();

    PanelRename = new QFrame(this);
    PanelRename->setObjectName("PanelRename");
    auto* renameBox = new QHBoxLayout(PanelRename);
    renameBox->setContentsMargins(10, 8, 10, 8);
    EditRename = new QLineEdit(PanelRename);
    EditRename->setObjectName("EditRename");
    EditRename->setMaxLength(128);
    renameBox->addWidget(EditRename);
    // The filter on the editor catches Return for the rename and Escape for closing the window.
    EditRename->installEventFilter(this);
    PanelRename->hide();

    Timer1 = new QTimer(this);
    // The blink period; each tick flips the exit label once.
    Timer1->setInterval(400);
    connect(Timer1, &QTimer::timeout, this, &TformDisplay::Timer1Timer);

    FormCreate();
}

void TformDisplay::FormCreate() {
    Page = 1;
}

void TformDisplay::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Only shows and hides made by the program run FormShow and FormHide, not ones sent by the
    // window system.
    if (!e->spontaneous()) FormShow();
}

void TformDisplay::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    if (!e->spontaneous()) FormHide();
}

void TformDisplay::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    FormResize();
}

void TformDisplay::StyleLabelsVisible(bool visible) {
    for (auto* label : LabelStyles)
        label->setVisible(visible);
}

void TformDisplay::FormShow() {
    PanelRename->hide();
    StyleLabelsVisible(true);
    // Derives the page set from Page. Example: Page 5 gives PageSet (4)/3 = 1 and k = 5-3 = 2, so
    // LabelPages[1] is pressed, which refills the slots.
    PageSet = static_cast<std::uint8_t>((Page - 1) / 3);
    SetPageCaptions();
    const int k = Page - PageSet * 3;
    if (k >= 1 && k <= 3) LabelPageMouseDown(LabelPages[k - 1]);
    if (SaveMode) {
        LabelUserSave->setText("SAVE in User Location");
        ButtonFeedback();
    } else if (UserMode) {
        LabelUserSave->setText("RIGHT CLICK to Rename");
        LabelUserSave->setVisible(true);
    }
    Timer1->start();
}

void TformDisplay::FormHide() {
    // Gives focus back to the main window and clears the KEY_SKIP flag that Open_rename_Panel
    // sets.
    if (FormMain && FormMain->isVisible()) FormMain->activateWindow();
    if (FormMain) FormMain->KEY_SKIP = false;
}

void TformDisplay::FormResize() {
    LabelUserSave->setVisible(true);
    // The overlay's geometry is stale after a resize, so it is hidden, and the rename panel is
    // placed again.
    GrayPanel(nullptr, false);
    PlaceRenamePanel();
}

void TformDisplay::PlaceRenamePanel() {
    // Across the top of the slot area, over the first row of slots.
    const QRect first = Panels[0]->geometry();
    // Panels[0] and Panels[4] make up the top row across both columns. The panel is at least 56
    // pixels high.
    const QRect last = Panels[4]->geometry();
    PanelRename->setGeometry(first.left(), first.top(), last.right() - first.left() + 1,
                             std::max(first.height(), 56));
    PanelRename->raise();
}

void TformDisplay::keyPressEvent(QKeyEvent* e) {
    FormKeyDown(TFormMain::KeyCodeOf(e), TFormMain::KeyCharOf(e));
    e->accept();
}

void TformDisplay::keyReleaseEvent(QKeyEvent* e) {
    if (e->isAutoRepeat()) return;
    FormKeyUp(TFormMain::KeyCodeOf(e));
    e->accept();
}

void TformDisplay::FormKeyDown(std::uint16_t key, char16_t keyChar) {
    LogInt(u"form key down", key);
    // Escape is never passed to the main window. Its press is swallowed here and its release hides
    // this window.
    if (key == EscapeKey) return;
    if (FormMain) FormMain->FormKeyDown(key, keyChar);
}

void TformDisplay::FormKeyUp(std::uint16_t key) {
    LogInt(u"form key up", key);
    if (key == EscapeKey) hide();
}

void TformDisplay::Timer1Timer() {
    // isVisibleTo asks relative to PanelExit, so the flip works whatever the window's own state.
    // In save mode the style names blink in step with the exit label, and the save label shows
    // only in user mode, overriding FormResize.
    const bool exitVisible = !LabelExit->isVisibleTo(PanelExit);
    LabelExit->setVisible(exitVisible);
    LabelUserSave->setVisible(UserMode);
    if (SaveMode) StyleLabelsVisible(exitVisible);
}

void TformDisplay::SetPageCaptions() {
    for (int k = 1; k <= 3; ++k) {
        auto* label = LabelPages[k - 1];
        // PageSet 1 labels the pages Pg.4 to Pg.6. The current page is bold and underlined.
        label->setText(QString("Pg.%1").arg(PageSet * 3 + k));
        QFont f = label->font();
        const bool current = Page - PageSet * 3 == k;
        f.setBold(current);
        f.setUnderline(current);
        label->setFont(f);
    }
    LabelPageSw->setText(PageSet == 0 ? "Next >" : "< Prev ");
}

void TformDisplay::LabelPageMouseDown(QLabel* sender) {
    GrayPanel(nullptr, false);
    // Sets Page, redoes the captions' emphasis and refills every slot from the selected bank.
    Page = static_cast<std::uint8_t>(PageSet * 3 + sender->property("Tag").toInt());
    for (int k = 1; k <= 3; ++k) {
        QFont f = LabelPages[k - 1]->font();
        const bool current = Page - PageSet * 3 == k;
        f.setBold(current);
        f.setUnderline(current);
        LabelPages[k - 1]->setFont(f);
    }
    const int bank = SelectedBank.load(std::memory_order_relaxed);
    if (IsBuiltInBank(bank)) {
        UserMode = false;
        for (int i = 0; i < SlotCount; ++i) {
            const int loc = SlotLocation(i);
            const StyleDef& s = StyleDefs[bank][loc];
            // Only the location is compared, not the bank, so CurLoc is marked in whichever
            // built-in bank is shown.
            if (loc == CurLoc.load(std::memory_order_relaxed)) GrayPanel(Panels[i], true);
            LabelStyles[i]->setText(Q(CellView(s.Name)));
            LabelInfos[i]->setText(QString("Tempo : %1 - Bank :%2 - Time : %3")
                                       .arg(s.tempo)
                                       .arg(bank)
                                       .arg(Q(CellView(s.time_sig))));
            // A slot with no file is disabled: it is dimmed, ignores clicks and shows no hover
            // overlay.
            Panels[i]->setEnabled(!CellView(s.filename).empty());
        }
    } else if (IsUserBank(bank)) {
        UserMode = true;
        for (int i = 0; i < SlotCount; ++i) {
            const UserDef& e = UserBanks[bank - FirstUserBank][SlotLocation(i)];
            LabelStyles[i]->setText(Q(CellView(e.Name)));
            LabelInfos[i]->setText(QString("Tempo : %1 - %2 ..%3")
                                       .arg(UserEntryTempo(e))
                                       .arg(Q(PartMuteText(e.d_part_off)))
                                       .arg(FileNamePart(CellView(e.extrafilestring))));
            // In save mode every user slot is enabled, so an empty slot can be chosen as the
            // target.
            Panels[i]->setEnabled(UserEntryUsed(e) || SaveMode);
        }
    }
}

void TformDisplay::LabelPageSwMouseDown() {
    // Switches between sets 0 and 1 without changing Page or the slots. Example: Page 2 then set 1
    // gives k = -1, so no caption is emphasised until a page label is clicked.
    PageSet = static_cast<std::uint8_t>(1 - PageSet);
    SetPageCaptions();
}

void TformDisplay::GrayPanel(QWidget* sender, bool grayed) {
    if (grayed && sender) {
        rectanglegray->setGeometry(sender->geometry());
        rectanglegray->raise();
        rectanglegray->show();
    } else {
        rectanglegray->hide();
    }
}

void TformDisplay::PanelGrayEnter(TTagPanel* sender) {
    GrayPanel(sender, true);
}
void TformDisplay::PanelGrayLeave(TTagPanel*) {
    GrayPanel(nullptr, false);
}

void TformDisplay::PanelStyleSelectClick(TTagPanel* sender) {
    // While the rename editor is open, slot clicks are ignored.
    if (PanelRename->isVisibleTo(this)) return;
    DisplaySelect(sender);
}

void TformDisplay::StoreIntoUserSlot() {
    const int bank = SelectedBank.load(std::memory_order_relaxed);
    const int slot = UserSlot.load(std::memory_order_relaxed);
    // Saves only for a user bank and a slot within range, then leaves save mode and redraws the
    // page as user mode.
    if (!IsUserBank(bank) || slot < 0 || slot >= UserSlotCount) return;
    SaveToUserBank(bank - FirstUserBank, slot);
    SaveMode = false;
    UserMode = true;
    FormShow();
}

void TformDisplay::OverwriteUserConfirmed() {
    StoreIntoUserSlot();
}

void TformDisplay::DisplaySelect(TTagPanel* sender) {
    const int loc = SlotLocation(sender->Tag);
    const int bank = SelectedBank.load(std::memory_order_relaxed);
    if (SaveMode && IsUserBank(bank)) {
        UserSlot.store(loc, std::memory_order_relaxed);
        // An entry whose bank field is 255 is written without asking; any other entry first needs
        // a yes in the dialog.
        if (UserBanks[bank - FirstUserBank][loc].bank == 255) {
            StoreIntoUserSlot();
        } else {
            Dialogs::ConfirmYesNo(Q(MsgOverwriteUser), [this] { OverwriteUserConfirmed(); });
        }
    } else if (UserMode && IsUserBank(bank)) {
        const UserDef& e = UserBanks[bank - FirstUserBank][loc];
        if (!UserEntryUsed(e)) return;
        if (CellView(StyleDefs[e.bank][e.loc].filename).empty()) {
            // Nothing could load or play: say so and keep the current style.
            Dialogs::ShowMessage(Q(MsgEntryWithoutStyle));
            return;
        }
        // UserSlot is stored only once the entry is known to be playable, then the window hides
        // before the style is selected.
        UserSlot.store(loc, std::memory_order_relaxed);
        hide();
        SelectStyle(e.bank, e.loc);
    } else if (IsBuiltInBank(bank)) {
        // A catalogue pick clears UserSlot to -1 and keeps the location in PendingLoc.
        UserSlot.store(-1, std::memory_order_relaxed);
        PendingLoc = static_cast<std::uint8_t>(loc);
        hide();
        SelectStyle(bank, PendingLoc);
    }
}

void TformDisplay::PanelMouseDown(TTagPanel* sender, Qt::MouseButton button) {
    if (button != Qt::RightButton) return;
    // The slot is recorded on any right press; Open_rename_Panel decides whether the editor
    // actually opens.
    UserSlot.store(SlotLocation(sender->Tag), std::memory_order_relaxed);
    Open_rename_Panel();
}

void TformDisplay::PanelGesture(TTagPanel* sender, int gestureId, bool* handled) {
    if (gestureId != LongTapGestureId) return;
    UserSlot.store(SlotLocation(sender->Tag), std::memory_order_relaxed);
    Open_rename_Panel();
    // handled is set even when the editor stays closed, so the long tap still replaces the click.
    if (handled) *handled = true;
}

void TformDisplay::Open_rename_Panel() {
    const int bank = SelectedBank.load(std::memory_order_relaxed);
    const int slot = UserSlot.load(std::memory_order_relaxed);
    // Renaming is allowed only in user mode outside save mode, on a user bank and a slot within
    // range.
    if (!UserMode || SaveMode || !IsUserBank(bank) || slot < 0 || slot >= UserSlotCount) return;
    EditRename->setText(Q(CellView(UserBanks[bank - FirstUserBank][slot].Name)));
    PlaceRenamePanel();
    PanelRename->show();
    EditRename->setFocus();
    EditRename->selectAll();
    // Set while the editor is open; FormHide clears it again.
    if (FormMain) FormMain->KEY_SKIP = true;
}

bool TformDisplay::EditRenameKeyDown(int key) {
    LogInt(u"key", key);
    // Keys other than Return return false and still reach the editor, because eventFilter falls
    // through to the base class for them.
    if (key != ReturnKey) return false;
    const int bank = SelectedBank.load(std::memory_order_relaxed);
    const int slot = UserSlot.load(std::memory_order_relaxed);
    LogInt(u"key", slot);
    PanelRename->hide();
    if (IsUserBank(bank) && slot >= 0 && slot < UserSlotCount) {
        RenameUserEntry(bank - FirstUserBank, slot, EditRename->text().toStdU16String());
    }
    // Redraws the page so that the new name shows, and hides the editor.
    FormShow();
    return true;
}

bool TformDisplay::eventFilter(QObject* watched, QEvent* e) {
    if (watched == EditRename && e->type() == QEvent::KeyPress) {
        auto* ke = static_cast<QKeyEvent*>(e);
        // Return and Enter are both handled as ReturnKey and eaten, so the line edit never sees
        // them.
        if (ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter) {
            EditRenameKeyDown(ReturnKey);
            return true;
        }
        EditRenameKeyDown(TFormMain::KeyCodeOf(ke));
    }
    // The editor keeps its key releases; Escape still abandons the rename
    // and closes the window.
    if (watched == EditRename && e->type() == QEvent::KeyRelease) {
        auto* ke = static_cast<QKeyEvent*>(e);
        if (!ke->isAutoRepeat() && ke->key() == Qt::Key_Escape) {
            // The rename panel stays open here, but FormShow hides it at the next show.
            FormKeyUp(EscapeKey);
            return true;
        }
    }
    return QWidget::eventFilter(watched, e);
}

void TformDisplay::PanelExitClick() {
    // Hiding runs FormHide, which returns focus to the main window.
    hide();
}
