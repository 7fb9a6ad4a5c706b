// TEMPO + and TEMPO - with hold-repeat, tap tempo, the reset to the style's
// own tempo, tempo lock, the tempo trainer and fade in / fade out.
#include "ui/MainW.h"

#include "audio/bass.h"
#include "catalogue/Lookup.h"
#include "catalogue/StyleDef.h"
#include "player/SelectStyle.h"
#include "player/midiengine.h"
#include "state/PlayState.h"

#include <charconv>

void TFormMain::StepTempo(int delta) {
    const std::uint32_t tempo = Tempo;
    if (delta > 0 && tempo <= 299)
        SetTempo(tempo + 1);
    else if (delta < 0 && tempo >= 41)
        SetTempo(tempo - 1);
}

void TFormMain::Button3MouseDown() {
    StepTempo(+1);
    // Restarting the tick puts the first repetition a full period after the press.
    TimerCtrls->stop();
    TempoUpHeld = true;
    ButtonFeedback();
    TimerCtrls->start();
}

void TFormMain::Button3MouseUp() {
    TempoUpHeld = false;
}

void TFormMain::Button5MouseDown() {
    StepTempo(-1);
    TimerCtrls->stop();
    TempoDownHeld = true;
    ButtonFeedback();
    TimerCtrls->start();
}

void TFormMain::Button5MouseUp() {
    TempoDownHeld = false;
}

void TFormMain::ButtonTapMouseDown(Qt::MouseButton Button) {
    if (Button == Qt::RightButton) {
        ButtonTapGesture(igiLongTap);
        return;
    }
    if (Button != Qt::LeftButton && Button != Qt::MiddleButton) return;
    TapCount = TapCount + 1;
    if (TapCount >= 256) TapCount = 0;
    const std::uint32_t n = TapCount;
    TapTimes[n] = TickCount();
    if (n < 3) return; // the first two taps of a sequence only record times
    const std::uint32_t intervals = n == 3 ? 2 : n == 4 ? 3 : 4;
    double sum = 0;
    std::uint32_t counted = 0;
    for (std::uint32_t k = 0; k < intervals; ++k) {
        const std::uint32_t interval = TapTimes[n - k] - TapTimes[n - k - 1];
        // Two taps in the same millisecond have no tempo of their own: that
        // interval is left out of the mean (the times stay recorded).
        if (interval == 0) continue;
        sum += 60000.0 / interval;
        ++counted;
    }
    if (counted == 0) return;
    auto bpm = static_cast<std::int64_t>(sum / counted);
    if (bpm >= 241) bpm = 240;
    if (bpm <= 39) bpm = 40;
    SetTempo(static_cast<std::uint32_t>(bpm));
}

void TFormMain::ButtonTapGesture(int GestureId) {
    if (GestureId != igiLongTap) return;
    // The built-in style the selection points to, also for a user entry with
    // a tempo of its own, and also while the tempo is locked.
    const std::int32_t bank = CurBank;
    const std::int32_t loc = CurLoc;
    if (bank < 0 || bank >= StyleBankCount || loc < 0 || loc >= StyleSlotCount) return;
    SetTempo(static_cast<std::uint32_t>(StyleDefs[bank][loc].tempo));
    ButtonFeedback();
}

void TFormMain::ButtonTlockClick() {
    TempoLock = !TempoLock;
    RectangleTlook->setVisible(TempoLock);
}

namespace {
void ToggleTrainer(float direction) {
    if (StreamIsActive() == BASS_ACTIVE_STOPPED) AccelCount = 0;
    // Either button switches a running trainer off; a second press starts the other way.
    AccelDir = AccelDir == 0.0f ? direction : 0.0f;
}
} // namespace

void TFormMain::ButtonAccClick() {
    ToggleTrainer(+1.0f);
}

void TFormMain::ButtonRitClick() {
    ToggleTrainer(-1.0f);
}

void TFormMain::ButtonFadeClick() {
    const DWORD state = BASS_ChannelIsActive(MidiStream);
    if (state == BASS_ACTIVE_STOPPED)
        FadeDir = FadeDir == 0.0f ? 1.0f : 0.0f; // arm or disarm a fade-in
    else if (state == BASS_ACTIVE_PLAYING)
        FadeDir = FadeDir == 0.0f ? -1.0f : 0.0f; // start a fade-out, or freeze a running fade
}

bool TFormMain::EditAccBarsValidate(QString& Text) {
    const QByteArray digits = Text.toLatin1();
    std::int32_t value = 0;
    const char* begin = digits.constData();
    const char* end = begin + digits.size();
    if (begin != end && *begin == '+') ++begin;
    auto [stop, error] = std::from_chars(begin, end, value);
    if (digits.isEmpty() || error != std::errc() || stop != end) return false;
    if (value >= 1 && value <= 100)
        AccelBars = value;
    else
        Text = QString::number(AccelBars.load());
    return true;
}

// The tempo, fade, trainer and tap steps of the 100 ms tick; the display
// steps (MainW_Display.cpp) fall between them in this order.
void TFormMain::TimerCtrlsTimer() {
    // 1. Hold-repeat; TEMPO + wins when both are held.
    if (TempoUpHeld)
        StepTempo(+1);
    else if (TempoDownHeld)
        StepTempo(-1);

    // 2. Fade ramp while playing; part and percussion lights while stopped.
    const HSTREAM stream = MidiStream;
    const DWORD state = BASS_ChannelIsActive(stream);
    if (state == BASS_ACTIVE_STOPPED) {
        ShowStoppedLights();
    } else if (state == BASS_ACTIVE_PLAYING) {
        if (FadeDir > 0.0f) {
            if (MixLevel > 99) {
                MixLevel = 100;
                FadeDir = 0.0f;
            } else {
                MixLevel = MixLevel + FadeStep;
            }
            SendMixLevel(stream, static_cast<DWORD>(MixLevel.load()));
        } else if (FadeDir < 0.0f) {
            if (MixLevel != 0) {
                MixLevel = MixLevel - FadeStep;
            } else {
                FadeDir = 0.0f;
                StopStream();
            }
            SendMixLevel(stream, static_cast<DWORD>(MixLevel.load()));
        }
    }

    // 3. Labels and the trainer and fade lights.
    ShowLabels();

    // 4. The trainer ends at its limits, playing or not.
    if (Tempo >= 300 && AccelDir > 0.0f) AccelDir = 0.0f;
    if (Tempo <= 40 && AccelDir < 0.0f) AccelDir = 0.0f;

    // 5. Circle count.
    const std::int32_t beats = BeatsOf(TimeSignature.get());
    if (beats != CirclesEnabled) EnableCircles(beats);

    // 6. A pause of more than two seconds ends the tap sequence. Compared as
    // an elapsed time so that the wrap of the tick counter does not end a
    // sequence early.
    if (TickCount() - TapTimes[TapCount] > 2000u) TapCount = 0;

    // 7. Drum-part labels.
    Draw_DrumPartInfo();
}
