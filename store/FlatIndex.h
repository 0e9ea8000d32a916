#pragma once
// A compact hash map from an integer key to one 32-bit value, for the
// heads of the store's index chains.
//
// Open addressing with linear probing; slots are a key and a value packed
// together (12 bytes for a 64-bit key). Entries are only added or
// overwritten, and removed all at once. The value kEmpty marks a free slot
// and cannot be stored.

#include <cstdint>
#include <cstring>

#include "store/LargeBlock.h"

template <typename Key>
class FlatIndex {
public:
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;

    FlatIndex() = default;
    FlatIndex(const FlatIndex&) = delete;
    FlatIndex& operator=(const FlatIndex&) = delete;

    // The value under the key, or kEmpty.
    std::uint32_t find(Key key) const
    {
        if (!capacity_) return kEmpty;
        for (std::size_t i = slotOf(key);; i = (i + 1) & mask_) {
            const Slot& s = slots_[i];
            if (s.value == kEmpty) return kEmpty;
            if (s.key == key) return s.value;
        }
    }

    // The value slot of the key, made (holding kEmpty) when absent.
    std::uint32_t& at(Key key)
    {
        if ((count_ + 1) * 4 > capacity_ * 3) grow();
        for (std::size_t i = slotOf(key);; i = (i + 1) & mask_) {
            Slot& s = slots_[i];
            if (s.value == kEmpty) {
                s.key = key;
                ++count_;
                return s.value;
            }
            if (s.key == key) return s.value;
        }
    }

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    std::size_t memoryBytes() const { return block_.size(); }

    void clear()
    {
        block_ = LargeBlock();
        slots_ = nullptr;
        capacity_ = 0;
        count_ = 0;
        mask_ = 0;
        shift_ = 64;
    }

    // Calls f(key, value) for every entry, in no particular order.
    template <typename F>
    void forEach(F&& f) const
    {
        for (std::size_t i = 0; i < capacity_; ++i)
            if (slots_[i].value != kEmpty) f(Key(slots_[i].key), slots_[i].value);
    }

private:
#pragma pack(push, 4)
    struct Slot {
        Key key;
        std::uint32_t value;
    };
#pragma pack(pop)

    // Runs of eight neighbouring keys share a hashed group of eight slots,
    // so the near-sequential keys of a scan (record numbers, clusters, ids
    // counted up or down) stay together in cache, while keys of any stride
    // still spread over the whole table.
    std::size_t slotOf(Key key) const
    {
        const std::uint64_t group = (std::uint64_t(key) >> 3) * 0x9E3779B97F4A7C15ull;
        return std::size_t(((group >> (shift_ + 3)) << 3) | (std::uint64_t(key) & 7));
    }

    void grow()
    {
        LargeBlock old = std::move(block_);
        const Slot* oldSlots = slots_;
        const std::size_t oldCapacity = capacity_;
        capacity_ = oldCapacity ? oldCapacity * 2 : 64;
        block_ = LargeBlock(capacity_ * sizeof(Slot));
        slots_ = static_cast<Slot*>(block_.data());
        for (std::size_t i = 0; i < capacity_; ++i) slots_[i].value = kEmpty;
        mask_ = capacity_ - 1;
        shift_ = 64 - __builtin_ctzll(capacity_);
        count_ = 0;
        for (std::size_t i = 0; i < oldCapacity; ++i)
            if (oldSlots[i].value != kEmpty) at(oldSlots[i].key) = oldSlots[i].value;
    }

    LargeBlock block_;
    Slot* slots_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t count_ = 0;
    std::size_t mask_ = 0;
    int shift_ = 64;
};
