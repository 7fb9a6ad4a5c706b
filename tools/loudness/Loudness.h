// A loudness meter after ITU-R BS.1770-4 / EBU R 128: the integrated
// loudness of a stereo signal (K-weighted, 400 ms blocks overlapping by 75 %,
// gated at -70 LUFS and 10 LU under the ungated level) and its true peak
// (4x oversampled). The loudness tool and the level tests measure with it.
#pragma once

#include <cmath>
#include <vector>

namespace loudness {

// What silence reads, in LUFS or dB.
constexpr double Silent = -HUGE_VAL;

struct Reading {
    double integrated = Silent; // LUFS
    double truePeak = Silent;   // dBTP
    double samplePeak = Silent; // dBFS
};

// Interleaved stereo frames at `rate` Hz. Less than one 400 ms block reads silent.
Reading Meter(const std::vector<float>& stereo, double rate);

} // namespace loudness
