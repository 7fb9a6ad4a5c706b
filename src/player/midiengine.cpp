#include "player/midiengine.h"

#include "catalogue/FileHelpers.h"
#include "catalogue/Logging.h"
#include "catalogue/Lookup.h"
#include "catalogue/Messages.h"
#include "catalogue/Options.h"
#include "catalogue/StyleDef.h"
#include "catalogue/UnitLang.h"
#include "player/SelectStyle.h"
#include "state/PlayState.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <limits>
#include <system_error>

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

std::atomic<std::uint32_t> LoadedBeatTicks{0};
// Written by InitBass, read by the window's status line.
std::atomic<std::int32_t> deviceInUse{-1};

// What the current style file's parts strike, read once at its load so that
// the mixing thread never searches the file. A pass has at most 255 beats
// (the time-signature numerator is one byte).
constexpr std::size_t MaxPassBeats = 256;
constexpr std::uint32_t NoTick = std::numeric_limits<std::uint32_t>::max();
// For each beat k of the pass: the tick of the fill's first stroke at or after
// it (NoTick when the fill strikes nothing more in the pass).
std::array<std::atomic<std::uint32_t>, MaxPassBeats> fillStrikesFrom{};
// One past the tick of the ending's last stroke (0 when it strikes nothing):
// the percussion layer stops with it.
std::atomic<std::uint32_t> endingStrikesUntil{0};
// The intro counts in on the sticks: the percussion layer waits for the groove.
std::atomic<bool> introCounts{false};
constexpr std::uint8_t SticksKey = 31;

// A fill taken keeps the part it leaves sounding until the fill's own first
// stroke, so a fill from the variation leads into its break with the
// variation's groove. Written on the mixing thread (and by a selection while
// stopped); -1: nothing held.
std::atomic<std::int32_t> heldPart{-1};
std::atomic<std::uint32_t> heldUntil{0};

// Mixing thread only (inside the every-event callback, under the audio
// layer's lock): the last stroke each key got on the drum channel. Two parts
// that strike one key at the same moment (a fill over the groove before it is
// taken, the percussion layer over any part) sound it once.
struct LastStroke {
    HSTREAM stream = 0;
    QWORD frame = 0;
    DWORD chan = 0;
};
std::array<LastStroke, 128> lastStroke{};
// One millisecond at the 44.1 kHz the player opens the output with.
constexpr QWORD SameMomentFrames = 44;

// The kit name shown before this stream's first program change. The mixing
// thread replaces KitName with a prepared table entry; holding the text it
// replaces here means the mixing thread never frees a text.
SharedText::Ptr kitNameHeld;

// Written by a load only (interface or heard-position thread).
std::vector<InstalledSync> installedSyncs;

// Mixing thread: one event to the drum channel, at this point of the mix.
void SendDrum(DWORD stream, DWORD event, DWORD param) {
    BASS_MIDI_StreamEvent(stream, DrumChannel, event, param);
}

// Mixing thread.
void Click(DWORD stream) {
    BASS_MIDI_StreamEvent(stream, ClickChannel, MIDI_EVENT_NOTE,
                          MakeNoteParam(ClickKey, ClickVelocity));
}
void Bell(DWORD stream) {
    BASS_MIDI_StreamEvent(stream, ClickChannel, MIDI_EVENT_NOTE,
                          MakeNoteParam(BellKey, ClickVelocity));
}

// Mixing thread.
void ApplyReverbTo(DWORD stream) {
    const std::int32_t mode = ReverbMode.load(relaxed);
    if (mode < 0 || mode > 2) return;
    const DWORD send = mode == 2 ? 45 : 0;
    for (DWORD ch = 0; ch < 16; ++ch)
        BASS_MIDI_StreamEvent(stream, ch, MIDI_EVENT_REVERB, send);
}

std::u16string Widen(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (unsigned char c : text)
        out.push_back(static_cast<char16_t>(c));
    return out;
}

