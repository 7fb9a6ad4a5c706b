// Small fixed tables and helpers shared by the player and the windows:
// drum-kit names, tempo terms, instrument-group words, the packing of note
// parameters and MIDI data words, and the button feedback.
#pragma once

#include "state/SharedText.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

constexpr int KitCount = 128; // one name per MIDI program number

// Empty until FillKitNames runs. Interface thread only: the player takes its
// names from KitNameShared instead.
extern std::array<std::u16string, KitCount> KitNames;

// Assigns all 128 names, whatever they held before.
void FillKitNames();

// Any thread, also the mixing thread: the name of `program` as a prepared
// text that SharedText::set takes without allocating. Empty until
// FillKitNames has run, like KitNames.
const SharedText::Ptr& KitNameShared(std::uint8_t program);

// The Italian tempo term for a tempo in beats per minute; empty for 0 and
// for 1000 and above.
std::u16string_view TempoName(std::uint32_t bpm);

// The words ("BD ", "SN ", ...) of the groups 0..6 whose flag is set, in
// group order, each ending in a blank. Only the first seven flags are read.
std::u16string PartMuteText(std::span<const bool> flags);
std::u16string PartMuteText(std::span<const std::uint8_t> flags); // nonzero means set
std::u16string PartMuteText(const std::array<std::atomic<bool>, 8>& flags);

// The parameter of a note event: key in the low byte, velocity in the high.
// Any thread (the click and bell callbacks use it).
constexpr std::uint16_t MakeNoteParam(std::uint8_t key, std::uint8_t velocity) {
    return static_cast<std::uint16_t>(velocity * 256 + key);
}
// Bits 0..15 and 16..31 of a MIDI data word. Any thread.
constexpr std::uint16_t LoWordOf(std::uint32_t word) {
    return static_cast<std::uint16_t>(word & 0xFFFFu);
}
constexpr std::uint16_t HiWordOf(std::uint32_t word) {
    return static_cast<std::uint16_t>(word >> 16);
}

// Milliseconds of feedback for a FeedbackMode value; 0 for none (mode 0 and
// anything above 4).
std::int32_t FeedbackDuration(std::uint8_t mode);

// A press of a transport, part, tempo or tap button: a pulse of the length
// FeedbackMode asks for.
void ButtonFeedback();

// A haptic pulse of `milliseconds`. The desktop has no haptic output, so
// this does nothing unless a handler is set.
void Vibrate(std::int32_t milliseconds);

// Lets a test (or a future haptic device) see the pulses; nullptr for none.
using VibrateHandler = void (*)(std::int32_t milliseconds);
void SetVibrateHandler(VibrateHandler handler);
