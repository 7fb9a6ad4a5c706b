// What a stream does on the offline device: looping, ending, rewinding,
// marks, tempo, mix level, kit fallback and being freed from its own callback.
#include "AudioFixtures.h"
#include "files/file_fixtures.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

using namespace audiotest;

namespace {

class StreamBehaviour : public OfflineTest {};

struct Calls {
    std::vector<std::pair<std::string, QWORD>> list; // name, stream frame or tick
};
Calls* calls = nullptr;

void Named(HSYNC, DWORD channel, DWORD data, void* user) {
    calls->list.push_back({static_cast<const char*>(user),
                           user && std::string(static_cast<const char*>(user)).rfind("mix", 0) == 0
                               ? BASS_ChannelGetPosition(channel, BASS_POS_BYTE) / 4
                               : QWORD{data}});
}

float Level(const std::vector<float>& out, long from, long to) {
    float peak = 0;
    for (long i = from; i < to; ++i)
        peak = std::max(peak, std::fabs(out[2 * i]));
    return peak;
}

long FirstSound(const std::vector<float>& out, long from) {
    for (long i = std::max(0L, from); i < static_cast<long>(out.size() / 2); ++i)
        if (std::fabs(out[2 * i]) > 1e-4f) return i;
    return -1;
}

} // namespace

// With the loop flag the stream wraps to tick 0 at the tick of the last
// end-of-track: the sync at that last tick runs first, then tick 0's, and the
// next pass starts exactly one pass later, with no gap.
TEST_F(StreamBehaviour, LoopWrapsAtTheLastEndOfTrackWithoutGap) {
    SmfWriter smf(96, 1);
    const int t1 = smf.AddTrack();
    smf.Tempo(0, 125.0);
    smf.Note(0, 10, 9, 36, 127, t1);
    smf.EndOfTrack(96 * 4, 0); // the longer track sets the length, first or not
    smf.EndOfTrack(96 * 3, t1);
    Calls c;
    calls = &c;
    const HSTREAM h = Open(smf, BASS_MIDI_DECAYEND | BASS_MIDI_NOFX | BASS_SAMPLE_LOOP);
    BASS_ChannelSetSync(h, BASS_SYNC_MIDI_TICK | BASS_SYNC_MIXTIME, 384, Named, (void*)"mix end");
    BASS_ChannelSetSync(h, BASS_SYNC_MIDI_TICK | BASS_SYNC_MIXTIME, 0, Named, (void*)"mix start");
    ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
    const double pass = 384 * FramesPerTick(480000, 96); // 84672 frames
    const auto out = Render(static_cast<DWORD>(3.5 * pass));

    const std::vector<std::string> order = {"mix start", "mix end", "mix start", "mix end",
                                            "mix start", "mix end", "mix start"};
    ASSERT_EQ(c.list.size(), order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(c.list[i].first, order[i]);
        EXPECT_EQ(c.list[i].second, static_cast<QWORD>(std::llround(((i + 1) / 2) * pass)));
    }
    for (int k = 0; k < 4; ++k) {
        const long onset = FirstSound(out, static_cast<long>(k * pass) - 200);
        EXPECT_LE(std::fabs(onset - k * pass), 32.0 + 4) << "pass " << k;
    }
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PLAYING);
}

// Without the loop flag the stream stops at its end: the end sync still runs,
// the voices sounding then decay, and only then does it report stopped.
TEST_F(StreamBehaviour, WithoutLoopItEndsDecaysAndReportsStopped) {
    SmfWriter smf(96);
    smf.Tempo(0, 120.0);
    smf.NoteOn(0, 9, 36, 127);
    smf.NoteOff(400, 9, 36); // rings past the end of the file
    smf.EndOfTrack(384);
    Calls c;
    calls = &c;
    const HSTREAM h = Open(smf);
    BASS_ChannelSetSync(h, BASS_SYNC_MIDI_TICK, 384, Named, (void*)"heard end");
    ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
    const long end = std::lround(384 * FramesPerTick(500000, 96));
    auto out = Render(static_cast<DWORD>(end - 1000));
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PLAYING);
    EXPECT_TRUE(c.list.empty());
    out = Render(4000);
    ASSERT_EQ(c.list.size(), 1u);
    EXPECT_EQ(c.list[0].first, "heard end");
    // The note was never released by the file: the decay lasts until the
    // layer's own limit, and the stream plays until then.
    EXPECT_GT(Level(out, 1100, 4000), 0.01f);
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PLAYING);
    Render(44100 * 9);
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
    // Playing it again starts it from the beginning.
    c.list.clear();
    ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
    Render(static_cast<DWORD>(end + 100));
    EXPECT_EQ(c.list.size(), 1u);
}

// Released voices end the decay at once; the stream still plays until the
// device has taken its last frame.
TEST_F(StreamBehaviour, ReleasedVoicesEndTheDecayAtOnce) {
    for (DWORD latency : {0u, 5000u}) {
        SCOPED_TRACE(latency);
        SmfWriter smf(96);
        smf.Tempo(0, 120.0);
        smf.Note(0, 300, 9, 36, 127);
        smf.EndOfTrack(384);
        const HSTREAM h = Open(smf);
        BassOfflineSetLatency(latency);
        ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
        const long end = std::lround(384 * FramesPerTick(500000, 96));
        Render(static_cast<DWORD>(end - latency + 2 * 64));
        if (latency) {
            EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PLAYING); // rendered, not yet heard
            Render(latency);
        }
        EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
        BASS_StreamFree(h);
    }
}