// Reads the first time-signature mark of the new stream. Returns the beats of
// one pass, or 0 with `failure` set when the mark is missing or unreadable.
int ReadPatternBeats(HSTREAM stream, std::u16string& fileSig, std::u16string& failure) {
    BASS_MIDI_MARK mark{};
    if (!BASS_MIDI_StreamGetMark(stream, BASS_MIDI_MARK_TIMESIG, 0, &mark) || !mark.text) {
        failure = u"no time signature mark";
        return 0;
    }
    const std::string_view text(mark.text);
    const auto blank = text.find(' ');
    if (blank == std::string_view::npos) {
        failure = u"no blank in " + Widen(text);
        return 0;
    }
    fileSig = Widen(text.substr(0, blank + 1));
    const int n = BeatsOf(fileSig);
    // A MIDI numerator is one byte; 0 would put the pattern end on tick 0.
    if (n < 1 || n > 255) {
        failure = u"no beat count in " + fileSig;
        return 0;
    }
    return n;
}

// A beat click's user value: its beat, and what its stream's pattern says of
// it, fixed when the stream loads. The stream a style switch hands over from
// keeps its own rules to its end while the next style's are already in place.
constexpr std::uintptr_t BeatMask = 0xffff;
constexpr std::uintptr_t NoClickBit = 1u << 16;   // the half beat of a long pattern: the bell's
constexpr std::uintptr_t FirstHalfBit = 1u << 17; // a fill taken here is armed
void* BeatUser(std::int64_t beat, bool noClick, bool firstHalf) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(beat) | (noClick ? NoClickBit : 0) |
                                   (firstHalf ? FirstHalfBit : 0));
}

// The stream a switch at a pattern end hands over from: it plays to the end
// of its pass and rings out under the next style, and is freed once that
// style's first pass has been heard, at a stop, or at the next switch.
std::atomic<HSTREAM> OutgoingStream{0};

void AddSync(HSTREAM stream, DWORD type, QWORD param, SYNCPROC* proc, void* user = nullptr) {
    if (BASS_ChannelSetSync(stream, type, param, proc, user) != 0)
        installedSyncs.push_back({type, param, proc});
}

// Reads where the new stream's fill, ending and intro strike (before it plays).
void ReadPartStrokes(HSTREAM stream, std::int64_t beatTicks) {
    std::vector<BASS_MIDI_EVENT> events;
    const DWORD count = BASS_MIDI_StreamGetEvents(stream, -1, MIDI_EVENT_NOTE, nullptr);
    if (count != static_cast<DWORD>(-1) && count > 0) {
        events.resize(count);
        events.resize(BASS_MIDI_StreamGetEvents(stream, -1, MIDI_EVENT_NOTE, events.data()) == count
                          ? count
                          : 0);
    }
    std::vector<std::uint32_t> fill;
    std::uint32_t endingUntil = 0;
    bool counts = false;
    for (const BASS_MIDI_EVENT& e : events) {
        if (((e.param >> 8) & 0xFF) == 0) continue; // a note-off
        if (e.chan == PartFill) fill.push_back(e.tick);
        if (e.chan == PartEnding) endingUntil = std::max(endingUntil, e.tick + 1);
        if (e.chan == PartIntro && (e.param & 0xFF) == SticksKey) counts = true;
    }
    std::sort(fill.begin(), fill.end());
    for (std::size_t k = 0; k < MaxPassBeats; ++k) {
        const auto from = static_cast<std::uint64_t>(k) * static_cast<std::uint64_t>(beatTicks);
        const auto next = std::lower_bound(fill.begin(), fill.end(), from);
        fillStrikesFrom[k].store(next == fill.end() ? NoTick : *next, relaxed);
    }
    endingStrikesUntil.store(endingUntil, relaxed);
    introCounts.store(counts, relaxed);
}

// Mixing thread: the part channel sounding now (the held one while a fill
// leads in), -1 when none does.
std::int32_t SoundingPart() {
    for (std::int32_t i = 0; i < PartFill; ++i)
        if (PartOn[static_cast<std::size_t>(i)].load(relaxed)) return i;
    return heldPart.load(relaxed);
}

