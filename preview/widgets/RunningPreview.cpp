/*
 * Reads and decodes preview pictures on a thread of its own, so that the caller never waits for
 * them. Request puts a job into a one-place slot under the mutex, run takes it out and handle
 * works on it with the mutex released. Each job carries the generation current when it was
 * requested; Stop and the destructor raise that number, and handle compares it between steps to
 * give up early.
 */
#include "preview/widgets/RunningPreview.h"

#include <QByteArray>

#include "devices/GlobalApp.h"
#include "devices/Settings.h"
#include "preview/widgets/PreviewPicture.h"

RunningPreview::RunningPreview()
{
    thread_ = std::thread([this] { run(); });
}

RunningPreview::~RunningPreview()
{
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        slot_.reset();
    }
    // Makes a read under way end at its next piece, so that join does not wait for the whole plan.
    generation_.fetch_add(1);
    wake_.notify_all();
    thread_.join();
}

void RunningPreview::Request(ItemReadPlan plan, const QString& name)
{
    {
        std::lock_guard lock(mutex_);
        if (quit_) return;
        // Replacing the slot leaves the generation alone, so a newer request does not interrupt
        // the job already being handled.
        slot_ = Job{std::move(plan), name, generation_.load()};
    }
    requests_.fetch_add(1, std::memory_order_relaxed);
    wake_.notify_one();
}

void RunningPreview::Stop()
{
    std::lock_guard lock(mutex_);
    slot_.reset();
    // Raised under the mutex that Request holds while it reads the number, so a request is either
    // dropped here or belongs to the new generation.
    generation_.fetch_add(1);
}

RunningPreview::Counts RunningPreview::Counted() const
{
    return {requests_.load(), read_.load(), bytes_.load(), sent_.load()};
}

bool RunningPreview::Busy() const
{
    std::lock_guard lock(mutex_);
    return working_ || slot_.has_value();
}

void RunningPreview::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return quit_ || slot_.has_value(); });
        if (quit_) return;
        Job job = std::move(*slot_);
        // A moved-from optional still holds a value; without the reset the loop would take the
        // emptied job again.
        slot_.reset();
        // Set before the mutex is released, so Busy sees no gap between the emptied slot and the
        // work.
        working_ = true;
        lock.unlock();
        handle(job);
        lock.lock();
        working_ = false;
    }
}

void RunningPreview::handle(const Job& job)
{
    const auto current = [&] { return generation_.load() == job.generation; };
    if (!current()) return;
    // The plan never names more than the adders allow (2 MiB); the copy
    // stays within its size whatever the runs say.
    QByteArray data;
    // The cap of 4 MiB applies to the memory reserved up front, whatever size the plan names.
    data.reserve(qsizetype(std::min<std::uint64_t>(job.plan.size, 4u << 20)));
    const ItemDataSink sink = [&](const std::uint8_t* bytes, std::size_t n) {
        if (!current()) return false;
        // With a plan of 1000 bytes and 900 held, a piece of 512 adds 100.
        const std::size_t room = std::size_t(job.plan.size) - std::size_t(data.size());
        data.append(reinterpret_cast<const char*>(bytes), qsizetype(std::min(n, room)));
        return true;
    };
    const int result = ScannerBase::ReadPlannedItem(job.plan, sink);
    read_.fetch_add(1, std::memory_order_relaxed);
    bytes_.fetch_add(std::uint64_t(data.size()), std::memory_order_relaxed);
    if (result == kItemReadFailed || !current()) return;
    const float scale = App().UiScale;
    const bool convert = OpenInfoSettings()->value(QStringLiteral("ConvertPreview"), false).toBool();
    // Tested against the pane's box, fitted into the lower box of a scan.
    const QImage image =
        DecodePreviewBytes(data, PreviewBox(scale, false), PreviewBox(scale, true), convert, job.name);
    if (image.isNull() || !current()) return;
    sent_.fetch_add(1, std::memory_order_relaxed);
    // Emitted on the preview thread, so a receiver living in another thread gets it queued under
    // Qt's default connection type.
    emit SetPixmap(image);
}
