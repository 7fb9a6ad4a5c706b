// Timing of a stream on the offline device: where file events, mixtime and
// heard callbacks land, and where the synthesiser really starts the notes.
#include "AudioFixtures.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace audiotest;

namespace {

struct Seen {
    std::string what; // "note", "sent", "tick", "event"
    std::uint64_t tick;
    double ideal;
    std::uint64_t block;
    DWORD data;
};

struct Log {
    std::vector<Seen> items;
    HSTREAM stream = 0;
};

void Observe(const BassDispatch& d, void* user) {
    auto* log = static_cast<Log*>(user);
    if (d.event != MIDI_EVENT_NOTE) return;
    log->items.push_back(
        {d.fromFile ? "note" : "sent", d.tick, d.idealFrame, d.blockFrame, d.param});
}

Log* current = nullptr;

void TickMix(HSYNC, DWORD channel, DWORD data, void*) {
    current->items.push_back({"tick", BASS_ChannelGetPosition(channel, BASS_POS_MIDI_TICK),
                              double(BASS_ChannelGetPosition(channel, BASS_POS_BYTE) / 4),
                              BassMixBlockFrame(channel), data});
}

void EventMix(HSYNC, DWORD channel, DWORD data, void*) {
    current->items.push_back({"event", BASS_ChannelGetPosition(channel, BASS_POS_MIDI_TICK), 0,
                              BassMixBlockFrame(channel), data});
    // Re-send the note on the drum channel, as the player does.
    if ((data >> 24) == MIDI_EVENT_NOTE)
        BASS_MIDI_StreamEvent(channel, 9, MIDI_EVENT_NOTE, data & 0xffff);
}

// The block before which an event at `ideal` must be handed over.
std::uint64_t NearestBlock(double ideal) {
    return static_cast<std::uint64_t>(std::floor((ideal + 32.0) / 64.0)) * 64;
}

// First frame at or after `from` whose left sample is audible.
long Onset(const std::vector<float>& out, long from) {
    for (long i = std::max(0L, from); i < static_cast<long>(out.size() / 2); ++i)
        if (std::fabs(out[2 * i]) > 1e-4f) return i;
    return -1;
}

class StreamTiming : public OfflineTest {};

} // namespace

// Ticks chosen so their exact frames fall on, just before, just after and
// halfway between block boundaries at 120 bpm and 96 ticks per beat
// (229.6875 frames per tick).
TEST_F(StreamTiming, FileEventsAndMixtimeSyncsRunInOrderAtTheNearestBlock) {
    const int ppqn = 96;
    const std::vector<std::uint32_t> ticks = {0, 1, 2, 3, 7, 13, 50, 95, 96, 200, 383};
    SmfWriter smf(ppqn);
    smf.Tempo(0, 120.0);
    for (std::uint32_t t : ticks)
        smf.Note(t, 1, 0, 40 + (t % 40), 100);
    smf.EndOfTrack(384);
    Log log;
    current = &log;
    const HSTREAM h = Open(smf);
    for (std::uint32_t t : ticks)
        ASSERT_NE(
            BASS_ChannelSetSync(h, BASS_SYNC_MIDI_TICK | BASS_SYNC_MIXTIME, t, TickMix, nullptr),
            0u);
    ASSERT_NE(BASS_ChannelSetSync(h, BASS_SYNC_MIDI_EVENT | BASS_SYNC_MIXTIME, MIDI_EVENT_NOTE,
                                  EventMix, nullptr),
              0u);
    BassSetDispatchObserver(Observe, &log);
    ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
    Render(384 * 230);

    const double fpt = FramesPerTick(500000, ppqn);
    std::uint64_t lastTick = 0;
    int notes = 0, sent = 0;
    for (std::size_t i = 0; i < log.items.size(); ++i) {
        const Seen& s = log.items[i];
        SCOPED_TRACE(s.what + " at tick " + std::to_string(s.tick));
        EXPECT_GE(s.tick, lastTick) << "out of order";
        lastTick = s.tick;
        const double ideal = s.tick * fpt;
        EXPECT_EQ(s.block, NearestBlock(ideal));
        if (s.what == "note") {
            ++notes;
            EXPECT_NEAR(s.ideal, ideal, 1e-6);
            // The note's own callback comes right after it, then what it sent.
            ASSERT_LT(i + 2, log.items.size());
            EXPECT_EQ(log.items[i + 1].what, "event");
            EXPECT_EQ(log.items[i + 1].data & 0xffff, s.data);
            EXPECT_EQ(log.items[i + 2].what, "sent");
            EXPECT_EQ(log.items[i + 2].block, s.block);
        }
        if (s.what == "sent") ++sent;
        if (s.what == "tick") {
            EXPECT_EQ(s.data, s.tick);
            EXPECT_EQ(s.ideal, std::round(ideal)); // the byte position reports the exact frame
            // A tick's callbacks run before the file's events at that tick.
            ASSERT_LT(i + 1, log.items.size());
            EXPECT_EQ(log.items[i + 1].what, "note");
            EXPECT_EQ(log.items[i + 1].tick, s.tick);
        }
    }
    EXPECT_EQ(notes, static_cast<int>(2 * ticks.size())); // note-ons and note-offs
    EXPECT_EQ(sent, notes);
}

