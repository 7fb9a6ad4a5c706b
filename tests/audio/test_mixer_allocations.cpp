// The mixing thread renders without allocating: this executable counts every
// C++ allocation made on the thread that runs the mixtime callbacks. (The
// synthesiser's own C allocations are not seen here.)
#include "AudioFixtures.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

// Pairing the replaced allocation functions with malloc and free is the
// point here; the compiler's pairing check cannot see that.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {
thread_local bool onMixer = false;
std::atomic<long> mixerAllocations{0};
} // namespace

void* operator new(std::size_t size) {
    if (onMixer) mixerAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (onMixer) mixerAllocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

using namespace audiotest;

namespace {

template <typename F> bool WaitUntil(F done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

std::atomic<int> passes{0};
std::atomic<bool> freedItself{false};

// Mixing thread: marks it, and re-sends notes to the drum channel as the player does.
void MarkAndReSend(HSYNC, DWORD channel, DWORD data, void*) {
    onMixer = true;
    if ((data >> 24) == MIDI_EVENT_NOTE)
        BASS_MIDI_StreamEvent(channel, 9, MIDI_EVENT_NOTE, data & 0xffff);
}
// Mixing thread: what the player's pattern start does to the stream.
void PassStart(HSYNC, DWORD channel, DWORD, void*) {
    onMixer = true;
    for (DWORD ch = 0; ch < 16; ++ch)
        BASS_MIDI_StreamEvent(channel, ch, MIDI_EVENT_REVERB, 45);
    BASS_MIDI_StreamEvent(channel, 0, MIDI_EVENT_TEMPO, 100000);
}
// Heard thread.
void PassHeard(HSYNC, DWORD, DWORD, void*) {
    passes.fetch_add(1);
}
// Mixing thread: a stream freed from its own mixtime callback is handed over
// to another thread to be freed.
void FreeItself(HSYNC, DWORD channel, DWORD, void*) {
    onMixer = true;
    BASS_StreamFree(channel);
    freedItself = true;
}

} // namespace

TEST(MixingThread, RendersLoopsAndHandsOverFreedStreamsWithoutAllocating) {
    TempDir dir;
    const std::string font = dir.file("tiny.sf2"), style = dir.file("style.wsty");
    ASSERT_TRUE(WriteFile(font, TinyFontBytes()));
    SmfWriter smf(96);
    smf.Tempo(0, 600.0);
    smf.ProgramChange(0, 0, 0);
    for (int i = 0; i < 8; ++i)
        smf.Note(12 * i, 6, i % 2, 36 + i, 100);
    smf.EndOfTrack(96);
    ASSERT_TRUE(smf.Save(style));
    BASS_SetConfig(BASS_CONFIG_BUFFER, 60);
    BASS_SetConfig(BASS_CONFIG_UPDATEPERIOD, 20);
    ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr));
    const HSOUNDFONT sf = BASS_MIDI_FontInit(font.c_str(), 0);
    BASS_MIDI_FONT fonts{sf, -1, 0};
    ASSERT_TRUE(BASS_MIDI_StreamSetFonts(0, &fonts, 1));

    const DWORD flags = BASS_MIDI_DECAYEND | BASS_MIDI_DECAYSEEK | BASS_SAMPLE_LOOP;
    const HSTREAM h = BASS_MIDI_StreamCreateFile(FALSE, style.c_str(), 0, 0, flags, 0);
    ASSERT_NE(h, 0u);
    BASS_ChannelSetSync(h, BASS_SYNC_MIDI_EVENT | BASS_SYNC_MIXTIME, 0, MarkAndReSend, nullptr);
    BASS_ChannelSetSync(h, BASS_SYNC_MIDI_TICK | BASS_SYNC_MIXTIME, 0, PassStart, nullptr);
    BASS_ChannelSetSync(h, BASS_SYNC_MIDI_TICK, 0, PassHeard, nullptr);
    ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
    ASSERT_TRUE(WaitUntil([] { return passes.load() >= 4; }));
    EXPECT_EQ(mixerAllocations.load(), 0);

    // By now the heard thread has looked for streams to free many times.
    const HSTREAM doomed = BASS_MIDI_StreamCreateFile(FALSE, style.c_str(), 0, 0, flags, 0);
    ASSERT_NE(doomed, 0u);
    BASS_ChannelSetSync(doomed, BASS_SYNC_MIDI_TICK | BASS_SYNC_MIXTIME, 48, FreeItself, nullptr);
    ASSERT_TRUE(BASS_ChannelPlay(doomed, FALSE));
    ASSERT_TRUE(WaitUntil([] { return freedItself.load(); }));
    const int now = passes.load();
    ASSERT_TRUE(WaitUntil([&] { return passes.load() >= now + 2; }));
    EXPECT_EQ(mixerAllocations.load(), 0);

    BASS_Free();
    BASS_MIDI_FontFree(sf);
    BASS_SetConfig(BASS_CONFIG_BUFFER, 500);
    BASS_SetConfig(BASS_CONFIG_UPDATEPERIOD, 100);
}
