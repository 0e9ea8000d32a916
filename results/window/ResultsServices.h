#pragma once
// Registers with the start-up pages (ui/pages/PageServices.h) how the
// results window and the three long-lived file-system scanners are made,
// so that the home window makes the scanners at start and the Scan of the
// drive-selection page opens a results window that scans.

void RegisterResultsServices();