// A stream that ran to its end is stopped: rewinding it does not start it,
// so what is set before playing (a fade-in's level) applies from its start.
TEST_F(StreamBehaviour, AStreamThatRanToItsEndStaysStoppedWhenRewound) {
    SmfWriter smf(96);
    smf.Tempo(0, 120.0);
    smf.Note(0, 20, 9, 36, 127);
    smf.EndOfTrack(96);
    const HSTREAM h = Open(smf);
    ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
    Render(44100);
    ASSERT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
    ASSERT_TRUE(BASS_ChannelSetPosition(h, 0, BASS_POS_MIDI_TICK));
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
    EXPECT_LT(Level(Render(4096), 0, 4096), 1e-6f);
    ASSERT_TRUE(BASS_MIDI_StreamEvent(h, 9, MIDI_EVENT_MIXLEVEL, 50));
    ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PLAYING);
    const auto out = Render(4096);
    EXPECT_LE(FirstSound(out, 0), 4);
    // The level set before playing holds from the first frame on.
    EXPECT_LE(Level(out, 0, 512), Level(out, 1024, 4096) * 1.01f);
}

namespace {
int lateBeats = 0;
void CountBeat(HSYNC, DWORD, DWORD, void*) {
    ++lateBeats;
}
} // namespace

// Stopping drops what was rendered ahead and not heard, with its heard
// callbacks: a beat not yet heard at the stop is never counted.
TEST_F(StreamBehaviour, StopDropsTheHeardCallbacksNotYetHeard) {
    SmfWriter smf(96);
    smf.Tempo(0, 120.0);
    smf.EndOfTrack(384);
    const HSTREAM h = Open(smf, BASS_MIDI_DECAYEND | BASS_MIDI_NOFX | BASS_SAMPLE_LOOP);
    BASS_ChannelSetSync(h, BASS_SYNC_MIDI_TICK, 96, CountBeat, nullptr); // frame 22050
    lateBeats = 0;
    BassOfflineSetLatency(10000);
    ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
    Render(15000); // rendered past the beat, not heard yet
    ASSERT_EQ(lateBeats, 0);
    ASSERT_TRUE(BASS_ChannelStop(h));
    Render(30000);
    EXPECT_EQ(lateBeats, 0);
    // Played again, it goes on from where rendering stood: the beat is not met again.
    ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
    Render(30000);
    EXPECT_EQ(lateBeats, 0);
}

// A stop drops what was rendered ahead and not heard, the voices and effect
// tails it started included: stopped, rewound as the window does and played
// again, the stream sounds exactly as at its first start. Here a note rendered
// but not heard at the stop is held by the sustain pedal, with effects on.
TEST_F(StreamBehaviour, ARestartSoundsAsTheFirstStartDid) {
    SmfWriter smf(96);
    smf.Tempo(0, 120.0);
    smf.ControlChange(0, 9, 64, 127);
    smf.ControlChange(0, 9, 91, 127);
    smf.Note(0, 4, 9, 36, 100);
    smf.Note(64, 4, 9, 38, 127); // frame 14700
    smf.EndOfTrack(384);
    const DWORD flags = BASS_MIDI_DECAYSEEK | BASS_MIDI_DECAYEND | BASS_SAMPLE_LOOP;
    BassOfflineSetLatency(20000);
    const HSTREAM first = Open(smf, flags);
    ASSERT_TRUE(BASS_ChannelPlay(first, FALSE));
    const auto firstStart = Render(20000);
    ASSERT_TRUE(BASS_StreamFree(first));

    const HSTREAM h = Open(smf, flags);
    ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
    Render(10000); // the second note is rendered, not heard
    ASSERT_TRUE(BASS_ChannelStop(h));
    ASSERT_TRUE(BASS_ChannelSetPosition(h, 0, BASS_POS_BYTE));
    ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
    const auto restart = Render(20000);
    float diff = 0;
    for (std::size_t i = 0; i < restart.size(); ++i)
        diff = std::max(diff, std::fabs(restart[i] - firstStart[i]));
    EXPECT_EQ(diff, 0.0f);
    ASSERT_GT(Level(firstStart, 0, 20000), 0.01f);
}

// A tempo of next to nothing (the player sends 0 for an absurdly high one)
// is held to a quarter note of 10 ms, so a pass never takes next to no time.
TEST_F(StreamBehaviour, AbsurdlyFastTemposAreHeldToTenMillisecondsABeat) {
    for (DWORD micros : {0u, 1u, 5000u}) {
        SCOPED_TRACE(micros);
        SmfWriter smf(96);
        smf.TimeSignature(0, 1, 4);
        smf.Note(0, 10, 9, 36, 100);
        smf.EndOfTrack(96); // one beat a pass
        const HSTREAM h = Open(smf, BASS_MIDI_NOFX | BASS_SAMPLE_LOOP);
        lateBeats = 0;
        BASS_ChannelSetSync(h, BASS_SYNC_MIDI_TICK | BASS_SYNC_MIXTIME, 0, CountBeat, nullptr);
        ASSERT_TRUE(BASS_MIDI_StreamEvent(h, 0, MIDI_EVENT_TEMPO, micros));
        ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
        Render(44100);
        EXPECT_GE(lateBeats, 99);
        EXPECT_LE(lateBeats, 101); // 441 frames a pass
        BASS_StreamFree(h);
    }
}