// Mixing thread, right after the fill was selected at beat `beat` of the
// pass: `leaving` sounds on until the fill strikes.
void HoldUntilFillStrikes(std::int32_t leaving, std::uint32_t beat) {
    if (leaving < 0 || leaving >= PartFill || beat >= MaxPassBeats) return;
    heldUntil.store(fillStrikesFrom[beat].load(relaxed), relaxed);
    heldPart.store(leaving, relaxed);
}

// Mixing thread: the tick the every-event callback runs at.
std::uint32_t TickNow(DWORD stream) {
    return static_cast<std::uint32_t>(BASS_ChannelGetPosition(stream, BASS_POS_MIDI_TICK));
}

// Mixing thread: whether another part struck `key` on the drum channel at
// this moment already; if not, this stroke is the one recorded.
bool StruckByAnotherPart(DWORD stream, std::uint8_t key, DWORD chan) {
    const QWORD frame = BASS_ChannelGetPosition(stream, BASS_POS_BYTE) / 4;
    LastStroke& last = lastStroke[key];
    const QWORD apart = frame > last.frame ? frame - last.frame : last.frame - frame;
    if (last.stream == stream && last.chan != chan && apart <= SameMomentFrames) return true;
    last = {stream, frame, chan};
    return false;
}

// Mixing thread: the percussion layer keeps quiet over a counted intro and
// after the ending's last stroke.
bool PercussionMayStrike(DWORD stream) {
    if (PartOn[PartIntro].load(relaxed) && introCounts.load(relaxed)) return false;
    if (PartOn[PartEnding].load(relaxed) && TickNow(stream) >= endingStrikesUntil.load(relaxed))
        return false;
    return true;
}

} // namespace

// --- small rules -------------------------------------------------------------------

int UpdatePeriodFor(int bufferLen) {
    const int period = static_cast<int>(std::lround(bufferLen / 3.0));
    return period <= 9 ? 10 : period;
}

std::u16string StyleDiskName(const std::u16string& catalogueName) {
    std::u16string name = catalogueName;
    const std::u16string_view from = u".mid";
    for (std::size_t at = name.find(from); at != std::u16string::npos;
         at = name.find(from, at + StyleExt.size()))
        name.replace(at, from.size(), StyleExt);
    return name;
}

std::u16string StyleFilePath(const std::u16string& catalogueName) {
    return AppFilePath(std::u16string(StyleFolder) + StyleDiskName(catalogueName));
}

int BeatsOf(std::u16string_view timeSig) {
    const auto slash = timeSig.find(u'/');
    if (slash == std::u16string_view::npos || slash == 0) return 0;
    int n = 0;
    for (std::size_t i = 0; i < slash; ++i) {
        const char16_t c = timeSig[i];
        if (c < u'0' || c > u'9') return 0;
        n = n * 10 + (c - u'0');
        if (n > 100000) return 0;
    }
    return n;
}

int GroupOfKey(std::uint8_t key) {
    if (key == 35 || key == 36) return 0;                // BD
    if (key >= 37 && key <= 40) return 1;                // SN
    if (key == 42 || key == 44 || key == 46) return 3;   // HAT
    if (key >= 41 && key <= 50 && key != 49) return 2;   // TOM: 41, 43, 45, 47, 48, 50
    if (key == 49 || (key >= 51 && key <= 55)) return 4; // CRH
    if (key >= 56 && key <= 81) return 5;                // PCS
    return 6;                                            // OTH
}

std::uint32_t BeatTicks() {
    return LoadedBeatTicks.load(relaxed);
}

const std::vector<InstalledSync>& InstalledSyncs() {
    return installedSyncs;
}

// --- set-up and loading ---------------------------------------------------------

namespace {
InitBassTimes initBassTimes;
double SecondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}
} // namespace

InitBassTimes LastInitBassTimes() {
    return initBassTimes;
}

namespace {
// The font PrepareStart opens, until InitBass has opened its own (the same
// data, shared while both are open). Interface thread.
std::future<HSOUNDFONT> preparedFont;
} // namespace

