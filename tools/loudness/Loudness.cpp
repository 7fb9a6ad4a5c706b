#include "Loudness.h"

#include <algorithm>
#include <array>
#include <numbers>

namespace loudness {
namespace {

struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double z1 = 0, z2 = 0;
    double Run(double x) {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

// The two stages of the K-weighting, from the analogue prototypes behind the
// recommendation's 48 kHz coefficients, so that any rate gets the same curve:
// a high shelf of about +4 dB above 1.7 kHz (the head), then a high-pass
// around 38 Hz (the revised low-frequency B curve).
Biquad Shelf(double rate) {
    const double f0 = 1681.974450955533, gainDb = 3.999843853973347, q = 0.7071752369554196;
    const double k = std::tan(std::numbers::pi * f0 / rate);
    const double vh = std::pow(10.0, gainDb / 20.0), vb = std::pow(vh, 0.4996667741545416);
    const double a0 = 1.0 + k / q + k * k;
    Biquad f;
    f.b0 = (vh + vb * k / q + k * k) / a0;
    f.b1 = 2.0 * (k * k - vh) / a0;
    f.b2 = (vh - vb * k / q + k * k) / a0;
    f.a1 = 2.0 * (k * k - 1.0) / a0;
    f.a2 = (1.0 - k / q + k * k) / a0;
    return f;
}

Biquad HighPass(double rate) {
    const double f0 = 38.13547087602444, q = 0.5003270373238773;
    const double k = std::tan(std::numbers::pi * f0 / rate);
    const double a0 = 1.0 + k / q + k * k;
    Biquad f;
    f.b0 = 1.0;
    f.b1 = -2.0;
    f.b2 = 1.0;
    f.a1 = 2.0 * (k * k - 1.0) / a0;
    f.a2 = (1.0 - k / q + k * k) / a0;
    return f;
}

double Lufs(double meanSquare) {
    return meanSquare > 0 ? -0.691 + 10.0 * std::log10(meanSquare) : Silent;
}

double Integrated(const std::vector<float>& stereo, double rate) {
    const std::size_t frames = stereo.size() / 2;
    // Squared K-weighted samples, both channels summed (weight 1 each).
    std::vector<double> power(frames);
    for (int c = 0; c < 2; ++c) {
        Biquad shelf = Shelf(rate), high = HighPass(rate);
        for (std::size_t i = 0; i < frames; ++i) {
            const double y = high.Run(shelf.Run(stereo[2 * i + static_cast<std::size_t>(c)]));
            power[i] += y * y;
        }
    }
    const auto block = static_cast<std::size_t>(std::lround(0.4 * rate));
    const auto step = static_cast<std::size_t>(std::lround(0.1 * rate));
    if (frames < block) return Silent;
    std::vector<double> blocks;
    // Running sum over the block; each 100 ms step adds and drops a stretch.
    std::vector<double> prefix(frames + 1, 0.0);
    for (std::size_t i = 0; i < frames; ++i)
        prefix[i + 1] = prefix[i] + power[i];
    for (std::size_t at = 0; at + block <= frames; at += step)
        blocks.push_back((prefix[at + block] - prefix[at]) / static_cast<double>(block));
    auto gatedMean = [&](double gate) {
        double sum = 0;
        std::size_t n = 0;
        for (double z : blocks)
            if (Lufs(z) > gate) sum += z, ++n;
        return n ? sum / static_cast<double>(n) : 0.0;
    };
    const double ungated = gatedMean(-70.0);
    if (ungated <= 0) return Silent;
    return Lufs(gatedMean(Lufs(ungated) - 10.0));
}

// Four phases of a windowed-sinc interpolator, 12 taps each: the samples
// between the stored ones where an inter-sample peak hides.
constexpr int Phases = 4, Taps = 12;
using Kernel = std::array<std::array<double, Taps>, Phases>;

Kernel MakeKernel() {
    Kernel k{};
    constexpr double half = Taps / 2.0;
    for (int p = 0; p < Phases; ++p)
        for (int t = 0; t < Taps; ++t) {
            // Distance from input sample i + t - 5 to the point i + p / 4.
            const double d = static_cast<double>(p) / Phases - (t - Taps / 2 + 1);
            const double window = 0.42 + 0.5 * std::cos(std::numbers::pi * d / half) +
                                  0.08 * std::cos(2 * std::numbers::pi * d / half); // Blackman
            const double sinc =
                d == 0 ? 1.0 : std::sin(std::numbers::pi * d) / (std::numbers::pi * d);
            k[static_cast<std::size_t>(p)][static_cast<std::size_t>(t)] = sinc * window;
        }
    // Each phase passes a constant unchanged.
    for (auto& phase : k) {
        double sum = 0;
        for (double v : phase)
            sum += v;
        for (double& v : phase)
            v /= sum;
    }
    return k;
}

double TruePeakOf(const std::vector<float>& stereo) {
    static const Kernel kernel = MakeKernel();
    const auto frames = static_cast<long>(stereo.size() / 2);
    double peak = 0;
    for (int c = 0; c < 2; ++c) {
        auto at = [&](long i) {
            return i < 0 || i >= frames ? 0.0 : stereo[static_cast<std::size_t>(2 * i + c)];
        };
        for (long i = 0; i < frames; ++i) {
            peak = std::max(peak, std::fabs(at(i)));
            for (int p = 1; p < Phases; ++p) {
                double y = 0;
                for (int t = 0; t < Taps; ++t)
                    y += kernel[static_cast<std::size_t>(p)][static_cast<std::size_t>(t)] *
                         at(i + t - Taps / 2 + 1);
                peak = std::max(peak, std::fabs(y));
            }
        }
    }
    return peak > 0 ? 20.0 * std::log10(peak) : Silent;
}

} // namespace

Reading Meter(const std::vector<float>& stereo, double rate) {
    Reading r;
    r.integrated = Integrated(stereo, rate);
    r.truePeak = TruePeakOf(stereo);
    float peak = 0;
    for (float v : stereo)
        peak = std::max(peak, std::fabs(v));
    r.samplePeak = peak > 0 ? 20.0 * std::log10(peak) : Silent;
    return r;
}

} // namespace loudness
