/*
 * Streams a 16-bit stereo PCM WAV to disk. open writes a 44-byte header with zero sizes into the
 * buffer, and write converts floats into little-endian samples. The buffer is flushed whenever it
 * would pass 1 MiB. finish writes the rest and patches the sizes at offsets 4 and 40. An
 * unfinished regular file is deleted by the destructor.
 */
#include "WavWriter.h"

#include <algorithm>
#include <cmath>
#include <sys/stat.h>

namespace {

constexpr std::size_t BufferBytes = 1 << 20;

// Least significant byte first: 44100 is 0xAC44, which is written as 44 AC 00 00.
void PutLE(unsigned char* at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        at[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
}

} // namespace

WavWriter::~WavWriter() {
    if (!file_) return;
    std::fclose(file_);
    // Only a file of ours goes: a device such as /dev/null stays.
    if (regular_) std::remove(path_.c_str());
}

bool WavWriter::open(const std::string& path, std::uint32_t rate) {
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) return false;
    path_ = path;
    struct stat st {};
    regular_ = fstat(fileno(file_), &st) == 0 && S_ISREG(st.st_mode);
    buffer_.reserve(BufferBytes);
    unsigned char header[44];
    std::copy_n("RIFF", 4, header);
    PutLE(header + 4, 36, 4); // sizes for no samples until finish()
    std::copy_n("WAVEfmt ", 8, header + 8);
    PutLE(header + 16, 16, 4);
    PutLE(header + 20, 1, 2); // PCM
    PutLE(header + 22, 2, 2); // stereo
    PutLE(header + 24, rate, 4);
    // Byte rate is two channels of two bytes each, so 44100 gives 176400.
    PutLE(header + 28, rate * 4, 4);
    PutLE(header + 32, 4, 2);
    PutLE(header + 34, 16, 2);
    std::copy_n("data", 4, header + 36);
    PutLE(header + 40, 0, 4);
    buffer_.assign(header, header + sizeof header);
    return true;
}

bool WavWriter::write(const float* samples, std::size_t frames) {
    if (!file_ || failed_) return false;
    // Frames beyond the 32-bit limit are dropped silently, and the call still returns true.
    frames = static_cast<std::size_t>(std::min<std::uint64_t>(frames, MaxFrames - frames_));
    for (std::size_t i = 0; i < 2 * frames; ++i) {
        if (buffer_.size() + 2 > BufferBytes && !flush()) return false;
        // Samples are clamped and scaled, so 0.5 gives lround(16383.5) = 16384 and -1 gives
        // -32767.
        const auto v =
            static_cast<std::int16_t>(std::lround(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f));
        // The unsigned cast splits the two's-complement value, so -1 is written as FF FF.
        const auto u = static_cast<std::uint16_t>(v);
        buffer_.push_back(static_cast<unsigned char>(u & 0xFF));
        buffer_.push_back(static_cast<unsigned char>(u >> 8));
    }
    frames_ += frames;
    return true;
}

bool WavWriter::flush() {
    // failed_ stays set, and the buffer is cleared even after a failed write.
    if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size())
        failed_ = true;
    buffer_.clear();
    return !failed_;
}

bool WavWriter::finish() {
    if (!file_) return false;
    bool ok = flush();
    // MaxFrames keeps frames_*4 within 32 bits.
    const auto dataBytes = static_cast<std::uint32_t>(frames_ * 4);
    unsigned char size[4];
    PutLE(size, 36 + dataBytes, 4);
    ok = ok && std::fseek(file_, 4, SEEK_SET) == 0 && std::fwrite(size, 1, 4, file_) == 4;
    PutLE(size, dataBytes, 4);
    ok = ok && std::fseek(file_, 40, SEEK_SET) == 0 && std::fwrite(size, 1, 4, file_) == 4;
    // The file is closed even after an earlier failure. With file_ null, the destructor then
    // leaves the file in place.
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    return ok;
}
