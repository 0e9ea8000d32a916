#pragma once
// The layout table of a RAID set: for every cell (stripe, member) of one
// layout cycle, which member disk holds it and what it holds: "P" (parity),
// "RS" (the Reed-Solomon Q parity of RAID 6) or the decimal number of a data
// block within the cycle (1 to LayoutPeriod).
//
// The reader finds cells by label only; the table keeps an index of the
// data numbers and of the RAID 6 stripes, updated as rows are appended, so a
// look-up never walks the table.

#include <QString>
#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

struct RaidLayoutRow {
    std::int32_t Disk = 0;                 // physical disk number, or a placeholder's negative number
    std::array<char16_t, 260> Label{};     // "P", "RS" or a decimal data number; zero-filled
    std::int32_t StripeIndex = 0;          // stripe within the cycle (RAID 6 tables), else 0

    QString LabelText() const;
    void SetLabel(const QString& text);    // cut to 259 units, the rest zero
};

class RaidLayout {
public:
    void Clear();
    void Append(const RaidLayoutRow& row);
    // Appends a row made of these parts.
    void Append(std::int32_t disk, const QString& label, std::int32_t stripeIndex = 0);

    const std::vector<RaidLayoutRow>& Rows() const { return rows_; }
    int Size() const { return int(rows_.size()); }
    bool IsEmpty() const { return rows_.empty(); }

    // The first row labelled with the decimal text of the data number, or null.
    const RaidLayoutRow* FindData(std::uint32_t number) const;
    // The rows whose StripeIndex is the given stripe, in table order.
    std::vector<const RaidLayoutRow*> StripeRows(std::int32_t stripe) const;

    // The data number a label names: its canonical decimal text (no sign, no
    // leading zero) of 1 to 2^31 - 1; 0 for "P", "RS" and anything else.
    static std::uint32_t DataNumberOf(const QString& label);

private:
    std::vector<RaidLayoutRow> rows_;
    std::unordered_map<std::uint32_t, std::size_t> dataRows_;
    std::unordered_map<std::int32_t, std::vector<std::size_t>> stripeRows_;
};

struct RaidConfig;

// Builds the table for RAID 5 (parity order 0 left synchronous, 1 left
// asynchronous, 2 right synchronous, 3 right asynchronous, repeated
// ParityRepeat stripes per group) or, whatever the order, for RAID 0 (then
// LayoutPeriod := n * n). RAID 5 leaves LayoutPeriod to the caller. An order
// outside 0-3, a repetition of 0 or fewer than two members leave a RAID 5
// table empty; other levels leave it empty.
void BuildRaidLayout(RaidConfig& config, RaidLayout& layout, int parityOrder);

// Builds the RAID 6 table ("P" and "RS" in every stripe, StripeIndex set)
// for the same four orders and sets LayoutPeriod (ParityRepeat * n * (n - 2))
// and rowCount (ParityRepeat * n * n). Fewer than three members, an order
// outside 0-3 or a repetition of 0 leave the table empty and both values 0.
void BuildRaid6Layout(RaidConfig& config, RaidLayout& layout, int parityOrder, std::int32_t& rowCount);