void PrepareStart() {
    if (preparedFont.valid()) return;
    BassPrepareDevice();
    try {
        preparedFont = std::async(std::launch::async, [] {
            const HSOUNDFONT font =
                BASS_MIDI_FontInit(AppFilePath(SoundFontName).c_str(), BASS_UNICODE);
            if (font != 0)
                BassPrefetchFile(StyleFilePath(BuiltInStyleFile(1, 0)).c_str(), BASS_UNICODE, font);
            return font;
        });
    } catch (const std::system_error&) {
        // No thread to be had: InitBass reads it all itself, as before.
    }
}

void InitBass() {
    const auto deviceStart = std::chrono::steady_clock::now();
    Log(u"start bass init");
    const int device = AudioDevice.load(relaxed);
    deviceInUse.store(device, relaxed);
    if (!BASS_Init(device, 44100, 0, nullptr, nullptr) && device != 0 &&
        BASS_ErrorGetCode() != BASS_ERROR_ALREADY) {
        // A device that cannot be opened (unplugged, busy, no sound card)
        // would leave every stream silent and the status stuck at "Ready":
        // say so, and run on the silent device so the lights and the beat
        // counters still work. The stored choice stays as it is.
        LogInt(u"device failed ", BASS_ErrorGetCode());
        BASS_Init(0, 44100, 0, nullptr, nullptr);
        deviceInUse.store(0, relaxed);
        ShowMessage(MsgNoAudioDevice);
    }
    const std::int32_t buffer = BufferLen.load(relaxed);
    const int period = UpdatePeriodFor(buffer);
    BASS_Update(static_cast<DWORD>(period));
    BASS_SetConfig(BASS_CONFIG_BUFFER, static_cast<DWORD>(buffer));
    BASS_SetConfig(BASS_CONFIG_UPDATEPERIOD, static_cast<DWORD>(period));

    initBassTimes.device = SecondsSince(deviceStart);
    const auto fontStart = std::chrono::steady_clock::now();
    const std::u16string path = AppFilePath(SoundFontName);
    Log(path);
    std::error_code ec;
    LogBool(u"sbankdrum EXIST", std::filesystem::exists(std::filesystem::path(path), ec));
    const HSOUNDFONT prepared = preparedFont.valid() ? preparedFont.get() : 0;
    FontSpec.font = BASS_MIDI_FontInit(path.c_str(), BASS_UNICODE);
    LogInt64(u"sfont err ", BASS_ErrorGetCode());
    if (FontSpec.font != 0) {
        FontSpec.preset = -1;
        FontSpec.bank = 0;
        LogBool(u"font free", BASS_MIDI_FontFree(SoundFont.load(relaxed)) != 0);
        SoundFont.store(FontSpec.font, relaxed);
        if (BASS_MIDI_StreamSetFonts(MidiStream.load(relaxed), &FontSpec, 1))
            Log(u"Stream set fonts ok");
        else
            Log(u"!Stream set fonts KO");
        if (BASS_MIDI_FontLoad(FontSpec.font, -1, -1))
            Log(u"Font load ok");
        else
            Log(u"!font load KO");
    }
    if (prepared != 0) BASS_MIDI_FontFree(prepared);
    initBassTimes.font = SecondsSince(fontStart);
    Log(u"fine bass init");
}

std::int32_t DeviceInUse() {
    return deviceInUse.load(relaxed);
}

void CreateMidiStream(const std::u16string& FileName) {
    BASS_StreamFree(MidiStream.load(relaxed));
    DWORD flags = StreamFlags;
    if (ReverbMode.load(relaxed) == 0) flags |= BASS_MIDI_NOFX;
    const HSTREAM stream = BASS_MIDI_StreamCreateFile(FALSE, FileName.c_str(), 0, 0, flags, 0);
    MidiStream.store(stream, relaxed);
    LogInt64(u"BAssMidi_streamCreatefile " + FileName, stream);
    LogInt64(u"BassMidi Error", BASS_ErrorGetCode());
}

