// The layer on its real-time "No sound" device, with its own threads: what
// the player does from several threads at once must be free of data races
// (this file is the one to run under ThreadSanitizer) and of use after free.
#include "AudioFixtures.h"
#include "audio/Engine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

using namespace audiotest;

namespace {

// Waits until `done` holds or the time-out passes; no fixed sleeps.
template <typename F> bool WaitFor(F done, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

struct Shared {
    std::atomic<HSTREAM> stream{0};
    std::atomic<int> mixtime{0}, heard{0}, switches{0}, wrongThread{0};
    std::atomic<bool> switchNow{false};
    std::string style;
    std::thread::id interfaceThread;
};
// What the callbacks see. It lives in the fixture: the device's threads run
// callbacks until TearDown stops them, after the test body has returned.
Shared* shared = nullptr;

class RealTime : public ::testing::Test {
protected:
    void SetUp() override {
        shared = &sharedState;
        font = dir.file("tiny.sf2");
        ASSERT_TRUE(WriteFile(font, TinyFontBytes()));
        // One pass of one beat at 600 bpm: a tenth of a second.
        SmfWriter smf(96);
        smf.Tempo(0, 600.0);
        smf.TimeSignature(0, 1, 4);
        smf.Note(0, 20, 0, 36, 100);
        smf.Note(48, 20, 0, 38, 100);
        smf.EndOfTrack(96);
        style = dir.file("style.wsty");
        ASSERT_TRUE(smf.Save(style));
        BASS_SetConfig(BASS_CONFIG_BUFFER, 60);
        BASS_SetConfig(BASS_CONFIG_UPDATEPERIOD, 20);
        ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr)) << BASS_ErrorGetCode();
        fontHandle = BASS_MIDI_FontInit(font.c_str(), 0);
        ASSERT_NE(fontHandle, 0u);
        BASS_MIDI_FONT fonts{fontHandle, -1, 0};
        BASS_MIDI_StreamSetFonts(0, &fonts, 1);
    }
    void TearDown() override {
        BASS_SetVolume(1.0f);
        BASS_SetConfig(BASS_CONFIG_BUFFER, 500);
        BASS_SetConfig(BASS_CONFIG_UPDATEPERIOD, 100);
        BASS_Free();
        BASS_MIDI_FontFree(fontHandle);
        shared = nullptr;
    }
    Shared sharedState;
    TempDir dir;
    std::string font, style;
    HSOUNDFONT fontHandle = 0;
};

void ReSend(HSYNC, DWORD channel, DWORD data, void*) {
    // Mixing thread: as the player, re-send notes to the drum channel.
    shared->mixtime.fetch_add(1);
    if (std::this_thread::get_id() == shared->interfaceThread) shared->wrongThread.fetch_add(1);
    if ((data >> 24) == MIDI_EVENT_NOTE)
        BASS_MIDI_StreamEvent(channel, 9, MIDI_EVENT_NOTE, data & 0xffff);
}

HSTREAM Create();

void PassEnd(HSYNC, DWORD channel, DWORD, void*) {
    // Heard thread: at the end of a pass, maybe switch style: stop, free the
    // stream whose callback this is, create the next and play it.
    shared->heard.fetch_add(1);
    if (std::this_thread::get_id() == shared->interfaceThread) shared->wrongThread.fetch_add(1);
    if (!shared->switchNow.exchange(false)) return;
    BASS_ChannelStop(channel);
    BASS_StreamFree(channel);
    const HSTREAM next = Create();
    shared->stream.store(next);
    BASS_ChannelPlay(next, FALSE);
    shared->switches.fetch_add(1);
}

void ClearLoop(HSYNC, DWORD channel, DWORD, void*) {
    // Mixing thread: a switch was asked for; this pass is the last.
    if (shared->switchNow.load()) BASS_ChannelFlags(channel, 0, BASS_SAMPLE_LOOP);
}

HSTREAM Create() {
    const HSTREAM h =
        BASS_MIDI_StreamCreateFile(FALSE, shared->style.c_str(), 0, 0,
                                   BASS_MIDI_DECAYEND | BASS_MIDI_DECAYSEEK | BASS_SAMPLE_LOOP, 0);
    if (!h) return 0;
    BASS_ChannelSetSync(h, BASS_SYNC_MIDI_EVENT | BASS_SYNC_MIXTIME, 0, ReSend, nullptr);
    BASS_ChannelSetSync(h, BASS_SYNC_MIDI_TICK | BASS_SYNC_MIXTIME, 48, ClearLoop, nullptr);
    BASS_ChannelSetSync(h, BASS_SYNC_MIDI_TICK, 96, PassEnd, nullptr);
    return h;
}

} // namespace

