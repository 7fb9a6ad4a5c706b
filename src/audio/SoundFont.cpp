#include "audio/SoundFont.h"

#include "audio/Engine.h"
#include "audio/MidiFile.h"
#include "files/RegularFile.h"

#include <fluidsynth.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace bw::audio {
namespace {

thread_local bool mixingThread = false;
std::atomic<std::uint64_t> reads{0}, readsWhileMixing{0};

// FluidSynth reads the font only through these, on the descriptor we opened,
// so no one can swap the file between the opening and a later pin. The name
// carries the descriptor after a prefix under which no real file can exist,
// so FluidSynth's own loader never finds a file by that name.
constexpr char NamePrefix[] = "/dev/null/bellwick-font/";

// The structure is read a few bytes at a time: small reads come from a
// buffer, large ones (samples) straight from the file.
constexpr std::size_t ReadBuffer = 64 * 1024;

struct OpenFont {
    int fd;
    fluid_long_long_t pos = 0, size = 0;
    std::vector<char> buf;
    fluid_long_long_t bufAt = 0; // file offset of buf[0]
};

void* OpenCb(const char* name) {
    const std::size_t n = sizeof NamePrefix - 1;
    if (!name || std::strncmp(name, NamePrefix, n) != 0) return nullptr;
    const int fd = std::atoi(std::strrchr(name, '/') + 1);
    struct stat st {};
    if (fstat(fd, &st) != 0) return nullptr;
    return new OpenFont{fd, 0, st.st_size, {}, 0};
}

bool ReadAt(int fd, char* out, fluid_long_long_t count, fluid_long_long_t at) {
    while (count > 0) {
        const ssize_t got = pread(fd, out, static_cast<std::size_t>(count), at);
        if (got <= 0) return false;
        out += got;
        count -= got;
        at += got;
    }
    return true;
}

int ReadCb(void* buf, fluid_long_long_t count, void* handle) {
    auto* f = static_cast<OpenFont*>(handle);
    reads.fetch_add(1, std::memory_order_relaxed);
    if (mixingThread) readsWhileMixing.fetch_add(1, std::memory_order_relaxed);
    auto* out = static_cast<char*>(buf);
    if (count < 0) return FLUID_FAILED;
    if (count > static_cast<fluid_long_long_t>(ReadBuffer) / 4) {
        if (!ReadAt(f->fd, out, count, f->pos)) return FLUID_FAILED;
        f->pos += count;
        return FLUID_OK;
    }
    const auto held = static_cast<fluid_long_long_t>(f->buf.size());
    if (f->pos < f->bufAt || f->pos + count > f->bufAt + held) {
        const fluid_long_long_t want = std::min<fluid_long_long_t>(
            static_cast<fluid_long_long_t>(ReadBuffer), f->size - f->pos);
        if (want < count) return FLUID_FAILED;
        f->buf.resize(static_cast<std::size_t>(want));
        if (!ReadAt(f->fd, f->buf.data(), want, f->pos)) {
            f->buf.clear();
            return FLUID_FAILED;
        }
        f->bufAt = f->pos;
    }
    std::memcpy(out, f->buf.data() + (f->pos - f->bufAt), static_cast<std::size_t>(count));
    f->pos += count;
    return FLUID_OK;
}

int SeekCb(void* handle, fluid_long_long_t offset, int origin) {
    auto* f = static_cast<OpenFont*>(handle);
    const fluid_long_long_t base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? f->pos : f->size;
    if (base + offset < 0) return FLUID_FAILED;
    f->pos = base + offset;
    return FLUID_OK;
}

fluid_long_long_t TellCb(void* handle) {
    return static_cast<OpenFont*>(handle)->pos;
}

int CloseCb(void* handle) {
    delete static_cast<OpenFont*>(handle);
    return FLUID_OK;
}

// A synthesiser that only holds a font (it never renders), loading it by our
// file callbacks; its font's id, or -1.
int LoadHolder(fluid_synth_t* synth, fluid_settings_t* settings, const std::string& name) {
    fluid_sfloader_t* loader = new_fluid_defsfloader(settings);
    if (!loader) return -1;
    fluid_sfloader_set_callbacks(loader, OpenCb, ReadCb, SeekCb, TellCb, CloseCb);
    fluid_synth_add_sfloader(synth, loader);
    return fluid_synth_sfload(synth, name.c_str(), 0);
}

std::uint32_t Le32(const unsigned char* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

unsigned Le16(const unsigned char* p) {
    return p[0] | p[1] << 8;
}

// The presets (bank, program) of a SoundFont 2 file whose zones send a voice
// to the reverb or the chorus without a controller asking: generators 15 and
// 16 above 0, or a modulator aimed at them, in the preset's zones or in an
// instrument they use. False when the file's structure could not be read
// (then every preset counts as sending).
bool SendingPresets(int fd, std::vector<std::pair<int, int>>& out) {
    constexpr unsigned ChorusSend = 15, ReverbSend = 16, Instrument = 41;
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    const auto size = static_cast<fluid_long_long_t>(st.st_size);
    unsigned char head[12];
    if (size < 12 || !ReadAt(fd, reinterpret_cast<char*>(head), 12, 0) ||
        std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "sfbk", 4) != 0)
        return false;
    // The pdta list's sub-chunks, by name.
    std::map<std::string, std::vector<unsigned char>> pdta;
    const fluid_long_long_t end = std::min<fluid_long_long_t>(size, 8 + Le32(head + 4));
    auto read = [&](fluid_long_long_t at, fluid_long_long_t stop, bool inList, auto& self) -> bool {
        while (at + 8 <= stop) {
            unsigned char ck[12];
            if (!ReadAt(fd, reinterpret_cast<char*>(ck), 8, at)) return false;
            const fluid_long_long_t len = Le32(ck + 4), body = at + 8;
            if (body + len > stop) return false;
            if (!inList && std::memcmp(ck, "LIST", 4) == 0 && len >= 4) {
                if (!ReadAt(fd, reinterpret_cast<char*>(ck + 8), 4, body)) return false;
                if (std::memcmp(ck + 8, "pdta", 4) == 0 && !self(body + 4, body + len, true, self))
                    return false;
            } else if (inList && len <= 64 * 1024 * 1024) {
                auto& data = pdta[std::string(reinterpret_cast<char*>(ck), 4)];
                data.resize(static_cast<std::size_t>(len));
                if (len > 0 && !ReadAt(fd, reinterpret_cast<char*>(data.data()), len, body))
                    return false;
            }
            at = body + len + (len & 1);
        }
        return true;
    };
    if (!read(12, end, false, read)) return false;
    for (const char* name : {"phdr", "pbag", "pmod", "pgen", "inst", "ibag", "imod", "igen"})
        if (!pdta.count(name)) return false;
    auto sends = [&](unsigned oper, int amount, bool gen) {
        return (oper == ChorusSend || oper == ReverbSend) && (gen ? amount > 0 : amount != 0);
    };
    // Whether the zones [first, last) of a bag list send; `use` sees each
    // generator (for the instruments a preset zone names).
    auto zonesSend = [&](const std::vector<unsigned char>& bag,
                         const std::vector<unsigned char>& gen,
                         const std::vector<unsigned char>& mod, std::size_t first, std::size_t last,
                         auto&& use) {
        bool any = false;
        for (std::size_t z = first; z < last && (z + 2) * 4 <= bag.size(); ++z) {
            const unsigned char* b = bag.data() + 4 * z;
            for (std::size_t g = Le16(b); g < Le16(b + 4) && (g + 1) * 4 <= gen.size(); ++g) {
                const unsigned char* e = gen.data() + 4 * g;
                const auto amount = static_cast<std::int16_t>(Le16(e + 2));
                any = any || sends(Le16(e), amount, true);
                use(Le16(e), Le16(e + 2));
            }
            for (std::size_t m = Le16(b + 2); m < Le16(b + 6) && (m + 1) * 10 <= mod.size(); ++m) {
                const unsigned char* e = mod.data() + 10 * m;
                any = any || sends(Le16(e + 2), static_cast<std::int16_t>(Le16(e + 4)), false);
            }
        }
        return any;
    };
    const auto& inst = pdta["inst"];
    std::vector<bool> instSends;
    for (std::size_t i = 0; (i + 2) * 22 <= inst.size(); ++i)
        instSends.push_back(
            zonesSend(pdta["ibag"], pdta["igen"], pdta["imod"], Le16(inst.data() + 22 * i + 20),
                      Le16(inst.data() + 22 * (i + 1) + 20), [](unsigned, unsigned) {}));
    const auto& phdr = pdta["phdr"];
    for (std::size_t i = 0; (i + 2) * 38 <= phdr.size(); ++i) {
        const unsigned char* h = phdr.data() + 38 * i;
        bool usesSending = false;
        const bool own =
            zonesSend(pdta["pbag"], pdta["pgen"], pdta["pmod"], Le16(h + 24), Le16(h + 38 + 24),
                      [&](unsigned oper, unsigned value) {
                          if (oper == Instrument && (value >= instSends.size() || instSends[value]))
                              usesSending = true;
                      });
        if (own || usesSending) out.emplace_back(Le16(h + 22), Le16(h + 20));
    }
    return true;
}

} // namespace

