#pragma once
// Field-by-field serialisation of records that reach files.
//
// A record is written into a fixed-size, zero-filled byte block at the exact
// offsets of its layout, little-endian; pointer slots are written as 4-byte
// values. Writes past the block are refused (and flagged), never performed.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

class ByteWriter {
public:
    explicit ByteWriter(std::size_t size) : bytes_(size, 0) {}

    void u8(std::size_t off, std::uint8_t v) { put(off, &v, 1); }
    void le16(std::size_t off, std::uint16_t v) { le(off, v); }
    void le32(std::size_t off, std::uint32_t v) { le(off, v); }
    void le64(std::size_t off, std::uint64_t v) { le(off, v); }
    void be16(std::size_t off, std::uint16_t v) { be(off, v); }
    void be32(std::size_t off, std::uint32_t v) { be(off, v); }
    void be64(std::size_t off, std::uint64_t v) { be(off, v); }
    void bytes(std::size_t off, const void* data, std::size_t n) { put(off, data, n); }
    // UTF-16LE text into a field of fieldUnits units; cut to the field, zero-padded.
    void utf16(std::size_t off, const char16_t* text, std::size_t units, std::size_t fieldUnits) {
        if (units > fieldUnits) units = fieldUnits;
        for (std::size_t i = 0; i < units; ++i) le16(off + 2 * i, static_cast<std::uint16_t>(text[i]));
    }

    bool ok() const { return ok_; }
    const std::vector<std::uint8_t>& data() const { return bytes_; }
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
    void put(std::size_t off, const void* src, std::size_t n) {
        if (off > bytes_.size() || n > bytes_.size() - off) { ok_ = false; return; }
        if (n) std::memcpy(bytes_.data() + off, src, n);
    }
    template <typename T>
    void le(std::size_t off, T v) {
        std::uint8_t b[sizeof(T)];
        for (std::size_t i = 0; i < sizeof(T); ++i) b[i] = std::uint8_t(v >> (8 * i));
        put(off, b, sizeof(T));
    }
    template <typename T>
    void be(std::size_t off, T v) {
        std::uint8_t b[sizeof(T)];
        for (std::size_t i = 0; i < sizeof(T); ++i) b[sizeof(T) - 1 - i] = std::uint8_t(v >> (8 * i));
        put(off, b, sizeof(T));
    }

    std::vector<std::uint8_t> bytes_;
    bool ok_ = true;
};
