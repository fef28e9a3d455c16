// The device's function blocks: the table kept in step with the configuration's "fb" map,
// and the origin updates that record what the blocks and datapoints hold.
#include <memory>
#include <vector>

#include "tesk/base/EmptyString.h"
#include "tesk/base/Logger.h"
#include "tesk/driver/Device.h"
#include "tesk/driver/DeviceImpl.h"
#include "tesk/driver/Dp.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/Fb.h"
#include "tesk/driver/RestErrors.h"
#include "tesk/util/UriUtils.h"

namespace tesk::driver {

using base::Logger;
using schema::fragment::DeviceFb;

namespace {
// Type given by addFb to a block whose meta names none, so a block added without a template still
// has one.
const std::string s_defaultFbType = "/~/type/schema/fb/device";
}  // namespace

// The block is made first and the configuration is touched only once it exists, so a refusal
// leaves the document unchanged and not marked as changed. The block's afterCreate therefore runs
// before the fragment is in the "fb" map.
Fb* Device::addFb(const std::string& id, const DeviceFb* templ) {
    if (id.empty() || _fbs.count(id) != 0 || getCfg() == nullptr) return nullptr;
    auto* fragment = templ != nullptr ? static_cast<DeviceFb*>(templ->clone()) : new DeviceFb();
    if (fragment->getMeta().getType().empty()) fragment->getMeta().setType(s_defaultFbType);
    Fb* fb = addNewFb(id, fragment);
    if (fb == nullptr) {
        // addNewFb leaves the fragment with its caller when it makes no block, so it is freed
        // here.
        delete fragment;
        return nullptr;
    }
    setCfgChanged(true);
    // The index operator creates a null entry for a new id. An entry can also be there without a
    // block, as updateFbs ignores a refused creation; its fragment is then replaced.
    DeviceFb*& slot = getCfgChangeable()->getFb()[id];
    if (slot != fragment) delete slot;
    slot = fragment;
    return fb;
}

// Shared by addFb, updateFbs and the PUT handler. It does not store the fragment in the
// configuration or mark a change; that is up to the caller.
Fb* Device::addNewFb(const std::string& id, DeviceFb* fragment) {
    Driver* driver = getDriver();
    // The implementation object is asked first and the driver's factory only when it returns null,
    // so a device without a driver can still get a block from the first.
    Fb* fb = _impl->createCommonApp(id, fragment);
    if (fb == nullptr && driver != nullptr) fb = driver->createFb(*this, id, fragment);
    if (fb == nullptr) return nullptr;
    // Fragment, device and table entry are all set before afterCreate runs, so that hook can
    // already use the configuration and be found by id.
    fb->setCfg(fragment);
    fb->setDevice(this);
    Fb*& slot = _fbs[id];
    // One block per id: one held before goes.
    if (slot != nullptr && slot != fb) {
        slot->beforeDelete();
        delete slot;
    }
    slot = fb;
    fb->afterCreate();
    return fb;
}

// Takes the entry out before the hook runs, so during beforeDelete the block is no longer found by
// id and getFbId gives the empty text for it. The configuration's entry is left to the caller.
void Device::deleteFb(FbMap::iterator position) {
    Fb* fb = position->second;
    _fbs.erase(position);
    if (fb != nullptr) fb->beforeDelete();
    delete fb;
}

bool Device::deleteFb(const std::string& id) {
    if (getCfg() == nullptr || id.empty()) return false;
    auto position = _fbs.find(id);
    if (position == _fbs.end()) return false;
    // The URI is taken while the block still exists; the answer below goes to its meta, after the
    // block is gone.
    base::Uri metaUri = position->second != nullptr ? position->second->getUri() : base::Uri();
    metaUri.getParts().push_back(util::UriUtils::str_meta);
    deleteFb(position);
    setCfgChanged(true);
    getCfgChangeable()->getFb().erase(id);
    Driver* driver = getDriver();
    // Mode 1 reports the deletion at once: the origin must not report it again.
    if (driver != nullptr && driver->sendRestResponse(metaUri, 200)) _impl->applyFbChangesToOrigin(id, nullptr);
    return true;
}

// Two passes: every beforeDelete runs while all the blocks still exist, and only then are they
// deleted. The configuration's map is cleared last because the blocks are bound to fragments in
// it.
void Device::deleteFbs() {
    if (getCfg() == nullptr) return;
    for (auto& entry : _fbs)
        if (entry.second != nullptr) entry.second->beforeDelete();
    for (auto& entry : _fbs) delete entry.second;
    _fbs.clear();
    setCfgChanged(true);
    getCfgChangeable()->clearFb();
}

void Device::cleanupFbs(const std::set<std::string>& keep) {
    if (getCfg() == nullptr) return;
    // With blocks a, b, c and keep {a, c}, only b goes; an empty keep removes them all.
    for (auto it = _fbs.begin(); it != _fbs.end();) {
        if (keep.count(it->first) != 0) {
            ++it;
            continue;
        }
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[Device::cleanupFbs] FB no longer exists in new config: %s\n", it->first.c_str());
        Fb* fb = it->second;
        // The hook runs with the block still in the table and must not remove that entry itself,
        // since the iterator is used again right after. Erasing before the delete keeps a dead
        // pointer out of the table.
        if (fb != nullptr) fb->beforeDelete();
        it = _fbs.erase(it);
        delete fb;
    }
}

// Binds an existing block to a fragment. The block is still bound to its former fragment during
// beforeUpdate and cleanupDps, so the caller must keep that one alive until this returns.
void Device::updateFb(bool ignoreExisting, Fb& fb, DeviceFb* fragment) {
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[Device::updateFb] ignoreExisting = %s\n", ignoreExisting ? "T" : "F");
    fb.beforeUpdate();
    if (fragment != nullptr && !ignoreExisting) {
        std::set<std::string> names;
        // Datapoints the new fragment does not name are dropped before the rebinding. With
        // ignoreExisting or a null fragment this step is left out.
        for (const auto& dp : static_cast<const DeviceFb&>(*fragment).getDp()) names.insert(dp.first);
        fb.cleanupDps(names);
    }
    fb.setCfg(fragment);
    if (!ignoreExisting)
        fb.afterUpdate();
    else
        fb.commit();  // a rebound block rebinds its datapoints too, without hooks
}

// Goes by the configuration only: with ids a, b there and blocks a, c in the table, a is updated,
// b is created and c stays. Removing c is the work of cleanupFbs.
void Device::updateFbs(bool ignoreExisting) {
    // Rebinding is no change of the document: the changeable accessor would mark one.
    auto* cfg = const_cast<schema::Device*>(getCfg());
    if (cfg == nullptr) throw std::string(RestErrors::sNoConfig);
    if (!cfg->hasFb()) return;
    // A block's hooks may change the map: walk a snapshot of the ids.
    std::vector<std::string> ids;
    for (const auto& entry : cfg->getFb()) ids.push_back(entry.first);
    for (const std::string& id : ids) {
        auto fragment = cfg->getFb().find(id);
        // A hook of an earlier block may have removed this id since the snapshot was taken.
        if (fragment == cfg->getFb().end()) continue;
        auto existing = _fbs.find(id);
        if (existing != _fbs.end() && existing->second != nullptr)
            updateFb(ignoreExisting, *existing->second, fragment->second);
        else
            (void)addNewFb(id, fragment->second);
    }
}

Fb* Device::getFb(const base::Uri& uri) const { return getFbByName(util::UriUtils::getFbId(uri)); }

Dp* Device::getDp(const base::Uri& uri) const {
    Fb* fb = getFb(uri);
    return fb != nullptr ? fb->getDp(uri) : nullptr;
}

Fb* Device::getFbByName(const std::string& id) const {
    auto it = _fbs.find(id);
    return it != _fbs.end() ? it->second : nullptr;
}

// Searches by address, one entry after the other. The returned reference is the key inside the
// table, so it is valid only until that entry is erased.
const std::string& Device::getFbId(const Fb& fb) const {
    for (const auto& entry : _fbs)
        if (entry.second == &fb) return entry.first;
    return base::emptyString;
}

// ---- origin --------------------------------------------------------------------------------

const DeviceFb* Device::getFbOrigin(const Fb& fb) const {
    const schema::Device* origin = getCfgOrigin();
    const std::string& id = getFbId(fb);
    if (origin == nullptr || id.empty()) return nullptr;
    // find instead of the index operator, so a lookup adds no empty entry to the origin.
    auto it = origin->getFb().find(id);
    return it != origin->getFb().end() ? it->second : nullptr;
}

DeviceFb* Device::getFbOriginChangeable(const Fb& fb) {
    schema::Device* origin = getCfgOrigin();
    const std::string& id = getFbId(fb);
    if (origin == nullptr || id.empty()) return nullptr;
    // Covers both a missing entry and one present with a null fragment, which
    // applyFbChangesToOrigin can leave. The new fragment belongs to the origin.
    DeviceFb*& slot = origin->getFb()[id];
    if (slot == nullptr) slot = new DeviceFb();
    return slot;
}

void Device::applyDatChangesToOrigin(const Dp& dp) {
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[Device::applyDpChangesToOrigin]\n");
    // A datapoint without a block, or whose block is not in this device's table, is passed over
    // without an error.
    Fb* fb = dp.getFb();
    if (DeviceFb* origin = fb != nullptr ? getFbOriginChangeable(*fb) : nullptr) fb->applyDatChangesToOrigin(dp, *origin);
}

void Device::applyDpChangesToOrigin(const Dp& dp) {
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[Device::applyDpChangesToOrigin]\n");
    Fb* fb = dp.getFb();
    if (DeviceFb* origin = fb != nullptr ? getFbOriginChangeable(*fb) : nullptr) fb->applyDpChangesToOrigin(dp, *origin);
}

void Device::applyDpAddressChangesToOrigin(const Dp& dp) {
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[Device::applyDpAddressChangesToOrigin]\n");
    Fb* fb = dp.getFb();
    if (DeviceFb* origin = fb != nullptr ? getFbOriginChangeable(*fb) : nullptr)
        fb->applyDpAddressChangesToOrigin(dp, *origin);
}

void Device::applyDpForwardChangesToOrigin(const Dp& dp, const std::string& forwardKey, const std::string& targetKey) {
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[Device::applyDpForwardChangesToOrigin]\n");
    Fb* fb = dp.getFb();
    if (DeviceFb* origin = fb != nullptr ? getFbOriginChangeable(*fb) : nullptr)
        fb->applyDpForwardChangesToOrigin(dp, *origin, forwardKey, targetKey);
}

// Replaces the origin's whole fragment of the block, while the datapoint variants above change
// only parts of it.
void Device::applyFbChangesToOrigin(const Fb& fb) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Device::applyFbChangesToOrigin]\n");
    schema::Device* origin = getCfgOrigin();
    const std::string& id = getFbId(fb);
    if (origin == nullptr || id.empty()) return;
    DeviceFb*& slot = origin->getFb()[id];
    delete slot;
    // A clone, because the origin and the configuration each keep a fragment of their own. A block
    // without configuration leaves a null entry under its id.
    slot = fb.getCfg() != nullptr ? static_cast<DeviceFb*>(fb.getCfg()->clone()) : nullptr;
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Device::applyFbChangesToOrigin] '%s' updated\n", id.c_str());
}

}  // namespace tesk::driver
