#pragma once
// One line per drive-list node, shared by "drives" and "image-volumes":
//   id \t kind \t start \t count \t end \t fscode \t subtype \t name \t label \t fsname \t size
// id and kind (DriveNodeType) in decimal. Disks: start 0, count and end the
// disk's sector count, name its "Drive: ..." text, size its size text.
// Volumes: the record's start, count and end sectors, file-system code and
// subtype, VolumeRoot, VolumeLabel, FileSystemName and VolumeSizeText.

struct DriveNode;

namespace probe {
void printDriveNode(const DriveNode& node);
}