void PrefetchStyleFile(const std::u16string& FileName) {
    BassPrefetchFile(StyleFilePath(FileName).c_str(), BASS_UNICODE);
}

void LoadStyleFile(const std::u16string& FileName, float Ppqn) {
    PatternBeats.store(4, relaxed);
    PatternBeats2.store(4, relaxed);
    LongPattern.store(false, relaxed);
    CurPart.store(PartStandard, relaxed);
    kitNameHeld = KitName.ptr();
    (void)KitNameShared(0); // the prepared names come into being here, not on the mixing thread

    // A missing file still goes through CreateMidiStream: the old stream is
    // freed and MidiStream becomes 0.
    CreateMidiStream(StyleFilePath(FileName));
    const HSTREAM stream = MidiStream.load(relaxed);
    // The click's channel plays drum kits like the drum channel.
    BASS_MIDI_StreamEvent(stream, ClickChannel, MIDI_EVENT_DRUMS, 1);

    std::u16string fileSig, failure;
    const int beats = ReadPatternBeats(stream, fileSig, failure);
    if (beats > 0) {
        FileTimeSig.set(fileSig);
        PatternBeats.store(beats, relaxed);
        PatternBeats2.store(static_cast<std::uint32_t>(beats), relaxed);
        LogInt64(u"Midi misures HERE", beats);
    } else {
        LogPair(u"exception BASS_MIDI_StreamGetMark", failure);
        FileTimeSig.set(u"N/D");
    }

    if (!KeepMutes.load(relaxed))
        for (int g = 0; g < 7; ++g)
            GroupMute[g].store(false, relaxed);

    const std::int64_t B = PatternBeats.load(relaxed);
    const std::int64_t R = static_cast<std::int64_t>(std::nearbyint(Ppqn));
    const std::int64_t N = BeatsOf(TimeSignature.get());
    LoadedBeatTicks.store(static_cast<std::uint32_t>(R), relaxed);
    ReadPartStrokes(stream, R);
    heldPart.store(-1, relaxed);

    installedSyncs.clear();
    const DWORD tick = BASS_SYNC_MIDI_TICK;
    const DWORD event = BASS_SYNC_MIDI_EVENT;
    const DWORD mix = BASS_SYNC_MIXTIME;
    AddSync(stream, tick | mix, 0, SyncLoopStart);
    AddSync(stream, tick, 0, SyncLoopCount);
    AddSync(stream, event | mix, MIDI_EVENT_TEMPO, SyncTempoEvent);
    AddSync(stream, event | mix, 0, SyncMidiEvent);
    AddSync(stream, tick, static_cast<QWORD>(B * R), SyncPatternEnd);
    AddSync(stream, tick | mix, 1, SyncBarBell);
    // Without a readable mark the pass length the player uses stands in.
    const std::int64_t fillBeats = beats > 0 ? beats : B;
    const bool longPattern = static_cast<std::int64_t>(PatternBeats2.load(relaxed)) > N;
    for (std::int64_t k = 1; k <= B - 1; ++k) {
        // The click knows its own beat: the heard count lags the mix by the
        // whole output buffer, which may hold more than one beat.
        const bool halfBeat = longPattern && k == PatternBeats2.load(relaxed) / 2;
        AddSync(stream, tick | mix, static_cast<QWORD>(k * R), SyncBeatClick,
                BeatUser(k, halfBeat, static_cast<double>(k) < fillBeats * 0.5));
        AddSync(stream, tick, static_cast<QWORD>(k * R), SyncBeatCount);
    }
    // Installed after every beat pair: where the half falls on a beat, the
    // beat count runs first and BeatInBar ends at 1.
    if (B >= 2 * N) {
        const auto half = static_cast<QWORD>(std::nearbyint(static_cast<double>(B) * Ppqn / 2.0));
        AddSync(stream, tick | mix, half, SyncHalfClick);
        AddSync(stream, tick, half, SyncHalfCount);
    }
    LongPattern.store(static_cast<std::int64_t>(PatternBeats2.load(relaxed)) > N, relaxed);
}

