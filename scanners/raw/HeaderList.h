#pragma once
// The loaded signature database: the rows in file order, and the active
// rows the carving matchers walk.
//
// The preferences edit the file-order rows and rewrite the file from them;
// the matchers never walk these lists directly but copy the active rows
// (ActiveCopy) into a SignatureIndex when a scan starts. Loads and rebuilds
// replace the active rows under the list's lock, so a scan thread that
// copies them while the preferences window rebuilds them sees either the
// old rows or the new ones, never a half-built list.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <mutex>
#include <vector>

#include "scanners/raw/HeaderRecord.h"

// What one load found.
struct HeaderLoadReport {
    bool opened = false;               // the file could be opened
    std::uint32_t records = 0;         // complete records read
    std::uint32_t skipped = 0;         // records left out of matching
    std::uint64_t trailingBytes = 0;   // bytes of a partial last record
    QStringList problems;              // one line per skipped record or partial tail

    bool ok() const { return opened && records > 0 && skipped == 0 && trailingBytes == 0; }
    // One message for the log or the user: empty when all is well.
    QString Summary(const QString& path) const;
};

class HeaderList {
public:
    // Every complete record of the file, in file order.
    std::vector<HeaderRecord> FileOrder;
    // ActiveHeaderList: copies of the rows the matchers use, in file order.
    std::vector<HeaderRecord> ActiveHeaderList;

    // Empties both lists and loads the file. Right after a load every usable
    // row is active, whatever its Selected byte. Records whose signature is
    // empty, longer than 15 bytes or reaches past the first sector stay in
    // the file-order list (so a rewrite keeps them) but never become active;
    // the report names them.
    HeaderLoadReport Load(const QString& path);

    // After the preferences changed ticks: every extra-signature row takes
    // Selected = 1 when the nearest own row before it has Selected exactly 1,
    // else 0; then every usable row whose Selected is non-zero is copied.
    void RebuildActiveHeaderList();

    // A copy of the active rows, taken under the lock (scan threads).
    std::vector<HeaderRecord> ActiveCopy() const;

    // Replaces the file-order rows by ROWS (an edited copy that was
    // written to the file) and rebuilds the active rows from their ticks.
    void ReplaceRows(std::vector<HeaderRecord> rows);

    // Goes up by one whenever the active rows change.
    std::uint32_t Generation() const { return generation_; }
    const HeaderLoadReport& LastReport() const { return report_; }

private:
    void setActive(std::vector<HeaderRecord> active);

    mutable std::mutex mutex_;
    std::uint32_t generation_ = 0;
    HeaderLoadReport report_;
};
