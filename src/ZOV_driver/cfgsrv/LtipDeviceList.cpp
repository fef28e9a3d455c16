/*
 * Guards a vector of router pointers by holding the list's own lock for one access at a time. An
 * answer may be out of date once the call returns: an index checked against size() can be gone by
 * the time at() runs, which then gives null. To walk the whole list, take a snapshot().
 */
#include "ZOV_driver/cfgsrv/LtipDeviceList.h"

#include <algorithm>

namespace tesk::lon_ltip_config_server {

namespace {
// Holds the list's semaphore for one access.
class Access {
public:
    explicit Access(const Lock& l) : _l(l) { _l.lock(); }
    ~Access() { _l.unlock(); }
    Access(const Access&) = delete;
    Access& operator=(const Access&) = delete;

private:
    const Lock& _l;
};
}  // namespace

int LtipDeviceList::size() const {
    Access a(*this);
    return static_cast<int>(_devs.size());
}

CLtipDev* LtipDeviceList::at(int i) const {
    Access a(*this);
    return (i >= 0 && i < static_cast<int>(_devs.size())) ? _devs[static_cast<size_t>(i)] : nullptr;
}

void LtipDeviceList::append(CLtipDev* dev) {
    Access a(*this);
    _devs.push_back(dev);
}

// Drops the first match only; append does not check for duplicates, so the same pointer may
// remain.
bool LtipDeviceList::remove(CLtipDev* dev) {
    Access a(*this);
    auto it = std::find(_devs.begin(), _devs.end(), dev);
    if (it == _devs.end()) return false;
    _devs.erase(it);
    return true;
}

bool LtipDeviceList::removeAt(int i) {
    Access a(*this);
    if (i < 0 || i >= static_cast<int>(_devs.size())) return false;
    _devs.erase(_devs.begin() + i);
    return true;
}

bool LtipDeviceList::contains(const CLtipDev* dev) const {
    Access a(*this);
    return std::find(_devs.begin(), _devs.end(), dev) != _devs.end();
}

std::vector<CLtipDev*> LtipDeviceList::snapshot() const {
    Access a(*this);
    return _devs;
}

}  // namespace tesk::lon_ltip_config_server