void SetTempo(std::uint32_t Bpm) {
    // A tempo of 0 has no beat length; sending nothing keeps the stream's own.
    if (Bpm != 0)
        BASS_MIDI_StreamEvent(MidiStream.load(relaxed), 0, MIDI_EVENT_TEMPO, 60000000u / Bpm);
    Tempo.store(Bpm, relaxed);
}

void ApplyReverb() {
    ApplyReverbTo(MidiStream.load(relaxed));
}

DWORD StreamIsActive() {
    return BASS_ChannelIsActive(MidiStream.load(relaxed));
}

void HandOverStream() {
    FreeOutgoingStream();
    OutgoingStream.store(MidiStream.exchange(0, relaxed), relaxed);
}

HSTREAM OutgoingStreamHandle() {
    return OutgoingStream.load(relaxed);
}

bool FreeOutgoingStream() {
    const HSTREAM h = OutgoingStream.exchange(0, relaxed);
    return h != 0 && BASS_StreamFree(h);
}

// Heard-position thread: the output's underruns go to the debug log when
// they changed since the last pass.
void LogUnderruns() {
    static std::atomic<QWORD> lastDevice{0}, lastBuffer{0};
    const QWORD device = BassDeviceUnderruns(), buffer = BassBufferUnderruns();
    if (lastDevice.exchange(device, relaxed) != device)
        LogInt64(u"audio underruns, device", static_cast<std::int64_t>(device));
    if (lastBuffer.exchange(buffer, relaxed) != buffer)
        LogInt64(u"audio underruns, buffer", static_cast<std::int64_t>(buffer));
}

// --- part switching ---------------------------------------------------------------

void StartStream() {
    const HSTREAM stream = MidiStream.load(relaxed);
    if (RewindRequest.load(relaxed)) BASS_ChannelSetPosition(stream, 0, BASS_POS_MIDI_TICK);
    SelectPart(CurPart.load(relaxed));
    RewindRequest.store(false, relaxed);
    BASS_ChannelFlags(stream, BASS_SAMPLE_LOOP, BASS_SAMPLE_LOOP);
    MixLevel.store(FadeDir.load(relaxed) > 0.0f ? 0 : 100, relaxed);
    SendMixLevel(stream, static_cast<DWORD>(MixLevel.load(relaxed)));
    BASS_ChannelPlay(stream, FALSE);
}

void SendMixLevel(HSTREAM stream, DWORD level) {
    BASS_MIDI_StreamEvent(stream, DrumChannel, MIDI_EVENT_MIXLEVEL, level);
    BASS_MIDI_StreamEvent(stream, ClickChannel, MIDI_EVENT_MIXLEVEL, level);
}

void DropPartRequestsForMetronome() {
    CurPart.store(PartStandard, relaxed);
    VarRequest.store(true, relaxed);
    IntroRequest.store(false, relaxed);
    FillRequest.store(false, relaxed);
    EndRequest.store(false, relaxed);
    PercOn.store(false, relaxed);
}

void RequestFill(std::int32_t following, bool stopped) {
    PartOn[PartFill].store(true, relaxed);
    FillRequest.store(true, relaxed);
    VarRequest.store(false, relaxed);
    CurPart.store(following, relaxed);
    if (stopped) {
        IntroRequest.store(false, relaxed);
        EndRequest.store(false, relaxed);
    }
}

void RequestPart(std::int32_t part) {
    CurPart.store(part, relaxed);
    VarRequest.store(true, relaxed);
    // Whoever clears the request owns the fill channel: the player when it
    // takes the fill, here when it is dropped.
    if (FillRequest.exchange(false, relaxed)) PartOn[PartFill].store(false, relaxed);
}

void SelectPart(std::int32_t Part) {
    if (Part != -1) {
        // Choosing a part ends what a fill held over.
        heldPart.store(-1, relaxed);
        for (int i = 0; i <= 9; ++i)
            PartOn[i].store(i == Part, relaxed);
    }
    PartOn[PartPercussion].store(PercOn.load(relaxed), relaxed);
}

