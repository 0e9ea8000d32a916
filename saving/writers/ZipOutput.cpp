#include "saving/writers/ZipOutput.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <sched.h>
#include <unistd.h>
#include <zlib.h>

#include "saving/writers/FileSink.h"

namespace {

constexpr std::size_t kPieceBytes = 1 << 20;
constexpr std::size_t kWindowBytes = 32 * 1024;
// What of an entry's start is deflated to tell whether it shrinks at all.
constexpr std::size_t kSampleBytes = 32 * 1024;
// An entry announced this large or larger gets Zip64 sizes: deflate may
// grow data that does not compress by a little, so the line lies below
// 4 GiB; nothing more than this is taken into an entry without them.
constexpr std::uint64_t kZip64Entry = 0xFF000000u;
constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;
constexpr std::uint16_t kMadeByUnix30 = 0x031E;
constexpr std::uint16_t kFlagUtf8 = 0x0800;

void put16(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    put16(out, std::uint16_t(v));
    put16(out, std::uint16_t(v >> 16));
}

void put64(std::vector<std::uint8_t>& out, std::uint64_t v)
{
    put32(out, std::uint32_t(v));
    put32(out, std::uint32_t(v >> 32));
}

std::uint32_t clamp32(std::uint64_t v) { return v >= kMax32 ? std::uint32_t(kMax32) : std::uint32_t(v); }

// One z_stream, kept from piece to piece (reset, or set up again for
// another level).
class Deflater {
public:
    ~Deflater()
    {
        if (ready_) deflateEnd(&z_);
    }
    bool Start(int level)
    {
        if (ready_ && level == level_) return deflateReset(&z_) == Z_OK;
        if (ready_) deflateEnd(&z_);
        z_ = z_stream{};
        ready_ = deflateInit2(&z_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        level_ = level;
        return ready_;
    }
    z_stream& Stream() { return z_; }

private:
    z_stream z_{};
    bool ready_ = false;
    int level_ = 0;
};

}  // namespace

struct ZipArchive::Entry {
    QByteArray name;
    std::uint16_t flags = 0;  // kFlagUtf8 for a name beyond ASCII
    std::uint16_t dosTime = 0, dosDate = 0;
    bool folder = false;
    bool zip64 = false;  // Zip64 sizes, in the local header and the central record
    // 8 deflated, 0 stored; known once the first piece is deflated.
    std::atomic<int> method{-1};
    // The filling side: bytes taken, pieces handed in, the end of the last
    // piece (the next one's dictionary).
    std::uint64_t taken = 0;
    int pieces = 0;
    std::vector<std::uint8_t> tail;
    // The writing side.
    int writtenMethod = 0;
    std::uint16_t version = 20;
    std::uint64_t localOffset = 0;
    std::uint32_t crc = 0;
    std::uint64_t plainBytes = 0, storedBytes = 0;
};

struct ZipPiece {
    std::shared_ptr<ZipArchive::Entry> entry;
    std::vector<std::uint8_t> in, dict, out;
    int level = -1;
    bool first = false, last = false;
    std::uint32_t crc = 0;
    int zlibError = Z_OK;
    std::atomic<bool> done{false};
};

namespace {

// A worker's streams: one at the archive's level, one for the samples.
struct Deflaters {
    Deflater piece, sample;
    std::vector<std::uint8_t> sampleOut;
};

// The first bytes of an entry deflated quickly: false when they do not
// shrink (a picture, a movie, an archive: data compressed already).
bool sampleShrinks(const ZipPiece& p, Deflaters& d)
{
    if (!d.sample.Start(1)) return true;
    z_stream& z = d.sample.Stream();
    const std::size_t n = std::min(p.in.size(), kSampleBytes);
    d.sampleOut.resize(deflateBound(&z, uLong(n)) + 64);
    z.next_in = const_cast<Bytef*>(p.in.data());
    z.avail_in = uInt(n);
    z.next_out = d.sampleOut.data();
    z.avail_out = uInt(d.sampleOut.size());
    // With room for the bound, one call finishes the stream.
    return deflate(&z, Z_FINISH) == Z_STREAM_END && d.sampleOut.size() - z.avail_out < n;
}

void deflatePiece(ZipPiece& p, Deflaters& d)
{
    ZipArchive::Entry& e = *p.entry;
    p.crc = std::uint32_t(crc32_z(0, p.in.data(), p.in.size()));
    // Stored: at level 0, a folder, or an entry whose first piece did not shrink.
    if (p.level == 0 || e.folder || (!p.first && e.method.load() == 0)) return;
    // An entry longer than the sample whose start does not shrink is stored
    // without deflating the rest.
    if (p.first && p.in.size() > kSampleBytes && !sampleShrinks(p, d)) {
        e.method.store(0);
        return;
    }
    Deflater& deflater = d.piece;
    if (!deflater.Start(p.level)) {
        p.zlibError = Z_MEM_ERROR;
        return;
    }
    z_stream& z = deflater.Stream();
    if (!p.dict.empty() && deflateSetDictionary(&z, p.dict.data(), uInt(p.dict.size())) != Z_OK) {
        p.zlibError = Z_STREAM_ERROR;
        return;
    }
    p.out.resize(deflateBound(&z, uLong(p.in.size())) + 64);
    z.next_in = p.in.data();
    z.avail_in = uInt(p.in.size());
    std::size_t produced = 0;
    // Not the last piece: a sync flush ends it on a byte boundary, so the
    // next piece's deflate stream follows on.
    const int flush = p.last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        z.next_out = p.out.data() + produced;
        z.avail_out = uInt(p.out.size() - produced);
        const int r = deflate(&z, flush);
        produced = p.out.size() - z.avail_out;
        if (r == Z_STREAM_ERROR) {
            p.zlibError = r;
            return;
        }
        if (p.last ? r == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) break;
        p.out.resize(p.out.size() * 2);
    }
    p.out.resize(produced);
    if (p.first) e.method.store(p.out.size() < p.in.size() ? 8 : 0);
}

}  // namespace