MixingScope::MixingScope() : was_(mixingThread) {
    mixingThread = true;
}
MixingScope::~MixingScope() {
    mixingThread = was_;
}
bool OnMixingThread() {
    return mixingThread;
}

std::uint64_t FontReads() {
    return reads.load();
}
std::uint64_t FontReadsWhileMixing() {
    return readsWhileMixing.load();
}

void PresetNeeds::addProgram(int program) {
    presets.emplace_back(0, program);
    presets.emplace_back(128, program);
}

PresetNeeds NeedsOf(const MidiFile& file) {
    PresetNeeds needs;
    needs.addProgram(0);
    for (const MidiEvent& e : file.events) {
        if (e.kind != MidiEvent::Channel) continue;
        if ((e.status & 0xf0) == 0xc0)
            needs.addProgram(e.data1);
        else if ((e.status & 0xf0) == 0xb0 && (e.data1 == 0 || e.data1 == 32))
            needs.all = true;
    }
    std::sort(needs.presets.begin(), needs.presets.end());
    needs.presets.erase(std::unique(needs.presets.begin(), needs.presets.end()),
                        needs.presets.end());
    return needs;
}

std::shared_ptr<FontData> FontData::Open(const std::string& path, int& error) {
    static std::atomic<unsigned> serial{0};
    std::shared_ptr<FontData> font(new FontData);
    font->path_ = path;
    // Only a regular file: a pipe in place of the font must not block the start.
    font->fd_ = OpenRegularFile(path);
    if (font->fd_ < 0) {
        error = BASS_ERROR_FILEOPEN;
        return nullptr;
    }
    error = BASS_ERROR_FILEFORM;
    // Unique per opening: FluidSynth shares read samples between fonts of
    // the same name, which only the two copies of one opening may do.
    font->name_ =
        NamePrefix + std::to_string(serial.fetch_add(1)) + "/" + std::to_string(font->fd_);
    fluid_settings_t* s = font->settings_ = new_fluid_settings();
    fluid_settings_setint(s, "synth.lock-memory", 0);
    fluid_settings_setint(s, "synth.dynamic-sample-loading", 1);
    fluid_settings_setint(s, "synth.reverb.active", 0);
    fluid_settings_setint(s, "synth.chorus.active", 0);
    fluid_settings_setint(s, "synth.polyphony", 1);
    fluid_settings_setint(s, "synth.cpu-cores", 1);
    font->holder_ = new_fluid_synth(s);
    if (!font->holder_) return nullptr;
    font->sfontId_ = LoadHolder(font->holder_, s, font->name_);
    if (font->sfontId_ < 0) return nullptr;
    font->sfont_ = fluid_synth_get_sfont_by_id(font->holder_, font->sfontId_);
    std::vector<std::pair<int, int>> list;
    fluid_sfont_iteration_start(font->sfont_);
    while (fluid_preset_t* p = fluid_sfont_iteration_next(font->sfont_))
        list.emplace_back(fluid_preset_get_banknum(p), fluid_preset_get_num(p));
    font->presetCount_ = list.size();
    font->presets_ = std::make_unique<Preset[]>(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        font->presets_[i].bank = list[i].first;
        font->presets_[i].program = list[i].second;
    }
    font->structureRead_ = SendingPresets(font->fd_, font->sendingPresets_);
    error = BASS_OK;
    return font;
}

