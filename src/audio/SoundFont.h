// Sound fonts: opened quickly, their samples read preset by preset off the
// audio threads, and kept in memory once read.
//
// Opening a font reads its structure only. A preset's samples are read when
// it is "pinned" on the font's holder synthesiser (which never renders); the
// stream synthesisers share the holder's font and select only pinned
// presets, so the mixing thread never reads the file. Every stream pins the
// presets its file can select before it is created; the others are read
// only when something asks for them (a program change, a style chosen while
// another plays), so a start reads only the kits it plays.
//
// A pin changes counts that the stream synthesisers change too when they
// select presets, so it runs under the engine's lock. To keep that hold
// short, the loader first pins the preset on a second, private copy of the
// font, without the lock: FluidSynth keeps read samples in a cache shared by
// every copy of the same file, so the pin under the lock only finds them
// there. The private copy is dropped once every preset is pinned.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

typedef struct _fluid_synth_t fluid_synth_t;
typedef struct _fluid_sfont_t fluid_sfont_t;
typedef struct _fluid_hashtable_t fluid_settings_t;

namespace bw::audio {

struct MidiFile;

// What a stream may have its synthesiser select: (bank, program) pairs, or
// any preset at all (`all`, when its file switches banks).
struct PresetNeeds {
    std::vector<std::pair<int, int>> presets;
    bool all = false;
    // A reset selects the first instrument and the standard kit; a program
    // change selects the kit or the instrument of its number, else those.
    void addProgram(int program);
};
PresetNeeds NeedsOf(const MidiFile& file);

// A sound font opened once, shared by every stream that plays with it.
class FontData {
public:
    // Opens the font at `path` (its structure only). Null when the file
    // cannot be opened (`error` BASS_ERROR_FILEOPEN) or is not a sound font
    // (BASS_ERROR_FILEFORM).
    static std::shared_ptr<FontData> Open(const std::string& path, int& error);
    ~FontData();
    FontData(const FontData&) = delete;
    FontData& operator=(const FontData&) = delete;

    const std::string& path() const { return path_; }
    fluid_sfont_t* sfont() const { return sfont_; }
    float volume = 1.0f; // under the engine's lock

    // Pins what `needs` names and returns once it is pinned. Never with the
    // engine's lock held, nor on a mixing thread.
    void require(const PresetNeeds& needs);
    // Has the loader read what `needs` names in the background, no waiting.
    void prefetch(const PresetNeeds& needs);
    // Any thread, no lock, no wait: whether a program change to `program`
    // selects only pinned presets (drum kit or instrument, or the fallback
    // to either); if not, the loader is asked for them.
    bool readyFor(int program);
    bool allPinned() const { return pinnedCount_.load() == presetCount_; }
    // Whether the kit or instrument of a program change to `program` sends
    // to the reverb or the chorus by itself, with no controller asking (true
    // too when the font's structure could not be looked at).
    bool sendsToEffects(int program) const;

private:
    struct Preset {
        int bank = 0, program = 0;
        std::atomic<bool> pinned{false}; // its samples stay in memory
        std::atomic<bool> wanted{false}; // someone waits for it
    };

    FontData() = default;
    Preset* find(int bank, int program) const;
    template <typename F> void forEachNeeded(const PresetNeeds& needs, F&& f);
    void startLoader(); // with `mutex_` held
    void run();
    Preset* next(); // with `mutex_` held
    void pin(Preset& p);
    void dropPrivate(); // loader thread
    bool lockEngine();  // false when the font is closing

    std::string path_;
    int fd_ = -1;      // the file, open as long as the font lives
    std::string name_; // what FluidSynth calls it: only our file callbacks open it
    fluid_settings_t* settings_ = nullptr;
    fluid_synth_t* holder_ = nullptr; // owns the shared font and its pins
    fluid_sfont_t* sfont_ = nullptr;
    int sfontId_ = -1;
    std::unique_ptr<Preset[]> presets_;
    std::size_t presetCount_ = 0;
    std::atomic<std::size_t> pinnedCount_{0};
    bool structureRead_ = false;
    std::vector<std::pair<int, int>> sendingPresets_; // (bank, program)

    // The loader: the private copy lives on its thread only.
    fluid_synth_t* privateSynth_ = nullptr;
    int privateId_ = -1;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::thread loader_;
    std::atomic<bool> quit_{false};
};

// Marks the calling thread as a mixing thread (the engine's, or the thread of
// an offline render while it renders) for as long as it lives.
class MixingScope {
public:
    MixingScope();
    ~MixingScope();
    MixingScope(const MixingScope&) = delete;
    MixingScope& operator=(const MixingScope&) = delete;

private:
    bool was_;
};
bool OnMixingThread();

// Reads of sound-font files since the process started: all of them, and
// those made on a mixing thread (there should be none).
std::uint64_t FontReads();
std::uint64_t FontReadsWhileMixing();

} // namespace bw::audio