TEST_F(RealTime, NoSoundDevicePlaysAndRunsBothKindsOfCallback) {
    Shared& s = sharedState;
    s.style = style;
    s.interfaceThread = std::this_thread::get_id();
    const HSTREAM h = Create();
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PLAYING);
    ASSERT_TRUE(WaitFor([&] { return s.heard.load() >= 3; }));
    // Mixtime work runs ahead of what is heard.
    EXPECT_GT(s.mixtime.load(), 3 * 4);
    EXPECT_EQ(s.wrongThread.load(), 0);
    ASSERT_TRUE(BASS_ChannelStop(h));
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
}

// The interface thread sends events and reads the state, another thread
// makes and frees streams of its own, while the heard thread switches style
// by freeing the stream whose callback runs.
TEST_F(RealTime, StyleSwitchesWhileOtherThreadsCallIn) {
    Shared& s = sharedState;
    s.style = style;
    s.interfaceThread = std::this_thread::get_id();
    s.stream = Create();
    ASSERT_TRUE(BASS_ChannelPlay(s.stream, FALSE));
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        while (!stop.load()) {
            const HSTREAM h =
                BASS_MIDI_StreamCreateFile(FALSE, style.c_str(), 0, 0, BASS_SAMPLE_LOOP, 0);
            BASS_ChannelSetSync(h, BASS_SYNC_MIDI_EVENT | BASS_SYNC_MIXTIME, 0, ReSend, nullptr);
            BASS_ChannelPlay(h, FALSE);
            std::this_thread::yield();
            BASS_StreamFree(h);
        }
    });
    int asked = 0;
    const bool done = WaitFor([&] {
        const HSTREAM h = s.stream.load();
        BASS_MIDI_StreamEvent(h, 9, MIDI_EVENT_MIXLEVEL, 80);
        BASS_MIDI_StreamEvent(h, 0, MIDI_EVENT_TEMPO, 100000);
        BASS_ChannelIsActive(h);
        BASS_SetVolume(0.5f);
        if (s.switches.load() == asked && !s.switchNow.load() && asked < 6) {
            ++asked;
            s.switchNow = true;
        }
        return s.switches.load() >= 6;
    });
    stop = true;
    churn.join();
    EXPECT_TRUE(done) << "switches: " << s.switches.load();
    EXPECT_EQ(s.wrongThread.load(), 0);
    EXPECT_EQ(BASS_ChannelIsActive(s.stream.load()), BASS_ACTIVE_PLAYING);
}

// The options panel's change of output device, again and again: stop, free,
// a style selection that finds no layer, init, the font again, start and the
// style again; each time the new stream plays and its callbacks run.
TEST_F(RealTime, DeviceChangesStopFreeInitAndStartAgain) {
    Shared& s = sharedState;
    s.style = style;
    s.interfaceThread = std::this_thread::get_id();
    HSTREAM h = Create();
    ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
    ASSERT_TRUE(WaitFor([&] { return s.heard.load() >= 1; }));
    for (int cycle = 0; cycle < 4; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_TRUE(BASS_Stop());
        ASSERT_TRUE(BASS_Free());
        EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
        EXPECT_EQ(Create(), 0u);
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
        ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr)) << BASS_ErrorGetCode();
        const HSOUNDFONT next = BASS_MIDI_FontInit(font.c_str(), 0);
        ASSERT_NE(next, 0u);
        EXPECT_TRUE(BASS_MIDI_FontFree(fontHandle));
        fontHandle = next;
        BASS_MIDI_FONT fonts{next, -1, 0};
        ASSERT_TRUE(BASS_MIDI_StreamSetFonts(0, &fonts, 1));
        ASSERT_TRUE(BASS_MIDI_FontLoad(next, -1, -1));
        ASSERT_TRUE(BASS_Start());
        h = Create();
        ASSERT_NE(h, 0u);
        ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
        const int before = s.heard.load();
        ASSERT_TRUE(WaitFor([&] { return s.heard.load() >= before + 2; }));
        EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PLAYING);
    }
    EXPECT_EQ(s.wrongThread.load(), 0);
}

