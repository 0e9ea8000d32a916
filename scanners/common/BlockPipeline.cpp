#include "scanners/common/BlockPipeline.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "devices/UnreadableSectors.h"

bool BlockPipeline::Block::AnyRead() const
{
    return std::find(readable.begin(), readable.end(), std::uint8_t(1)) != readable.end();
}

bool BlockPipeline::Block::AllRead() const
{
    return std::find(readable.begin(), readable.end(), std::uint8_t(0)) == readable.end();
}

unsigned BlockPipeline::DefaultWorkers()
{
    if (const char* env = std::getenv("BK_SCAN_THREADS"); env && *env) {
        char* end = nullptr;
        const long n = std::strtol(env, &end, 10);
        if (end && *end == 0 && n >= 0) return unsigned(std::min<long>(n, 16));
    }
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp<unsigned>(cores / 2, 1, 4);
}

BlockPipeline::BlockPipeline(Config config) : config_(std::move(config)), log_(ActiveUnreadableSectorLog())
{
    config_.unitBytes = std::max<std::size_t>(config_.unitBytes, 1);
    config_.maxUnits = std::max<std::uint32_t>(config_.maxUnits, 1);
    for (unsigned i = 0; i < config_.workers; ++i) threads_.emplace_back([this] { workerLoop(); });
}

BlockPipeline::~BlockPipeline()
{
    // What is read ahead is dropped; slices already running write into this
    // object's buffers and are waited for (a slot with none returns at once).
    for (Slot& slot : slots_) cancel(slot);
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    jobReady_.notify_all();
    for (std::thread& t : threads_) t.join();
}

std::uint32_t BlockPipeline::sliceUnits() const
{
    return std::uint32_t(std::clamp<std::size_t>(config_.sliceBytes / config_.unitBytes, 1, config_.maxUnits));
}

void BlockPipeline::prepare(Slot& slot, std::uint64_t first, std::uint32_t units)
{
    units = std::clamp<std::uint32_t>(units, 1, config_.maxUnits);
    const std::size_t capacity = std::size_t(config_.maxUnits) * config_.unitBytes + config_.spareBytes;
    if (slot.buffer.size() != capacity) slot.buffer.assign(capacity, 0);
    Block& b = slot.block;
    b.first = first;
    b.units = units;
    b.capacity = capacity;
    b.bytes = slot.buffer.data();
    b.readable.assign(units, 1);
    b.flags.assign(units, 0);
    // Past the units only zeros, whatever an earlier block left there.
    const std::size_t used = std::size_t(units) * config_.unitBytes;
    std::memset(slot.buffer.data() + used, 0, capacity - used);
    ++blocksRead_;
}

std::uint32_t BlockPipeline::tailBegin(std::uint32_t begin, std::uint32_t end) const
{
    // Unit u may be classified once bytes up to u * unitBytes + reach are
    // read: inside the slice when that is at most end * unitBytes.
    const std::size_t unit = config_.unitBytes;
    const std::size_t reachUnits = (std::max(config_.reach, unit) + unit - 1) / unit;
    const std::size_t back = reachUnits - 1;
    return end - begin > back ? std::uint32_t(end - back) : begin;
}

void BlockPipeline::runJob(const Job& job)
{
    Slot& slot = *job.slot;
    Block& b = slot.block;
    config_.read(b.first + job.begin, job.end - job.begin,
                 slot.buffer.data() + std::size_t(job.begin) * config_.unitBytes, b.readable.data() + job.begin);
    // What the slice holds is sifted while it is still in this core's cache;
    // units whose reach runs into the next slice wait for the whole block.
    const std::uint32_t tail = job.end == b.units ? job.end : tailBegin(job.begin, job.end);
    if (config_.classify && job.begin < tail) config_.classify(b, job.begin, tail, b.flags.data());
}

