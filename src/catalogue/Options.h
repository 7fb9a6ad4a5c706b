// The user's settings: process-wide option values with their start values,
// and the 54-byte options file ("bwopt.ini") they are kept in.
//
// The file is raw little-endian values, one after the other, no header:
//   0 ReverbMode(4)  4 BufferLen(4)  8 AccelStep(4)  12 AccelBars(4)  16 Volume(4)
//   20..39 reserved (4,4,1,4,4,1,1,1)  40 FeedbackMode(1)  41 AudioDevice(4)
//   45 LastNotice(4)  49 SaveToGallery(1)  50 Gain(4)
// BufferLen, AccelStep and AccelBars live with the playback state.
#pragma once

#include "catalogue/Version.h" // AppVersion and BuildNumber, from CMakeLists.txt

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Option values. Some are read on the audio threads (ReverbMode), so all are
// atomic. Read from the file, each is brought into the range the options
// panel offers (KeepOptionsInRange).
extern std::atomic<std::int32_t> ReverbMode;   // 0 no effects, 1 normal, 2 added reverb
extern std::atomic<std::int32_t> Volume;       // master volume in percent
extern std::atomic<std::uint8_t> FeedbackMode; // button feedback length class 0..4
extern std::atomic<std::int32_t> AudioDevice;  // output device; 0 no sound
extern std::atomic<std::int32_t> LastNotice;   // code of the notice dismissed for good
extern std::atomic<bool> SaveToGallery;        // kept only; no control shows it
extern std::atomic<std::int32_t> Gain;         // sound-font volume in percent

// The eight reserved fields (20 bytes), kept exactly as read and written back.
inline constexpr std::size_t ReservedOptionsOffset = 20;
inline constexpr std::size_t ReservedOptionsSize = 20;
extern std::array<std::uint8_t, ReservedOptionsSize> ReservedOptions;

// True when reading the options file failed at start; the notices check is
// then skipped. Interface thread only.
extern bool FirstRun;

inline constexpr std::size_t OptionsFileSize = 54;
using OptionsBytes = std::array<std::uint8_t, OptionsFileSize>;

// The file image of the current values, and the reverse.
OptionsBytes OptionsImage();
void ApplyOptionsImage(const OptionsBytes& bytes);

// Values a damaged or hand-edited file may hold, brought into the ranges the
// options panel offers (a trainer step of two thousand million must not make
// the tempo run away): effect mode 0..2, buffer 20..1000 ms, trainer step and
// period 1..32, volume 1..100 %, feedback class 0..4, gain 50..200 %. The
// device and the dismissed notice are taken as they are.
void KeepOptionsInRange();

// Interface thread. Reads OptionsFile (only a regular file, or a link to
// one; anything else counts as missing) and keeps its values in range; the
// file itself is left as it is. When it is missing, unreadable or shorter
// than 54 bytes: the fields it does hold are taken (a cut field gets its
// first bytes), MsgWelcome is shown, the file is written anew and FirstRun
// set. Longer files are read up to byte 54 and left as they are.
void LoadOptions();

// Interface thread. Writes all values to OptionsFile; on failure shows
// "ERROR :Cannot save Options" and the previous file stays as it was.
void SaveOptions();

std::u16string GetVersion();

// Start values of every option above (not those kept with the playback
// state) and FirstRun false: program start, and tests.
void ResetOptions();
