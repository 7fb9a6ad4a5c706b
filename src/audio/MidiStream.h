// One MIDI file stream: a sequencer over the file's merged events that drives
// its own FluidSynth synthesiser, rendered in 64-frame blocks on that
// synthesiser's own block grid. Before each block it hands over every event
// and runs every mixtime callback whose exact frame lies nearest to that
// block's start, so a note sounds within half a block of its exact frame and
// everything keeps its order. Heard callbacks are queued with their exact
// frame for the engine to run when the output reaches it.
//
// Preparing a block can be spread over several calls, each handing over at
// most a given number of events and callbacks, so a block crowded with
// events never keeps the engine's lock for long.
//
// Not thread-safe on its own: the engine calls it only while holding its
// lock. Rendering itself never allocates.
#pragma once

#include "audio/MidiFile.h"
#include "audio/SoundFont.h"
#include "audio/bass.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

typedef struct _fluid_synth_t fluid_synth_t;

namespace bw::audio {

constexpr int BlockFrames = 64; // FluidSynth's internal block: voices start on its grid
// Tempos a stream takes, in microseconds per quarter note: the file format's
// largest, and a quarter of at least 10 ms, so no pass takes next to no time.
constexpr std::uint32_t MinTempoMicros = 10000;
constexpr std::uint32_t MaxTempoMicros = 0xffffff;

struct Sync {
    HSYNC handle = 0;
    bool onTick = true; // false: on events
    bool mixtime = false;
    std::uint32_t param = 0; // the tick, or the event type (0 = every event)
    SYNCPROC* proc = nullptr;
    void* user = nullptr;
};

struct HeardEntry {
    std::uint64_t frame = 0; // stream frame at which it is heard
    SYNCPROC* proc = nullptr;
    void* user = nullptr;
    HSYNC sync = 0;
    DWORD data = 0;
    std::uint32_t generation = 0; // the stream's flush generation when queued
};

// A fixed-capacity first-in first-out queue: no allocation after creation.
template <typename T> class FixedQueue {
public:
    explicit FixedQueue(std::size_t capacity) : items_(capacity) {}
    bool push(const T& v) {
        if (count_ == items_.size()) return false;
        items_[(head_ + count_) % items_.size()] = v;
        ++count_;
        return true;
    }
    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }
    T& front() { return items_[head_]; }
    void pop() {
        head_ = (head_ + 1) % items_.size();
        --count_;
    }
    T& at(std::size_t i) { return items_[(head_ + i) % items_.size()]; }
    void truncate(std::size_t n) {
        if (n < count_) count_ = n;
    }

private:
    std::vector<T> items_;
    std::size_t head_ = 0, count_ = 0;
};

class Engine;

class MidiStream {
public:
    MidiStream(Engine& engine, HSTREAM handle, MidiFile file, DWORD flags, DWORD freq,
               std::size_t ringFrames);
    ~MidiStream();
    MidiStream(const MidiStream&) = delete;
    MidiStream& operator=(const MidiStream&) = delete;

    HSTREAM handle() const { return handle_; }
    const MidiFile& file() const { return file_; }

    // Synthesiser hand-over (engine, under its lock).
    void attachSynth(fluid_synth_t* synth, std::shared_ptr<FontData> font, float fontVolume);
    fluid_synth_t* detachSynth();
    void setFont(std::shared_ptr<FontData> font, float fontVolume);
    const std::shared_ptr<FontData>& font() const { return font_; }
    // The presets its synthesiser may select: its file's and its programs'.
    PresetNeeds presetNeeds() const;
    void setFontVolume(float v);

    // Calls (engine, under its lock).
    DWORD flags() const { return flags_; }
    DWORD setFlags(DWORD flags, DWORD mask);
    bool sendEvent(DWORD chan, DWORD event, DWORD param);
    bool setPositionTick(std::uint32_t tick, bool fromMixtime);
    std::uint64_t positionTick() const;
    std::uint64_t positionFrames() const;
    HSYNC addSync(HSYNC handle, DWORD type, std::uint32_t param, SYNCPROC* proc, void* user);
    void play();
    void stop();
    bool isActive(std::uint64_t consumedNow) const;

