#include "audio/MidiStream.h"

#include "audio/Engine.h"

#include <fluidsynth.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace bw::audio {
namespace {

constexpr std::uint64_t NoTick = ~std::uint64_t{0};
constexpr std::size_t HeardCapacity = 16384;
// Longest tail rendered after the end of a stream that does not loop.
constexpr double MaxDecaySeconds = 8.0;
constexpr std::uint32_t DefaultTempo = 500000; // 120 quarter notes per minute

DWORD Data(DWORD type, DWORD chan, DWORD param) {
    return (param & 0xffff) | (chan & 0xff) << 16 | (type & 0xff) << 24;
}

} // namespace

MidiStream::MidiStream(Engine& engine, HSTREAM handle, MidiFile file, DWORD flags, DWORD freq,
                       std::size_t ringFrames)
    : engine_(engine), handle_(handle), file_(std::move(file)), flags_(flags),
      freq_(static_cast<double>(freq)), heard_(HeardCapacity),
      ringFrames_(std::max<std::size_t>(ringFrames, 4 * BlockFrames)), ring_(2 * ringFrames_) {
    fpt_ = DefaultTempo * freq_ / (1e6 * file_.ppqn);
    for (int c = 0; c < 16; ++c) {
        mixPercent_[c] = 100;
        program_[c] = 0;
        drums_[c] = c == 9;
        pendingProgram_[c] = -1;
    }
    tickSyncs_.reserve(64);
    eventSyncs_.reserve(16);
}

MidiStream::~MidiStream() = default;

void MidiStream::attachSynth(fluid_synth_t* synth, std::shared_ptr<FontData> font,
                             float fontVolume) {
    synth_ = synth;
    fxAllowed_ = !(flags_ & BASS_MIDI_NOFX);
    setFont(std::move(font), fontVolume);
    // Off until something sends; a pooled synthesiser's effects hold nothing
    // that could still ring.
    fxOn_ = fxAllowed_ && anySend();
    fxTail_ = 0;
    fluid_synth_reverb_on(synth_, -1, fxOn_);
    fluid_synth_chorus_on(synth_, -1, fxOn_);
}

// Mixing thread or any thread under the engine's lock: whether a channel may
// send to the effects now.
bool MidiStream::anySend() {
    if (sendsKnown_) return sends_;
    sendsKnown_ = true;
    sends_ = nrpn_ || engine_.keepEffects.load(std::memory_order_relaxed);
    for (int c = 0; c < 16 && !sends_; ++c) {
        int reverb = 0, chorus = 0;
        fluid_synth_get_cc(synth_, c, 91, &reverb);
        fluid_synth_get_cc(synth_, c, 93, &chorus);
        // A kit held back until it is read: the channel may switch to it.
        sends_ =
            reverb > 0 || chorus > 0 ||
            (font_ && (font_->sendsToEffects(program_[c]) ||
                       (pendingProgram_[c] >= 0 && font_->sendsToEffects(pendingProgram_[c]))));
    }
    return sends_;
}

// Mixing thread: before `frames` frames are rendered.
void MidiStream::updateEffects(std::size_t frames) {
    if (!fxAllowed_) return;
    if (anySend()) {
        // The longest the reverb rings at its room size: its decay time to
        // -60 dB (0.7 s to 12.5 s in FluidSynth) twice over, well below the
        // last bit of 16-bit output.
        double room = 0.2;
        fluid_synth_get_reverb_group_roomsize(synth_, -1, &room);
        fxTail_ =
            static_cast<std::uint64_t>(2.0 * (0.7 + 11.8 * std::clamp(room, 0.0, 1.0)) * freq_);
        if (!fxOn_) {
            fluid_synth_reverb_on(synth_, -1, 1);
            fluid_synth_chorus_on(synth_, -1, 1);
            fxOn_ = true;
        }
    } else if (fxOn_) {
        if (fxTail_ > frames) {
            fxTail_ -= frames;
        } else {
            fluid_synth_reverb_on(synth_, -1, 0);
            fluid_synth_chorus_on(synth_, -1, 0);
            fxOn_ = false;
            fxTail_ = 0;
        }
    }
}

