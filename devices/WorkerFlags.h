#pragma once
// Two one-byte flags that are always written together, as one 16-bit atomic
// value, so no reader ever sees half of a joint write.

#include <atomic>
#include <cstdint>

class AtomicBytePair {
public:
    bool first() const { return (bits_.load(std::memory_order_acquire) & 0xFF) != 0; }
    bool second() const { return (bits_.load(std::memory_order_acquire) >> 8) != 0; }
    void set(bool first, bool second) {
        bits_.store(std::uint16_t((first ? 1 : 0) | (second ? 0x100 : 0)), std::memory_order_release);
    }
    void setFirst(bool v) { update(0x00FF, v ? 1 : 0); }
    void setSecond(bool v) { update(0xFF00, v ? 0x100 : 0); }
    std::uint16_t raw() const { return bits_.load(std::memory_order_acquire); }

private:
    void update(std::uint16_t mask, std::uint16_t value) {
        std::uint16_t old = bits_.load(std::memory_order_relaxed);
        while (!bits_.compare_exchange_weak(old, std::uint16_t((old & ~mask) | value),
                                            std::memory_order_acq_rel)) {
        }
    }
    std::atomic<std::uint16_t> bits_{0};
};

using AtomicFlag = std::atomic<std::uint8_t>;
