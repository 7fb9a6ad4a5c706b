/*
 * Implements a reference-counted, copy-on-write byte string and the single-byte text encoding it
 * uses by default. A value holds at most one pointer to a Buffer: a header with an atomic owner
 * count, the byte count and the size, followed by the bytes and a zero terminator. Copies share a
 * buffer, and MutableData gives a writer its own copy first. Each insertion builds a fresh buffer
 * before releasing the old one, so the source bytes may come from the value itself. Text passes
 * through a TOTextEncoding, which is the process-wide default when none is given.
 */
#include "catalogue/ORawByteString.h"

#include "catalogue/Utf.h"
#include "files/RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <istream>
#include <limits>
#include <new>
#include <ostream>
#include <system_error>

namespace {

void Require(bool condition, const char* what) {
    if (!condition) throw RawByteStringError(what);
}

// The buffer is sized in 16-bit units, count / 2 + 3 of them: room for the
// count, the bytes and the zero byte behind them.
std::int32_t UnitsFor(std::int32_t count) {
    // For 5 bytes: 5 / 2 + 3 = 5 units, 10 bytes, room for the 5 bytes and the terminator; lengths
    // 4 and 5 share that size, which SetLength uses to resize in place.
    return count / 2 + 3;
}

// Null means the shared TORawSingleByteEncoding; the pointer is not owned, so a default that is
// set must outlive its use.
std::atomic<const TOTextEncoding*> DefaultEncoding{nullptr};

const TOTextEncoding* Resolve(const TOTextEncoding* encoding) {
    return encoding ? encoding : TORawByteString::GetDefaultEncoding();
}

std::int32_t CheckedSum(std::int32_t a, std::int32_t b) {
    // Summed in 64 bits so the test itself cannot wrap; a length_error is thrown instead of a
    // negative size.
    if (static_cast<std::int64_t>(a) + b > std::numeric_limits<std::int32_t>::max())
        throw std::length_error("byte string too long");
    return a + b;
}

} // namespace

// ---- encodings ------------------------------------------------------------

TORawBytes TOTextEncoding::Encode(std::u16string_view text) const {
    // Sized by GetByteCount, then trimmed to what GetBytes actually wrote.
    TORawBytes bytes(static_cast<std::size_t>(GetByteCount(text)));
    bytes.resize(static_cast<std::size_t>(GetBytes(text, bytes)));
    return bytes;
}

std::u16string TOTextEncoding::Decode(std::span<const std::uint8_t> bytes) const {
    std::u16string text(static_cast<std::size_t>(GetCharCount(bytes)), u'\0');
    text.resize(static_cast<std::size_t>(GetChars(bytes, text)));
    return text;
}

std::int32_t TORawSingleByteEncoding::GetByteCount(std::u16string_view chars) const {
    return static_cast<std::int32_t>(chars.size());
}

std::int32_t TORawSingleByteEncoding::GetCharCount(std::span<const std::uint8_t> bytes) const {
    return static_cast<std::int32_t>(bytes.size());
}

std::int32_t TORawSingleByteEncoding::GetMaxByteCount(std::int32_t charCount) const {
    return charCount;
}

std::int32_t TORawSingleByteEncoding::GetMaxCharCount(std::int32_t byteCount) const {
    return byteCount;
}

std::int32_t TORawSingleByteEncoding::GetBytes(std::u16string_view chars,
                                               std::span<std::uint8_t> bytes) const {
    const std::size_t n = std::min(chars.size(), bytes.size());
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::uint8_t>(chars[i] & 0xFF);
    return static_cast<std::int32_t>(n);
}

std::int32_t TORawSingleByteEncoding::GetChars(std::span<const std::uint8_t> bytes,
                                               std::span<char16_t> chars) const {
    const std::size_t n = std::min(chars.size(), bytes.size());
    for (std::size_t i = 0; i < n; ++i)
        chars[i] = static_cast<char16_t>(bytes[i]);
    return static_cast<std::int32_t>(n);
}

const TORawSingleByteEncoding* TORawSingleByteEncoding::Use() {
    // One instance for the whole process, returned when no default encoding is set.
    static const TORawSingleByteEncoding shared;
    return &shared;
}

// ---- storage ---------------------------------------------------------------

struct TORawByteString::Buffer {
    std::atomic<std::int32_t> refs;
    std::int32_t count;
    std::int32_t units;

    // The bytes start right after the header, in the same allocation.
    std::uint8_t* Bytes() { return reinterpret_cast<std::uint8_t*>(this + 1); }

