#pragma once
// Raw, zero-filled memory for the store's big arrays.
//
// Blocks of a few megabytes are mapped directly and marked for huge pages,
// so filling millions of entries does not take a page fault every 4 KiB;
// smaller blocks come from the heap. The memory is zero-filled either way.

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <new>

class LargeBlock {
public:
    LargeBlock() = default;
    explicit LargeBlock(std::size_t bytes) : size_(bytes)
    {
        if (bytes >= kMapThreshold) {
            void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED) throw std::bad_alloc();
            madvise(p, bytes, MADV_HUGEPAGE);
            data_ = p;
            mapped_ = true;
        } else if (bytes) {
            data_ = std::calloc(1, bytes);
            if (!data_) throw std::bad_alloc();
        }
    }
    ~LargeBlock() { release(); }
    LargeBlock(LargeBlock&& o) noexcept : data_(o.data_), size_(o.size_), mapped_(o.mapped_)
    {
        o.data_ = nullptr;
        o.size_ = 0;
    }
    LargeBlock& operator=(LargeBlock&& o) noexcept
    {
        if (this != &o) {
            release();
            data_ = o.data_;
            size_ = o.size_;
            mapped_ = o.mapped_;
            o.data_ = nullptr;
            o.size_ = 0;
        }
        return *this;
    }
    LargeBlock(const LargeBlock&) = delete;
    LargeBlock& operator=(const LargeBlock&) = delete;

    void* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    static constexpr std::size_t kMapThreshold = std::size_t(2) << 20;

    void release()
    {
        if (!data_) return;
        if (mapped_)
            munmap(data_, size_);
        else
            std::free(data_);
        data_ = nullptr;
    }

    void* data_ = nullptr;
    std::size_t size_ = 0;
    bool mapped_ = false;
};
