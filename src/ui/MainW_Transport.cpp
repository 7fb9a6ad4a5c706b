// START / STOP and the part buttons. They only set requests in the shared
// playback state; the player's callbacks carry them out at the next pattern
// start or beat. Only START / STOP drives the stream itself.
#include "ui/MainW.h"

#include "audio/bass.h"
#include "catalogue/Lookup.h"
#include "player/SelectStyle.h"
#include "player/midiengine.h"
#include "state/PlayState.h"

#include <QThread>

bool TFormMain::StreamPlaying() const {
    return BASS_ChannelIsActive(MidiStream) == BASS_ACTIVE_PLAYING;
}

bool TFormMain::StreamStopped() const {
    return BASS_ChannelIsActive(MidiStream) == BASS_ACTIVE_STOPPED;
}

void TFormMain::ButtonStartMouseDown() {
    StartOrStopStream();
    ButtonFeedback();
}

void TFormMain::ButtonIntroMouseDown() {
    const bool stopped = StreamStopped();
    // While stopped a second press withdraws the intro; while playing it stays asked for.
    IntroRequest = !(IntroRequest && stopped);
    if (stopped) {
        EndRequest = false;
        FillRequest = false;
    }
    DrawFixedLed();
    ButtonFeedback();
}

void TFormMain::ButtonVar1MouseDown() {
    const std::int32_t part = CurPart != 0 ? 0 : 1;
    RectangleV1->setVisible(part == 0);
    RectangleV2->setVisible(part == 1);
    RequestPart(part);
    DrawFixedLed();
    ButtonFeedback();
}

void TFormMain::ButtonVar2MouseDown() {
    RectangleV1->hide();
    RectangleV2->show();
    RequestPart(1);
    DrawFixedLed();
    ButtonFeedback();
}

void TFormMain::ButtonFill1MouseDown() {
    RequestFill(0, StreamStopped());
    DrawFixedLed();
    ButtonFeedback();
}

void TFormMain::ButtonFill2MouseDown() {
    RequestFill(1, StreamStopped());
    DrawFixedLed();
    ButtonFeedback();
}

void TFormMain::ButtonEndMouseDown() {
    const bool stopped = StreamStopped();
    EndRequest = !(EndRequest && stopped);
    if (stopped) {
        IntroRequest = false;
        FillRequest = false;
    }
    DrawFixedLed();
    ButtonFeedback();
}

void TFormMain::ButtonPercMouseDown() {
    PercChanged = true;
    PercOn = !PercOn;
    RectanglePerc->setVisible(PercOn);
    ButtonFeedback();
}

void TFormMain::DrawFixedLed() {
    const bool fill = FillRequest;
    const bool intro = IntroRequest;
    const bool end = EndRequest;
    const std::int32_t part = CurPart;
    auto only = [this](TRectangle* lit) {
        for (TRectangle* light : {Rectangle2, Rectangle3, Rectangle4, Rectangle5})
            light->setVisible(light == lit);
    };
    // Later rules win: the ending over the intro, the intro over the fill.
    if (fill && part == 0) only(Rectangle3);
    if (fill && part == 1) only(Rectangle4);
    if (intro) only(Rectangle2);
    if (end) only(Rectangle5);
    if (!fill && !intro && !end) only(nullptr);
}

// Any thread: the style selection calls it after a load, which may happen on
// the heard-position thread at a pattern end. The flags change at once; the
// buttons are enabled or disabled on the interface thread.
void TFormMain::MetronomeConfig(bool isMetro) {
    if (isMetro) DropPartRequestsForMetronome();
    auto enable = [this, isMetro] {
        for (TButton* b :
             {ButtonIntro, ButtonVar1, ButtonFill1, ButtonFill2, ButtonEnd, ButtonPerc})
            b->setEnabled(!isMetro);
    };
    if (QThread::currentThread() != thread())
        QMetaObject::invokeMethod(this, enable, Qt::QueuedConnection);
    else
        enable();
}