// ---------------------------------------------------------------- pool

DeflatePool::DeflatePool(int workers)
{
    for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
}

DeflatePool::~DeflatePool()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_all();
    for (std::thread& t : threads_) t.join();
}

int DeflatePool::DefaultWorkers()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

void DeflatePool::Submit(const std::shared_ptr<ZipPiece>& piece)
{
    if (threads_.empty()) {
        thread_local Deflaters deflaters;
        deflatePiece(*piece, deflaters);
        piece->done = true;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(piece);
    }
    queued_.notify_one();
}

void DeflatePool::Wait(const ZipPiece& piece)
{
    if (piece.done.load()) return;
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&piece] { return piece.done.load(); });
}

void DeflatePool::work()
{
    Deflaters deflaters;
    for (;;) {
        std::shared_ptr<ZipPiece> piece;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            piece = std::move(queue_.front());
            queue_.pop_front();
        }
        deflatePiece(*piece, deflaters);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            piece->done = true;
        }
        done_.notify_all();
    }
}

// ---------------------------------------------------------------- archive

QDateTime ZipEntryDate(const QDateTime& when)
{
    static const QDateTime first(QDate(1980, 1, 1), QTime(0, 0, 0));
    static const QDateTime last(QDate(2107, 12, 31), QTime(23, 59, 58));
    if (!when.isValid() || when < first) return first;
    if (when > last) return last;
    return when;
}

ZipArchive::ZipArchive(int fd, int level, DeflatePool* pool) : fd_(fd), level_(level), pool_(pool)
{
    if (!pool_) {
        inline_ = std::make_unique<DeflatePool>(0);
        pool_ = inline_.get();
    }
    // Enough pieces to keep every worker busy while the next are filled.
    maxInFlight_ = std::size_t(std::max(1, 2 * pool_->Workers()));
}

ZipArchive::~ZipArchive()
{
    // An archive not closed is abandoned: the caller removes the file.
    // Pieces still being deflated hold their own data.
    if (!closed_ && fd_ >= 0) ::close(fd_);
}

bool ZipArchive::fail(int error)
{
    if (!error_) error_ = error ? error : EIO;
    return false;
}

QString ZipArchive::ErrorText() const
{
    return error_ ? ErrnoText(error_) : QString();
}

bool ZipArchive::writeAt(const std::uint8_t* data, std::size_t n, std::uint64_t offset, bool holes)
{
    std::uint64_t end = 0;
    const int e = holes ? PwriteSkippingZeros(fd_, data, n, offset, end) : PwriteAll(fd_, data, n, offset);
    return e == 0 || fail(e);
}

