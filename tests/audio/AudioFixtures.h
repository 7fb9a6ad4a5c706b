// Helpers shared by the audio tests: a tiny sound font written on the spot,
// the offline device set up and torn down per test, and stream helpers.
#pragma once

#include "audio/SmfWriter.h"
#include "audio/bass.h"
#include "audio/offline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace audiotest {

inline void Put16(std::vector<std::uint8_t>& b, unsigned v) {
    b.push_back(v & 0xff);
    b.push_back((v >> 8) & 0xff);
}
inline void Put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back((v >> (8 * i)) & 0xff);
}
inline void PutName(std::vector<std::uint8_t>& b, const char* name, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
        b.push_back(i < std::strlen(name) ? name[i] : 0);
}
inline std::vector<std::uint8_t> Chunk(const char* id, const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> c(id, id + 4);
    Put32(c, static_cast<std::uint32_t>(body.size()));
    c.insert(c.end(), body.begin(), body.end());
    if (body.size() & 1) c.push_back(0);
    return c;
}
inline std::vector<std::uint8_t> List(const char* type, const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> b(type, type + 4);
    b.insert(b.end(), body.begin(), body.end());
    return Chunk("LIST", b);
}

// A sound font of one looped constant (DC) sample with an instant attack, as
// preset 0 of bank 0 and as the standard drum kit (bank 128, preset 0): every
// note sounds at a fixed level from the first frame of its voice, so onsets
// and levels can be read straight off the output. `reverbSend` (per mille)
// has the instrument send to the reverb by itself.
inline std::vector<std::uint8_t> TinyFontBytes(int reverbSend = 0) {
    constexpr std::uint32_t samples = 4096;
    std::vector<std::uint8_t> info;
    {
        std::vector<std::uint8_t> ifil;
        Put16(ifil, 2);
        Put16(ifil, 1);
        auto a = Chunk("ifil", ifil);
        std::vector<std::uint8_t> eng(8, 0);
        std::memcpy(eng.data(), "EMU8000", 7);
        auto b = Chunk("isng", eng);
        std::vector<std::uint8_t> nm(6, 0);
        std::memcpy(nm.data(), "Tiny", 4);
        auto c = Chunk("INAM", nm);
        info = a;
        info.insert(info.end(), b.begin(), b.end());
        info.insert(info.end(), c.begin(), c.end());
    }
    std::vector<std::uint8_t> smpl;
    for (std::uint32_t i = 0; i < samples + 46; ++i)
        Put16(smpl, i < samples ? 16000 : 0);
    std::vector<std::uint8_t> phdr, pbag, pmod(10, 0), pgen, inst, ibag, imod(10, 0), igen, shdr;
    const struct {
        const char* name;
        unsigned preset, bank;
    } presets[] = {{"Tone", 0, 0}, {"Kit", 0, 128}, {"EOP", 0, 0}};
    for (unsigned i = 0; i < 3; ++i) {
        PutName(phdr, presets[i].name, 20);
        Put16(phdr, presets[i].preset);
        Put16(phdr, presets[i].bank);
        Put16(phdr, i); // bag index
        Put32(phdr, 0);
        Put32(phdr, 0);
        Put32(phdr, 0);
        Put16(pbag, i); // gen index
        Put16(pbag, 0);
    }
    for (int i = 0; i < 2; ++i) {
        Put16(pgen, 41); // instrument
        Put16(pgen, 0);
    }
    Put32(pgen, 0);
    PutName(inst, "Dc", 20);
    Put16(inst, 0);
    PutName(inst, "EOI", 20);
    Put16(inst, 1);
    Put16(ibag, 0);
    Put16(ibag, 0);
    Put16(ibag, reverbSend > 0 ? 5 : 4);
    Put16(ibag, 0);
    Put16(igen, 34); // attack: as short as it gets
    Put16(igen, static_cast<std::uint16_t>(-12000));
    Put16(igen, 38); // release: as short as it gets
    Put16(igen, static_cast<std::uint16_t>(-12000));
    Put16(igen, 54); // sample modes: loop
    Put16(igen, 1);
    if (reverbSend > 0) {
        Put16(igen, 16); // reverb send
        Put16(igen, static_cast<std::uint16_t>(reverbSend));
    }
    Put16(igen, 53); // sample 0
    Put16(igen, 0);
    Put32(igen, 0);
    PutName(shdr, "Dc", 20);
    Put32(shdr, 0);
    Put32(shdr, samples);
    Put32(shdr, 8);
    Put32(shdr, samples - 8);
    Put32(shdr, 44100);
    shdr.push_back(60);
    shdr.push_back(0);
    Put16(shdr, 0);
    Put16(shdr, 1);
    PutName(shdr, "EOS", 46);
    std::vector<std::uint8_t> pdta;
    for (auto& [id, body] :
         std::vector<std::pair<const char*, std::vector<std::uint8_t>>>{{"phdr", phdr},
                                                                        {"pbag", pbag},
                                                                        {"pmod", pmod},
                                                                        {"pgen", pgen},
                                                                        {"inst", inst},
                                                                        {"ibag", ibag},
                                                                        {"imod", imod},
                                                                        {"igen", igen},
                                                                        {"shdr", shdr}}) {
        auto c = Chunk(id, body);
        pdta.insert(pdta.end(), c.begin(), c.end());
    }
    std::vector<std::uint8_t> body{'s', 'f', 'b', 'k'};
    for (auto part : {List("INFO", info), List("sdta", Chunk("smpl", smpl)), List("pdta", pdta)})
        body.insert(body.end(), part.begin(), part.end());
    return Chunk("RIFF", body);
}

