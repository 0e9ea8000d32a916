#pragma once
// Making a chosen reconstruction the source: its configuration is loaded
// into App().Raid for good, the volumes of the virtual disk are listed
// again, and the drive list gets one node for the virtual disk (kind 16)
// and one per volume (kind 17, named "Raid-Vol 0", "Raid-Vol 1", ...),
// replacing every RAID node of an earlier reconstruction (kinds 16 to 19).

#include <cstdint>

// Loads App().Raid.Results[index] (RaidMode on). True when the
// configuration was loaded (also with no results, which loads nothing);
// false when an index lies outside the list or dynamic-disk metadata could
// not be used.
bool ApplyRaidResult(std::size_t index);

// Replaces the RAID nodes of the drive list: the virtual disk, and unless
// diskOnly one node per App().Raid.RaidVolumes entry. Sets DiskListChanged.
void CreateRaidDeviceNodes(bool diskOnly);

// The dynamic-disk volume a RAID volume node stands for: its position
// among the volumes (the node's id less the disk node's id, less one), or
// -1 when the node is no RAID volume of the current list.
int RaidVolumeIndexOfNode(std::uint16_t nodeId);