    // Rendering (mixing thread, under the engine's lock): prepares the block
    // at the stream's next frame, handing over at most `budget` events and
    // callbacks (each one taken off it), then renders it into the ring,
    // together with as many of the following blocks, up to `maxBlocks` in
    // all, as have nothing to hand over: the synthesiser's fixed cost is
    // paid per call, not per block. `rendered` tells how many.
    enum class Step { Rendered, Paused, Idle };
    Step renderBlocks(std::size_t& budget, std::size_t maxBlocks, std::size_t& rendered);
    // Whole blocks the ring can take before it holds `targetFrames` frames
    // (or is full); none while the stream has nothing to render.
    std::size_t roomBlocks(std::size_t targetFrames) const;
    bool wantsRender(std::size_t targetFrames) const { return roomBlocks(targetFrames) > 0; }

    // Ring buffer shared with the device's reader (lock-free single producer,
    // single consumer; the reader also honours flushTo).
    std::size_t ringFrames() const { return ringFrames_; }
    std::uint64_t written() const { return written_.load(std::memory_order_acquire); }
    // Device thread: copies up to `frames` frames, mixed with `gain`, into
    // `out`; returns the frames taken.
    std::size_t readInto(float* out, std::size_t frames, float gain);
    std::uint64_t consumed() const {
        const auto r = read_.load(std::memory_order_acquire);
        const auto f = flushTo_.load(std::memory_order_acquire);
        return r > f ? r : f;
    }
    std::uint64_t readPos() const { return read_.load(std::memory_order_acquire); }
    bool playing() const { return playing_.load(std::memory_order_acquire); }
    bool finished() const { return finished_.load(std::memory_order_acquire); }
    // Device thread: true once the ring holds `frames` frames (or all there
    // is) since the last start or flush, so a start is not heard in pieces
    // while the mixing thread catches up.
    bool primed(std::size_t frames) {
        if (primed_.load(std::memory_order_acquire)) return true;
        const std::uint64_t w = written_.load(std::memory_order_acquire), c = consumed();
        if (w - std::min(w, c) < std::min(frames, ringFrames_ - BlockFrames) &&
            !finished_.load(std::memory_order_acquire))
            return false;
        primed_.store(true, std::memory_order_release);
        return true;
    }

    // Heard callbacks waiting for the output (engine, under its lock).
    FixedQueue<HeardEntry>& heard() { return heard_; }
    std::uint32_t generation() const { return generation_; }
    // Drops what is rendered but not yet heard: the next block is heard next.
    void flush(std::uint64_t heardFrame);
    // Plays on with `fresh` (same font, programs and channel levels) and
    // hands back the synthesiser it had.
    fluid_synth_t* swapSynth(fluid_synth_t* fresh);
    // Moves the reader past what a flush dropped. A device read that starts
    // meanwhile may move it on too, so it only ever moves forward.
    void catchUp() {
        const auto f = flushTo_.load(std::memory_order_relaxed);
        auto r = read_.load(std::memory_order_relaxed);
        while (r < f && !read_.compare_exchange_weak(r, f, std::memory_order_release,
                                                     std::memory_order_relaxed)) {
        }
    }

    // Freed from inside its own mixtime callback: the engine finishes the job.
    bool freeRequested = false;

