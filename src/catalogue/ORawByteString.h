// A run of raw bytes as a value: copies share one reference-counted buffer
// and a change first gives the value a buffer of its own (copy on write).
// Texts go in and out through an exchangeable encoding; the default is the
// single-byte encoding that maps each byte 0..255 to the character of the
// same code.
//
// Values sharing a buffer may be read and copied on several threads (the
// count is atomic); one value must not be changed by two threads at once.
// Breaking a documented precondition throws RawByteStringError.
#pragma once

#include <atomic>
#include <compare>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

using TORawBytes = std::vector<std::uint8_t>;

class RawByteStringError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// The operations a text encoding offers. Counts are in characters (UTF-16
// code units) and bytes; the conversions write at most the room given and
// answer how much they wrote.
class TOTextEncoding {
public:
    virtual ~TOTextEncoding() = default;

    virtual bool IsSingleByte() const = 0;
    virtual std::int32_t GetByteCount(std::u16string_view chars) const = 0;
    virtual std::int32_t GetCharCount(std::span<const std::uint8_t> bytes) const = 0;
    virtual std::int32_t GetMaxByteCount(std::int32_t charCount) const = 0;
    virtual std::int32_t GetMaxCharCount(std::int32_t byteCount) const = 0;
    virtual TORawBytes GetPreamble() const = 0;
    virtual std::int32_t GetBytes(std::u16string_view chars,
                                  std::span<std::uint8_t> bytes) const = 0;
    virtual std::int32_t GetChars(std::span<const std::uint8_t> bytes,
                                  std::span<char16_t> chars) const = 0;

    // Whole-text conversions built on the operations above.
    TORawBytes Encode(std::u16string_view text) const;
    std::u16string Decode(std::span<const std::uint8_t> bytes) const;
};

// Each UTF-16 code unit becomes its low 8 bits; each byte becomes the
// character with the same code. Has no code page and no name.
class TORawSingleByteEncoding final : public TOTextEncoding {
public:
    bool IsSingleByte() const override { return true; }
    std::int32_t GetByteCount(std::u16string_view chars) const override;
    std::int32_t GetCharCount(std::span<const std::uint8_t> bytes) const override;
    std::int32_t GetMaxByteCount(std::int32_t charCount) const override;
    std::int32_t GetMaxCharCount(std::int32_t byteCount) const override;
    TORawBytes GetPreamble() const override { return {}; }
    std::int32_t GetBytes(std::u16string_view chars, std::span<std::uint8_t> bytes) const override;
    std::int32_t GetChars(std::span<const std::uint8_t> bytes,
                          std::span<char16_t> chars) const override;

    // The shared instance, created at the first call and kept to the end.
    static const TORawSingleByteEncoding* Use();
};

// The shared single-byte encoding, as the encoding family offers it.
inline const TOTextEncoding* RawByteEncoding() {
    return TORawSingleByteEncoding::Use();
}

// One byte. Compared with a UTF-16 character, the character counts as its
// low 8 bits.
struct TORawByteChar {
    std::uint8_t FChar = 0;

    constexpr TORawByteChar() = default;
    constexpr explicit TORawByteChar(std::uint8_t byte) : FChar(byte) {}
    constexpr explicit TORawByteChar(char16_t c) : FChar(static_cast<std::uint8_t>(c & 0xFF)) {}
    constexpr explicit operator std::uint8_t() const { return FChar; }
    constexpr explicit operator char16_t() const { return static_cast<char16_t>(FChar); }

    // Only a..z and A..Z change.
    constexpr TORawByteChar ToUpper() const {
        return TORawByteChar(
            static_cast<std::uint8_t>(FChar >= 'a' && FChar <= 'z' ? FChar - 32 : FChar));
    }
    constexpr TORawByteChar ToLower() const {
        return TORawByteChar(
            static_cast<std::uint8_t>(FChar >= 'A' && FChar <= 'Z' ? FChar + 32 : FChar));
    }

    friend constexpr bool operator==(TORawByteChar a, TORawByteChar b) = default;
    friend constexpr auto operator<=>(TORawByteChar a, TORawByteChar b) = default;
    friend constexpr bool operator==(TORawByteChar a, char16_t c) { return a == TORawByteChar(c); }
    friend constexpr std::strong_ordering operator<=>(TORawByteChar a, char16_t c) {
        return a <=> TORawByteChar(c);
    }
};
using PORawByteChar = const TORawByteChar*;

class TORawByteString {
public:
    // Walks the bytes of a value: MoveNext first, then Current.
    class TORawByteStringCharEnumerator {
    public:
        explicit TORawByteStringCharEnumerator(const TORawByteString* aString)
            : FIndex(-1), FString(aString) {}
        bool MoveNext();
        TORawByteChar GetCurrent() const;
        TORawByteChar Current() const { return GetCurrent(); }

    private:
        std::int32_t FIndex;
        const TORawByteString* FString;
    };