// Every call on a handle that names no stream fails with the handle error.
TEST_F(StreamBehaviour, CallsOnAnUnknownHandleFailWithTheHandleError) {
    SmfWriter smf(96);
    smf.EndOfTrack(96);
    const HSTREAM freed = Open(smf);
    ASSERT_TRUE(BASS_StreamFree(freed));
    BASS_MIDI_MARK mark{};
    const struct {
        const char* name;
        bool (*fails)(HSTREAM, BASS_MIDI_MARK*);
    } calls[] = {
        {"Play", [](HSTREAM h, BASS_MIDI_MARK*) { return !BASS_ChannelPlay(h, FALSE); }},
        {"Stop", [](HSTREAM h, BASS_MIDI_MARK*) { return !BASS_ChannelStop(h); }},
        {"SetPosition",
         [](HSTREAM h, BASS_MIDI_MARK*) { return !BASS_ChannelSetPosition(h, 0, BASS_POS_BYTE); }},
        {"IsActive",
         [](HSTREAM h, BASS_MIDI_MARK*) { return BASS_ChannelIsActive(h) == BASS_ACTIVE_STOPPED; }},
        {"Flags",
         [](HSTREAM h, BASS_MIDI_MARK*) {
             return BASS_ChannelFlags(h, 0, BASS_SAMPLE_LOOP) == static_cast<DWORD>(-1);
         }},
        {"SetSync",
         [](HSTREAM h, BASS_MIDI_MARK*) {
             return BASS_ChannelSetSync(h, BASS_SYNC_MIDI_TICK, 0, CountBeat, nullptr) == 0;
         }},
        {"StreamEvent",
         [](HSTREAM h, BASS_MIDI_MARK*) {
             return !BASS_MIDI_StreamEvent(h, 9, MIDI_EVENT_NOTE, 36 | 100 << 8);
         }},
        {"GetMark",
         [](HSTREAM h, BASS_MIDI_MARK* m) {
             return !BASS_MIDI_StreamGetMark(h, BASS_MIDI_MARK_TIMESIG, 0, m);
         }},
        {"StreamFree", [](HSTREAM h, BASS_MIDI_MARK*) { return !BASS_StreamFree(h); }},
    };
    for (const auto& c : calls) {
        for (HSTREAM h : {HSTREAM{0}, freed, HSTREAM{0xdeadbeef}}) {
            SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(h));
            ASSERT_TRUE(BASS_SetVolume(1.0f)); // clears the error code
            EXPECT_TRUE(c.fails(h, &mark));
            EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
        }
    }
}

// Stop, rewind (in bytes or in ticks) and play: the start is heard again,
// with the callbacks at tick 0.
TEST_F(StreamBehaviour, RewindStartsAgainFromTickZero) {
    for (DWORD mode : {BASS_POS_BYTE, BASS_POS_MIDI_TICK}) {
        SCOPED_TRACE(mode);
        SmfWriter smf(96);
        smf.Tempo(0, 120.0);
        smf.Note(0, 10, 9, 36, 127);
        smf.EndOfTrack(384);
        Calls c;
        calls = &c;
        const HSTREAM h = Open(smf, BASS_MIDI_DECAYEND | BASS_MIDI_NOFX | BASS_SAMPLE_LOOP);
        BASS_ChannelSetSync(h, BASS_SYNC_MIDI_TICK, 0, Named, (void*)"heard start");
        BassOfflineSetLatency(2000);
        ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
        Render(30000);
        ASSERT_EQ(c.list.size(), 1u);
        ASSERT_TRUE(BASS_ChannelStop(h));
        EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
        Render(5000); // nothing plays while stopped
        ASSERT_TRUE(BASS_ChannelSetPosition(h, 0, mode));
        EXPECT_EQ(BASS_ChannelGetPosition(h, BASS_POS_MIDI_TICK), 0u);
        ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
        const auto out = Render(3000);
        EXPECT_EQ(c.list.size(), 2u); // heard again as soon as the device takes the start
        EXPECT_LE(FirstSound(out, 0), 4);
        BASS_StreamFree(h);
        BassOfflineSetLatency(0);
    }
}

TEST_F(StreamBehaviour, PositionsBeyondTheEndAreRefused) {
    SmfWriter smf(96);
    smf.EndOfTrack(384);
    const HSTREAM h = Open(smf);
    EXPECT_FALSE(BASS_ChannelSetPosition(h, 385, BASS_POS_MIDI_TICK));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_POSITION);
    EXPECT_FALSE(BASS_ChannelSetPosition(h, 4, BASS_POS_BYTE));
    EXPECT_TRUE(BASS_ChannelSetPosition(h, 384, BASS_POS_MIDI_TICK));
}

TEST_F(StreamBehaviour, TimeSignatureMarkText) {
    struct Case {
        int num, den;
        const char* text;
    } cases[] = {{8, 4, "8/4 24 8"},
                 {3, 4, "3/4 24 8"},
                 {6, 8, "6/8 24 8"},
                 {12, 8, "12/8 24 8"},
                 {1, 4, "1/4 24 8"}};
    for (const Case& k : cases) {
        SmfWriter smf(480);
        smf.TimeSignature(0, k.num, k.den);
        smf.EndOfTrack(480);
        const HSTREAM h = Open(smf);
        BASS_MIDI_MARK mark{};
        ASSERT_TRUE(BASS_MIDI_StreamGetMark(h, BASS_MIDI_MARK_TIMESIG, 0, &mark));
        EXPECT_STREQ(mark.text, k.text);
        EXPECT_FALSE(BASS_MIDI_StreamGetMark(h, BASS_MIDI_MARK_TIMESIG, 1, &mark));
        BASS_StreamFree(h);
    }
    SmfWriter none(480);
    none.EndOfTrack(480);
    BASS_MIDI_MARK mark{};
    EXPECT_FALSE(BASS_MIDI_StreamGetMark(Open(none), BASS_MIDI_MARK_TIMESIG, 0, &mark));
}

TEST_F(StreamBehaviour, NoteEventsOfTheFileAreListedByTickAcrossTracks) {
    SmfWriter smf(96, 1);
    const int second = smf.AddTrack();
    smf.Note(0, 48, 8, 38, 100);          // off at 48 as a note-on of velocity 0
    smf.Note(24, 24, 10, 54, 70, second); // off at 48
    smf.ProgramChange(0, 0, 25);
    smf.ControlChange(0, 1, 7, 0);
    smf.EndOfTrack(96);
    smf.EndOfTrack(96, second);
    const HSTREAM h = Open(smf);
    ASSERT_EQ(BASS_MIDI_StreamGetEvents(h, -1, MIDI_EVENT_NOTE, nullptr), 4u);
    std::vector<BASS_MIDI_EVENT> events(4);
    ASSERT_EQ(BASS_MIDI_StreamGetEvents(h, -1, MIDI_EVENT_NOTE, events.data()), 4u);
    std::vector<std::tuple<DWORD, DWORD, DWORD, DWORD>> got; // tick, channel, key, velocity
    for (const BASS_MIDI_EVENT& e : events) {
        EXPECT_EQ(e.event, MIDI_EVENT_NOTE);
        got.emplace_back(e.tick, e.chan, e.param & 0xFF, e.param >> 8);
    }
    const std::vector<std::tuple<DWORD, DWORD, DWORD, DWORD>> want{
        {0, 8, 38, 100}, {24, 10, 54, 70}, {48, 8, 38, 0}, {48, 10, 54, 0}};
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
    // Only notes of all tracks together are listed.
    EXPECT_EQ(BASS_MIDI_StreamGetEvents(h, -1, MIDI_EVENT_PROGRAM, nullptr),
              static_cast<DWORD>(-1));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
    EXPECT_EQ(BASS_MIDI_StreamGetEvents(h, 0, MIDI_EVENT_NOTE, nullptr), static_cast<DWORD>(-1));
    EXPECT_EQ(BASS_MIDI_StreamGetEvents(0xdeadbeef, -1, MIDI_EVENT_NOTE, nullptr),
              static_cast<DWORD>(-1));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
}