bool ZipArchive::openEntry(const QString& name, const QDateTime& when, std::uint64_t expectedBytes, bool folder)
{
    if (error_ || closed_ || entry_) return fail(EINVAL);
    auto e = std::make_shared<Entry>();
    e->name = name.toUtf8();
    if (e->name.size() > 0xFFFF) return fail(ENAMETOOLONG);
    if (std::any_of(e->name.begin(), e->name.end(), [](char c) { return (c & 0x80) != 0; })) e->flags = kFlagUtf8;
    const QDateTime t = ZipEntryDate(when);
    e->dosTime = std::uint16_t(t.time().hour() << 11 | t.time().minute() << 5 | t.time().second() / 2);
    e->dosDate = std::uint16_t((t.date().year() - 1980) << 9 | t.date().month() << 5 | t.date().day());
    e->folder = folder;
    e->zip64 = !folder && expectedBytes >= kZip64Entry;
    entry_ = std::move(e);
    buffer_.clear();
    buffer_.reserve(std::size_t(std::min<std::uint64_t>(expectedBytes, kPieceBytes)));
    return true;
}

bool ZipArchive::AddFolder(const QString& name, const QDateTime& when)
{
    return openEntry(name, when, 0, true) && CloseEntry();
}

bool ZipArchive::OpenEntry(const QString& name, const QDateTime& when, std::uint64_t expectedBytes)
{
    return openEntry(name, when, expectedBytes, false);
}

bool ZipArchive::Write(const std::uint8_t* data, std::size_t n)
{
    if (error_ || !entry_ || entry_->folder) return fail(EINVAL);
    if (!entry_->zip64 && entry_->taken + n >= kZip64Entry) return fail(EFBIG);
    entry_->taken += n;
    while (n > 0) {
        const std::size_t take = std::min(n, kPieceBytes - buffer_.size());
        buffer_.insert(buffer_.end(), data, data + take);
        data += take;
        n -= take;
        if (buffer_.size() == kPieceBytes && !submit(false)) return false;
    }
    return true;
}

bool ZipArchive::CloseEntry()
{
    if (!entry_) return fail(EINVAL);
    const bool ok = submit(true);
    entry_.reset();
    return ok;
}

bool ZipArchive::submit(bool last)
{
    Entry& e = *entry_;
    auto piece = std::make_shared<ZipPiece>();
    piece->entry = entry_;
    piece->level = level_;
    piece->first = e.pieces++ == 0;
    piece->last = last;
    piece->dict = std::move(e.tail);
    if (!last) {
        const std::size_t keep = std::min(buffer_.size(), kWindowBytes);
        e.tail.assign(buffer_.end() - std::ptrdiff_t(keep), buffer_.end());
    }
    piece->in = std::move(buffer_);
    buffer_ = {};
    if (!last) buffer_.reserve(kPieceBytes);
    inFlight_.push_back(piece);
    pool_->Submit(piece);
    return drain(false);
}

bool ZipArchive::drain(bool all)
{
    while (!inFlight_.empty()) {
        const std::shared_ptr<ZipPiece> head = inFlight_.front();
        if (!head->done.load()) {
            if (!all && inFlight_.size() <= maxInFlight_) break;
            pool_->Wait(*head);
        }
        inFlight_.pop_front();
        if (!error_) writePiece(*head);
    }
    return !error_;
}

