#pragma once
#include <vector>

#include "ZOV_driver/support/Lock.h"

namespace tesk::lon_ltip_config_server {

class CLtipDev;

// A list of router pointers that takes its semaphore for every single access. It does not
// own the routers.
class LtipDeviceList : public Lock {
public:
    int size() const;
    // Null when i is out of range at the moment of the access.
    CLtipDev* at(int i) const;
    void append(CLtipDev* dev);
    // True when found.
    bool remove(CLtipDev* dev);
    // True when 0 <= i < size.
    bool removeAt(int i);
    bool contains(const CLtipDev* dev) const;
    // One consistent copy of the list.
    std::vector<CLtipDev*> snapshot() const;

private:
    std::vector<CLtipDev*> _devs;
};

}  // namespace tesk::lon_ltip_config_server
