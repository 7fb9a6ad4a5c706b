// The style-selection window: eight slots of a built-in or user bank per
// page, save mode for storing the current style into a user slot, and
// renaming of user slots. Also the small panel widgets the secondary windows
// share (a tagged, clickable panel and a see-through mark laid over it).
#pragma once

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>

#include "ui/MainW_Controls.h"

#include <array>
#include <cstdint>

class QGestureEvent;

// Long-tap gesture identifier handed to the gesture handlers.
constexpr int LongTapGestureId = 264;

// A framed panel carrying a tag. It reports presses (any button), clicks
// (left button pressed and released on it), hovering and the long tap of a
// touch screen. A disabled panel reports nothing.
class TTagPanel : public QFrame {
    Q_OBJECT
public:
    explicit TTagPanel(int tag, QWidget* parent = nullptr);
    int Tag;
    // The long tap of the press under way: reported (and the click dropped)
    // only when a finger made the press. Returns whether it was handled.
    bool TakeLongTap();

signals:
    void mouseDown(TTagPanel* sender, Qt::MouseButton button);
    void clicked(TTagPanel* sender);
    void entered(TTagPanel* sender);
    void left(TTagPanel* sender);
    void gesture(TTagPanel* sender, int gestureId, bool* handled);

protected:
    bool event(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    bool pressed_ = false;
    bool pressedByTouch_ = false;
};

// A hidden widget keeps its place in its layout (blinking labels).
void KeepPlaceWhenHidden(QWidget* widget);

// Colours of the secondary windows.
namespace WinColours {
inline constexpr const char* Background = "#14191b";
inline constexpr const char* PanelFill = "#1f272a";
inline constexpr const char* PanelBorder = "#2a4651";
inline constexpr const char* LightBlue = "#add8e6";
inline constexpr const char* LightSalmon = "#ffa07a";
inline constexpr const char* Khaki = "#f0e68c";
inline constexpr const char* Burlywood = "#deb887";
} // namespace WinColours

// Window state (module variables; only the style window reads or writes them).
extern std::uint8_t Page;    // page shown, 1..6
extern std::uint8_t PageSet; // 0: labels offer pages 1-3, 1: pages 4-6
extern bool UserMode;        // the page shows a user bank
extern bool SaveMode;        // a slot click stores the current style there

class TformDisplay : public QWidget {
    Q_OBJECT
public:
    explicit TformDisplay(QWidget* parent = nullptr);

    // Show handling; also called directly to refresh after a save or rename.
    void FormShow();
    void FormHide();
    void FormResize();
    void FormKeyDown(std::uint16_t key, char16_t keyChar);
    void FormKeyUp(std::uint16_t key);

    void Timer1Timer();
    // `sender` is one of LabelPages (its tag is its number 1..3).
    void LabelPageMouseDown(QLabel* sender);
    void LabelPageSwMouseDown();
    void SetPageCaptions();

    void GrayPanel(QWidget* sender, bool grayed);
    void PanelGrayEnter(TTagPanel* sender);
    void PanelGrayLeave(TTagPanel* sender);

    void PanelStyleSelectClick(TTagPanel* sender);
    void DisplaySelect(TTagPanel* sender);
    void OverwriteUserConfirmed();

    void PanelMouseDown(TTagPanel* sender, Qt::MouseButton button);
    void PanelGesture(TTagPanel* sender, int gestureId, bool* handled);
    void Open_rename_Panel();
    // Returns true when the key was taken (Return stores the new name).
    bool EditRenameKeyDown(int key);

    void PanelExitClick();

    // Controls; index 0 is Panel1 / LabelStyle1 / LabelInfo1 / LabelPage1.
    std::array<TTagPanel*, 8> Panels{};
    std::array<TLabel*, 8> LabelStyles{};
    std::array<TLabel*, 8> LabelInfos{};
    std::array<TLabel*, 3> LabelPages{};
    TLabel* LabelPageSw = nullptr;
    QLabel* LabelUserSave = nullptr;
    TTagPanel* PanelExit = nullptr;
    QLabel* LabelExit = nullptr;
    TRectangle* rectanglegray = nullptr;
    QFrame* PanelRename = nullptr;
    QLineEdit* EditRename = nullptr;
    QTimer* Timer1 = nullptr;

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void FormCreate();
    void StyleLabelsVisible(bool visible);
    void StoreIntoUserSlot();
    void PlaceRenamePanel();
};

extern TformDisplay* formDisplay;