    // A fresh, unshared, zero-filled buffer for `count` bytes.
    static Buffer* Make(std::int32_t count) {
        const std::int32_t units = UnitsFor(count);
        void* memory = ::operator new(sizeof(Buffer) + static_cast<std::size_t>(units) * 2);
        Buffer* b = new (memory) Buffer{{1}, count, units};
        // Clears every unit, so the terminator and any unused tail start as zero.
        std::memset(b->Bytes(), 0, static_cast<std::size_t>(units) * 2);
        return b;
    }
    static void Free(Buffer* b) noexcept {
        b->~Buffer();
        ::operator delete(b);
    }
};

void TORawByteString::Release() noexcept {
    // The owner that takes the count from 1 to 0 frees the buffer; acq_rel orders the other
    // owners' earlier use before the free.
    if (FStrBuffer && FStrBuffer->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        Buffer::Free(FStrBuffer);
    // Cleared in every case, so the value is empty after Release whether or not it freed.
    FStrBuffer = nullptr;
}

std::span<const std::uint8_t> TORawByteString::View() const {
    if (!FStrBuffer) return {};
    return {FStrBuffer->Bytes(), static_cast<std::size_t>(FStrBuffer->count)};
}

std::uint8_t* TORawByteString::MutableData() {
    if (!FStrBuffer) return nullptr;
    // Copy-on-write: a shared buffer is first copied into one of the same size, so the values that
    // shared it keep their bytes.
    if (FStrBuffer->refs.load(std::memory_order_acquire) != 1) {
        Buffer* own = Buffer::Make(FStrBuffer->count);
        std::memcpy(own->Bytes(), FStrBuffer->Bytes(), static_cast<std::size_t>(FStrBuffer->count));
        Release();
        FStrBuffer = own;
    }
    return FStrBuffer->Bytes();
}

// ---- construction ------------------------------------------------------------

TORawByteString::TORawByteString(std::span<const std::uint8_t> aBytes) {
    SetBytes(aBytes);
}

TORawByteString::TORawByteString(std::u16string_view aString, const TOTextEncoding* aEncoding) {
    SetString(aString, aEncoding);
}

TORawByteString::TORawByteString(PORawByteChar aChars) {
    if (!aChars) return;
    std::int32_t n = 0;
    // Counts up to the first zero byte, which is not copied; a pointer to a zero byte gives an
    // empty value.
    while (aChars[n].FChar != 0)
        ++n;
    Append(aChars, n);
}

TORawByteString::TORawByteString(const TORawByteString& other) noexcept
    : FStrBuffer(other.FStrBuffer) {
    if (FStrBuffer) FStrBuffer->refs.fetch_add(1, std::memory_order_relaxed);
}

TORawByteString::TORawByteString(TORawByteString&& other) noexcept : FStrBuffer(other.FStrBuffer) {
    other.FStrBuffer = nullptr;
}

TORawByteString& TORawByteString::operator=(const TORawByteString& other) noexcept {
    // The owner is added before the release, so assigning a value to itself never drops the count
    // to 0 in between.
    if (other.FStrBuffer) other.FStrBuffer->refs.fetch_add(1, std::memory_order_relaxed);
    Release();
    FStrBuffer = other.FStrBuffer;
    return *this;
}

TORawByteString& TORawByteString::operator=(TORawByteString&& other) noexcept {
    // A self-move leaves the value as it was instead of releasing its own buffer.
    if (this != &other) {
        Release();
        FStrBuffer = other.FStrBuffer;
        other.FStrBuffer = nullptr;
    }
    return *this;
}

TORawByteString::~TORawByteString() {
    Release();
}

// ---- length and bytes --------------------------------------------------------

std::int32_t TORawByteString::Length() const {
    return FStrBuffer ? FStrBuffer->count : 0;
}

void TORawByteString::SetLength(std::int32_t aLength) {
    Require(aLength >= 0, "SetLength: negative length");
    const std::int32_t old = Length();
    if (aLength == old) return;
    if (aLength == 0) {
        Release();
        return;
    }
    // Same unit count: edits in place after MutableData has unshared the buffer. Growing from 4 to
    // 5 bytes zeroes byte 4 and writes the terminator at 5.
    if (FStrBuffer && UnitsFor(aLength) == FStrBuffer->units) {
        std::uint8_t* bytes = MutableData();
        if (aLength > old) std::memset(bytes + old, 0, static_cast<std::size_t>(aLength - old));
        FStrBuffer->count = aLength;
        bytes[aLength] = 0;
        return;
    }
    Buffer* fresh = Buffer::Make(aLength); // zero-filled, so the terminator is there
    // Copies the shorter of the two lengths, so shrinking cuts the tail and growing leaves zeros
    // behind the old bytes.
    if (FStrBuffer)
        std::memcpy(fresh->Bytes(), FStrBuffer->Bytes(),
                    static_cast<std::size_t>(std::min(old, aLength)));
    Release();
    FStrBuffer = fresh;
}

TORawByteChar TORawByteString::Chars(std::int32_t aIndex) const {
    // Out-of-range indexes throw RawByteStringError; an empty value has no valid index.
    Require(aIndex >= 0 && aIndex < Length(), "Chars: index out of range");
    return TORawByteChar(FStrBuffer->Bytes()[aIndex]);
}

void TORawByteString::SetChars(std::int32_t aIndex, TORawByteChar aChar) {
    Require(aIndex >= 0 && aIndex < Length(), "SetChars: index out of range");
    // Goes through MutableData, so the write never shows in copies that shared the buffer.
    MutableData()[aIndex] = aChar.FChar;
}

TORawByteString::operator PORawByteChar() const {
    // Null for an empty value; otherwise the bytes with a zero byte behind them, usable while this
    // value is neither edited nor destroyed.
    if (!FStrBuffer) return nullptr;
    return reinterpret_cast<PORawByteChar>(FStrBuffer->Bytes());
}

void TORawByteString::Clear() {
    SetLength(0);
}

TORawBytes TORawByteString::GetBytes() const {
    const auto bytes = View();
    return TORawBytes(bytes.begin(), bytes.end());
}

void TORawByteString::SetBytes(std::span<const std::uint8_t> aBytes) {
    Require(aBytes.size() <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()),
            "SetBytes: too many bytes");
    // Build first: aBytes may point into this value's own buffer.
    TORawByteString fresh;
    // Empty input leaves fresh with no buffer, so an empty value ends up holding none.
    if (!aBytes.empty()) {
        fresh.FStrBuffer = Buffer::Make(static_cast<std::int32_t>(aBytes.size()));
        std::memcpy(fresh.FStrBuffer->Bytes(), aBytes.data(), aBytes.size());
    }
    *this = std::move(fresh);
}