void TrainerStep() {
    const float dir = AccelDir.load(relaxed);
    if (dir == 0.0f) return;
    if (AccelCount.load(relaxed) < AccelBars.load(relaxed)) {
        AccelCount.fetch_add(1, relaxed);
        return;
    }
    const double next = std::nearbyint(static_cast<double>(Tempo.load(relaxed)) +
                                       static_cast<double>(dir) * AccelStep.load(relaxed));
    // Slowing down never goes below 1 bpm (the window switches the trainer
    // off at its limit, but only on its next tick).
    SetTempo(next < 1.0 ? 1u : static_cast<std::uint32_t>(next));
    AccelCount.store(1, relaxed);
}

// Mixing thread: runs while tick 0 of each pass is rendered.
void SyncLoopStart(HSYNC, DWORD channel, DWORD, void*) {
    ApplyReverbTo(channel);
    const std::int32_t leaving = SoundingPart();
    SelectPart(CurPart.load(relaxed));
    if (FillArmed.load(relaxed)) {
        // The start that ends an armed fill: the other requests wait a pass.
        FillArmed.store(false, relaxed);
        SelectPart(CurPart.load(relaxed));
        return;
    }
    if (FillRequest.exchange(false, relaxed)) {
        FillArmed.store(true, relaxed);
        SelectPart(PartFill);
        // The groove of the pass before leads in; after an intro or a fill,
        // the part the fill goes to. A later request's selection ends it.
        const bool groove = leaving == PartStandard || leaving == PartVariation;
        HoldUntilFillStrikes(groove ? leaving : CurPart.load(relaxed), 0);
    }
    if (VarRequest.load(relaxed)) {
        VarRequest.store(false, relaxed);
        SelectPart(CurPart.load(relaxed));
    }
    if (PercChanged.load(relaxed)) {
        PercChanged.store(false, relaxed);
        SelectPart(-1);
    }
    if (IntroRequest.load(relaxed)) {
        IntroRequest.store(false, relaxed);
        VarRequest.store(true, relaxed);
        SelectPart(PartIntro);
    }
    if (EndRequest.load(relaxed)) {
        EndRequest.store(false, relaxed);
        BASS_ChannelFlags(channel, 0, BASS_SAMPLE_LOOP);
        SelectPart(PartEnding);
    }
}

// Heard-position thread: tick 0 of each pass reaches the output.
void SyncLoopCount(HSYNC, DWORD, DWORD, void*) {
    BeatInBar.store(1, relaxed);
    BeatInPattern.store(1, relaxed);
    BeatFlag.store(true, relaxed);
    TrainerStep();
    LogUnderruns();
}

// Mixing thread: runs while beat k (1..B-1) is rendered; k is its user value.
// The rules go by k, never by the heard beat count, which holds k only while
// the output buffer is shorter than a beat.
void SyncBeatClick(HSYNC, DWORD channel, DWORD, void* user) {
    const auto rules = reinterpret_cast<std::uintptr_t>(user);
    // In a long pattern the half callback rings the bell on the half beat.
    if (ClickOn.load(relaxed) && !(rules & NoClickBit)) Click(channel);
    if (SwitchRequested.load(relaxed)) {
        BASS_ChannelFlags(channel, 0, BASS_SAMPLE_LOOP);
        SwitchRequested.store(false, relaxed);
        SwitchAtEnd.store(true, relaxed);
        RewindRequest.store(true, relaxed);
        // The next style is made ready off this thread while this pass plays
        // out, and follows it from the frame where it ends.
        BassCallSoon(channel, SyncPrepareSwitch, nullptr);
    } else if (FillRequest.exchange(false, relaxed)) {
        if (rules & FirstHalfBit) FillArmed.store(true, relaxed);
        const std::int32_t leaving = SoundingPart();
        SelectPart(PartFill);
        HoldUntilFillStrikes(leaving, static_cast<std::uint32_t>(rules & 0xFFFFu));
    }
}

