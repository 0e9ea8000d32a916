/*
 * Reads the signature database into memory and derives from it the rows that carving matches
 * against. Load and ReplaceRows both fill FileOrder first and then publish a filtered copy through
 * setActive, which swaps the active rows and counts the change under the mutex. Scan threads take
 * their rows through ActiveCopy under the same mutex, so a copy belongs to one published list.
 */
#include "scanners/raw/HeaderList.h"

#include <QFile>

QString HeaderLoadReport::Summary(const QString& path) const
{
    if (!opened)
        return QStringLiteral("The signature database %1 cannot be read; files will not be carved by their signatures.")
            .arg(path);
    // A file with no whole record but some trailing bytes is not called empty: it gets the "0 of 0
    // records" message below, with the partial record listed as its problem.
    if (records == 0 && trailingBytes == 0)
        return QStringLiteral("The signature database %1 is empty; files will not be carved by their signatures.")
            .arg(path);
    if (ok()) return {};
    QString s = QStringLiteral("The signature database %1: %2 of %3 records loaded")
                    .arg(path)
                    .arg(records - skipped)
                    .arg(records);
    for (const QString& p : problems) s += QStringLiteral("\n  ") + p;
    return s;
}

// The old rows end up in the parameter, which is destroyed after the lock is released, so freeing
// them does not hold up a scan thread.
void HeaderList::setActive(std::vector<HeaderRecord> active)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    ActiveHeaderList.swap(active);
    ++generation_;
}

std::vector<HeaderRecord> HeaderList::ActiveCopy() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return ActiveHeaderList;
}

void HeaderList::ReplaceRows(std::vector<HeaderRecord> rows)
{
    FileOrder = std::move(rows);
    RebuildActiveHeaderList();
}

HeaderLoadReport HeaderList::Load(const QString& path)
{
    FileOrder.clear();
    std::vector<HeaderRecord> active;
    HeaderLoadReport report;
    QFile f(path);
    if (!path.isEmpty() && f.open(QIODevice::ReadOnly)) {
        report.opened = true;
        const QByteArray all = f.readAll();
        // Rounds down to whole records: 1000 bytes give 3 records of 328 and 16 trailing bytes.
        const std::size_t whole = std::size_t(all.size()) / kHeaderRecordSize;
        FileOrder.reserve(whole);
        for (std::size_t i = 0; i < whole; ++i) {
            HeaderRecord r;
            DecodeHeaderRecord(ByteReader(all.constData() + i * kHeaderRecordSize, kHeaderRecordSize), r);
            FileOrder.push_back(std::move(r));
        }
        report.records = std::uint32_t(whole);
        report.trailingBytes = std::uint64_t(all.size()) - whole * kHeaderRecordSize;
        if (report.trailingBytes)
            report.problems << QStringLiteral("a partial last record of %1 bytes was ignored").arg(report.trailingBytes);
    }
    // Also runs when the file could not be opened. FileOrder is empty then, so an empty active
    // list is published and no rows of an earlier load survive.
    for (std::size_t i = 0; i < FileOrder.size(); ++i) {
        const HeaderRecord& r = FileOrder[i];
        if (r.Usable()) {
            active.push_back(r);
            continue;
        }
        ++report.skipped;
        report.problems << QStringLiteral("record %1 (type id %2, \"%3\") skipped: signature of %4 bytes at offset %5")
                               .arg(i + 1)
                               .arg(r.TypeId)
                               .arg(QString::fromLatin1(r.TypeText.data(), qsizetype(r.TypeText.size())))
                               .arg(r.SignatureLength)
                               .arg(r.SignatureOffset);
    }
    setActive(std::move(active));
    report_ = report;
    return report;
}

void HeaderList::RebuildActiveHeaderList()
{
    std::vector<HeaderRecord> active;
    // Points into FileOrder, which is not resized during the loop. Rows with OwnRow 5, 0, 7, 0 and
    // own ticks 1 and 0 end as 1, 1, 0, 0; extra rows ahead of the first own row get 0.
    const HeaderRecord* own = nullptr;
    for (HeaderRecord& r : FileOrder) {
        if (r.OwnRow != 0)
            own = &r;
        else
            r.Selected = (own && own->Selected == 1) ? 1 : 0;
    }
    for (const HeaderRecord& r : FileOrder)
        if (r.Selected != 0 && r.Usable()) active.push_back(r);
    setActive(std::move(active));
}
