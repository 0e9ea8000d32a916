#pragma once
// Bounds-checked decoding of on-disk structures.
//
// Every parser reads media through this type instead of casting a buffer to
// a packed struct. A read outside the span fails (returns false or the
// fallback) instead of touching memory past the end.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

class ByteReader {
public:
    ByteReader() = default;
    ByteReader(const void* data, std::size_t size)
        : data_(static_cast<const std::uint8_t*>(data)), size_(data ? size : 0) {}
    explicit ByteReader(std::span<const std::uint8_t> s) : ByteReader(s.data(), s.size()) {}

    std::size_t size() const { return size_; }
    const std::uint8_t* data() const { return data_; }

    bool has(std::size_t offset, std::size_t length) const {
        return offset <= size_ && length <= size_ - offset;
    }

    // A sub-range, or an empty reader when it does not lie inside this one.
    ByteReader sub(std::size_t offset, std::size_t length) const {
        if (!has(offset, length)) return {};
        return ByteReader(data_ + offset, length);
    }

    std::optional<std::uint8_t> u8(std::size_t off) const {
        if (!has(off, 1)) return std::nullopt;
        return data_[off];
    }
    std::optional<std::uint16_t> le16(std::size_t off) const { return le<std::uint16_t>(off); }
    std::optional<std::uint32_t> le32(std::size_t off) const { return le<std::uint32_t>(off); }
    std::optional<std::uint64_t> le64(std::size_t off) const { return le<std::uint64_t>(off); }
    std::optional<std::uint16_t> be16(std::size_t off) const { return be<std::uint16_t>(off); }
    std::optional<std::uint32_t> be32(std::size_t off) const { return be<std::uint32_t>(off); }
    std::optional<std::uint64_t> be64(std::size_t off) const { return be<std::uint64_t>(off); }

    // Shorthands with a fallback for callers that have already checked size.
    std::uint8_t u8or(std::size_t off, std::uint8_t d = 0) const { return u8(off).value_or(d); }
    std::uint16_t le16or(std::size_t off, std::uint16_t d = 0) const { return le16(off).value_or(d); }
    std::uint32_t le32or(std::size_t off, std::uint32_t d = 0) const { return le32(off).value_or(d); }
    std::uint64_t le64or(std::size_t off, std::uint64_t d = 0) const { return le64(off).value_or(d); }
    std::uint16_t be16or(std::size_t off, std::uint16_t d = 0) const { return be16(off).value_or(d); }
    std::uint32_t be32or(std::size_t off, std::uint32_t d = 0) const { return be32(off).value_or(d); }
    std::uint64_t be64or(std::size_t off, std::uint64_t d = 0) const { return be64(off).value_or(d); }

    bool copy(std::size_t off, void* out, std::size_t length) const {
        if (!has(off, length)) return false;
        if (length) std::memcpy(out, data_ + off, length);
        return true;
    }
    bool equals(std::size_t off, const void* bytes, std::size_t length) const {
        return has(off, length) && std::memcmp(data_ + off, bytes, length) == 0;
    }

private:
    template <typename T>
    std::optional<T> le(std::size_t off) const {
        if (!has(off, sizeof(T))) return std::nullopt;
        T v = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) v |= T(data_[off + i]) << (8 * i);
        return v;
    }
    template <typename T>
    std::optional<T> be(std::size_t off) const {
        if (!has(off, sizeof(T))) return std::nullopt;
        T v = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) v = T(v << 8) | T(data_[off + i]);
        return v;
    }

    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};