fluid_synth_t* MidiStream::detachSynth() {
    fluid_synth_t* s = synth_;
    if (s) {
        // The synthesiser lets go of a stopped voice's samples only when it
        // renders: render silent blocks until none is left before the font is
        // taken away, or the font could never be freed.
        fluid_synth_system_reset(s);
        releaseVoices();
        if (font_ && font_->sfont()) fluid_synth_remove_sfont(s, font_->sfont());
        fluid_synth_system_reset(s);
    }
    synth_ = nullptr;
    font_.reset();
    return s;
}

void MidiStream::releaseVoices() {
    fluid_synth_all_sounds_off(synth_, -1); // a reset alone leaves the voices allocated
    for (int i = 0; i < 64; ++i) {
        fluid_synth_write_float(synth_, BlockFrames, block_, 0, 2, block_, 1, 2);
        if (i >= 1 && fluid_synth_get_active_voice_count(synth_) == 0) break;
    }
}

void MidiStream::setFont(std::shared_ptr<FontData> font, float fontVolume) {
    if (font_ && font_->sfont()) {
        fluid_synth_system_reset(synth_);
        releaseVoices();
        fluid_synth_remove_sfont(synth_, font_->sfont());
    }
    font_ = std::move(font);
    if (font_ && font_->sfont()) fluid_synth_add_sfont(synth_, font_->sfont());
    resetSynthState();
    setFontVolume(fontVolume);
}

void MidiStream::setFontVolume(float v) {
    fontVolume_ = v;
    fluid_synth_set_gain(synth_, Engine::BaseGain * v);
}

void MidiStream::resetSynthState() {
    fluid_synth_system_reset(synth_);
    sendsKnown_ = false;
    for (int c = 0; c < 16; ++c) {
        // A reset makes channel 9 the only drum channel again.
        const bool drumsMoved = drums_[c] != (c == 9);
        if (drumsMoved) applyChannelType(c);
        if (program_[c] != 0 || drumsMoved) fluid_synth_program_change(synth_, c, program_[c]);
        applyChannelGain(c);
    }
}

// Mixing thread or any thread under the engine's lock.
void MidiStream::applyChannelType(int chan) {
    fluid_synth_set_channel_type(synth_, chan,
                                 drums_[chan] ? CHANNEL_TYPE_DRUM : CHANNEL_TYPE_MELODIC);
    // The kits lie in bank 128; a channel made a drum channel takes them from there.
    fluid_synth_bank_select(synth_, chan, drums_[chan] ? 128 : 0);
}

PresetNeeds MidiStream::presetNeeds() const {
    PresetNeeds needs = NeedsOf(file_);
    for (int c = 0; c < 16; ++c) {
        needs.addProgram(program_[c]);
        if (pendingProgram_[c] >= 0) needs.addProgram(pendingProgram_[c]);
    }
    return needs;
}

// Mixing thread or any thread under the engine's lock.
void MidiStream::selectProgram(int chan, int program) {
    if (font_ && !font_->readyFor(program)) {
        pendingProgram_[chan] = program;
        anyPending_ = true;
        sendsKnown_ = false;
        return;
    }
    pendingProgram_[chan] = -1;
    program_[chan] = program;
    fluid_synth_program_change(synth_, chan, program);
    sendsKnown_ = false;
}

// Mixing thread or any thread under the engine's lock.
void MidiStream::applyChannelGain(int chan) {
    // A linear gain expressed as the synthesiser's attenuation (centibels),
    // which also scales what the channel sends to the effects.
    const double g = mixPercent_[chan] / 100.0;
    const double cb = g <= 0.000001 ? 1440.0 : std::clamp(-200.0 * std::log10(g), 0.0, 1440.0);
    fluid_synth_set_gen(synth_, chan, GEN_ATTENUATION, static_cast<float>(cb));
}

DWORD MidiStream::setFlags(DWORD flags, DWORD mask) {
    // Only the loop flag changes after creation.
    mask &= BASS_SAMPLE_LOOP;
    flags_ = (flags_ & ~mask) | (flags & mask);
    return flags_;
}

// Mixing thread (or the caller of an API call, under the engine's lock).
void MidiStream::notify(DWORD chan, DWORD event, DWORD param, double ideal, bool fromFile) {
    BassDispatchProc* obs = engine_.observer;
    if (!obs) return;
    BassDispatch d{};
    d.stream = handle_;
    d.chan = chan;
    d.event = event;
    d.param = param;
    d.tick = fromFile ? static_cast<std::uint64_t>(cbTick_) : positionTick();
    d.idealFrame = ideal;
    d.blockFrame = blockFrame_;
    d.fromFile = fromFile;
    obs(d, engine_.observerUser);
}