namespace {
void KeepTempo(HSYNC, DWORD channel, DWORD, void* user) {
    // As the player does: the file's tempo events are overridden at once.
    BASS_MIDI_StreamEvent(channel, 0, MIDI_EVENT_TEMPO,
                          static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(user)));
}
struct Ticks {
    std::vector<std::pair<QWORD, double>> notes;
};
void NoteFrames(const BassDispatch& d, void* user) {
    if (d.fromFile && d.event == MIDI_EVENT_NOTE && (d.param >> 8))
        static_cast<Ticks*>(user)->notes.push_back({d.tick, d.idealFrame});
}
} // namespace

// A tempo event in the file changes the rate from its own tick on; a tempo
// sent from the tempo event's mixtime callback replaces it from that same tick.
TEST_F(StreamBehaviour, TempoChangesMidStreamTakeEffectAtTheirTick) {
    for (bool override : {false, true}) {
        SCOPED_TRACE(override);
        SmfWriter smf(100);
        smf.TempoMicros(0, 500000);
        smf.TempoMicros(250, 250000);
        for (std::uint32_t t : {0u, 100u, 250u, 300u, 399u})
            smf.Note(t, 1, 9, 36, 127);
        smf.EndOfTrack(400);
        const HSTREAM h = Open(smf);
        if (override)
            BASS_ChannelSetSync(h, BASS_SYNC_MIDI_EVENT | BASS_SYNC_MIXTIME, MIDI_EVENT_TEMPO,
                                KeepTempo, reinterpret_cast<void*>(std::uintptr_t{1000000}));
        Ticks seen;
        BassSetDispatchObserver(NoteFrames, &seen);
        ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
        Render(200000);
        BassSetDispatchObserver(nullptr, nullptr);
        const double slow = FramesPerTick(500000, 100);
        const double after = FramesPerTick(override ? 1000000 : 250000, 100);
        ASSERT_EQ(seen.notes.size(), 5u);
        for (auto [tick, frame] : seen.notes) {
            // Overridden, the file's first tempo event is replaced too.
            const double expected = override      ? tick * after
                                    : tick <= 250 ? tick * slow
                                                  : 250 * slow + (tick - 250.0) * after;
            EXPECT_NEAR(frame, expected, 1e-6) << "tick " << tick;
        }
        BASS_StreamFree(h);
    }
}

// Tempo sent from outside takes effect where rendering stands.
TEST_F(StreamBehaviour, TempoSentWhileStoppedAppliesFromTheStart) {
    SmfWriter smf(100);
    smf.TempoMicros(0, 500000);
    smf.Note(200, 1, 9, 36, 127);
    smf.EndOfTrack(400);
    const HSTREAM h = Open(smf);
    Ticks seen;
    BassSetDispatchObserver(NoteFrames, &seen);
    BASS_MIDI_StreamEvent(h, 0, MIDI_EVENT_TEMPO, 250000);
    ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
    Render(100000);
    // The file's own tempo event at tick 0 came after and won.
    ASSERT_EQ(seen.notes.size(), 1u);
    EXPECT_NEAR(seen.notes[0].second, 200 * FramesPerTick(500000, 100), 1e-6);
}

// Tempo sent from outside while the stream plays takes effect where
// rendering stands: the position stays continuous and the rate changes there.
TEST_F(StreamBehaviour, TempoSentWhilePlayingChangesTheRateWhereRenderingStands) {
    SmfWriter smf(100);
    smf.TempoMicros(0, 500000);
    for (std::uint32_t t = 0; t < 400; t += 50)
        smf.Note(t, 1, 9, 36, 127);
    smf.EndOfTrack(400);
    const HSTREAM h = Open(smf);
    Ticks seen;
    BassSetDispatchObserver(NoteFrames, &seen);
    ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
    Render(64 * 400); // 25600 frames rendered: past tick 100 at 220.5 frames a tick
    ASSERT_TRUE(BASS_MIDI_StreamEvent(h, 0, MIDI_EVENT_TEMPO, 250000));
    Render(100000);
    const double slow = FramesPerTick(500000, 100), fast = FramesPerTick(250000, 100);
    const double at = 64 * 400 - 32; // the frame before which everything was handed over
    ASSERT_EQ(seen.notes.size(), 8u);
    for (auto [tick, frame] : seen.notes) {
        const double expected = tick * slow < at ? tick * slow : at + (tick - at / slow) * fast;
        EXPECT_NEAR(frame, expected, 1e-6) << "tick " << tick;
    }
}

// The mix level is a linear gain on one channel's output.
TEST_F(StreamBehaviour, MixLevelScalesTheChannelLinearly) {
    SmfWriter smf(96);
    smf.Tempo(0, 120.0);
    smf.NoteOn(0, 9, 36, 127);
    smf.NoteOn(0, 0, 60, 127); // another channel, unaffected
    smf.EndOfTrack(96 * 100);
    const HSTREAM h = Open(smf);
    BASS_MIDI_StreamEvent(h, 0, MIDI_EVENT_MIXLEVEL, 0);
    ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
    auto out = Render(4096);
    const float full = Level(out, 2048, 4096);
    ASSERT_GT(full, 0.01f);
    for (int percent : {50, 25, 10, 0, 100}) {
        ASSERT_TRUE(BASS_MIDI_StreamEvent(h, 9, MIDI_EVENT_MIXLEVEL, static_cast<DWORD>(percent)));
        out = Render(4096);
        EXPECT_NEAR(Level(out, 2048, 4096), full * percent / 100.0f, full * 0.01f) << percent;
    }
}

