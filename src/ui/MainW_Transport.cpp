// START / STOP and the part buttons. They only set requests in the shared
// playback state; the player's callbacks carry them out at the next pattern
// start or beat. Only START / STOP drives the stream itself.
#include "ui/MainW.h"

#include "audio/bass.h"
#include "catalogue/Lookup.h"
#include "state/PlayState.h"
#include "player/midiengine.h"

#include <QThread>

bool TFormMain::StreamPlaying() const {
    return BASS_ChannelIsActive(MidiStream) == BASS_ACTIVE_PLAYING;
}

bool TFormMain::StreamStopped() const {
    return BASS_ChannelIsActive(MidiStream) == BASS_ACTIVE_STOPPED;
}

void TFormMain::ButtonStartMouseDown() {
    const HSTREAM stream = MidiStream;
    if (StreamPlaying()) {
        BASS_ChannelStop(stream);
        BASS_ChannelSetPosition(stream, 0, BASS_POS_BYTE);
        FadeDir = 0.0f; // an armed fade-in and a running fade-out both end here
    } else {
        StartStream();
    }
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
    if (CurPart != 0) {
        RectangleV1->show();
        RectangleV2->hide();
        CurPart = 0;
    } else {
        RectangleV1->hide();
        RectangleV2->show();
        CurPart = 1;
    }
    VarRequest = true;
    FillRequest = false;
    DrawFixedLed();
    ButtonFeedback();
}

void TFormMain::ButtonVar2MouseDown() {
    RectangleV1->hide();
    RectangleV2->show();
    VarRequest = true;
    FillRequest = false;
    CurPart = 1;
    DrawFixedLed();
    ButtonFeedback();
}

namespace {
// FILL TO STD and FILL TO VAR differ only in the part that follows the fill.
void RequestFill(TFormMain& form, std::int32_t following, bool stopped) {
    PartOn[PartFill] = true; // sounds at once until the player takes the request
    FillRequest = true;
    VarRequest = false;
    CurPart = following;
    if (stopped) {
        IntroRequest = false;
        EndRequest = false;
    }
    form.DrawFixedLed();
    ButtonFeedback();
}
} // namespace

void TFormMain::ButtonFill1MouseDown() {
    RequestFill(*this, 0, StreamStopped());
}

void TFormMain::ButtonFill2MouseDown() {
    RequestFill(*this, 1, StreamStopped());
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