TEST(Devices, NumberedFromNoSoundWithoutGaps) {
    BASS_DEVICEINFO info{};
    ASSERT_TRUE(BASS_GetDeviceInfo(0, &info));
    EXPECT_STREQ(info.name, "No sound");
    ASSERT_TRUE(BASS_GetDeviceInfo(1, &info));
    EXPECT_TRUE(info.flags & BASS_DEVICE_DEFAULT);
    DWORD n = 2;
    while (BASS_GetDeviceInfo(n, &info)) {
        EXPECT_NE(info.name, nullptr);
        ++n;
    }
    EXPECT_FALSE(BASS_GetDeviceInfo(255, &info));
    // A device that does not exist leaves the layer uninitialised.
    EXPECT_FALSE(BASS_Init(static_cast<int>(n), 44100, 0, nullptr, nullptr));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DEVICE);
    EXPECT_EQ(BASS_MIDI_StreamCreateFile(FALSE, "x.mid", 0, 0, 0, 0), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
    EXPECT_FALSE(BASS_Free());
}

// The system's default output opens, or (no sound card, device busy) fails
// with an error code and leaves the layer uninitialised, ready for another
// device; either way nothing crashes.
TEST(Devices, TheDefaultOutputOpensOrFailsCleanly) {
    if (BASS_Init(1, 44100, 0, nullptr, nullptr)) {
        EXPECT_TRUE(BASS_Stop());
        EXPECT_TRUE(BASS_Start());
        EXPECT_TRUE(BASS_Free());
    } else {
        const int code = BASS_ErrorGetCode();
        EXPECT_TRUE(code == BASS_ERROR_DEVICE || code == BASS_ERROR_DRIVER) << code;
        EXPECT_FALSE(BASS_Free());
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
    }
    ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr));
    EXPECT_TRUE(BASS_Free());
}