// Any thread, under the engine's lock; inside a mixtime callback, the mixing
// thread at that callback's position.
bool MidiStream::sendEvent(DWORD chan, DWORD event, DWORD param) {
    if (chan > 15) return false;
    const int c = static_cast<int>(chan);
    switch (event) {
    case MIDI_EVENT_NOTE: {
        const int key = param & 0x7f, vel = (param >> 8) & 0x7f;
        if (vel)
            fluid_synth_noteon(synth_, c, key, vel);
        else
            fluid_synth_noteoff(synth_, c, key);
        break;
    }
    case MIDI_EVENT_PROGRAM:
        selectProgram(c, static_cast<int>(param & 0x7f));
        break;
    case MIDI_EVENT_DRUMS:
        drums_[c] = param != 0;
        applyChannelType(c);
        selectProgram(c, pendingProgram_[c] >= 0 ? pendingProgram_[c] : program_[c]);
        break;
    case MIDI_EVENT_REVERB:
        fluid_synth_cc(synth_, c, 91, static_cast<int>(std::min<DWORD>(param, 127)));
        sendsKnown_ = false;
        break;
    case MIDI_EVENT_TEMPO:
        if (inCallback_) {
            setTempo(param, cbTick_, cbFrame_);
        } else {
            // Outside a callback the change starts where rendering stands now.
            const double now =
                static_cast<double>(written_.load(std::memory_order_relaxed)) - BlockFrames / 2.0;
            if (now > anchorFrame_)
                setTempo(param, anchorTick_ + (now - anchorFrame_) / fpt_, now);
            else
                setTempo(param, anchorTick_, anchorFrame_);
        }
        break;
    case MIDI_EVENT_MIXLEVEL:
        mixPercent_[c] = static_cast<int>(std::min<DWORD>(param, 1000));
        applyChannelGain(c);
        break;
    default:
        return false;
    }
    notify(chan, event, param, inCallback_ ? cbFrame_ : static_cast<double>(blockFrame_), false);
    return true;
}

// Mixing thread or any thread under the engine's lock.
void MidiStream::setTempo(std::uint32_t micros, double tick, double frame) {
    micros = std::clamp(micros, MinTempoMicros, MaxTempoMicros);
    anchorTick_ = tick;
    anchorFrame_ = frame;
    fpt_ = micros * freq_ / (1e6 * file_.ppqn);
}

// Any thread under the engine's lock; from a mixtime callback, deferred to the
// end of that position's callbacks.
bool MidiStream::setPositionTick(std::uint32_t tick, bool fromMixtime) {
    if (tick > file_.length) return false;
    if (fromMixtime && inCallback_) {
        // Carried out once every callback at this position has run.
        seekPending_ = true;
        seekTick_ = tick;
        return true;
    }
    if (flags_ & BASS_MIDI_DECAYSEEK)
        fluid_synth_all_notes_off(synth_, -1);
    else
        fluid_synth_all_sounds_off(synth_, -1);
    seekNow(tick, static_cast<double>(written_.load(std::memory_order_relaxed)));
    finished_.store(false, std::memory_order_release);
    return true;
}

// Mixing thread or any thread under the engine's lock.
void MidiStream::seekNow(std::uint32_t tick, double frame) {
    anchorTick_ = tick;
    anchorFrame_ = frame;
    const auto& ev = file_.events;
    nextEvent_ = static_cast<std::size_t>(
        std::lower_bound(ev.begin(), ev.end(), tick,
                         [](const MidiEvent& e, std::uint32_t t) { return e.tick < t; }) -
        ev.begin());
    nextTickSync_ = static_cast<std::size_t>(
        std::lower_bound(tickSyncs_.begin(), tickSyncs_.end(), tick,
                         [](const Sync& s, std::uint32_t t) { return s.param < t; }) -
        tickSyncs_.begin());
    ended_ = false;
    decayFrames_ = 0;
    endFrame_.store(NoEndFrame, std::memory_order_release);
}

std::uint64_t MidiStream::positionTick() const {
    if (inCallback_) return static_cast<std::uint64_t>(std::llround(cbTick_));
    const double now =
        static_cast<double>(written_.load(std::memory_order_relaxed)) - BlockFrames / 2.0;
    const double t = now > anchorFrame_ ? anchorTick_ + (now - anchorFrame_) / fpt_ : anchorTick_;
    return static_cast<std::uint64_t>(std::min(std::floor(t), double(file_.length)));
}