FontData::~FontData() {
    {
        std::lock_guard lk(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    done_.notify_all();
    if (loader_.joinable()) loader_.join();
    if (privateSynth_) delete_fluid_synth(privateSynth_);
    if (holder_) delete_fluid_synth(holder_);
    if (settings_) delete_fluid_settings(settings_);
    if (fd_ >= 0) ::close(fd_);
}

FontData::Preset* FontData::find(int bank, int program) const {
    for (std::size_t i = 0; i < presetCount_; ++i)
        if (presets_[i].bank == bank && presets_[i].program == program) return &presets_[i];
    return nullptr;
}

bool FontData::sendsToEffects(int program) const {
    if (!structureRead_) return true;
    auto sends = [&](int bank, int p) {
        return std::find(sendingPresets_.begin(), sendingPresets_.end(), std::make_pair(bank, p)) !=
               sendingPresets_.end();
    };
    // A program the font lacks falls back to the first preset of the bank.
    for (int bank : {0, 128})
        if (sends(bank, find(bank, program) ? program : 0)) return true;
    return false;
}

bool FontData::readyFor(int program) {
    if (allPinned()) return true;
    bool ready = true;
    for (int bank : {0, 128}) {
        Preset* p = find(bank, program);
        if (!p || p->pinned.load()) continue;
        p->wanted = true;
        ready = false;
    }
    // Without the loader's lock this wake-up may come too early; the loader
    // looks again within a second.
    if (!ready) wake_.notify_all();
    return ready;
}

// The presets `needs` names (the font's every preset, or those of the listed
// bank and program numbers, null for one the font lacks), given to `f`.
template <typename F> void FontData::forEachNeeded(const PresetNeeds& needs, F&& f) {
    if (needs.all) {
        for (std::size_t i = 0; i < presetCount_; ++i)
            f(&presets_[i]);
    } else {
        for (const auto& [bank, program] : needs.presets)
            f(find(bank, program));
    }
}

void FontData::require(const PresetNeeds& needs) {
    if (allPinned()) return;
    std::vector<Preset*> missing;
    auto want = [&](Preset* p) {
        if (!p || p->pinned.load()) return;
        p->wanted = true;
        missing.push_back(p);
    };
    forEachNeeded(needs, want);
    std::unique_lock lk(mutex_);
    // Started even when nothing is missing: a program change on the mixing
    // thread later only asks the loader, it cannot start it.
    startLoader();
    if (missing.empty()) return;
    wake_.notify_all();
    done_.wait(lk, [&] {
        return quit_.load() || std::all_of(missing.begin(), missing.end(),
                                           [](const Preset* p) { return p->pinned.load(); });
    });
}

void FontData::prefetch(const PresetNeeds& needs) {
    if (allPinned()) return;
    auto want = [](Preset* p) {
        if (p && !p->pinned.load()) p->wanted = true;
    };
    forEachNeeded(needs, want);
    std::lock_guard lk(mutex_);
    startLoader();
    wake_.notify_all();
}

void FontData::startLoader() {
    if (!loader_.joinable()) loader_ = std::thread([this] { run(); });
}

FontData::Preset* FontData::next() {
    for (std::size_t i = 0; i < presetCount_; ++i)
        if (presets_[i].wanted.load() && !presets_[i].pinned.load()) return &presets_[i];
    return nullptr;
}

void FontData::run() {
    for (;;) {
        Preset* p = nullptr;
        {
            std::unique_lock lk(mutex_);
            if (!(p = next()) && privateSynth_) {
                // Nothing more asked for: the copy's structure goes until
                // something is.
                lk.unlock();
                dropPrivate();
                lk.lock();
            }
            while (!quit_.load() && !allPinned() && !(p = next()))
                wake_.wait_for(lk, std::chrono::seconds(1));
            if (!p) break;
        }
        pin(*p);
    }
    dropPrivate();
}

void FontData::dropPrivate() {
    if (!privateSynth_) return;
    delete_fluid_synth(privateSynth_);
    privateSynth_ = nullptr;
    privateId_ = -1;
    malloc_trim(0);
}

bool FontData::lockEngine() {
    // As an API call waits (the mixing thread steps aside), but giving up when
    // the font closes: its last holder may hold the lock while it waits for
    // this thread to end.
    Engine& e = Engine::instance();
    e.waiting.fetch_add(1);
    bool locked = false;
    while (!quit_.load() && !(locked = e.mutex.try_lock()))
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    e.waiting.fetch_sub(1);
    return locked;
}

void FontData::pin(Preset& p) {
    if (!privateSynth_) {
        privateSynth_ = new_fluid_synth(settings_);
        privateId_ = privateSynth_ ? LoadHolder(privateSynth_, settings_, name_) : -1;
    }
    // The reading, without the lock; without the private copy (out of
    // memory) it happens under the lock.
    if (privateId_ >= 0) fluid_synth_pin_preset(privateSynth_, privateId_, p.bank, p.program);
    if (!lockEngine()) return;
    // A preset that cannot be read counts as pinned all the same, so that no
    // one waits for it for ever (only a damaged font has one).
    // Each stream synthesiser that takes the font gives it an id of its own:
    // the holder finds it by the latest.
    fluid_synth_pin_preset(holder_, fluid_sfont_get_id(sfont_), p.bank, p.program);
    Engine::instance().mutex.unlock();
    if (privateId_ >= 0) fluid_synth_unpin_preset(privateSynth_, privateId_, p.bank, p.program);
    p.pinned = true;
    if (pinnedCount_.fetch_add(1) + 1 == presetCount_) {
        // Every sample is held by the shared font now: the copy's structure
        // goes, and the memory it and the reading took goes back.
        dropPrivate();
    }
    { std::lock_guard lk(mutex_); }
    done_.notify_all();
}

} // namespace bw::audio