// A sound font that is missing or broken gives no handle and a clear error
// code; streams then play without a font, silent, and nothing crashes.
TEST_F(StreamBehaviour, MissingOrBrokenFontsFailCleanly) {
    const auto tiny = TinyFontBytes();
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int error;
    } cases[] = {
        {"empty file", {}, BASS_ERROR_FILEFORM},
        {"text", {'h', 'e', 'l', 'l', 'o', '\n'}, BASS_ERROR_FILEFORM},
        {"cut after the header", {tiny.begin(), tiny.begin() + 64}, BASS_ERROR_FILEFORM},
        {"cut in the sample data", {tiny.begin(), tiny.begin() + 2000}, BASS_ERROR_FILEFORM},
        {"cut at the end", {tiny.begin(), tiny.end() - 10}, BASS_ERROR_FILEFORM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("broken.sf2");
        ASSERT_TRUE(WriteFile(path, c.bytes));
        EXPECT_EQ(BASS_MIDI_FontInit(path.c_str(), 0), 0u);
        EXPECT_EQ(BASS_ErrorGetCode(), c.error);
    }
    EXPECT_EQ(BASS_MIDI_FontInit(dir.file("missing.sf2").c_str(), 0), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEOPEN);
    EXPECT_EQ(BASS_MIDI_FontInit(dir.file("").c_str(), 0), 0u); // a folder
    EXPECT_NE(BASS_ErrorGetCode(), BASS_OK);
    EXPECT_FALSE(BASS_MIDI_FontFree(12345));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);

    // With no font at all a stream still plays its file and its callbacks.
    ASSERT_TRUE(BASS_MIDI_StreamSetFonts(0, nullptr, 0));
    SmfWriter smf(96);
    smf.Tempo(0, 120.0);
    smf.Note(0, 10, 9, 36, 127);
    smf.EndOfTrack(96);
    Calls c;
    calls = &c;
    const HSTREAM h = Open(smf);
    BASS_ChannelSetSync(h, BASS_SYNC_MIDI_TICK, 96, Named, (void*)"heard end");
    ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
    EXPECT_LT(Level(Render(44100), 0, 44100), 1e-6f);
    EXPECT_EQ(c.list.size(), 1u);
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
}

// Only regular files (or links to them) are opened as a font or a style: a
// pipe or a device in their place fails at once, as a missing file does,
// instead of blocking the start for ever.
TEST_F(StreamBehaviour, PipesAndDevicesInPlaceOfAFontOrAStyleFailAtOnce) {
    WatchedFifo fontPipe(dir.file("pipe.sf2"));
    WatchedFifo stylePipe(dir.file("pipe.wsty"));
    for (const std::string& path : {dir.file("pipe.sf2"), std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(BASS_MIDI_FontInit(path.c_str(), 0), 0u);
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEOPEN);
    }
    for (const std::string& path : {dir.file("pipe.wsty"), std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(BASS_MIDI_StreamCreateFile(FALSE, path.c_str(), 0, 0, 0, 0), 0u);
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEOPEN);
    }
    EXPECT_FALSE(fontPipe.readerWaited());
    EXPECT_FALSE(stylePipe.readerWaited());

    // A link to a real font still loads.
    ASSERT_TRUE(WriteFile(dir.file("real.sf2"), TinyFontBytes()));
    std::filesystem::create_symlink(dir.file("real.sf2"), dir.file("link.sf2"));
    const HSOUNDFONT font = BASS_MIDI_FontInit(dir.file("link.sf2").c_str(), 0);
    EXPECT_NE(font, 0u) << BASS_ErrorGetCode();
    BASS_MIDI_FontFree(font);
}

// A drum kit the font lacks falls back to its standard kit rather than silence.
TEST_F(StreamBehaviour, MissingKitFallsBackToTheStandardKit) {
    SmfWriter smf(96);
    smf.Tempo(0, 120.0);
    smf.ProgramChange(0, 9, 25);
    smf.NoteOn(10, 9, 36, 127);
    smf.EndOfTrack(384);
    const HSTREAM h = Open(smf);
    ASSERT_TRUE(BASS_MIDI_StreamEvent(h, 9, MIDI_EVENT_PROGRAM, 40));
    ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
    EXPECT_GT(Level(Render(10000), 0, 10000), 0.01f);
}

namespace {
struct FreeCase {
    HSTREAM self = 0;
    int heardRuns = 0, mixRuns = 0, lateRuns = 0;
    HSTREAM next = 0;
    std::string nextFile;
};
FreeCase* freeCase = nullptr;
void FreeSelf(HSYNC, DWORD channel, DWORD, void*) {
    ++freeCase->heardRuns;
    // What the player's pattern end does: stop, free, create the next, play it.
    EXPECT_TRUE(BASS_ChannelStop(channel));
    EXPECT_TRUE(BASS_StreamFree(channel));
    freeCase->next = BASS_MIDI_StreamCreateFile(FALSE, freeCase->nextFile.c_str(), 0, 0,
                                                BASS_MIDI_DECAYEND | BASS_SAMPLE_LOOP, 0);
    EXPECT_TRUE(BASS_ChannelPlay(freeCase->next, FALSE));
}
void CountMix(HSYNC, DWORD, DWORD, void*) {
    ++freeCase->mixRuns;
}
void CountLate(HSYNC, DWORD, DWORD, void*) {
    ++freeCase->lateRuns;
}
} // namespace

