// A 16-bit stereo WAV file written as it is rendered: the header goes first
// with its sizes left open, the samples follow block by block through a
// buffer, and finish() fills in the sizes. Memory stays the same whatever the
// length. A file that is never finished (the render failed) is removed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class WavWriter {
public:
    // The most frames a WAV file can hold: its sizes are 32-bit.
    static constexpr std::uint64_t MaxFrames = (0xFFFFFFFFull - 36) / 4;

    WavWriter() = default;
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Creates (or empties) `path` and writes the header; false when it cannot.
    bool open(const std::string& path, std::uint32_t rate);
    // Appends `frames` interleaved stereo frames, clipped to [-1, 1]; false
    // once a write failed (what follows is dropped).
    bool write(const float* samples, std::size_t frames);
    // Writes what is buffered, fills in the header's sizes and closes the
    // file; false when any of that, or an earlier write, failed.
    bool finish();
    std::uint64_t frames() const { return frames_; }

private:
    bool flush();

    std::string path_;
    std::FILE* file_ = nullptr;
    std::vector<unsigned char> buffer_;
    std::uint64_t frames_ = 0;
    bool failed_ = false;
    bool regular_ = false; // removed when not finished
};