std::uint64_t MidiStream::positionFrames() const {
    if (inCallback_) return static_cast<std::uint64_t>(std::max(0.0, std::round(cbFrame_)));
    return written_.load(std::memory_order_relaxed);
}

HSYNC MidiStream::addSync(HSYNC handle, DWORD type, std::uint32_t param, SYNCPROC* proc,
                          void* user) {
    Sync s;
    s.handle = handle;
    s.mixtime = (type & BASS_SYNC_MIXTIME) != 0;
    s.onTick = (type & ~BASS_SYNC_MIXTIME) == BASS_SYNC_MIDI_TICK;
    s.param = param;
    s.proc = proc;
    s.user = user;
    if (!s.onTick) {
        eventSyncs_.push_back(s);
        return handle;
    }
    // After every sync at the same tick: same-position syncs run in installation order.
    auto at = std::upper_bound(tickSyncs_.begin(), tickSyncs_.end(), param,
                               [](std::uint32_t t, const Sync& x) { return t < x.param; });
    const auto index = static_cast<std::size_t>(at - tickSyncs_.begin());
    tickSyncs_.insert(at, s);
    if (index < nextTickSync_) ++nextTickSync_;
    return handle;
}

void MidiStream::play() {
    if (finished_.load(std::memory_order_relaxed)) {
        // A stream that ran to its end starts again from its beginning.
        seekNow(0, static_cast<double>(written_.load(std::memory_order_relaxed)));
        finished_.store(false, std::memory_order_release);
    }
    playing_.store(true, std::memory_order_release);
}

void MidiStream::stop() {
    playing_.store(false, std::memory_order_release);
}

bool MidiStream::isActive(std::uint64_t consumedNow) const {
    if (!playing_.load(std::memory_order_acquire)) return false;
    return !(finished_.load(std::memory_order_acquire) &&
             consumedNow >= written_.load(std::memory_order_acquire));
}

void MidiStream::flush(std::uint64_t heardFrame) {
    primed_.store(false, std::memory_order_release);
    flushTo_.store(written_.load(std::memory_order_relaxed), std::memory_order_release);
    ++generation_;
    // Keep what is already due; drop what will now never be heard.
    std::size_t keep = 0;
    while (keep < heard_.size() && heard_.at(keep).frame < heardFrame) {
        heard_.at(keep).generation = generation_;
        ++keep;
    }
    heard_.truncate(keep);
}

fluid_synth_t* MidiStream::swapSynth(fluid_synth_t* fresh) {
    std::shared_ptr<FontData> font = font_;
    const float volume = fontVolume_;
    fluid_synth_t* old = detachSynth();
    attachSynth(fresh, std::move(font), volume);
    return old;
}