// The synthesiser starts a voice on its own 64-frame grid: the first audible
// frame of each note is the block boundary nearest its exact frame.
TEST_F(StreamTiming, NotesSoundFromTheBlockNearestTheirExactFrame) {
    const int ppqn = 480;
    const std::vector<std::uint32_t> ticks = {0, 333, 480, 1001, 1500, 2222, 3000};
    SmfWriter smf(ppqn);
    smf.Tempo(0, 113.0);
    for (std::uint32_t t : ticks)
        smf.Note(t, 100, 9, 38, 127);
    smf.EndOfTrack(3840);
    const HSTREAM h = Open(smf);
    ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
    const auto out = Render(200000);
    const double fpt = FramesPerTick(std::floor(60000000.0 / 113.0), ppqn);
    for (std::uint32_t t : ticks) {
        const double ideal = t * fpt;
        const long block = static_cast<long>(NearestBlock(ideal));
        SCOPED_TRACE("tick " + std::to_string(t));
        EXPECT_LE(std::fabs(block - ideal), 32.0);
        // Silent before (the previous note was released), sounding from there;
        // the attack ramp and the voice filter start at zero, so the first
        // frames of the block may still be below hearing.
        const long onset = Onset(out, block - 60);
        EXPECT_GE(onset, block);
        EXPECT_LE(onset, block + 4);
    }
}

namespace {
struct HeardLog {
    std::vector<std::pair<DWORD, QWORD>> fired; // tick, device frames taken when it ran
    std::vector<QWORD> mixed;                   // device frames taken when the mixtime one ran
};
HeardLog* heardLog = nullptr;
void TickHeard(HSYNC, DWORD, DWORD data, void*) {
    heardLog->fired.push_back({data, BassOfflineFrame()});
}
void TickMixed(HSYNC, DWORD, DWORD, void*) {
    heardLog->mixed.push_back(BassOfflineFrame());
}
} // namespace

// Heard callbacks run as soon as the device has taken their exact frame, in
// position order; mixtime ones run the latency earlier.
TEST_F(StreamTiming, HeardSyncsRunAtTheirExactFrameDelayedByTheLatency) {
    const int ppqn = 96;
    const std::vector<std::uint32_t> ticks = {0, 1, 5, 96, 97, 200};
    SmfWriter smf(ppqn);
    smf.Tempo(0, 120.0);
    smf.EndOfTrack(384);
    const HSTREAM h = Open(smf);
    // Installed out of order: they still run by position.
    for (std::uint32_t t : {200u, 5u, 0u, 97u, 1u, 96u})
        BASS_ChannelSetSync(h, BASS_SYNC_MIDI_TICK, t, TickHeard, nullptr);
    BASS_ChannelSetSync(h, BASS_SYNC_MIDI_TICK | BASS_SYNC_MIXTIME, 200, TickMixed, nullptr);
    HeardLog log;
    heardLog = &log;
    const DWORD latency = 11025;
    BassOfflineSetLatency(latency);
    ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
    while (BassOfflineFrame() < 60000)
        BassOfflineRender(1, nullptr); // the device takes a frame at a time
    const double fpt = FramesPerTick(500000, ppqn);
    ASSERT_EQ(log.fired.size(), ticks.size());
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        SCOPED_TRACE("tick " + std::to_string(ticks[i]));
        EXPECT_EQ(log.fired[i].first, ticks[i]);
        // Frame f is taken by the call that ends with f + 1 frames taken.
        EXPECT_EQ(log.fired[i].second, static_cast<QWORD>(std::llround(ticks[i] * fpt)) + 1);
    }
    // The mixtime one ran while its block was rendered, about the latency ahead.
    ASSERT_EQ(log.mixed.size(), 1u);
    const double ahead = log.fired.back().second - static_cast<double>(log.mixed[0]);
    EXPECT_NEAR(ahead, latency, 2 * 64);
}

namespace {
struct Handed {
    std::vector<BassDispatch> events;
};
void Collect(const BassDispatch& d, void* user) {
    if (d.fromFile) static_cast<Handed*>(user)->events.push_back(d);
}
} // namespace

