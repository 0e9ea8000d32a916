#pragma once
// A pass over a volume in large blocks, read and sifted by worker threads.
//
// The deep scans go through their volume block by block (8 MiB) and look at
// every sector or cluster for the few that hold something: a directory, a
// FILE record, a file signature. Most of that look depends on the unit's
// bytes alone, so it is split off as a classifier: worker threads read a
// block in slices (1 MiB each) and classify each slice while its bytes are
// still in the worker's cache; the scanning thread then acts only on the
// units whose flags say so, in order, with the scan's state.
//
// While the scanning thread works through one block the workers read the
// block that follows it (Config::next says which). A block asked for that
// is not the one read ahead (a carved file moved the pass on) is read
// there and then, and what was read ahead is dropped: at most one block is
// read in vain. The block Get returns stays valid until the next Get.
//
// The reader is called on worker threads and must be safe to call from
// several at once (positioned reads are); it reads a run of units into its
// buffer and marks the units it could not read 0 in `readable`, leaving
// whatever it wants in their bytes (zeros, as the sector layer does). The
// classifier may look at the bytes of a unit and up to `reach` bytes from
// the unit's start (the block's bytes end at Block::capacity: past its
// units the buffer holds zeros); it runs once per unit, before the block
// is handed over, and must only read the scanner's state that the pass
// does not change.
//
// With no workers (BK_SCAN_THREADS=0, or Config::workers 0) Get reads and
// classifies on the calling thread, nothing is read ahead.
//
// The workers read under the unreadable-sector log of the thread that made
// the pipeline (when it has one), so a scan counts the sectors its workers
// could not read as it counts its own.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class UnreadableSectorLog;

class BlockPipeline {
public:
    struct Block {
        std::uint64_t first = 0;   // the first unit's number
        std::uint32_t units = 0;   // units read into the block
        std::size_t capacity = 0;  // bytes of the buffer: the units', then zeros
        const std::uint8_t* bytes = nullptr;
        std::vector<std::uint8_t> readable;  // per unit: 1 read, 0 not
        std::vector<std::uint8_t> flags;     // per unit: the classifier's word
        bool AnyRead() const;
        bool AllRead() const;
    };
    using Reader = std::function<void(std::uint64_t first, std::uint32_t units, std::uint8_t* buffer,
                                      std::uint8_t* readable)>;
    using Classifier =
        std::function<void(const Block& block, std::uint32_t begin, std::uint32_t end, std::uint8_t* flags)>;
    // The block the pass asks for after [first, first + units): false at
    // the pass's end. Called on the scanning thread.
    using NextBlock = std::function<bool(std::uint64_t first, std::uint32_t units, std::uint64_t& nextFirst,
                                         std::uint32_t& nextUnits)>;

    struct Config {
        std::size_t unitBytes = 512;
        std::uint32_t maxUnits = 1;   // the largest block
        std::size_t spareBytes = 0;   // zeros kept after the largest block's units
        std::size_t reach = 0;        // bytes from a unit's start the classifier reads
        Reader read;
        Classifier classify;          // none: every flag stays 0
        NextBlock next;               // none: nothing is read ahead
        unsigned workers = DefaultWorkers();
        std::size_t sliceBytes = std::size_t(1) << 20;
    };

    explicit BlockPipeline(Config config);
    ~BlockPipeline();
    BlockPipeline(const BlockPipeline&) = delete;
    BlockPipeline& operator=(const BlockPipeline&) = delete;

    // The block [first, first + units) (units at most Config::maxUnits),
    // read and classified; the one after it is started before this returns.
    const Block& Get(std::uint64_t first, std::uint32_t units);

    unsigned Workers() const { return unsigned(threads_.size()); }
    // Blocks read so far, those read in vain included (for tests).
    std::uint64_t BlocksRead() const { return blocksRead_; }

    // Workers of a pass: BK_SCAN_THREADS when set (0 to 16), else about
    // half the machine's cores, at most 4.
    static unsigned DefaultWorkers();

private:
    struct Slot {
        Block block;
        std::vector<std::uint8_t> buffer;
        unsigned jobsLeft = 0;   // queued or running; guarded by mutex_
        bool cancelled = false;  // guarded by mutex_
    };
    struct Job {
        Slot* slot = nullptr;
        std::uint32_t begin = 0, end = 0;
    };

    void prepare(Slot& slot, std::uint64_t first, std::uint32_t units);
    void start(Slot& slot, std::uint64_t first, std::uint32_t units);
    // Drops what is still queued for the slot and waits for its running slices.
    void cancel(Slot& slot);
    void waitFor(Slot& slot);
    void runJob(const Job& job);
    void finishBlock(Slot& slot);
    std::uint32_t sliceUnits() const;
    // The first unit of the slice [begin, end) whose reach passes its end.
    std::uint32_t tailBegin(std::uint32_t begin, std::uint32_t end) const;
    void workerLoop();

    Config config_;
    UnreadableSectorLog* const log_;  // the making thread's, for the workers' reads
    Slot slots_[2];
    int ahead_ = -1;  // slot of the block being read ahead
    std::mutex mutex_;
    std::condition_variable jobReady_;
    std::condition_variable blockDone_;
    std::deque<Job> jobs_;
    bool quit_ = false;
    std::uint64_t blocksRead_ = 0;
    std::vector<std::thread> threads_;
};