void BlockPipeline::finishBlock(Slot& slot)
{
    // The last slice of the block is done: the units whose reach ran past
    // their slice's end, now that every slice is read.
    const Block& b = slot.block;
    if (!config_.classify) return;
    const std::uint32_t step = sliceUnits();
    for (std::uint32_t begin = 0; begin < b.units; begin += step) {
        const std::uint32_t end = std::min(b.units, begin + step);
        if (end == b.units) break;
        const std::uint32_t tail = tailBegin(begin, end);
        if (tail < end) config_.classify(b, tail, end, slot.block.flags.data());
    }
}

void BlockPipeline::start(Slot& slot, std::uint64_t first, std::uint32_t units)
{
    prepare(slot, first, units);
    const std::uint32_t n = slot.block.units;
    const std::uint32_t step = sliceUnits();
    {
        std::lock_guard lock(mutex_);
        slot.cancelled = false;
        slot.jobsLeft = 0;
        for (std::uint32_t begin = 0; begin < n; begin += step) {
            jobs_.push_back({&slot, begin, std::min(n, begin + step)});
            ++slot.jobsLeft;
        }
    }
    jobReady_.notify_all();
}

void BlockPipeline::workerLoop()
{
    std::optional<UnreadableSectorScope> scope;
    if (log_) scope.emplace(*log_);
    std::unique_lock lock(mutex_);
    for (;;) {
        jobReady_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
        if (jobs_.empty()) return;  // quit_ and nothing left to do
        const Job job = jobs_.front();
        jobs_.pop_front();
        lock.unlock();
        runJob(job);
        lock.lock();
        Slot& slot = *job.slot;
        if (slot.jobsLeft != 1) {
            --slot.jobsLeft;
            continue;
        }
        if (!slot.cancelled) {
            lock.unlock();
            finishBlock(slot);
            lock.lock();
        }
        slot.jobsLeft = 0;
        blockDone_.notify_all();
    }
}

void BlockPipeline::cancel(Slot& slot)
{
    std::unique_lock lock(mutex_);
    slot.cancelled = true;
    const auto mine = [&](const Job& j) { return j.slot == &slot; };
    slot.jobsLeft -= unsigned(std::count_if(jobs_.begin(), jobs_.end(), mine));
    jobs_.erase(std::remove_if(jobs_.begin(), jobs_.end(), mine), jobs_.end());
    blockDone_.wait(lock, [&] { return slot.jobsLeft == 0; });
}

void BlockPipeline::waitFor(Slot& slot)
{
    std::unique_lock lock(mutex_);
    blockDone_.wait(lock, [&] { return slot.jobsLeft == 0; });
}

const BlockPipeline::Block& BlockPipeline::Get(std::uint64_t first, std::uint32_t units)
{
    units = std::clamp<std::uint32_t>(units, 1, config_.maxUnits);
    if (threads_.empty()) {
        Slot& slot = slots_[0];
        prepare(slot, first, units);
        config_.read(first, units, slot.buffer.data(), slot.block.readable.data());
        if (config_.classify) config_.classify(slot.block, 0, units, slot.block.flags.data());
        return slot.block;
    }
    int slot = -1;
    if (ahead_ >= 0) {
        const Block& b = slots_[ahead_].block;
        if (b.first == first && b.units == units) {
            slot = ahead_;
        } else {
            // Another block than the one read ahead (a carved file or record
            // moved the pass on): that one is dropped.
            cancel(slots_[ahead_]);
        }
    }
    ahead_ = -1;
    if (slot < 0) {
        // The block handed out last is done with, and what was read ahead
        // is dropped: both slots are free.
        slot = 0;
        start(slots_[slot], first, units);
    }
    // The block after this one is queued before this one is waited for, so
    // the workers go on to it as soon as they are done with this one.
    std::uint64_t nextFirst = 0;
    std::uint32_t nextUnits = 0;
    if (config_.next && config_.next(first, units, nextFirst, nextUnits) && nextUnits > 0) {
        ahead_ = 1 - slot;
        start(slots_[ahead_], nextFirst, std::min(nextUnits, config_.maxUnits));
    }
    waitFor(slots_[slot]);
    return slots_[slot].block;
}
