// The fixed keyboard bindings. A key calls the same handler as its button,
// also while the button is disabled, so a key and a click do the same.
#include "ui/MainW.h"

#include "audio/bass.h"
#include "player/SelectStyle.h"
#include "player/midiengine.h"
#include "state/PlayState.h"

#include <QKeyEvent>

std::uint16_t TFormMain::KeyCodeOf(const QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return vkReturn;
    case Qt::Key_Escape:
        return vkEscape;
    case Qt::Key_PageUp:
        return vkPrior;
    case Qt::Key_PageDown:
        return vkNext;
    default:
        return 0;
    }
}

char16_t TFormMain::KeyCharOf(const QKeyEvent* event) {
    const QString text = event->text();
    return text.size() == 1 ? static_cast<char16_t>(text.at(0).unicode()) : u'\0';
}

void TFormMain::keyPressEvent(QKeyEvent* event) {
    FormKeyDown(KeyCodeOf(event), KeyCharOf(event));
    event->accept();
}

void TFormMain::keyReleaseEvent(QKeyEvent* event) {
    // One action per press: a held Escape does not repeat it.
    if (!event->isAutoRepeat()) FormKeyUp(KeyCodeOf(event), KeyCharOf(event));
    event->accept();
}

void TFormMain::ForwardKeyDown(const QKeyEvent* event) {
    FormKeyDown(KeyCodeOf(event), KeyCharOf(event));
}

void TFormMain::FormKeyDown(std::uint16_t Key, char16_t KeyChar) {
    if (KEY_SKIP) return;
    switch (KeyChar) {
    case u'0':
    case u' ':
        ButtonStartMouseDown();
        break;
    case u'1':
        ButtonIntroMouseDown();
        break;
    case u'2':
        ButtonVar1MouseDown();
        break;
    case u'3':
        ButtonVar2MouseDown();
        break;
    case u'4':
        ButtonFill1MouseDown();
        break;
    case u'5':
        ButtonFill2MouseDown();
        break;
    case u'6':
        ButtonEndMouseDown();
        break;
    case u'7':
        ButtonPercMouseDown();
        break;
    case u'+':
        StepTempo(+1);
        break;
    case u'-':
        StepTempo(-1);
        break;
    case u'Q':
    case u'q':
        ButtonFadeClick();
        break;
    case u'T':
    case u't':
        ButtonTapMouseDown(Qt::LeftButton);
        break;
    default:
        break;
    }
    switch (Key) {
    case vkReturn:
        ButtonStartMouseDown();
        break;
    case vkPrior:
        StepTempo(+1);
        break;
    case vkNext:
        StepTempo(-1);
        break;
    default:
        break;
    }
}

void TFormMain::FormKeyUp(std::uint16_t Key, char16_t /*KeyChar*/) {
    if (KEY_SKIP || Key != vkEscape) return;
    if (PanelOptions && PanelOptions->isVisible()) {
        ConfirmExit = true;
        PanelOptions->hide();
        setFocus();
    } else if (StreamIsActive() == BASS_ACTIVE_PLAYING) {
        // Unlike STOP, an armed or running fade stays set for the next start.
        StopStream();
    } else {
        PanelExit->show();
        PanelExit->raise();
    }
}
