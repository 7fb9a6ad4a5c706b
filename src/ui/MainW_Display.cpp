// The status display and the beat lights. Nothing tells the window about a
// beat: its timers poll the shared playback state that the player's
// callbacks write, so every widget change happens on the interface thread.
#include "ui/MainW.h"

#include "audio/bass.h"
#include "catalogue/Lookup.h"
#include "catalogue/Options.h"
#include "player/midiengine.h"
#include "state/PlayState.h"

#include <algorithm>

namespace {

const QString StatusNames[] = {QStringLiteral("Ready"), QStringLiteral("Playing"),
                               QStringLiteral("Invalid Device")};
const QString PartNames[] = {QStringLiteral("STD"), QStringLiteral("VAR"), QStringLiteral("FILL"),
                             QStringLiteral("INTRO"), QStringLiteral("END")};
constexpr int CircleCount = 12;

QString StatusText(DWORD state) {
    if (state < 3) return StatusNames[state];
    return QStringLiteral("Paused"); // the library's paused states
}

QString PartText(std::int32_t part) {
    if (part < 0 || part > 4) return {};
    return PartNames[part];
}

} // namespace

TRectangle* TFormMain::Circle(int n) const {
    if (n < 1 || n > CircleCount) return nullptr;
    return Circles[static_cast<std::size_t>(n - 1)];
}

void TFormMain::Timer1Timer() {
    if (BeatFlag) {
        Rectangle1->SetFill(BeatInPattern == 1 ? QColor::fromRgba(0xFFFF0000)
                                               : QColor::fromRgba(0xFF008000));
        Rectangle1->show();
        const std::int32_t part = CurPart;
        if (PartOn[PartIntro]) Rectangle2->show();
        if (PartOn[PartEnding]) Rectangle5->show();
        if (PartOn[PartFill] && part == 0) Rectangle3->show();
        if (PartOn[PartFill] && part == 1) Rectangle4->show();
        if (PartOn[PartPercussion]) RectanglePerc->show();
        if (part == 0) {
            RectangleV1->show();
            RectangleV2->hide();
        } else if (part == 1) {
            RectangleV1->hide();
            RectangleV2->show();
        }
        if (!TimerLed->isActive()) TimerLed->start(); // a running period is not restarted
        LightCircles(static_cast<std::int32_t>(BeatInBar.load()), 1.0f);
    }
    // A new attached file is handed over once: the shown name is recorded
    // first, so a file that fails to show is not retried on every tick.
    auto extra = ExtraFile.ptr();
    if (*extra != *ShownExtraFile.ptr()) {
        ShownExtraFile.set(extra);
        resizePanelExtra(false, *extra);
    }
}

void TFormMain::TimerLedTimer() {
    if (!BeatFlag) return;
    BeatFlag = false;
    for (TRectangle* light :
         {Rectangle1, Rectangle2, Rectangle3, Rectangle4, Rectangle5, RectanglePerc})
        light->hide();
    TimerLed->stop();
    // A waiting standard/variation change blinks the new part's light.
    if (VarRequest) {
        const std::int32_t part = CurPart;
        if (part == 0)
            RectangleV1->hide();
        else if (part == 1)
            RectangleV2->hide();
    }
}

void TFormMain::ShowStoppedLights() {
    RectanglePerc->setVisible(PercOn);
    const std::int32_t part = CurPart;
    if (part == 0)
        RectangleV1->show();
    else if (part == 1)
        RectangleV2->show();
}

void TFormMain::ShowLabels() {
    const std::uint32_t tempo = Tempo;
    LabelInstrument->setText(QString::fromStdU16String(KitName.get()));
    LabelInfo->setText(QString::fromStdU16String(TimeSignature.get()) + QStringLiteral("  Tempo:") +
                       QString::number(tempo));
    labeltempoinfo->setText(QString::fromStdU16String(std::u16string(TempoName(tempo))));
    LabelPos->setText(QString::number(BeatInPattern.load()) + QLatin1Char('/') +
                      QString::number(PatternBeats.load()));
    // No sound: the options chose none, or the chosen device could not be
    // opened and the program runs on the silent one.
    if (AudioDevice != 0 && DeviceInUse() != 0)
        LabelStatus->setText(StatusText(BASS_ChannelIsActive(MidiStream)) + QLatin1Char(' ') +
                             PartText(CurPart));
    else
        LabelStatus->setText(StatusNames[2]);
    const float accel = AccelDir;
    RectangleAcc->setVisible(accel > 0.0f);
    RectangleRit->setVisible(accel < 0.0f);
    RectangleFade->setVisible(FadeDir != 0.0f);
}

void TFormMain::EnableCircles(std::int32_t Cnum) {
    for (int i = 1; i <= CircleCount; ++i) {
        TRectangle* circle = Circle(i);
        if (i <= Cnum) {
            if (circle->Opacity() < 0.3) circle->SetOpacity(0.3); // a lit circle stays lit
        } else if (circle->Opacity() >= 0.3) {
            circle->SetOpacity(0.1);
        }
    }
    CirclesEnabled = Cnum;
}

void TFormMain::LightCircles(std::int32_t Cnum, float opacity) {
    // A numerator above twelve lights no circle past the last one.
    const int n = std::min(BeatsOf(TimeSignature.get()), CircleCount);
    for (int i = 1; i <= n; ++i)
        Circle(i)->SetOpacity(i == Cnum ? opacity : 0.3);
}

void TFormMain::Draw_DrumPartInfo() {
    LabelDpHold->setVisible(KeepMutes);
    labelClick->setVisible(ClickOn);
    LabelDpOff->setText(QString::fromStdU16String(PartMuteText(GroupMute)));
}
