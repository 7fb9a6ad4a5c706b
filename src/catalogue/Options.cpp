/*
 * Defines the option values with their start values and moves them between memory and the 54-byte
 * options file. OptionsImage packs every value little-endian at a fixed offset, and
 * ApplyOptionsImage reads the same offsets back, so the two must follow the layout in Options.h
 * together. LoadOptions lays what the file holds over the current image, applies it and then
 * clamps it. SaveOptions writes the whole image through WriteFileSafely.
 */
#include "catalogue/Options.h"

#include "catalogue/DataFolder.h"
#include "catalogue/Messages.h"
#include "catalogue/SafeFile.h"
#include "catalogue/UnitLang.h"
#include "files/RegularFile.h"
#include "state/PlayState.h"

#include <algorithm>

// These start values must stay equal to those ResetOptions assigns; a load that finds no file
// keeps them and writes them out.
std::atomic<std::int32_t> ReverbMode{1};
std::atomic<std::int32_t> Volume{100};
std::atomic<std::uint8_t> FeedbackMode{1};
std::atomic<std::int32_t> AudioDevice{1};
std::atomic<std::int32_t> LastNotice{0};
std::atomic<bool> SaveToGallery{true};
std::atomic<std::int32_t> Gain{100};
std::array<std::uint8_t, ReservedOptionsSize> ReservedOptions{};
bool FirstRun = false;

namespace {

// Stores the lowest byte first, one byte at a time, so unaligned offsets such as 41 work too; -1
// becomes FF FF FF FF.
void Put32(OptionsBytes& bytes, std::size_t at, std::int32_t value) {
    const auto u = static_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(u >> (8 * i));
}

// Reverses Put32: bytes 64 00 00 00 give 100, and FF FF FF FF converts back to -1.
std::int32_t Get32(const OptionsBytes& bytes, std::size_t at) {
    std::uint32_t u = 0;
    for (std::size_t i = 0; i < 4; ++i)
        u |= static_cast<std::uint32_t>(bytes[at + i]) << (8 * i);
    return static_cast<std::int32_t>(u);
}

} // namespace

OptionsBytes OptionsImage() {
    OptionsBytes bytes{};
    Put32(bytes, 0, ReverbMode.load());
    Put32(bytes, 4, BufferLen.load());
    Put32(bytes, 8, AccelStep.load());
    Put32(bytes, 12, AccelBars.load());
    Put32(bytes, 16, Volume.load());
    std::copy(ReservedOptions.begin(), ReservedOptions.end(),
              bytes.begin() + ReservedOptionsOffset);
    bytes[40] = FeedbackMode.load();
    Put32(bytes, 41, AudioDevice.load());
    Put32(bytes, 45, LastNotice.load());
    // Written as 0 or 1, while ApplyOptionsImage takes any non-zero byte as true.
    bytes[49] = SaveToGallery.load() ? 1 : 0;
    Put32(bytes, 50, Gain.load());
    return bytes;
}

void ApplyOptionsImage(const OptionsBytes& bytes) {
    ReverbMode = Get32(bytes, 0);
    BufferLen = Get32(bytes, 4);
    AccelStep = Get32(bytes, 8);
    AccelBars = Get32(bytes, 12);
    Volume = Get32(bytes, 16);
    std::copy_n(bytes.begin() + ReservedOptionsOffset, ReservedOptionsSize,
                ReservedOptions.begin());
    FeedbackMode = bytes[40];
    AudioDevice = Get32(bytes, 41);
    LastNotice = Get32(bytes, 45);
    SaveToGallery = bytes[49] != 0;
    Gain = Get32(bytes, 50);
}

void KeepOptionsInRange() {
    auto keep = [](auto& value, auto low, auto high) {
        // Clamps in the atomic's own value type, so for FeedbackMode the int bounds become
        // uint8_t. A stored Volume of 0 becomes 1, and a BufferLen of 5000 becomes 1000.
        value = std::clamp<std::remove_cvref_t<decltype(value.load())>>(value.load(), low, high);
    };
    keep(ReverbMode, 0, 2);
    keep(BufferLen, 20, 1000);
    keep(AccelStep, 1, 32);
    keep(AccelBars, 1, 32);
    keep(Volume, 1, 100);
    keep(FeedbackMode, 0, 4);
    keep(Gain, 50, 200);
}

void LoadOptions() {
    const auto read = ReadRegularFile(PathOf(OptionsFile), OptionsFileSize);
    if (read) {
        // Laying the file's bytes over the current image gives each field
        // read whole the file's value and a field cut short by the end of the
        // file its first (low) bytes from the file and the rest unchanged.
        OptionsBytes image = OptionsImage();
        std::copy(read->begin(), read->end(), image.begin());
        ApplyOptionsImage(image);
        KeepOptionsInRange();
    }
    // A short file is rewritten only after its values have been applied and clamped, so the new
    // 54-byte file keeps them instead of the start values.
    if (!read || read->size() < OptionsFileSize) {
        ShowMessage(MsgWelcome);
        SaveOptions();
        FirstRun = true;
    }
}

void SaveOptions() {
    const OptionsBytes bytes = OptionsImage();
    // On failure the values in memory stay as they are.
    if (!WriteFileSafely(PathOf(OptionsFile), bytes)) ShowMessage(u"ERROR :Cannot save Options");
}

std::u16string GetVersion() {
    return std::u16string(AppVersion);
}

void ResetOptions() {
    ReverbMode = 1;
    Volume = 100;
    FeedbackMode = 1;
    AudioDevice = 1;
    LastNotice = 0;
    SaveToGallery = true;
    Gain = 100;
    ReservedOptions.fill(0);
    FirstRun = false;
}