bool ZipArchive::writePiece(ZipPiece& p)
{
    Entry& e = *p.entry;
    if (p.zlibError != Z_OK) return fail(p.zlibError == Z_MEM_ERROR ? ENOMEM : EIO);
    if (p.first) {
        // One piece: its sizes are the entry's, which needs no Zip64 then.
        if (p.last) e.zip64 = false;
        e.writtenMethod = e.method.load() == 8 ? 8 : 0;
        e.localOffset = offset_;
        e.version = e.zip64 || offset_ >= kMax32 ? 45 : e.writtenMethod == 8 || e.folder ? 20 : 10;
    }
    const std::vector<std::uint8_t>& data = e.writtenMethod == 8 ? p.out : p.in;
    e.crc = p.first ? p.crc : std::uint32_t(crc32_combine(e.crc, p.crc, z_off_t(p.in.size())));
    e.plainBytes += p.in.size();
    e.storedBytes += data.size();
    // The local header: complete for an entry of one piece, otherwise
    // completed in place after its last piece.
    const auto sizesAndCrc = [&](std::vector<std::uint8_t>& out) {
        put32(out, e.crc);
        put32(out, e.zip64 ? std::uint32_t(kMax32) : std::uint32_t(e.storedBytes));
        put32(out, e.zip64 ? std::uint32_t(kMax32) : std::uint32_t(e.plainBytes));
    };
    // The Zip64 sizes, in the order of their extra field.
    const auto zip64Sizes = [&](std::vector<std::uint8_t>& out) {
        put64(out, e.plainBytes);
        put64(out, e.storedBytes);
    };
    // What the local header and the central record both say, in the same order.
    const auto shared = [&](std::vector<std::uint8_t>& out) {
        put16(out, e.version);
        put16(out, e.flags);
        put16(out, std::uint16_t(e.writtenMethod));
        put16(out, e.dosTime);
        put16(out, e.dosDate);
        sizesAndCrc(out);
        put16(out, std::uint16_t(e.name.size()));
    };
    if (p.first) {
        std::vector<std::uint8_t> h;
        put32(h, 0x04034b50);
        shared(h);
        put16(h, e.zip64 ? 20 : 0);
        h.insert(h.end(), e.name.begin(), e.name.end());
        if (e.zip64) {
            put16(h, 1);
            put16(h, 16);
            zip64Sizes(h);
        }
        if (!writeAt(h.data(), h.size(), offset_, false)) return false;
        offset_ += h.size();
    }
    if (!writeAt(data.data(), data.size(), offset_, e.writtenMethod == 0)) return false;
    offset_ += data.size();
    if (!p.last) return true;
    if (!p.first) {
        std::vector<std::uint8_t> patch;
        sizesAndCrc(patch);
        if (!writeAt(patch.data(), patch.size(), e.localOffset + 14, false)) return false;
        if (e.zip64) {
            patch.clear();
            zip64Sizes(patch);
            if (!writeAt(patch.data(), patch.size(), e.localOffset + 30 + std::uint64_t(e.name.size()) + 4, false))
                return false;
        }
    }
    // The central record says what the local header says.
    const bool farOffset = e.localOffset >= kMax32;
    std::vector<std::uint8_t>& c = directory_;
    put32(c, 0x02014b50);
    put16(c, kMadeByUnix30);
    shared(c);
    put16(c, std::uint16_t(e.zip64 || farOffset ? 4 + (e.zip64 ? 16 : 0) + (farOffset ? 8 : 0) : 0));
    put16(c, 0);  // comment
    put16(c, 0);  // disk
    put16(c, 0);  // internal attributes
    // A Unix mode beside the MS-DOS folder bit.
    put32(c, e.folder ? (040755u << 16 | 0x10) : 0100644u << 16);
    put32(c, clamp32(e.localOffset));
    c.insert(c.end(), e.name.begin(), e.name.end());
    if (e.zip64 || farOffset) {
        put16(c, 1);
        put16(c, std::uint16_t((e.zip64 ? 16 : 0) + (farOffset ? 8 : 0)));
        if (e.zip64) zip64Sizes(c);
        if (farOffset) put64(c, e.localOffset);
    }
    ++entries_;
    return true;
}

bool ZipArchive::Close()
{
    if (closed_) return fail(EINVAL);
    if (entry_) CloseEntry();
    drain(true);
    if (!error_) {
        const std::uint64_t dirOffset = offset_;
        const std::uint64_t dirBytes = directory_.size();
        std::vector<std::uint8_t> end = std::move(directory_);
        if (entries_ >= 0xFFFF || dirOffset >= kMax32 || dirBytes >= kMax32) {
            const std::uint64_t end64 = dirOffset + dirBytes;
            put32(end, 0x06064b50);
            put64(end, 44);
            put16(end, kMadeByUnix30);
            put16(end, 45);
            put32(end, 0);
            put32(end, 0);
            put64(end, entries_);
            put64(end, entries_);
            put64(end, dirBytes);
            put64(end, dirOffset);
            put32(end, 0x07064b50);
            put32(end, 0);
            put64(end, end64);
            put32(end, 1);
        }
        put32(end, 0x06054b50);
        put16(end, 0);
        put16(end, 0);
        put16(end, std::uint16_t(std::min<std::uint64_t>(entries_, 0xFFFF)));
        put16(end, std::uint16_t(std::min<std::uint64_t>(entries_, 0xFFFF)));
        put32(end, clamp32(dirBytes));
        put32(end, clamp32(dirOffset));
        put16(end, 0);
        if (writeAt(end.data(), end.size(), offset_, false)) offset_ += end.size();
    }
    closed_ = true;
    if (::close(fd_) != 0) fail(errno);
    fd_ = -1;
    return !error_;
}