    TORawByteString() = default;
    explicit TORawByteString(std::span<const std::uint8_t> aBytes);
    // The text encoded by `aEncoding` (nullptr: the default encoding).
    explicit TORawByteString(std::u16string_view aString,
                             const TOTextEncoding* aEncoding = nullptr);
    // The bytes up to the first zero byte; nothing for a null pointer.
    explicit TORawByteString(PORawByteChar aChars);
    TORawByteString(const TORawByteString& other) noexcept;
    TORawByteString(TORawByteString&& other) noexcept;
    TORawByteString& operator=(const TORawByteString& other) noexcept;
    TORawByteString& operator=(TORawByteString&& other) noexcept;
    ~TORawByteString();

    void Clear();

    void Append(std::span<const std::uint8_t> aBytes);
    void Append(const TORawByteString& aBuffer);
    void Append(const void* aBuffer, std::int32_t aBufferLength);
    void Prepend(std::span<const std::uint8_t> aBytes);
    void Prepend(const TORawByteString& aBuffer);
    void Prepend(const void* aBuffer, std::int32_t aBufferLength);
    // Puts the bytes before position aIndex (0..Length() when there are any).
    void Insert(std::span<const std::uint8_t> aSubBytes, std::int32_t aIndex);
    void Insert(const TORawByteString& aSubBuffer, std::int32_t aIndex);
    void Insert(const void* aSubBuffer, std::int32_t aSubBufferLength, std::int32_t aIndex);

    // Requires aIndex >= 0, aCount >= 0 and aIndex + aCount <= Length().
    TORawByteString Copy(std::int32_t aIndex, std::int32_t aCount) const;
    // Requires aIndex >= 0 and aIndex + aCount <= Length(); nothing for aCount <= 0.
    void Delete(std::int32_t aIndex, std::int32_t aCount);

    // Position of the first occurrence at or after aOffset, or -1. Requires a
    // non-empty aSubStr and aOffset >= 0.
    std::int32_t Pos(const TORawByteString& aSubStr) const { return PosEx(aSubStr, 0); }
    std::int32_t PosEx(const TORawByteString& aSubStr, std::int32_t aOffset) const;

    void ToUpper(const TOTextEncoding* aEncoding = nullptr);
    void ToLower(const TOTextEncoding* aEncoding = nullptr);

    std::u16string GetString(const TOTextEncoding* aEncoding = nullptr) const;
    void SetString(std::u16string_view aString, const TOTextEncoding* aEncoding = nullptr);
    TORawBytes GetBytes() const;
    void SetBytes(std::span<const std::uint8_t> aBytes);

    // Everything from the stream's position to its end.
    void LoadFromStream(std::istream& aStream);
    // Raises std::system_error when the file cannot be opened.
    void LoadFromFile(std::u16string_view aFileName);
    // No byte-order mark is ever written, whatever aWriteBOM says.
    void SaveToStream(std::ostream& aStream, bool aWriteBOM = false) const;
    void SaveToFile(std::u16string_view aFileName, bool aWriteBOM = false) const;

    // nullptr restores the single-byte encoding as default. Not guarded:
    // set it on one thread, before other threads convert texts.
    static const TOTextEncoding* GetDefaultEncoding();
    static void SetDefaultEncoding(const TOTextEncoding* aEncoding);

    TORawByteStringCharEnumerator GetEnumerator() const {
        return TORawByteStringCharEnumerator(this);
    }

    std::int32_t Length() const;
    // Same count: nothing; 0: releases the buffer; otherwise keeps the bytes
    // that fit, with a zero byte behind the last one. Requires aLength >= 0.
    void SetLength(std::int32_t aLength);

    // Requires 0 <= aIndex < Length().
    TORawByteChar Chars(std::int32_t aIndex) const;
    TORawByteChar operator[](std::int32_t aIndex) const { return Chars(aIndex); }
    void SetChars(std::int32_t aIndex, TORawByteChar aChar);

    friend TORawByteString operator+(const TORawByteString& a, const TORawByteString& b);
    friend TORawByteString operator+(const TORawByteString& a, const TORawBytes& b);
    friend TORawByteString operator+(const TORawBytes& a, const TORawByteString& b);
    friend TORawByteString operator+(const TORawByteString& a, TORawByteChar b);
    friend TORawByteString operator+(TORawByteChar a, const TORawByteString& b);
    friend bool operator==(const TORawByteString& a, const TORawByteString& b);

    // Decoded by the default encoding.
    explicit operator std::u16string() const { return GetString(); }
    explicit operator TORawBytes() const { return GetBytes(); }
    // nullptr for no bytes, else the first byte of a zero-terminated run. The
    // buffer may be shared: do not write through it.
    explicit operator PORawByteChar() const;

private:
    struct Buffer;
    Buffer* FStrBuffer = nullptr;

    std::span<const std::uint8_t> View() const;
    std::uint8_t* MutableData(); // makes the buffer unshared first
    void InsertBytes(const std::uint8_t* bytes, std::int32_t count, std::int32_t index);
    void Release() noexcept;
};
