// The drum-parts window: mutes of the seven instrument groups, HOLD (keep the
// mutes across styles) and the metronome click. It only flips flags of the
// shared playback state and mirrors them every 400 ms.
#pragma once

#include "ui/BigDisplay.h"

#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <array>

class TFormEditDrum : public QWidget {
    Q_OBJECT
public:
    explicit TFormEditDrum(QWidget* parent = nullptr);

    void FormShow();
    void FormHide();
    void FormResize() {}
    void FormKeyDown(std::uint16_t key, char16_t keyChar);
    void FormKeyUp(std::uint16_t key);
    void Timer1Timer();
    void PanelMouseDown(TTagPanel* sender);
    void PanelClickMouseDown();
    void Panel9MouseDown();
    void GrayPanel(QWidget* sender, bool grayed);

    // Index 0..7 is Panel1..Panel8 and Rectangle1..Rectangle8.
    std::array<TTagPanel*, 8> Panels{};
    std::array<TRectangle*, 8> Rectangles{};
    TTagPanel* PanelClick = nullptr;
    TRectangle* RectangleCLICK = nullptr;
    TTagPanel* Panel9 = nullptr;
    QLabel* LabelExit = nullptr;
    TRectangle* rectanglegray = nullptr;
    QTimer* Timer1 = nullptr;

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
};

extern TFormEditDrum* FormEditDrum;
