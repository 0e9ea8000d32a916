#pragma once
// Registers the RAID reconstruction's windows with the pages that open them
// (ui/pages/PageServices.h): the drive-selection page's RAID entry makes a
// RAIDBuildDialog.
void RegisterRaidPages();