// Property: for random files (three tracks, tempo changes anywhere), every
// note is handed over once, in order of its exact frame, which follows the
// file's tempo map, and always before the block nearest that frame.
TEST_F(StreamTiming, RandomFilesKeepOrderAndTheNearestBlock) {
    unsigned seed = 2024;
    auto next = [&](unsigned n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int ppqn = 24 + static_cast<int>(next(1000));
        SmfWriter smf(ppqn, 1);
        smf.AddTrack();
        smf.AddTrack();
        std::vector<std::pair<std::uint32_t, std::uint32_t>> tempos = {{0, 500000}};
        smf.TempoMicros(0, 500000);
        const std::uint32_t length = 4 * ppqn + next(8 * ppqn);
        for (int i = 0; i < 5; ++i) {
            const std::uint32_t t = 1 + next(length - 1), us = 150000 + next(1500000);
            smf.TempoMicros(t, us, static_cast<int>(next(3)));
            tempos.push_back({t, us});
        }
        int notes = 0;
        for (int i = 0; i < 60; ++i) {
            const std::uint32_t t = next(length);
            smf.Note(t, 1 + next(std::min<std::uint32_t>(ppqn, length - t)), 9,
                     35 + static_cast<int>(next(40)), 1 + static_cast<int>(next(126)),
                     static_cast<int>(next(3)));
            ++notes;
        }
        for (int tr = 0; tr < 3; ++tr)
            smf.EndOfTrack(length, tr);
        const HSTREAM h = Open(smf);
        Handed got;
        BassSetDispatchObserver(Collect, &got);
        ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
        while (BASS_ChannelIsActive(h) == BASS_ACTIVE_PLAYING)
            BassOfflineRender(8192, nullptr);
        BassSetDispatchObserver(nullptr, nullptr);

        // The tempo map as the file gives it: at one tick the last event wins.
        std::stable_sort(tempos.begin(), tempos.end(),
                         [](auto& a, auto& b) { return a.first < b.first; });
        auto frameOf = [&](double tick) {
            double frame = 0, at = 0, us = 500000;
            for (auto [t, v] : tempos) {
                if (t > tick) break;
                frame += (t - at) * FramesPerTick(us, ppqn);
                at = t;
                us = v;
            }
            return frame + (tick - at) * FramesPerTick(us, ppqn);
        };
        int seen = 0;
        double last = -1;
        for (const BassDispatch& d : got.events) {
            if (d.event != MIDI_EVENT_NOTE) continue;
            seen += (d.param >> 8) != 0;
            EXPECT_GE(d.idealFrame, last);
            last = d.idealFrame;
            EXPECT_NEAR(d.idealFrame, frameOf(static_cast<double>(d.tick)),
                        1e-6 * (1 + d.idealFrame));
            EXPECT_EQ(d.blockFrame, NearestBlock(d.idealFrame));
        }
        EXPECT_EQ(seen, notes);
        BASS_StreamFree(h);
    }
}

namespace {
void SendOnBeat(HSYNC, DWORD channel, DWORD data, void*) {
    BASS_MIDI_StreamEvent(channel, 9, MIDI_EVENT_NOTE, 42 | (90 + data % 30) << 8);
}
} // namespace

// Quiet stretches are rendered several blocks at a time: the sound must not
// depend on how much the device asks for at once. A looping file with tempo
// changes and a mixtime callback that sends notes, rendered in one go and
// then a block at a time.
TEST_F(StreamTiming, SoundsTheSameRenderedInOneGoOrBlockByBlock) {
    const int ppqn = 96;
    SmfWriter smf(ppqn);
    smf.Tempo(0, 97.0);
    smf.TempoMicros(200, 380000);
    for (std::uint32_t t : {0u, 37u, 96u, 150u, 151u, 290u, 333u})
        smf.Note(t, 20, 9, 36 + static_cast<int>(t % 12), 100);
    smf.EndOfTrack(384);
    const DWORD frames = 200000;
    std::vector<float> whole, pieces;
    for (std::vector<float>* out : {&whole, &pieces}) {
        const HSTREAM h = Open(smf, BASS_MIDI_NOFX);
        for (QWORD beat = 1; beat < 4; ++beat)
            ASSERT_NE(BASS_ChannelSetSync(h, BASS_SYNC_MIDI_TICK | BASS_SYNC_MIXTIME, beat * ppqn,
                                          SendOnBeat, nullptr),
                      0u);
        BASS_ChannelFlags(h, BASS_SAMPLE_LOOP, BASS_SAMPLE_LOOP);
        ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
        if (out == &whole) {
            *out = Render(frames);
        } else {
            for (DWORD done = 0; done < frames; done += 64) {
                const auto part = Render(64);
                out->insert(out->end(), part.begin(), part.end());
            }
        }
        // A fresh device for the second run: a synthesiser used before keeps
        // some state of its own.
        BASS_Free();
        ASSERT_TRUE(BassOfflineInit(44100));
        BASS_MIDI_FONT fonts{fontHandle, -1, 0};
        ASSERT_TRUE(BASS_MIDI_StreamSetFonts(0, &fonts, 1));
    }
    ASSERT_EQ(whole.size(), pieces.size());
    long differ = -1;
    for (std::size_t i = 0; i < whole.size() && differ < 0; ++i)
        if (whole[i] != pieces[i]) differ = static_cast<long>(i / 2);
    EXPECT_EQ(differ, -1) << "first differing frame";
    EXPECT_GT(*std::max_element(whole.begin(), whole.end()), 0.01f);
}
