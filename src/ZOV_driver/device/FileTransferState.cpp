/*
 * Keeps received file regions as an ordered list without touching neighbours, using 64-bit ends so
 * that offset plus length cannot overflow.
 */
#include "ZOV_driver/device/FileTransferState.h"

#include <algorithm>

namespace tesk::lon_driver {

void mergeReceivedRegion(int32_t offset, int32_t length, FileRegionList& list) {
    if (length <= 0) return;
    int64_t start = offset;
    int64_t end = static_cast<int64_t>(offset) + length;
    auto it = list.begin();
    while (it != list.end() && static_cast<int64_t>(it->first) + it->second < start) ++it;
    // Swallow every region that touches or overlaps [start, end).
    while (it != list.end() && it->first <= end) {
        // With (0,10) and (20,10) listed, adding (10,10) touches both and leaves (0,30).
        start = std::min<int64_t>(start, it->first);
        end = std::max<int64_t>(end, static_cast<int64_t>(it->first) + it->second);
        it = list.erase(it);
    }
    int64_t merged = std::min<int64_t>(end - start, INT32_MAX);
    // it now stands at the first later region, so the order holds.
    list.insert(it, FileRegion(static_cast<int32_t>(start), static_cast<int32_t>(merged)));
}

}  // namespace tesk::lon_driver
