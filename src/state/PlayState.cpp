/*
 * Defines every shared playback and selection variable with its start value, and ResetPlayState
 * writes the same values again. The initialisers here and the stores in the reset must be kept
 * equal by hand: a start value changed in only one place makes a reset program begin in a
 * different state from a freshly started one.
 */
#include "state/PlayState.h"

std::atomic<HSTREAM> MidiStream{0};
std::atomic<HSOUNDFONT> SoundFont{0};
// Plain struct, not atomic, so the reset may only run while no stream is playing.
BASS_MIDI_FONT FontSpec{0, 0, 0};

std::atomic<std::int32_t> PatternBeats{0};
std::atomic<std::uint32_t> PatternBeats2{0};
std::array<std::atomic<bool>, PartChannels> PartOn{};
std::array<std::atomic<bool>, GroupCount> GroupMute{};
std::atomic<bool> KeepMutes{false};
std::atomic<bool> ClickOn{false};

std::atomic<std::int32_t> AccelCount{0};
std::atomic<std::int32_t> AccelStep{2};
std::atomic<std::int32_t> AccelBars{1};
std::atomic<std::int32_t> BufferLen{250};
std::atomic<std::int32_t> MixLevel{100};
const std::int32_t FadeStep = 1;

std::atomic<bool> LongPattern{false};
SharedText FileTimeSig;
SharedText TimeSignature{u"4/4"};
std::atomic<std::int32_t> CurPart{0};
std::atomic<bool> PercOn{false};
SharedText KitName{u"-"};

std::atomic<bool> FillRequest{false};
std::atomic<bool> VarRequest{false};
std::atomic<bool> IntroRequest{false};
std::atomic<bool> EndRequest{false};
std::atomic<bool> PercChanged{false};
std::atomic<bool> FillArmed{false};
std::atomic<bool> SwitchRequested{false};
std::atomic<bool> SwitchAtEnd{false};
std::atomic<bool> RewindRequest{false};

std::atomic<bool> BeatFlag{false};
std::atomic<std::uint32_t> BeatInPattern{0};
std::atomic<std::uint32_t> BeatInBar{0};
std::atomic<std::uint32_t> Tempo{0};
std::atomic<bool> TempoLock{false};
std::atomic<float> AccelDir{0.0f};
std::atomic<float> FadeDir{0.0f};

std::atomic<std::int32_t> CurBank{0};
std::atomic<std::int32_t> CurLoc{0};
SharedText StyleName;
std::atomic<std::uint32_t> StylePpqn{0};

std::atomic<std::int32_t> SelectedBank{0};
std::uint8_t PendingLoc = 0;
std::atomic<std::int32_t> UserSlot{-1};
SharedText ExtraFile;
SharedText ShownExtraFile;
EnumEditMode EditMode = drumparts;

void ResetPlayState() {
    // Each store is relaxed and independent of the others, so a thread reading during the reset
    // can see some variables already reset and others not.
    constexpr auto r = std::memory_order_relaxed;
    MidiStream.store(0, r);
    SoundFont.store(0, r);
    FontSpec = {0, 0, 0};
    PatternBeats.store(0, r);
    PatternBeats2.store(0, r);
    for (auto& on : PartOn)
        on.store(false, r);
    for (auto& mute : GroupMute)
        mute.store(false, r);
    KeepMutes.store(false, r);
    ClickOn.store(false, r);
    AccelCount.store(0, r);
    AccelStep.store(2, r);
    AccelBars.store(1, r);
    BufferLen.store(250, r);
    MixLevel.store(100, r);
    LongPattern.store(false, r);
    FileTimeSig.set(u"");
    TimeSignature.set(u"4/4");
    CurPart.store(0, r);
    PercOn.store(false, r);
    KitName.set(u"-");
    // Every request and beat flag starts false and is cleared by this one loop. A new flag
    // declared in the header has to be added to this list too, or it keeps its old value across a
    // reset.
    for (auto* flag :
         {&FillRequest, &VarRequest, &IntroRequest, &EndRequest, &PercChanged, &FillArmed,
          &SwitchRequested, &SwitchAtEnd, &RewindRequest, &BeatFlag, &TempoLock})
        flag->store(false, r);
    BeatInPattern.store(0, r);
    BeatInBar.store(0, r);
    Tempo.store(0, r);
    AccelDir.store(0.0f, r);
    FadeDir.store(0.0f, r);
    CurBank.store(0, r);
    CurLoc.store(0, r);
    StyleName.set(u"");
    StylePpqn.store(0, r);
    SelectedBank.store(0, r);
    // PendingLoc and EditMode are plain variables, so they are written directly here.
    PendingLoc = 0;
    // -1 is the value a catalogue pick also stores, so after a reset no user slot counts as
    // chosen.
    UserSlot.store(-1, r);
    ExtraFile.set(u"");
    ShownExtraFile.set(u"");
    EditMode = drumparts;
}