TEST_F(StreamBehaviour, AStreamFreedFromItsOwnHeardCallbackGoesQuietly) {
    SmfWriter smf(96);
    smf.Tempo(0, 120.0);
    smf.Note(0, 10, 9, 36, 127);
    smf.EndOfTrack(384);
    FreeCase fc;
    freeCase = &fc;
    fc.nextFile = dir.file("next.mid");
    ASSERT_TRUE(smf.Save(fc.nextFile));
    const HSTREAM h = Open(smf);
    BASS_ChannelSetSync(h, BASS_SYNC_MIDI_TICK, 384, FreeSelf, nullptr);
    BASS_ChannelSetSync(h, BASS_SYNC_MIDI_TICK, 384, CountLate, nullptr); // same position, after
    BASS_ChannelSetSync(h, BASS_SYNC_MIDI_EVENT | BASS_SYNC_MIXTIME, 0, CountMix, nullptr);
    BassOfflineSetLatency(5000);
    ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
    Render(44100 * 3);
    EXPECT_EQ(fc.heardRuns, 1);
    EXPECT_EQ(fc.lateRuns, 0);
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    ASSERT_NE(fc.next, 0u);
    EXPECT_EQ(BASS_ChannelIsActive(fc.next), BASS_ACTIVE_PLAYING);
    const int mixBefore = fc.mixRuns;
    const auto out = Render(44100);
    EXPECT_EQ(fc.mixRuns, mixBefore);       // the freed stream's callbacks are gone
    EXPECT_GT(Level(out, 0, 44100), 0.01f); // the new stream sounds
}

namespace {
void FreeFromMix(HSYNC, DWORD channel, DWORD, void*) {
    ++freeCase->mixRuns;
    EXPECT_TRUE(BASS_StreamFree(channel));
}
} // namespace

TEST_F(StreamBehaviour, AStreamFreedFromItsOwnMixtimeCallbackStopsThere) {
    SmfWriter smf(96);
    smf.Tempo(0, 120.0);
    for (int i = 0; i < 4; ++i)
        smf.Note(96 * i, 10, 9, 36, 127);
    smf.EndOfTrack(384);
    FreeCase fc;
    freeCase = &fc;
    const HSTREAM h = Open(smf, BASS_MIDI_DECAYEND | BASS_SAMPLE_LOOP);
    BASS_ChannelSetSync(h, BASS_SYNC_MIDI_TICK | BASS_SYNC_MIXTIME, 96, FreeFromMix, nullptr);
    BASS_ChannelSetSync(h, BASS_SYNC_MIDI_TICK | BASS_SYNC_MIXTIME, 96, CountLate, nullptr);
    BASS_ChannelSetSync(h, BASS_SYNC_MIDI_TICK, 96, CountLate, nullptr);
    ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
    const auto out = Render(44100);
    EXPECT_EQ(fc.mixRuns, 1);
    EXPECT_EQ(fc.lateRuns, 0);
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
    EXPECT_LT(Level(out, 22100, 44100), 1e-6f);
}

namespace {
struct Restart {
    std::vector<std::string> order;
    std::vector<std::pair<QWORD, double>> notes; // tick, exact frame
    int halves = 0;
};
Restart* restart = nullptr;
void HalfMix(HSYNC, DWORD channel, DWORD, void*) {
    restart->order.push_back("half mix");
    if (restart->halves++ == 0) BASS_ChannelSetPosition(channel, 0, BASS_POS_MIDI_TICK);
}
void HalfHeard(HSYNC, DWORD, DWORD, void*) {
    restart->order.push_back("half heard");
}
void StartMix(HSYNC, DWORD, DWORD, void*) {
    restart->order.push_back("start mix");
}
void StartHeard(HSYNC, DWORD, DWORD, void*) {
    restart->order.push_back("start heard");
}
void RestartNotes(const BassDispatch& d, void*) {
    if (d.fromFile && d.event == MIDI_EVENT_NOTE && (d.param >> 8))
        restart->notes.push_back({d.tick, d.idealFrame});
}
} // namespace

// A mixtime callback that moves the position (the player's restart at the
// half of a long pattern): the other callbacks at that position still run,
// the file's events there do not, and the new position's callbacks and
// events follow at the same frame.
TEST_F(StreamBehaviour, PositionSetFromAMixtimeCallbackTakesEffectThere) {
    SmfWriter smf(96);
    smf.Tempo(0, 120.0);
    smf.Note(0, 10, 9, 36, 127);
    smf.Note(384, 10, 9, 38, 127);
    smf.EndOfTrack(768);
    Restart r;
    restart = &r;
    const HSTREAM h = Open(smf, BASS_MIDI_DECAYEND | BASS_MIDI_DECAYSEEK | BASS_SAMPLE_LOOP);
    BASS_ChannelSetSync(h, BASS_SYNC_MIDI_TICK | BASS_SYNC_MIXTIME, 0, StartMix, nullptr);
    BASS_ChannelSetSync(h, BASS_SYNC_MIDI_TICK, 0, StartHeard, nullptr);
    BASS_ChannelSetSync(h, BASS_SYNC_MIDI_TICK | BASS_SYNC_MIXTIME, 384, HalfMix, nullptr);
    BASS_ChannelSetSync(h, BASS_SYNC_MIDI_TICK, 384, HalfHeard, nullptr);
    BassSetDispatchObserver(RestartNotes, nullptr);
    ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
    const double fpt = FramesPerTick(500000, 96);
    Render(static_cast<DWORD>(384 * fpt * 2.5)); // first half, again from 0, then the half again
    // Rendering runs ahead: every mixtime callback, then (heard) the others.
    const std::vector<std::string> want = {"start mix",   "half mix",    "start mix",
                                           "half mix",    "start heard", "half heard",
                                           "start heard", "half heard"};
    EXPECT_EQ(r.order, want);
    ASSERT_GE(r.notes.size(), 3u);
    EXPECT_EQ(r.notes[0].first, 0u);
    EXPECT_EQ(r.notes[1].first, 0u); // the note at 384 was skipped by the restart
    EXPECT_NEAR(r.notes[1].second, 384 * fpt, 1e-6);
    EXPECT_EQ(r.notes[2].first, 384u);
    EXPECT_NEAR(r.notes[2].second, 2 * 384 * fpt, 1e-6);
}