// ---- editing -----------------------------------------------------------------

void TORawByteString::InsertBytes(const std::uint8_t* bytes, std::int32_t count,
                                  std::int32_t index) {
    // A count of 0 or below inserts nothing, before the pointer or the index is checked.
    if (count <= 0) return;
    Require(bytes != nullptr, "Insert: no buffer");
    const std::int32_t old = Length();
    Require(index >= 0 && index <= old, "Insert: index out of range");
    // A new buffer every time, filled before the old one goes: the bytes to
    // insert may lie in the old one.
    Buffer* fresh = Buffer::Make(CheckedSum(old, count));
    std::uint8_t* out = fresh->Bytes();
    const std::uint8_t* in = FStrBuffer ? FStrBuffer->Bytes() : nullptr;
    // For example, "abc" with "XY" at index 1 gives "a" + "XY" + "bc" = "aXYbc"; an Append copies
    // nothing after the inserted bytes.
    if (index > 0) std::memcpy(out, in, static_cast<std::size_t>(index));
    std::memcpy(out + index, bytes, static_cast<std::size_t>(count));
    if (old > index)
        std::memcpy(out + index + count, in + index, static_cast<std::size_t>(old - index));
    Release();
    FStrBuffer = fresh;
}

namespace {
std::int32_t SizeOf(std::span<const std::uint8_t> bytes) {
    // Keeps the cast to int32 from wrapping; a span over 2^31-1 bytes throws.
    Require(bytes.size() <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()),
            "too many bytes");
    return static_cast<std::int32_t>(bytes.size());
}
} // namespace

void TORawByteString::Append(std::span<const std::uint8_t> aBytes) {
    InsertBytes(aBytes.data(), SizeOf(aBytes), Length());
}
void TORawByteString::Append(const TORawByteString& aBuffer) {
    const TORawByteString keep(aBuffer); // survives even when aBuffer is *this
    Append(keep.View());
}
void TORawByteString::Append(const void* aBuffer, std::int32_t aBufferLength) {
    InsertBytes(static_cast<const std::uint8_t*>(aBuffer), aBufferLength, Length());
}

void TORawByteString::Prepend(std::span<const std::uint8_t> aBytes) {
    InsertBytes(aBytes.data(), SizeOf(aBytes), 0);
}
void TORawByteString::Prepend(const TORawByteString& aBuffer) {
    const TORawByteString keep(aBuffer);
    Prepend(keep.View());
}
void TORawByteString::Prepend(const void* aBuffer, std::int32_t aBufferLength) {
    InsertBytes(static_cast<const std::uint8_t*>(aBuffer), aBufferLength, 0);
}

