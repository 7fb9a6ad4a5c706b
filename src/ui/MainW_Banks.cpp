// The main window's bank buttons and style-name label, which open the
// style-selection window, and the openers of the drum-parts and information
// windows.
#include "ui/BigDisplay.h"
#include "ui/DrumEditDisplay.h"
#include "ui/MainW.h"
#include "ui/UnitInfo.h"

#include "state/PlayState.h"

#include <algorithm>

namespace {

constexpr std::array<int, 16> BankTags{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 255, 256, 257, 258};

int TagOf(const QWidget* sender) {
    return sender ? sender->property("tag").toInt() : 0;
}

// Brings a secondary window up in front, showing it when hidden.
void Present(QWidget* window) {
    if (!window) return;
    window->show();
    window->raise();
    window->activateWindow();
}

// Shows the style window without hiding it first. When it is already open
// its slots are filled again, so that what it shows is what a click on a
// slot then chooses.
void PresentStyleWindow() {
    if (formDisplay && formDisplay->isVisible()) formDisplay->FormShow();
    Present(formDisplay);
}

constexpr int LastPage = 6;

} // namespace

void TFormMain::SetupBanks() {
    for (int tag : BankTags) {
        TButton* button = ButtonBank(tag);
        if (!button) continue;
        connect(button, &TButton::mouseDown, this,
                [this, button](Qt::MouseButton b) { ButtonBankMouseDown(button, b); });
        connect(button, &TButton::clicked, this, [this, button] { ButtonBankClick(button); });
        if (tag >= 255) {
            button->EnableLongTap();
            connect(button, &TButton::longTap, this, [this, button] {
                bool handled = false;
                ButtonBankUserGesture(button, igiLongTap, handled);
            });
        }
    }
    if (LabelStyleName)
        connect(LabelStyleName, &TLabel::clicked, this, [this] { LabelStyleNameClick(); });
    if (ButtonEditDrum)
        connect(ButtonEditDrum, &TButton::clicked, this, [this] { ButtonEditDrumClick(); });
    for (TLabel* label : {labelClick, LabelDpOff, LabelTitDPoff})
        if (label) connect(label, &TLabel::clicked, this, [this] { OpenEditClick(); });
    if (ButtonInfo) connect(ButtonInfo, &TButton::clicked, this, [this] { ButtonInfoClick(); });
    if (labelwindowscaption1)
        connect(labelwindowscaption1, &TLabel::clicked, this,
                [this] { labelwindowscaption1Click(); });
}

void TFormMain::ButtonBankMouseDown(QWidget* Sender, Qt::MouseButton Button) {
    SaveMode = Button == Qt::RightButton && TagOf(Sender) >= 255;
    ButtonBankClick(Sender);
}

void TFormMain::ButtonBankClick(QWidget* Sender) {
    const int tag = TagOf(Sender);
    PlaceRectangleFamily(Sender);
    if (SelectedBank.load(std::memory_order_relaxed) != tag) {
        SelectedBank.store(tag, std::memory_order_relaxed);
        Page = 1;
    }
    if (!formDisplay) return;
    // Hiding first makes the show handling run anew: the window is refreshed
    // and comes to the front.
    if (formDisplay->isVisible()) formDisplay->hide();
    Present(formDisplay);
}

void TFormMain::ButtonBankUserGesture(QWidget* Sender, int GestureId, bool& Handled) {
    if (GestureId != igiLongTap) return;
    SaveMode = true;
    ButtonBankClick(Sender);
    Handled = true;
}

void TFormMain::LabelStyleNameClick() {
    SelectedBank.store(CurBank.load(std::memory_order_relaxed), std::memory_order_relaxed);
    // The pages reach locations 0..47; a location beyond them (only a
    // damaged user entry leads there) opens the last page.
    const int page = CurLoc.load(std::memory_order_relaxed) / 8 + 1;
    Page = static_cast<std::uint8_t>(std::clamp(page, 1, LastPage));
    SaveMode = false;
    PresentStyleWindow();
}

void TFormMain::ButtonAddUserClick() {
    SaveMode = true;
    SelectedBank.store(255, std::memory_order_relaxed);
    Page = 1;
    PresentStyleWindow();
}

void TFormMain::ButtonEditDrumClick() {
    Present(FormEditDrum);
}
void TFormMain::OpenEditClick() {
    Present(FormEditDrum);
}
void TFormMain::ButtonInfoClick() {
    Present(FormInfo);
}
void TFormMain::labelwindowscaption1Click() {
    Present(FormInfo);
}