// Heard-position thread (offline: the render call), soon after a switch was
// decided at a beat of `channel`.
void SyncPrepareSwitch(HSYNC, DWORD channel, DWORD, void*) {
    PrepareSwitchAtPatternEnd(channel);
}

// Heard-position thread: beat k (1..B-1) reaches the output.
void SyncBeatCount(HSYNC, DWORD, DWORD, void*) {
    BeatInPattern.fetch_add(1, relaxed);
    BeatInBar.fetch_add(1, relaxed);
    BeatFlag.store(true, relaxed);
}

// Mixing thread: runs while the half of a long pass is rendered.
void SyncHalfClick(HSYNC, DWORD channel, DWORD, void*) {
    if (ClickOn.load(relaxed)) Bell(channel);
    if (FillArmed.load(relaxed)) {
        FillArmed.store(false, relaxed);
        SelectPart(CurPart.load(relaxed));
        BASS_ChannelSetPosition(channel, 0, BASS_POS_MIDI_TICK);
    }
}

// Heard-position thread: the half of a long pass reaches the output.
void SyncHalfCount(HSYNC, DWORD, DWORD, void*) {
    TrainerStep();
    BeatInBar.store(1, relaxed);
}

// Mixing thread: runs while tick 1 of each pass is rendered.
void SyncBarBell(HSYNC, DWORD channel, DWORD, void*) {
    if (ClickOn.load(relaxed)) Bell(channel);
}

// Mixing thread: a tempo event of the file; the player's tempo wins. Sent to
// the stream whose event it is: a style handed over from keeps its tempo to
// the end of its pass.
void SyncTempoEvent(HSYNC, DWORD channel, DWORD, void*) {
    const std::uint32_t bpm = Tempo.load(relaxed);
    if (bpm != 0) BASS_MIDI_StreamEvent(channel, 0, MIDI_EVENT_TEMPO, 60000000u / bpm);
}

// Heard-position thread: the end of the pass reaches the output.
void SyncPatternEnd(HSYNC, DWORD channel, DWORD, void*) {
    // The end of a style handed over from: its successor already plays.
    if (channel != MidiStream.load(relaxed)) return;
    // The next style's first pass has been heard: the last one has rung out.
    if (OutgoingStream.load(relaxed) != 0) FreeOutgoingStream();
    // A switch not yet made ready (the loader was held up) happens here.
    if (!SwitchAtEnd.load(relaxed)) return;
    SwitchAtEnd.store(false, relaxed);
    SwitchStyleAtPatternEnd(channel);
}

// Mixing thread: every MIDI event of the file, as it is rendered.
void SyncMidiEvent(HSYNC, DWORD channel, DWORD data, void*) {
    const DWORD param = LoWordOf(data);
    const DWORD chan = HiWordOf(data) & 0xFF;
    const DWORD type = data >> 24;
    if (type == MIDI_EVENT_NOTE) {
        if (chan > 10) return;
        if (!PartOn[chan].load(relaxed)) {
            // The part a fill leaves plays on up to the fill's first stroke.
            if (static_cast<std::int32_t>(chan) != heldPart.load(relaxed)) return;
            if (TickNow(channel) >= heldUntil.load(relaxed)) {
                heldPart.store(-1, relaxed);
                return;
            }
        }
        const auto key = static_cast<std::uint8_t>(param & 0xFF);
        if (GroupMute[GroupOfKey(key)].load(relaxed)) return;
        if (((param >> 8) & 0xFF) != 0) {
            if (chan == PartPercussion && !PercussionMayStrike(channel)) return;
            if (StruckByAnotherPart(channel, key, chan)) return;
        }
        SendDrum(channel, MIDI_EVENT_NOTE, param);
    } else if (type == MIDI_EVENT_PROGRAM && chan == 0) {
        SendDrum(channel, MIDI_EVENT_PROGRAM, param);
        // The click plays the style's kit, as it did on the drum channel.
        BASS_MIDI_StreamEvent(channel, ClickChannel, MIDI_EVENT_PROGRAM, param);
        if (param < 128) KitName.set(KitNameShared(static_cast<std::uint8_t>(param)));
    }
}
