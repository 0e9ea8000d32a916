#pragma once
// Turning what the RAID build dialog holds into the RAID configuration of
// the application context (App().Raid, devices/RaidReader.h), and the
// table rules every caller shares.
//
// The dialog hands its member rows and parameter choices over as texts
// (RaidBuildInput), exactly as its lists show them; nothing here touches a
// widget. FillRaidConfig fills Config, SavedMembers, OrderText and, when
// every parameter is given (or only a preview is drawn), the block size,
// the parity name and the layout table. With parameters to be searched it
// collects the ticked values into App().Raid.Candidates instead
// (raid/RaidCandidates.h).
//
// Parity orders are numbered 1 "Left Synchronous", 2 "Left Asynchronous",
// 3 "Right Synchronous", 4 "Right Asynchronous"; the table builders of
// devices/RaidLayout.h take the number less one.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

#include "devices/RaidReader.h"

// One row of the member list: column 0 (name), 3 (size) and 4 (start).
struct RaidMemberText {
    QString Name;     // "Disk 3", or the placeholder text "Missing or"
    QString Sectors;  // size in sectors
    QString Start;    // start sector of the RAID data
};

struct RaidBuildInput {
    int TabIndex = 1;                  // 0 RAID 0, 1 RAID 5, 2 RAID 6
    QString ParityRepeatText = QStringLiteral("1");
    std::vector<RaidMemberText> Members;
    QString BlockSizeText;             // the block-size combo's text, "64 KB" or "Don't know..."
    int ParityOrderIndex = 0;          // the parity combo's index: 0-3, 4 for "Don't know..."
    bool StartSectorUnknown = false;
    bool BlockSizeUnknown = false;
    bool ParityOrderUnknown = false;
    // The texts of the ticked entries of the three tick lists, top to bottom.
    QStringList TickedBlockSizes;      // "64 KB"
    QStringList TickedStartSectors;    // "2048"
    std::vector<int> TickedParityOrders;  // 1-based positions in the list
};

// Why a configuration was refused.
enum class RaidFillStatus {
    Ok,
    BadMember,            // a member name is neither a disk nor the placeholder
    NoBlockSize,          // "Select at least one block size."
    NoParityOrder,        // "Select at least one parity order."
    NoStartSector,        // "Select at least one sector size."
    BadParameters,        // no members, a zero block size or repetition
};
// The message a refusal shows itself (empty for BadMember and BadParameters,
// whose message is the build dialog's own).
QString RaidFillMessage(RaidFillStatus status);

// The placeholder row's name and the word before a disk number, translated.
QString RaidPlaceholderName();
QString RaidDiskWord();

// The disk number a member name gives: the placeholder gives -1 or -2 in
// turn (lastPlaceholder counts down), "Disk N" gives N (0 to 127). Nullopt
// for anything else.
std::optional<std::int32_t> RaidMemberDisk(const QString& name, std::int32_t& lastPlaceholder);

// The parity order names as results show them, for orders 1 to 4 (empty
// otherwise), and the longer texts of the build dialog's lists.
QString RaidParityOrderName(int parityOrder);
QString RaidParityOrderLongName(int parityOrder);
QStringList RaidParityOrderLongNames();

// The "HDD Order" text of a member order: each disk number followed by
// "-", "M-" for a placeholder (RAID 6: "M1-", "M2-"), the last "-" left out.
// The dialog's own rows keep the blank that removing "Disk" leaves
// (withBlank), result rows do not.
QString RaidOrderText(const std::vector<std::int32_t>& disks, int level, bool withBlank);

// Level of a tab index (0, 5, 6) and the minimum member count to build a
// level (1, 3, 4) and to draw its preview (2, 3, 4).
int RaidLevelOfTab(int tabIndex);
int RaidMinimumMembers(int level);
int RaidPreviewMinimumMembers(int level);

// The number in a text such as "64 KB" or " 2048 " (0 when there is none).
std::int64_t RaidNumberOfText(const QString& text);

// Fills App().Raid from the input. With parametersUnknown and no preview
// the ticked values are checked and collected into App().Raid.Candidates.
RaidFillStatus FillRaidConfig(const RaidBuildInput& input, bool parametersUnknown, bool forPreview);
RaidFillStatus FillRaidConfig(RaidState& raid, const RaidBuildInput& input, bool parametersUnknown, bool forPreview);

// Builds the table of state.Config for a parity order 1-4 (ignored for
// RAID 0); sets LayoutPeriod for RAID 0 and 6 and RaidLayoutRowCount for
// RAID 6. RAID 5 takes the LayoutPeriod the caller set.
void BuildRaidLayoutMap(RaidState& state, int parityOrder);
// Sets block size, LayoutPeriod and the table for one parameter set.
void SetRaidParameters(RaidState& state, std::int32_t blockSizeKib, int parityOrder);

// Data blocks per stripe: n (RAID 0), n - 1 (RAID 5), n - 2 (RAID 6); 0 for
// other levels or too few members.
int RaidDataMembers(const RaidConfig& config);

// The size of the virtual disk: the smallest (size - start) of the present
// members (of SavedMembers when Members has none) times the data members;
// stored in VirtualSectors. 0 when no member is present.
std::uint64_t ComputeVirtualRaidSize(RaidState& state);
std::uint64_t ComputeVirtualRaidSize();