    // The stream frame at which a pass ended with looping off (the frame a
    // follower starts on); NoEndFrame while it has not.
    static constexpr std::uint64_t NoEndFrame = ~std::uint64_t{0};
    std::uint64_t endFrame() const { return endFrame_.load(std::memory_order_acquire); }
    // The stream this one waits to follow (engine, under its lock; read by
    // the device thread); null once it plays on its own.
    std::atomic<MidiStream*> follows{nullptr};
    // What `follows` holds once a wait was called off before the start.
    static MidiStream* Cancelled() { return reinterpret_cast<MidiStream*>(std::uintptr_t{1}); }
    // Device thread: where this stream's last read began, and which device
    // read it was (the engine's deviceSeq then).
    std::uint64_t lastReadFrom = 0;
    std::uint64_t lastReadSeq = 0;
    // The device frame at which the device took this stream's first frame
    // (NoEndFrame before), for measurements.
    std::atomic<std::uint64_t> firstDeviceFrame{NoEndFrame};
    // The stream frame of the block being prepared, for mixtime callbacks.
    std::uint64_t mixBlockFrame() const { return blockFrame_; }

private:
    struct Cursor;
    bool dispatchUpTo(double limit, std::size_t& budget);
    // The exact frame of the next thing dispatchUpTo would hand over.
    double nextItemFrame() const;
    void applyFileEvent(const MidiEvent& e, double frame);
    void fireTickSyncs(std::uint32_t tick, double frame);
    void fireEventSyncs(DWORD type, DWORD data, double frame);
    void fire(const Sync& s, DWORD data, double frame);
    void seekNow(std::uint32_t tick, double frame);
    void setTempo(std::uint32_t microsPerQuarter, double tick, double frame);
    double frameOfTick(double tick) const { return anchorFrame_ + (tick - anchorTick_) * fpt_; }
    void applyChannelGain(int chan);
    void applyChannelType(int chan);
    // A program change: at once when the font has its presets in memory,
    // else at the first block after they are (the channel keeps its sound
    // meanwhile), so the mixing thread never waits for the font's file.
    void selectProgram(int chan, int program);
    void resetSynthState();
    void releaseVoices();
    // FluidSynth's reverb and chorus cost a third of its rendering even when
    // nothing is sent to them: they run only while a channel may send (its
    // reverb or chorus controller above 0, or a font whose own zones send)
    // and then until what they hold has died away.
    bool anySend();
    void updateEffects(std::size_t frames);
    void notify(DWORD chan, DWORD event, DWORD param, double ideal, bool fromFile);

    Engine& engine_;
    HSTREAM handle_;
    MidiFile file_;
    DWORD flags_;
    double freq_;
    fluid_synth_t* synth_ = nullptr;
    std::shared_ptr<FontData> font_;
    float fontVolume_ = 1.0f;

    // Sequencer: tick(frame) = anchorTick + (frame - anchorFrame) / fpt.
    double anchorTick_ = 0, anchorFrame_ = 0, fpt_ = 1;
    std::size_t nextEvent_ = 0;
    std::size_t nextTickSync_ = 0;
    double dispatched_ = -BlockFrames / 2.0; // items before this frame are handed over
    double lastWrapFrame_ = -1e300;
    bool ended_ = false; // reached its end without loop: decaying
    std::uint64_t decayFrames_ = 0;
    std::atomic<bool> finished_{false};
    std::atomic<bool> playing_{false};
    std::atomic<bool> primed_{false};
    std::atomic<std::uint64_t> endFrame_{NoEndFrame};

    // While a mixtime callback runs: its exact position, and what it asked for.
    bool inCallback_ = false;
    double cbTick_ = 0, cbFrame_ = 0;
    bool seekPending_ = false;
    std::uint32_t seekTick_ = 0;
    std::uint64_t blockFrame_ = 0;

    std::vector<Sync> tickSyncs_;  // by tick, then installation order
    std::vector<Sync> eventSyncs_; // installation order
    FixedQueue<HeardEntry> heard_;
    std::uint32_t generation_ = 0;

    // Effects: allowed by the flags, on in the synthesiser, frames of tail
    // left; the sends are looked at again after a controller or a reset.
    bool fxAllowed_ = false;
    bool fxOn_ = false;
    std::uint64_t fxTail_ = 0;
    bool sendsKnown_ = false;
    bool sends_ = false;
    bool nrpn_ = false; // a parameter number or a bank was selected: its sends are not followed

    // Per-channel state kept across a change of font.
    int mixPercent_[16];
    int program_[16];
    bool drums_[16];         // the channel plays drum kits (bank 128)
    int pendingProgram_[16]; // -1: none
    bool anyPending_ = false;

    std::size_t ringFrames_;
    std::vector<float> ring_; // interleaved stereo
    std::atomic<std::uint64_t> written_{0};
    std::atomic<std::uint64_t> read_{0};
    std::atomic<std::uint64_t> flushTo_{0};
    float block_[2 * BlockFrames]; // for blocks nobody hears
};

} // namespace bw::audio