// A position change lets sounding notes ring out with BASS_MIDI_DECAYSEEK
// (here a note held by the sustain pedal) and silences them without it.
TEST_F(StreamBehaviour, DecaySeekLetsSoundingNotesRingOut) {
    for (bool decay : {false, true}) {
        SCOPED_TRACE(decay);
        SmfWriter smf(96);
        smf.Tempo(0, 120.0);
        smf.ControlChange(0, 0, 64, 127);
        smf.Note(0, 10, 0, 60, 127);
        smf.EndOfTrack(384);
        const HSTREAM h = Open(smf, BASS_MIDI_NOFX | (decay ? BASS_MIDI_DECAYSEEK : 0));
        ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
        ASSERT_GT(Level(Render(8192), 4096, 8192), 0.01f); // held past its note-off
        ASSERT_TRUE(BASS_ChannelSetPosition(h, 200, BASS_POS_MIDI_TICK));
        const float after = Level(Render(4096), 1024, 4096);
        if (decay)
            EXPECT_GT(after, 0.01f);
        else
            EXPECT_LT(after, 1e-6f);
        BASS_StreamFree(h);
    }
}

// Without BASS_MIDI_NOFX the reverb sends sound; with it there are none.
TEST_F(StreamBehaviour, NoFxTurnsTheEffectsOff) {
    float tail[2];
    for (int fx = 0; fx < 2; ++fx) {
        SmfWriter smf(96);
        smf.Tempo(0, 120.0);
        smf.ControlChange(0, 9, 91, 127);
        smf.Note(0, 20, 9, 36, 127); // released after 20 ticks, about 0.1 s
        smf.EndOfTrack(384);
        const HSTREAM h = Open(smf, BASS_MIDI_DECAYEND | (fx ? 0 : BASS_MIDI_NOFX));
        ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
        const auto out = Render(30000);
        tail[fx] = Level(out, 8000, 30000); // well after the release
        BASS_StreamFree(h);
    }
    EXPECT_LT(tail[0], 1e-5f);
    EXPECT_GT(tail[1], 1e-3f);
}

// The effects run only while something may send to them: skipping them then
// changes nothing a 16-bit output can hold, and their tail still rings out
// after the last send went to 0. Sends come from the reverb controller or
// from the font's own zones.
TEST_F(StreamBehaviour, EffectsAreSkippedOnlyWhileNothingSends) {
    const std::string sendingFont = dir.file("sending.sf2");
    ASSERT_TRUE(WriteFile(sendingFont, TinyFontBytes(500)));
    const struct {
        const char* name;
        int reverb;      // the reverb controller at the start; -1: untouched
        int reverbLater; // at tick 60 (while the note rings); -1: none
        bool fontSends;
        bool sends;
    } cases[] = {
        {"nothing sends", 0, -1, false, false},
        {"controller left alone", -1, -1, false, false},
        {"the reverb controller sends", 100, -1, false, true},
        {"send dropped while the tail rings", 100, 0, false, true},
        {"the font sends", 0, -1, true, true},
    };
    auto render = [&](const auto& c, DWORD flags, bool keep) {
        SmfWriter smf(96);
        smf.Tempo(0, 120.0);
        if (c.reverb >= 0) smf.ControlChange(0, 9, 91, c.reverb);
        smf.Note(0, 40, 9, 36, 100);
        if (c.reverbLater >= 0) smf.ControlChange(60, 9, 91, c.reverbLater);
        smf.Note(384, 20, 9, 38, 90);
        smf.EndOfTrack(768);
        // Each render on a fresh device: a synthesiser used before keeps the
        // phase of its reverb's modulation.
        BASS_Free();
        EXPECT_TRUE(BassOfflineInit(44100));
        BassKeepEffects(keep);
        HSOUNDFONT font = 0;
        if (c.fontSends) font = BASS_MIDI_FontInit(sendingFont.c_str(), 0);
        BASS_MIDI_FONT chosen{font ? font : fontHandle, -1, 0};
        EXPECT_TRUE(BASS_MIDI_StreamSetFonts(0, &chosen, 1));
        const HSTREAM h = Open(smf, flags);
        BassKeepEffects(FALSE);
        EXPECT_TRUE(BASS_ChannelPlay(h, FALSE));
        std::vector<int> out;
        for (float v : Render(8 * 44100)) // past the tail
            out.push_back(static_cast<int>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f)));
        BASS_StreamFree(h);
        if (font) BASS_MIDI_FontFree(font);
        return out;
    };
    auto maxDiff = [](const std::vector<int>& a, const std::vector<int>& b) {
        int d = 0;
        for (std::size_t i = 0; i < a.size(); ++i)
            d = std::max(d, std::abs(a[i] - b[i]));
        return d;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto always = render(c, BASS_MIDI_DECAYEND, true);
        const auto skipped = render(c, BASS_MIDI_DECAYEND, false);
        const auto none = render(c, BASS_MIDI_DECAYEND | BASS_MIDI_NOFX, false);
        EXPECT_LE(maxDiff(skipped, always), 1);
        if (c.sends)
            EXPECT_GT(maxDiff(none, always), 100); // the effects are heard
        else
            EXPECT_LE(maxDiff(none, always), 1);
    }
}

// The font's volume and the master volume scale everything.
TEST_F(StreamBehaviour, FontAndMasterVolumesScaleTheOutput) {
    SmfWriter smf(96);
    smf.Tempo(0, 120.0);
    smf.NoteOn(0, 9, 36, 127);
    smf.EndOfTrack(96 * 100);
    const HSTREAM h = Open(smf);
    ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
    const float full = Level(Render(4096), 2048, 4096);
    ASSERT_TRUE(BASS_MIDI_FontSetVolume(fontHandle, 0.5f));
    EXPECT_NEAR(Level(Render(4096), 2048, 4096), full * 0.5f, full * 0.01f);
    ASSERT_TRUE(BASS_SetVolume(0.5f));
    EXPECT_NEAR(Level(Render(4096), 2048, 4096), full * 0.25f, full * 0.01f);
    BASS_SetVolume(1.0f);
    BASS_MIDI_FontSetVolume(fontHandle, 1.0f);
}