// A style file crowded with note-ons at one tick, re-sent to the drum channel
// as the player does: while it plays, the window's calls into the layer are
// each answered at once (the mixing thread works through such a block in
// pieces and lets the calls in between).
TEST_F(RealTime, WindowCallsAreAnsweredWhileADenseFilePlays) {
    SmfWriter smf(96);
    smf.Tempo(0, 600.0);
    for (int i = 0; i < 60000; ++i)
        smf.NoteOn(0, 0, 36 + i % 40, 100);
    smf.EndOfTrack(96);
    const std::string dense = dir.file("dense.wsty");
    ASSERT_TRUE(smf.Save(dense));
    const HSTREAM h = BASS_MIDI_StreamCreateFile(FALSE, dense.c_str(), 0, 0,
                                                 BASS_SAMPLE_LOOP | BASS_MIDI_DECAYSEEK, 0);
    ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
    BASS_ChannelSetSync(h, BASS_SYNC_MIDI_EVENT | BASS_SYNC_MIXTIME, 0, ReSend, nullptr);
    Shared& s = sharedState;
    s.interfaceThread = std::this_thread::get_id();
    ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
    ASSERT_TRUE(WaitFor([&] { return s.mixtime.load() > 1000; }));

    using Clock = std::chrono::steady_clock;
    const struct {
        const char* name;
        std::function<void()> call;
    } calls[] = {
        {"ChannelIsActive", [&] { BASS_ChannelIsActive(h); }},
        {"ChannelGetPosition", [&] { BASS_ChannelGetPosition(h, BASS_POS_MIDI_TICK); }},
        {"StreamEvent", [&] { BASS_MIDI_StreamEvent(h, 9, MIDI_EVENT_MIXLEVEL, 90); }},
        {"ChannelStop", [&] { BASS_ChannelStop(h); }},
        {"ChannelSetPosition", [&] { BASS_ChannelSetPosition(h, 0, BASS_POS_BYTE); }},
        {"ChannelPlay", [&] { BASS_ChannelPlay(h, FALSE); }},
    };
    auto timed = [](const std::function<void()>& call) {
        const auto t0 = Clock::now();
        call();
        return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    };
    // A busy machine may hold up this thread itself now and then, so a rare
    // slow answer is forgiven; a lock held for the mixing work makes many.
    int asked = 0, slow = 0;
    std::string slowest;
    double longest = 0;
    const auto end = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < end) {
        for (const auto& c : calls) {
            const double ms = timed(c.call);
            ++asked;
            if (ms >= 100.0) ++slow;
            if (ms > longest) {
                longest = ms;
                slowest = c.name;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_LE(slow * 50, asked) << slow << " of " << asked << " calls took 100 ms or more; "
                                << slowest << " took " << longest << " ms";
    EXPECT_EQ(s.wrongThread.load(), 0);
    // The mixing thread's callback uses `s`: no callback once it is gone.
    ASSERT_TRUE(BASS_ChannelStop(h));
}

// The sound card is asked for an eighth of the Audio Buffer, at least 5 ms
// (so the latency asked of a sound server follows the option over its whole
// range); each stream's ring holds the rest of the Audio Buffer after the
// card's real latency, so what is mixed is heard within it, but never less
// than the card's largest read and two update periods.
TEST(Devices, TheCardLatencyAndTheRingsFollowTheOptions) {
    const struct {
        DWORD buffer, period;
        DWORD latency;        // asked of the card
        DWORD really, readMs; // what the card reports, and its reads; 0: as asked
        DWORD ringMs;
    } cases[] = {
        {250, 83, 31, 0, 0, 219},    // the defaults
        {20, 10, 5, 0, 0, 25},       // the smallest buffer: the rings cover the refills
        {1000, 100, 125, 0, 0, 875}, // the longest
        {500, 100, 62, 0, 0, 438},   {30, 10, 5, 0, 0, 25},
        {40, 100, 5, 0, 0, 205},    // a period longer than the buffer
        {250, 83, 31, 47, 24, 203}, // a JACK server's period and its outputs' latency
        {20, 10, 5, 47, 24, 44},    // the same at the smallest buffer: a period and the refills
        {250, 83, 31, 70, 24, 197}, // ALSA's JACK plug-in: three periods; the refills rule
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.buffer << " ms, period " << c.period << ", card "
                                        << c.really << " / " << c.readMs);
        const DWORD latency = bw::audio::DeviceLatencyMs(c.buffer);
        EXPECT_EQ(latency, c.latency);
        const std::size_t ring = bw::audio::RingFramesFor(
            c.buffer, c.period, std::max(latency, c.really), std::max(latency, c.readMs), 44100);
        EXPECT_EQ(ring % bw::audio::BlockFrames, 0u);
        EXPECT_GE(ring, c.ringMs * 44100 / 1000);
        EXPECT_LT(ring, c.ringMs * 44100 / 1000 + 2 * bw::audio::BlockFrames);
    }
}

// How long after a read its frames are heard: the host's own times where it
// gives them, else the stream's reported output latency.
TEST(Devices, TheOutputDelayComesFromTheDevicesReportedTimes) {
    const struct {
        double dac, current, reported, delay;
    } cases[] = {
        {2.030, 2.0, 0.050, 0.030}, // the time the buffer reaches the converter
        {0.0, 0.0, 0.050, 0.050},   // a host with no times: its reported latency
        {1.990, 2.0, 0.050, 0.050}, // a time before now is no delay
        {102.0, 2.0, 0.050, 0.050}, // a time on another clock
        {0.0, 0.0, -1.0, 0.0},      // never negative
        {5.0, 5.0, 0.050, 0.0},     // heard at once
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dac << " / " << c.current << " / " << c.reported);
        EXPECT_NEAR(bw::audio::OutputDelaySeconds(c.dac, c.current, c.reported), c.delay, 1e-9);
    }
}

// Our own JACK client: a cycle's first frame is heard the playback latency of
// the ports it plays into after the cycle began, whenever in the cycle it is
// rendered (times on JACK's clock, in microseconds).
TEST(Devices, AJackCycleIsHeardItsPortsLatencyAfterItBegan) {
    const struct {
        std::uint64_t startUs, nowUs;
        std::uint32_t latency;
        unsigned rate;
        std::int64_t delayNs;
    } cases[] = {
        {1000000, 1000000, 1024, 44100, 23219954}, // rendered as the cycle begins: one period
        {1000000, 1000300, 1024, 44100, 22919954}, // 0.3 ms into the cycle
        {1000000, 1000000, 0, 44100, 0},           // ports with no latency: heard at once
        {1000000, 1000000, 2048, 48000, 42666666}, // two periods of a card at 48 kHz
        {1000000, 1030000, 1024, 44100, 0},        // a cycle run later than it is heard
        {1000000, 1000000, 1024, 0, 0},            // no rate: no delay
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.startUs << " / " << c.nowUs << " / " << c.latency
                                        << " frames at " << c.rate);
        EXPECT_EQ(bw::audio::JackOutputDelayNs(c.startUs, c.nowUs, c.latency, c.rate), c.delayNs);
    }
}