void TORawByteString::Insert(std::span<const std::uint8_t> aSubBytes, std::int32_t aIndex) {
    InsertBytes(aSubBytes.data(), SizeOf(aSubBytes), aIndex);
}
void TORawByteString::Insert(const TORawByteString& aSubBuffer, std::int32_t aIndex) {
    const TORawByteString keep(aSubBuffer);
    Insert(keep.View(), aIndex);
}
void TORawByteString::Insert(const void* aSubBuffer, std::int32_t aSubBufferLength,
                             std::int32_t aIndex) {
    InsertBytes(static_cast<const std::uint8_t*>(aSubBuffer), aSubBufferLength, aIndex);
}

TORawByteString TORawByteString::Copy(std::int32_t aIndex, std::int32_t aCount) const {
    // The sum is taken in 64 bits so that a large index plus count cannot wrap past the check.
    Require(aIndex >= 0 && aCount >= 0 && static_cast<std::int64_t>(aIndex) + aCount <= Length(),
            "Copy: range outside the bytes");
    return TORawByteString(
        View().subspan(static_cast<std::size_t>(aIndex), static_cast<std::size_t>(aCount)));
}

void TORawByteString::Delete(std::int32_t aIndex, std::int32_t aCount) {
    Require(aIndex >= 0 && static_cast<std::int64_t>(aIndex) + aCount <= Length(),
            "Delete: range outside the bytes");
    // The range is checked first, so Delete(5, 0) on 3 bytes still throws.
    if (aCount <= 0) return;
    const std::int32_t old = Length();
    std::uint8_t* bytes = MutableData();
    // Shifts the tail down inside the unshared buffer, and SetLength then drops the last aCount
    // bytes: "abcde" with Delete(1, 2) becomes "adede", then "ade". A new length of 0 frees the
    // buffer.
    std::memmove(bytes + aIndex, bytes + aIndex + aCount,
                 static_cast<std::size_t>(old - aIndex - aCount));
    SetLength(old - aCount);
}

std::int32_t TORawByteString::PosEx(const TORawByteString& aSubStr, std::int32_t aOffset) const {
    Require(aSubStr.Length() > 0, "PosEx: empty search run");
    Require(aOffset >= 0, "PosEx: negative offset");
    const auto hay = View();
    const auto needle = aSubStr.View();
    // Offsets and results are 0-based indexes into the whole value: "abcabc" searched for "bc"
    // from 2 gives 4; an offset at or past the end gives -1.
    if (aOffset > Length()) return -1;
    const auto found = std::search(hay.begin() + aOffset, hay.end(), needle.begin(), needle.end());
    return found == hay.end() ? -1 : static_cast<std::int32_t>(found - hay.begin());
}

namespace {
template <typename Change>
void ChangeCase(TORawByteString& s, const TOTextEncoding* encoding, Change change) {
    // A single-byte encoding maps bytes one to one, so bytes change in place; only changed bytes
    // go through SetChars, and a value with nothing to change keeps sharing its buffer.
    if (dynamic_cast<const TORawSingleByteEncoding*>(encoding)) {
        for (std::int32_t i = 0; i < s.Length(); ++i) {
            const TORawByteChar c = s[i];
            const TORawByteChar changed = change(c);
            if (changed != c) s.SetChars(i, changed);
        }
        return;
    }
    std::u16string text = s.GetString(encoding);
    for (char16_t& c : text)
        if (c < 0x80) c = static_cast<char16_t>(change(TORawByteChar(c)).FChar);
    s.SetString(text, encoding);
}
} // namespace

void TORawByteString::ToUpper(const TOTextEncoding* aEncoding) {
    ChangeCase(*this, Resolve(aEncoding), [](TORawByteChar c) { return c.ToUpper(); });
}

void TORawByteString::ToLower(const TOTextEncoding* aEncoding) {
    ChangeCase(*this, Resolve(aEncoding), [](TORawByteChar c) { return c.ToLower(); });
}

// ---- texts -------------------------------------------------------------------

std::u16string TORawByteString::GetString(const TOTextEncoding* aEncoding) const {
    // An empty value returns at once without consulting the encoding.
    if (Length() == 0) return {};
    return Resolve(aEncoding)->Decode(View());
}

void TORawByteString::SetString(std::u16string_view aString, const TOTextEncoding* aEncoding) {
    SetBytes(Resolve(aEncoding)->Encode(aString));
}

