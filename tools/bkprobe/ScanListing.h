#pragma once
// Prints what a scan put in the found-item store, in the one scan output
// form, for every scanning command.
#include <vector>

#include "store/FoundItemRecord.h"

class FoundItemStore;

namespace probe {

// Prints every found item (after the root) with its "/"-separated path from
// the scan root; returns the records of the files, in store order.
std::vector<FoundItemRecord> PrintFoundItems(const FoundItemStore& store);

}  // namespace probe