// The heard frame against a fake device clock: reads of `chunk` frames every
// chunk's length, each saying its first frame reaches the listener `delay`
// later. Every frame must be reported heard no sooner than it really is, and
// at most one poll (0.1 ms) later.
TEST(Devices, AFrameIsHeardWhenTheDeviceSaysItReachesTheListener) {
    constexpr DWORD rate = 44100;
    const struct {
        std::uint32_t chunk;
        double delayMs;
    } devices[] = {{441, 0.0}, {441, 25.0}, {1024, 23.2}, {256, 83.0}, {4096, 5.0}};
    for (const auto& d : devices) {
        SCOPED_TRACE(testing::Message()
                     << d.chunk << " frames a read, heard " << d.delayMs << " ms later");
        const double readNs = d.chunk * 1e9 / rate;
        const auto delayNs = static_cast<std::int64_t>(d.delayMs * 1e6);
        for (std::uint64_t frame : {0ull, 1ull, 440ull, 4410ull, 100000ull}) {
            // The true moment the frame is heard.
            const std::uint64_t read = frame / d.chunk;
            const double trueNs =
                read * readNs + static_cast<double>(delayNs) + (frame % d.chunk) * 1e9 / rate;
            double seenNs = -1;
            for (double t = 0; t < trueNs + 1e9 && seenNs < 0; t += 1e5) {
                // The last read at or before t, and what the stream had taken then.
                const auto k = static_cast<std::uint64_t>(std::floor(t / readNs));
                const std::uint64_t consumed = (k + 1) * d.chunk;
                const auto since = static_cast<std::int64_t>(t - k * readNs);
                if (bw::audio::HeardFrameAt(consumed, d.chunk, delayNs, since, rate) > frame)
                    seenNs = t;
            }
            SCOPED_TRACE(testing::Message() << "frame " << frame);
            EXPECT_GE(seenNs, trueNs - 1.0);
            EXPECT_LE(seenNs, trueNs + 1e5 + 1e9 / rate);
        }
    }
    // A device that stopped reading: never past what it took.
    EXPECT_EQ(bw::audio::HeardFrameAt(4096, 1024, 20000000, 5000000000, rate), 4096u);
    // Nothing taken yet.
    EXPECT_EQ(bw::audio::HeardFrameAt(0, 1024, 20000000, 0, rate), 0u);
}

// The heard thread sleeps until just after the next callback's frame is
// heard: half a millisecond after it, never less than that, never more than
// a second.
TEST(Devices, TheHeardThreadSleepsUntilTheNextCallbackIsHeard) {
    using us = std::chrono::microseconds;
    const struct {
        std::uint64_t frames;
        DWORD rate;
        us wait;
    } cases[] = {
        {0, 44100, us(500)},          // due now
        {441, 44100, us(10500)},      // 10 ms on
        {4410, 44100, us(100500)},    //
        {441000, 44100, us(1000000)}, // far ahead: at most a second
        {100, 0, us(1000000)},        // no rate known
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames at " << c.rate);
        EXPECT_EQ(bw::audio::HeardWait(c.frames, c.rate).count(), c.wait.count());
    }
}

namespace {
void Stall(HSYNC, DWORD, DWORD, void*) {
    // Mixing thread: rendering held up far longer than the buffer lasts.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}
} // namespace

// A render-ahead buffer that runs dry while a stream plays is counted; the
// count starts again at each initialisation, and the stream plays on.
TEST_F(RealTime, ABufferThatRunsDryIsCounted) {
    EXPECT_EQ(BassBufferUnderruns(), 0u);
    const HSTREAM h = BASS_MIDI_StreamCreateFile(FALSE, style.c_str(), 0, 0, BASS_SAMPLE_LOOP, 0);
    ASSERT_NE(h, 0u);
    BASS_ChannelSetSync(h, BASS_SYNC_MIDI_TICK | BASS_SYNC_MIXTIME, 48, Stall, nullptr);
    ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
    ASSERT_TRUE(WaitFor([] { return BassBufferUnderruns() > 0; }));
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PLAYING);
    EXPECT_EQ(BassDeviceUnderruns(), 0u); // "No sound" has no card to fall behind
    ASSERT_TRUE(BASS_Free());
    ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr));
    EXPECT_EQ(BassBufferUnderruns(), 0u);
}