const TOTextEncoding* TORawByteString::GetDefaultEncoding() {
    const TOTextEncoding* encoding = DefaultEncoding.load();
    // Falls back to the shared single-byte encoding when no default is set or it was set to null.
    return encoding ? encoding : TORawSingleByteEncoding::Use();
}

void TORawByteString::SetDefaultEncoding(const TOTextEncoding* aEncoding) {
    DefaultEncoding.store(aEncoding);
}

// ---- streams and files -------------------------------------------------------

void TORawByteString::LoadFromStream(std::istream& aStream) {
    TORawBytes bytes;
    char chunk[4096];
    // Reads in 4096-byte chunks. A short last chunk fails the read but leaves gcount above 0, so a
    // 5000-byte stream gives 4096 and then 904 bytes before the eof break.
    while (aStream.read(chunk, sizeof chunk) || aStream.gcount() > 0) {
        bytes.insert(bytes.end(), chunk, chunk + aStream.gcount());
        if (aStream.eof()) break;
    }
    // Reaching the end sets failbit, which is expected here; only badbit counts as a read error.
    if (aStream.bad()) throw std::runtime_error("LoadFromStream: read failed");
    SetBytes(bytes);
}

void TORawByteString::LoadFromFile(std::u16string_view aFileName) {
    const std::string name = ToUtf8(aFileName);
    // Only a regular file: a pipe or a device must not block the load.
    int error = 0;
    const auto bytes = ReadRegularFile(name, std::numeric_limits<std::size_t>::max(), &error);
    if (!bytes) throw std::system_error(error, std::generic_category(), "cannot read " + name);
    SetBytes(*bytes);
}

void TORawByteString::SaveToStream(std::ostream& aStream, bool /*aWriteBOM*/) const {
    // Raw bytes have no byte-order mark.
    const auto bytes = View();
    // An empty value writes nothing at all.
    if (bytes.empty()) return;
    aStream.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    if (!aStream) throw std::runtime_error("SaveToStream: write failed");
}

void TORawByteString::SaveToFile(std::u16string_view aFileName, bool aWriteBOM) const {
    const std::string name = ToUtf8(aFileName);
    // An existing file is truncated first, so saving an empty value leaves an empty file.
    std::ofstream file(name, std::ios::binary | std::ios::trunc);
    if (!file) throw std::system_error(errno, std::generic_category(), "cannot create " + name);
    SaveToStream(file, aWriteBOM);
    // Closed explicitly so that a failure while flushing buffered bytes is caught here instead of
    // lost in the destructor.
    file.close();
    if (!file) throw std::runtime_error("SaveToFile: write failed for " + name);
}

// ---- enumerator and operators ------------------------------------------------

bool TORawByteString::TORawByteStringCharEnumerator::MoveNext() {
    // Advances while a byte follows FIndex: for a value of length 3 it stops once FIndex is 2.
    if (FIndex >= FString->Length() - 1) return false;
    ++FIndex;
    return true;
}

TORawByteChar TORawByteString::TORawByteStringCharEnumerator::GetCurrent() const {
    return FString->Chars(FIndex);
}

TORawByteString operator+(const TORawByteString& a, const TORawByteString& b) {
    TORawByteString result(a);
    result.Append(b);
    return result;
}

TORawByteString operator+(const TORawByteString& a, const TORawBytes& b) {
    TORawByteString result(a);
    result.Append(std::span<const std::uint8_t>(b));
    return result;
}

TORawByteString operator+(const TORawBytes& a, const TORawByteString& b) {
    TORawByteString result(b);
    // Starts from b and prepends a, which keeps the byte order a then b.
    result.Prepend(std::span<const std::uint8_t>(a));
    return result;
}

TORawByteString operator+(const TORawByteString& a, TORawByteChar b) {
    TORawByteString result(a);
    result.Append(&b.FChar, 1);
    return result;
}

TORawByteString operator+(TORawByteChar a, const TORawByteString& b) {
    TORawByteString result(b);
    result.Prepend(&a.FChar, 1);
    return result;
}

bool operator==(const TORawByteString& a, const TORawByteString& b) {
    // Two values that share one buffer, or are both empty with none, are equal without comparing
    // bytes.
    if (a.FStrBuffer == b.FStrBuffer) return true;
    const auto x = a.View();
    const auto y = b.View();
    // The four-iterator form also compares lengths, so "ab" and "abc" differ.
    return std::equal(x.begin(), x.end(), y.begin(), y.end());
}