// Mixing thread: runs a mixtime callback now, or queues a heard one.
void MidiStream::fire(const Sync& s, DWORD data, double frame) {
    if (!s.mixtime) {
        HeardEntry h;
        h.frame = static_cast<std::uint64_t>(std::max(0.0, std::round(frame)));
        h.proc = s.proc;
        h.user = s.user;
        h.sync = s.handle;
        h.data = data;
        h.generation = generation_;
        heard_.push(h); // a full queue drops the callback rather than allocate here
        engine_.heardQueued.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const bool outer = !inCallback_;
    const double savedTick = cbTick_, savedFrame = cbFrame_;
    inCallback_ = true;
    cbFrame_ = frame;
    s.proc(s.handle, handle_, data, s.user);
    inCallback_ = !outer;
    cbTick_ = savedTick;
    cbFrame_ = savedFrame;
}

// Mixing thread.
void MidiStream::fireTickSyncs(std::uint32_t tick, double frame) {
    while (nextTickSync_ < tickSyncs_.size() && tickSyncs_[nextTickSync_].param == tick &&
           !freeRequested) {
        const Sync s = tickSyncs_[nextTickSync_++]; // a copy: the callback may add syncs
        cbTick_ = tick;
        fire(s, tick, frame);
    }
}

// Mixing thread.
void MidiStream::fireEventSyncs(DWORD type, DWORD data, double frame) {
    for (std::size_t i = 0; i < eventSyncs_.size() && !freeRequested; ++i) {
        const Sync s = eventSyncs_[i];
        if (s.param == 0 || s.param == type) fire(s, data, frame);
    }
}

// Mixing thread: hands one file event to the synthesiser, then its callbacks.
void MidiStream::applyFileEvent(const MidiEvent& e, double frame) {
    cbTick_ = e.tick;
    if (e.kind == MidiEvent::Tempo) {
        setTempo(e.tempo, e.tick, frame);
        notify(0, MIDI_EVENT_TEMPO, e.tempo, frame, true);
        fireEventSyncs(MIDI_EVENT_TEMPO, Data(MIDI_EVENT_TEMPO, 0, e.tempo), frame);
        return;
    }
    const int chan = e.status & 0x0f;
    DWORD type = 0, param = 0;
    switch (e.status & 0xf0) {
    case 0x80:
        fluid_synth_noteoff(synth_, chan, e.data1);
        type = MIDI_EVENT_NOTE;
        param = e.data1;
        break;
    case 0x90:
        if (e.data2)
            fluid_synth_noteon(synth_, chan, e.data1, e.data2);
        else
            fluid_synth_noteoff(synth_, chan, e.data1);
        type = MIDI_EVENT_NOTE;
        param = e.data1 | DWORD{e.data2} << 8;
        break;
    case 0xa0:
        fluid_synth_key_pressure(synth_, chan, e.data1, e.data2);
        break;
    case 0xb0:
        fluid_synth_cc(synth_, chan, e.data1, e.data2);
        sendsKnown_ = false;
        // A parameter number or a bank is not followed: effects stay on.
        if (e.data1 == 98 || e.data1 == 99 || e.data1 == 0 || e.data1 == 32) nrpn_ = true;
        if (e.data1 == 91) {
            type = MIDI_EVENT_REVERB;
            param = e.data2;
        }
        break;
    case 0xc0:
        selectProgram(chan, e.data1);
        type = MIDI_EVENT_PROGRAM;
        param = e.data1;
        break;
    case 0xd0:
        fluid_synth_channel_pressure(synth_, chan, e.data1);
        break;
    case 0xe0:
        fluid_synth_pitch_bend(synth_, chan, e.data1 | e.data2 << 7);
        break;
    default:
        break;
    }
    if (!type) return;
    notify(static_cast<DWORD>(chan), type, param, frame, true);
    fireEventSyncs(type, Data(type, static_cast<DWORD>(chan), param), frame);
}

// Mixing thread: everything whose exact frame lies before `limit`, in order.
// Returns false when `budget` ran out first; the next call goes on from there.
bool MidiStream::dispatchUpTo(double limit, std::size_t& budget) {
    const auto& events = file_.events;
    const std::uint64_t length = file_.length;
    while (!ended_ && !freeRequested) {
        if (budget == 0) return false;
        --budget;
        const std::uint64_t tEv = nextEvent_ < events.size() ? events[nextEvent_].tick : NoTick;
        const std::uint64_t tSy =
            nextTickSync_ < tickSyncs_.size() ? tickSyncs_[nextTickSync_].param : NoTick;
        std::uint64_t t = std::min(tEv, tSy);
        const bool atEnd = t > length;
        if (atEnd) t = length;
        const double frame = frameOfTick(static_cast<double>(t));
        if (frame >= limit) return true;
        const auto tick = static_cast<std::uint32_t>(t);
        if (atEnd) {
            if (flags_ & BASS_SAMPLE_LOOP) {
                // A pass shorter than a block would wrap without end inside one
                // block; such a pass is held to a block's length instead. A
                // pass end that lies further back than this block (the rate
                // was changed while far ahead) starts the next pass here, so
                // the passes in between are not all played at once.
                const double at =
                    std::max({frame, lastWrapFrame_ + BlockFrames, limit - BlockFrames});
                lastWrapFrame_ = at;
                seekNow(0, at);
            } else {
                ended_ = true;
                endFrame_.store(static_cast<std::uint64_t>(std::max(0.0, std::round(frame))),
                                std::memory_order_release);
            }
            continue;
        }
        if (tSy <= tEv)
            fireTickSyncs(tick, frame); // syncs before the events at their tick
        else
            applyFileEvent(events[nextEvent_++], frame);
        if (seekPending_) {
            seekPending_ = false;
            if (flags_ & BASS_MIDI_DECAYSEEK)
                fluid_synth_all_notes_off(synth_, -1);
            else
                fluid_synth_all_sounds_off(synth_, -1);
            seekNow(seekTick_, frame);
        }
    }
    return true;
}

// Mixing thread.
std::size_t MidiStream::roomBlocks(std::size_t targetFrames) const {
    if (!playing_.load(std::memory_order_relaxed) || finished_.load(std::memory_order_relaxed) ||
        freeRequested)
        return 0;
    const std::uint64_t w = written_.load(std::memory_order_relaxed);
    const std::uint64_t r = read_.load(std::memory_order_acquire);
    const std::size_t ahead = static_cast<std::size_t>(w - std::min(w, r));
    const std::size_t target = std::min(targetFrames, ringFrames_);
    return target > ahead ? (target - ahead) / BlockFrames : 0;
}

double MidiStream::nextItemFrame() const {
    const auto& events = file_.events;
    const std::uint64_t tEv = nextEvent_ < events.size() ? events[nextEvent_].tick : NoTick;
    const std::uint64_t tSy =
        nextTickSync_ < tickSyncs_.size() ? tickSyncs_[nextTickSync_].param : NoTick;
    return frameOfTick(static_cast<double>(std::min<std::uint64_t>({tEv, tSy, file_.length})));
}

// Mixing thread: prepares and renders the block at the stream's next frame,
// and the quiet blocks after it.
MidiStream::Step MidiStream::renderBlocks(std::size_t& budget, std::size_t maxBlocks,
                                          std::size_t& rendered) {
    rendered = 0;
    if (finished_.load(std::memory_order_relaxed) || freeRequested || maxBlocks == 0)
        return Step::Idle;
    const std::uint64_t start = written_.load(std::memory_order_relaxed);
    blockFrame_ = start;
    if (anyPending_) {
        anyPending_ = false;
        for (int c = 0; c < 16; ++c)
            if (pendingProgram_[c] >= 0) selectProgram(c, pendingProgram_[c]);
    }
    const bool prepared = dispatchUpTo(static_cast<double>(start) + BlockFrames / 2.0, budget);
    if (freeRequested) return Step::Idle;
    if (!prepared) return Step::Paused;
    // Block k after this one is prepared by handing over what lies before its
    // middle: the blocks before the first that has something to hand over
    // need no preparing. A program waiting for its presets is looked at
    // before every block, and a decaying end is watched block by block.
    std::size_t blocks = 1;
    if (!ended_ && !anyPending_) {
        const double quiet =
            (nextItemFrame() - static_cast<double>(start) - BlockFrames / 2.0) / BlockFrames;
        if (quiet >= 1.0)
            blocks =
                static_cast<std::size_t>(std::min(quiet + 1.0, static_cast<double>(maxBlocks)));
    }
    // The ring holds whole blocks: a run of them never crosses its end.
    const std::size_t at = static_cast<std::size_t>(start % ringFrames_);
    blocks = std::min(blocks, (ringFrames_ - at) / BlockFrames);
    const std::size_t frames = blocks * BlockFrames;
    float* dst = ring_.data() + 2 * at;
    updateEffects(frames);
    fluid_synth_write_float(synth_, static_cast<int>(frames), dst, 0, 2, dst, 1, 2);
    written_.store(start + frames, std::memory_order_release);
    rendered = blocks;
    if (ended_) {
        decayFrames_ += frames;
        if (!(flags_ & BASS_MIDI_DECAYEND) || fluid_synth_get_active_voice_count(synth_) == 0 ||
            decayFrames_ >= MaxDecaySeconds * freq_)
            finished_.store(true, std::memory_order_release);
    }
    return Step::Rendered;
}

// Device thread: takes rendered frames in order.
std::size_t MidiStream::readInto(float* out, std::size_t frames, float gain) {
    std::uint64_t r = read_.load(std::memory_order_relaxed);
    const std::uint64_t f = flushTo_.load(std::memory_order_acquire);
    if (f > r) r = f;
    const std::uint64_t w = written_.load(std::memory_order_acquire);
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(frames, w - std::min(w, r)));
    const float* src = ring_.data();
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t at = static_cast<std::size_t>((r + i) % ringFrames_);
        out[2 * i] += src[2 * at] * gain;
        out[2 * i + 1] += src[2 * at + 1] * gain;
    }
    read_.store(r + n, std::memory_order_release);
    return n;
}

} // namespace bw::audio