inline bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// A temporary folder per test.
class TempDir {
public:
    TempDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::temp_directory_path() /
                ("bw_audio_" + std::string(info ? info->name() : "x") + "_" +
                 std::to_string(::getpid()));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Every test on the offline device starts from a fresh layer with the tiny
// font as the default font.
class OfflineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(BassOfflineInit(44100));
        // Settings outlive the device, as on a real system: start from the defaults.
        BASS_SetVolume(1.0f);
        BASS_SetConfig(BASS_CONFIG_BUFFER, 500);
        const std::string font = dir.file("tiny.sf2");
        ASSERT_TRUE(WriteFile(font, TinyFontBytes()));
        fontHandle = BASS_MIDI_FontInit(font.c_str(), 0);
        ASSERT_NE(fontHandle, 0u);
        BASS_MIDI_FONT fonts{fontHandle, -1, 0};
        ASSERT_TRUE(BASS_MIDI_StreamSetFonts(0, &fonts, 1));
    }
    void TearDown() override {
        BassSetDispatchObserver(nullptr, nullptr);
        BASS_Free();
        BASS_MIDI_FontFree(fontHandle);
    }
    HSTREAM Open(const SmfWriter& smf, DWORD flags = BASS_MIDI_DECAYEND | BASS_MIDI_NOFX) {
        const std::string path = dir.file("f" + std::to_string(++files) + ".mid");
        EXPECT_TRUE(smf.Save(path));
        const HSTREAM h = BASS_MIDI_StreamCreateFile(FALSE, path.c_str(), 0, 0, flags, 0);
        EXPECT_NE(h, 0u) << BASS_ErrorGetCode();
        return h;
    }
    std::vector<float> Render(DWORD frames) {
        std::vector<float> out(2 * std::size_t{frames});
        BassOfflineRender(frames, out.data());
        return out;
    }

    TempDir dir;
    HSOUNDFONT fontHandle = 0;
    int files = 0;
};

// Frames per tick at a tempo, at 44100 Hz.
inline double FramesPerTick(double microsPerQuarter, int ppqn) {
    return microsPerQuarter * 44100.0 / (1e6 * ppqn);
}

} // namespace audiotest
