#pragma once
#include <cstdint>
#include <list>
#include <set>
#include <string>
#include <utility>

#include "tesk/base/Buffer.h"
#include "tesk/base/Timer.h"

namespace tesk::lon_driver {

// (offset, length) of a region of a file.
using FileRegion = std::pair<int32_t, int32_t>;
using FileRegionList = std::list<FileRegion>;

// Adds the region to the list (kept in offset order) and merges it with regions it touches
// or overlaps. Empty regions (length 0 or below) are ignored.
void mergeReceivedRegion(int32_t offset, int32_t length, FileRegionList& list);

// The record of one configuration-property file of a device (copied whole).
struct FileTransferState {
    std::string name;
    int32_t fileIndex = -1;
    int32_t fileType = -1;
    int32_t fileSize = -1;
    base::Buffer data;
    bool fromInterfaceFile = false;
    // One-shot; its expiry reaches the device's onTimer.
    base::Timer timer;
    FileRegionList regionsToRead;
    FileRegionList regionsToWrite;
    // Functional-block indexes (object ids for SNVT_obj_request).
    std::set<int32_t> fbIndexes;
    bool offline = false;
    bool reset = false;
};

}  // namespace tesk::lon_driver