// Streams reuse synthesisers: one freed while a note sounds must not leave
// that voice to the next stream (nor keep its font alive: ASan checks that).
TEST_F(StreamBehaviour, AStreamFreedWhileNotesSoundLeavesNothingBehind) {
    SmfWriter held(96);
    held.Tempo(0, 120.0);
    held.NoteOn(0, 9, 36, 127); // never released
    held.EndOfTrack(96 * 100);
    SmfWriter quiet(96);
    quiet.Tempo(0, 120.0);
    quiet.EndOfTrack(96 * 100);
    const HSTREAM a = Open(held);
    ASSERT_TRUE(BASS_ChannelPlay(a, FALSE));
    ASSERT_GT(Level(Render(4096), 1024, 4096), 0.01f);
    ASSERT_TRUE(BASS_StreamFree(a));
    const HSTREAM b = Open(quiet);
    ASSERT_TRUE(BASS_ChannelPlay(b, FALSE));
    EXPECT_LT(Level(Render(4096), 0, 4096), 1e-6f);
    // The font goes once no stream uses it; the new stream keeps playing.
    ASSERT_TRUE(BASS_MIDI_FontFree(fontHandle));
    fontHandle = 0;
    EXPECT_EQ(BASS_ChannelIsActive(b), BASS_ACTIVE_PLAYING);
    Render(4096);
}

// A stream takes over a synthesiser a freed one left behind: nothing that
// stream set (mix level, volume, kit) carries over into the next.
TEST_F(StreamBehaviour, ANewStreamStartsCleanWhereAFreedOneLeftOff) {
    SmfWriter plain(96);
    plain.Tempo(0, 120.0);
    plain.NoteOn(0, 9, 36, 127);
    plain.EndOfTrack(96 * 100);
    SmfWriter odd(96);
    odd.Tempo(0, 120.0);
    odd.ControlChange(0, 9, 7, 10);
    odd.ProgramChange(0, 9, 25);
    odd.NoteOn(0, 9, 36, 127);
    odd.EndOfTrack(96 * 100);
    float level[2] = {};
    for (int i = 0; i < 3; ++i) {
        const HSTREAM h = Open(i == 1 ? odd : plain);
        if (i == 1) BASS_MIDI_StreamEvent(h, 9, MIDI_EVENT_MIXLEVEL, 5);
        ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
        const float l = Level(Render(4096), 2048, 4096);
        if (i != 1) level[i / 2] = l;
        ASSERT_TRUE(BASS_StreamFree(h));
    }
    ASSERT_GT(level[0], 0.01f);
    EXPECT_NEAR(level[1], level[0], level[0] * 0.01f);
}

namespace {
std::vector<DWORD>* words = nullptr;
void Word(HSYNC, DWORD channel, DWORD data, void*) {
    words->push_back(data);
    // As the player does: what a callback sends never comes back to it.
    const DWORD type = data >> 24;
    if (type == MIDI_EVENT_NOTE || type == MIDI_EVENT_PROGRAM)
        BASS_MIDI_StreamEvent(channel, 9, type, data & 0xffff);
}
void ProgramWord(HSYNC, DWORD, DWORD data, void* user) {
    static_cast<std::vector<DWORD>*>(user)->push_back(data);
}
} // namespace

// The every-event data word: parameter | channel << 16 | type << 24; a
// callback for one type sees only that type.
TEST_F(StreamBehaviour, EventCallbacksCarryParameterChannelAndType) {
    SmfWriter smf(96);
    smf.ProgramChange(0, 0, 25);
    smf.NoteOn(10, 4, 38, 100);
    smf.NoteOff(20, 4, 38);
    smf.ControlChange(30, 2, 91, 45);
    smf.ControlChange(30, 2, 7, 99); // played, but not a type the callbacks report
    smf.EndOfTrack(96);
    std::vector<DWORD> all, programs;
    const HSTREAM h = Open(smf);
    words = &all;
    BASS_ChannelSetSync(h, BASS_SYNC_MIDI_EVENT | BASS_SYNC_MIXTIME, 0, Word, nullptr);
    BASS_ChannelSetSync(h, BASS_SYNC_MIDI_EVENT | BASS_SYNC_MIXTIME, MIDI_EVENT_PROGRAM,
                        ProgramWord, &programs);
    ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
    Render(96 * 230);
    const std::vector<DWORD> want = {25u | 0u << 16 | MIDI_EVENT_PROGRAM << 24,
                                     (38u + 100u * 256) | 4u << 16 | MIDI_EVENT_NOTE << 24,
                                     38u | 4u << 16 | MIDI_EVENT_NOTE << 24,
                                     45u | 2u << 16 | MIDI_EVENT_REVERB << 24};
    EXPECT_EQ(all, want);
    EXPECT_EQ(programs, std::vector<DWORD>{want[0]});
}

// BASS_Stop pauses the output: nothing is taken or rendered until BASS_Start.
TEST_F(StreamBehaviour, StoppedOutputHoldsEveryStream) {
    SmfWriter smf(96);
    smf.Tempo(0, 120.0);
    smf.NoteOn(0, 9, 36, 127);
    smf.EndOfTrack(96 * 100);
    const HSTREAM h = Open(smf);
    ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
    Render(4096);
    const QWORD tick = BASS_ChannelGetPosition(h, BASS_POS_MIDI_TICK);
    ASSERT_TRUE(BASS_Stop());
    EXPECT_LT(Level(Render(4096), 0, 4096), 1e-6f);
    EXPECT_EQ(BASS_ChannelGetPosition(h, BASS_POS_MIDI_TICK), tick);
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PLAYING);
    ASSERT_TRUE(BASS_Start());
    EXPECT_GT(Level(Render(4096), 0, 4096), 0.01f);
}
