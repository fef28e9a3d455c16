/*
 * Keeps a block's run-time datapoints in step with a configuration fragment it only borrows.
 * Creation and update both walk the fragments through updateDps, which makes missing datapoints
 * and re-points held ones, then register the keys and run the derived hook before the meta goes
 * outward. The map _dps is the shared state: lookups, value writes, going online and deletion work
 * on it. beforeUpdate belongs before the new configuration is set and afterUpdate behind it, as
 * the meta comparison needs both states. The origin methods copy single changes into a second copy
 * of the block, and the template methods carry present settings into another fragment.
 */
#include "tesk/driver/Fb.h"

#include <vector>

#include "tesk/base/EmptyString.h"
#include "tesk/base/Logger.h"
#include "tesk/driver/AbstractKeyDB.h"
#include "tesk/driver/Channel.h"
#include "tesk/driver/Device.h"
#include "tesk/driver/DeviceImpl.h"
#include "tesk/driver/DocumentImpl.h"
#include "tesk/driver/Dp.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/DriverImpl.h"
#include "tesk/driver/RestErrors.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/json/Value.h"
#include "tesk/util/JsonUtils.h"
#include "tesk/util/UriUtils.h"

namespace tesk::driver {

using base::Logger;
using schema::fragment::DeviceDp;
using schema::fragment::DeviceFb;
using util::UriUtils;

Fb::Fb() = default;

Fb::~Fb() {
    for (auto& entry : _dps) delete entry.second;
    _dps.clear();
}

// ---- overridable behaviour ---------------------------------------------------------------

void Fb::setDevice(Device* device) { _device = device; }

void Fb::onDpDatUpdate(const std::string&, Dp&) {}
void Fb::onDpCfgUpdate(const std::string&, Dp&) {}
void Fb::inheritProperties(const DeviceFb&) {}

// Description, status and eid are mirrored, so a value missing in the block is also cleared in the
// template, while label and hidden replace the template's value just when the block has one. A
// block with neither description nor label turns a template with description D and label L into
// one with no description and label L. The tags are taken over in either case, and without a
// configuration the template stays as it is.
void Fb::inheritPropertiesToTemplate(DeviceFb& templ) const {
    if (_cfg == nullptr) return;
    const DeviceFb::Meta& from = _cfg->getMeta();
    DeviceFb::Meta& to = templ.getMeta();
    if (from.hasDescription())
        to.setDescription(*from.getDescription());
    else
        to.clearDescription();
    if (from.hasLabel()) to.setLabel(*from.getLabel());
    to.getTag().assign(from.getTag());
    if (from.hasStatus())
        to.setStatus(*from.getStatus());
    else
        to.clearStatus();
    if (from.hasHidden()) to.setHidden(from.getHidden());
    if (from.hasEid())
        to.setEid(*from.getEid());
    else
        to.clearEid();
}

bool Fb::onRestDp(const std::string&, RestRequest&) { return false; }

// ---- life cycle --------------------------------------------------------------------------

void Fb::registerKeys() {
    if (Driver* driver = getDriver()) (void)driver->getImpl()->handleKeysUpdate(*this);
}

void Fb::keysUpdated() {
    if (_device != nullptr) registerKeys();
}

// The datapoints come first so that the key registration and a derived onCreate find them in
// place. A block without configuration makes updateDps throw, and none of the later steps run.
void Fb::afterCreate() {
    updateDps(false);
    registerKeys();
    onCreate();
    sendMetaAsRestResponse();
}

void Fb::beforeUpdate() { populateCfgOld(); }

// The old configuration is reset last because inheritProperties and the meta comparison both read
// it. In a block that kept no old copy a changed meta cannot be noticed, so the meta goes out just
// when it was requested.
void Fb::afterUpdate() {
    updateDps(false);
    registerKeys();
    if (_cfgOld) inheritProperties(*_cfgOld);
    onUpdate();
    if (_getRequested || (_cfg != nullptr && _cfgOld && !_cfg->getMeta().equals(_cfgOld->getMeta())))
        sendMetaAsRestResponse();
    _cfgOld.reset();
}

// Runs the hooks from the inside out: the datapoints, then the block's keys, then onDelete. The
// datapoint objects are not freed here; the destructor does that.
void Fb::beforeDelete() {
    for (auto& entry : _dps)
        if (entry.second != nullptr) entry.second->beforeDelete();
    if (Driver* driver = getDriver()) (void)driver->getImpl()->handleKeysDelete(*this);
    onDelete();
}

// With committing set, held datapoints just get their fragment pointer again. A fragment that has
// no datapoint yet still gets one, with its afterCreate.
void Fb::commit() { updateDps(true); }

// The base keeps no copy of the configuration from before an update; a derived block that
// needs one hands it over with setCfgOld.
void Fb::populateCfgOld() {}
void Fb::deleteCfgOld() { _cfgOld.reset(); }

// ---- datapoints --------------------------------------------------------------------------

void Fb::updateDps(bool committing) {
    if (_cfg == nullptr) throw std::string(RestErrors::sNoConfig);
    // A datapoint's hooks may change the map: walk a snapshot of the names.
    std::vector<std::string> names;
    for (const auto& entry : _cfg->getDp()) names.push_back(entry.first);
    for (const std::string& name : names) {
        // Looked up again by name because a hook of an earlier datapoint may have removed this
        // fragment. The reverse case, a datapoint whose fragment is gone, is left to cleanupDps.
        auto fragment = _cfg->getDp().find(name);
        if (fragment == _cfg->getDp().end()) continue;
        auto dp = _dps.find(name);
        if (dp == _dps.end() || dp->second == nullptr)
            (void)addNewDp(name, fragment->second);
        else
            updateDp(committing, *dp->second, fragment->second);
    }
}

// setCfg sits between the two hooks so that the datapoint has its old fragment in beforeUpdate and
// the new one in afterUpdate.
void Fb::updateDp(bool committing, Dp& dp, DeviceDp* cfg) {
    if (!committing) dp.beforeUpdate();
    dp.setCfg(cfg);
    if (!committing) {
        dp.afterUpdate();
        dp.afterUpdateDat(false);
    }
}

// Used for fragments already in the configuration and, through addDp, for one that is not stored
// yet. On a null result _dps is unchanged, and a caller that made cfg itself has to free it.
Dp* Fb::addNewDp(const std::string& name, DeviceDp* cfg) {
    if (Logger::isEnabled(Logger::DEBUG)) {
        Logger::debug("[Fb::addNewDp] '%s' %p\n", name.c_str(), static_cast<const void*>(cfg));
        if (cfg == nullptr)
            Logger::debug("[Fb::addNewDp] ####################### no cfg ###############################'%s' %p\n",
                          name.c_str(), static_cast<const void*>(cfg));
    }
    Driver* driver = getDriver();
    if (driver == nullptr) return nullptr;
    Dp* dp = driver->createDp(*this, name, cfg);
    if (dp == nullptr) return nullptr;
    dp->setFb(this);
    dp->setCfg(cfg);
    Dp*& slot = _dps[name];
    // One datapoint per name: one held before goes.
    if (slot != nullptr && slot != dp) {
        slot->beforeDelete();
        delete slot;
    }
    slot = dp;
    // Comes after the slot is filled, so a hook can find the datapoint by name.
    dp->afterCreate();
    return dp;
}

Dp* Fb::addDp(const std::string& name, const DeviceDp* templ) {
    if (_device == nullptr || _cfg == nullptr || name.empty() || _device->getFbId(*this).empty()) return nullptr;
    auto held = _dps.find(name);
    if (held != _dps.end() && held->second != nullptr) return nullptr;
    // The datapoint is made before the fragment is stored, so when the driver makes none, just the
    // new fragment has to be freed. It also means that the fragment is not yet in the
    // configuration while afterCreate runs.
    auto* fragment = templ != nullptr ? new DeviceDp(*templ) : new DeviceDp();
    Dp* dp = addNewDp(name, fragment);
    if (dp == nullptr) {
        delete fragment;
        return nullptr;
    }
    DeviceDp*& slot = getCfgChangeable()->getDp()[name];
    if (slot != fragment) delete slot;
    slot = fragment;
    return dp;
}

bool Fb::deleteDp(const std::string& name) {
    if (_cfg == nullptr || _device == nullptr || name.empty()) return false;
    auto position = _dps.find(name);
    if (position == _dps.end()) return false;
    // The URI is built while the datapoint still exists, because it is sent in the response after
    // the deletion. It stays empty for an entry that holds null.
    base::Uri cfgUri;
    if (position->second != nullptr) {
        cfgUri = position->second->getUri();
        cfgUri.getParts().push_back(UriUtils::str_cfg);
    }
    deleteDp(position);
    _device->setCfgChanged(true);
    _cfg->getDp().erase(name);
    Driver* driver = getDriver();
    if (driver != nullptr && driver->isInterfaceMode(Driver::DIM_Oribel)) {
        (void)driver->sendRestResponse(cfgUri, 200);
        _device->getImpl().applyDpChangesToOrigin(_device->getFbId(*this), name, nullptr);
    }
    return true;
}

void Fb::deleteDp(DpMap::iterator position) {
    Dp* dp = position->second;
    // Still findable under its name while its hooks run.
    if (dp != nullptr) dp->beforeDelete();
    _dps.erase(position);
    delete dp;
}

void Fb::cleanupDps(const std::set<std::string>& names) {
    if (_cfg == nullptr) return;
    // names lists what to keep: with held datapoints a, b and c and names holding a and c, b goes.
    // The iterator moves on through the result of erase, as the erased position is no longer
    // valid; an empty set removes everything.
    for (auto it = _dps.begin(); it != _dps.end();) {
        if (names.count(it->first) != 0) {
            ++it;
            continue;
        }
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[Fb::cleanupDps] DP no longer exists in new config: %s\n", it->first.c_str());
        Dp* dp = it->second;
        if (dp != nullptr) dp->beforeDelete();
        it = _dps.erase(it);
        delete dp;
    }
}

Dp* Fb::getDp(const base::Uri& uri) const { return getDpByName(UriUtils::getDpId(uri)); }

Dp* Fb::getDpByName(const std::string& name) const {
    auto it = _dps.find(name);
    return it != _dps.end() ? it->second : nullptr;
}

// Searches by address, so the cost grows with the number of datapoints. The returned reference is
// the map's own key and is valid until that entry is erased; copy the name before deleting the
// datapoint.
const std::string& Fb::getDpId(const Dp& dp) const {
    for (const auto& entry : _dps)
        if (entry.second == &dp) return entry.first;
    return base::emptyString;
}

const DeviceDp* Fb::getDpOrigin(const Dp& dp) const {
    const std::string& name = getDpId(dp);
    if (name.empty() || _device == nullptr) return nullptr;
    const DeviceFb* origin = _device->getFbOrigin(*this);
    if (origin == nullptr) return nullptr;
    auto it = origin->getDp().find(name);
    return it != origin->getDp().end() ? it->second : nullptr;
}

const json::Value* Fb::getDpValueObj(const std::string& name) const {
    const Dp* dp = getDpByName(name);
    if (dp == nullptr) {
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Fb::getDpValueObj] no dp '%s'\n", name.c_str());
        return nullptr;
    }
    if (dp->getCfg() == nullptr) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[Fb::getDpValueObj] no dat obj for dp '%s'\n", name.c_str());
        return nullptr;
    }
    return &dp->getCfg()->getDat().getValue();
}

void Fb::setDpValueObj(const std::string& name, json::Value* value, const std::string* path, bool onlyIfChanged) {
    // Taken over at once, so the value is freed on each early return below.
    std::unique_ptr<json::Value> owned(value);
    Dp* dp = getDpByName(name);
    if (dp == nullptr) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[Fb::setDpValueObj] no dp for programmatic name '%s'\n", name.c_str());
        return;
    }
    if (dp->getCfg() == nullptr) return;
    if (path == nullptr) {
        if (onlyIfChanged && owned && *owned == dp->getCurrentValue()) return;
        dp->datChangeable()->setValue(owned.release());
        dp->propagateCurrentValue(nullptr);
        return;
    }
    const base::Uri memberPath(*path);
    // Compares just the member: a new 5 over a stored 5 stops here, a 6 goes on, and so does a
    // null over a stored 5, which means deletion.
    if (onlyIfChanged) {
        const json::Value* member = util::JsonUtils::getChildAtPath(dp->getCurrentValue(), memberPath);
        // Deleting a member that is not there changes nothing either.
        if (member == nullptr ? !owned : (owned && *member == *owned)) return;
    }
    json::Value& root = dp->datChangeable()->getValue();
    if (!owned) {
        (void)util::JsonUtils::deleteChild(root, memberPath);
    } else if (json::Value* member = util::JsonUtils::getChild(root, memberPath, true)) {
        member->swap(*owned);
    }
    dp->propagateCurrentValue(path);
}

// Calls goOnline on each bus datapoint even after one has succeeded, whereas tryGoOnline stops at
// the first success. With three of them and the second one succeeding, this method makes three
// calls and tryGoOnline two; both return true.
bool Fb::goOnline() {
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[Fb::goOnline]\n");
    bool any = false;
    for (auto& entry : _dps) {
        Dp* dp = entry.second;
        if (dp != nullptr && dp->isRealBusDp() && dp->goOnline()) any = true;
    }
    return any;
}

bool Fb::tryGoOnline() {
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[Fb::tryGoOnline]\n");
    for (auto& entry : _dps) {
        Dp* dp = entry.second;
        if (dp == nullptr || !dp->isRealBusDp()) continue;
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Fb::tryGoOnline] '%s'\n", entry.first.c_str());
        if (dp->tryGoOnline()) return true;
    }
    return false;
}

void Fb::removePendingMessages() {
    for (auto& entry : _dps)
        if (entry.second != nullptr) entry.second->removePendingMessages();
}

// ---- configuration and navigation --------------------------------------------------------

DeviceFb* Fb::getCfgChangeable() {
    // Marks the change even if the caller then writes nothing, so plain reading should go through
    // getCfg.
    if (_device != nullptr) _device->setCfgChanged(true);
    return _cfg;
}

Driver* Fb::getDriver() const { return _device != nullptr ? _device->getDriver() : nullptr; }
Channel* Fb::getChannel() const { return _device != nullptr ? _device->getChannel() : nullptr; }

const std::string& Fb::getType() const { return _cfg != nullptr ? _cfg->getMeta().getType() : base::emptyString; }

std::string Fb::getReadableName() const {
    std::string name = _device != nullptr ? _device->getReadableName() : std::string();
    name += '/';
    const std::string* label = _cfg != nullptr ? _cfg->getMeta().getLabel() : nullptr;
    if (label != nullptr) name += *label;
    return name;
}

base::Uri Fb::getUri() const {
    if (_device == nullptr) return base::Uri();
    base::Uri uri = _device->getUri();
    uri.getParts().push_back(UriUtils::str_fb);
    uri.getParts().push_back(_device->getFbId(*this));
    return uri;
}

// ---- origin ------------------------------------------------------------------------------

void Fb::applyDatChangesToOrigin(const Dp& dp, DeviceFb& origin) {
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[Fb::applyDatChangesToOrigin]\n");
    const std::string& name = getDpId(dp);
    // Updates a datapoint that the origin already has and does not add one; a datapoint unknown to
    // the block or to the origin is passed over.
    auto it = origin.getDp().find(name);
    if (name.empty() || it == origin.getDp().end() || it->second == nullptr || dp.getCfg() == nullptr) return;
    it->second->getDat().assign(dp.getCfg()->getDat());
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[Fb::applyDatChangesToOrigin] '%s' updated\n", name.c_str());
}

void Fb::applyDpAddressChangesToOrigin(const Dp& dp, DeviceFb& origin) {
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[Fb::applyDpAddressChangesToOrigin]\n");
    const std::string& name = getDpId(dp);
    auto it = origin.getDp().find(name);
    if (name.empty() || it == origin.getDp().end() || it->second == nullptr || dp.getCfg() == nullptr) return;
    it->second->getCfg().getAddress().assign(dp.getCfg()->getCfg().getAddress());
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[Fb::applyDpAddressChangesToOrigin] '%s' updated\n", name.c_str());
}

void Fb::applyDpChangesToOrigin(const Dp& dp, DeviceFb& origin) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Fb::applyDpChangesToOrigin]\n");
    const std::string& name = getDpId(dp);
    if (name.empty() || dp.getCfg() == nullptr) return;
    // Unlike the narrower methods this one adds the datapoint when the origin lacks it. The origin
    // gets a copy of its own, so it does not share the live fragment.
    DeviceDp*& slot = origin.getDp()[name];
    delete slot;
    slot = new DeviceDp(*dp.getCfg());
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Fb::applyDpChangesToOrigin] '%s' updated\n", name.c_str());
}

// Brings one target of one forward into the origin. If the origin lacks the forward, it is cloned
// whole, not just targetKey. If both have it, the target is replaced by a clone, or erased when
// the block no longer has it: with own targets t1 and t3 and origin targets t1 and t2, key t3 is
// copied and key t2 removed.
void Fb::applyDpForwardChangesToOrigin(const Dp& dp, DeviceFb& origin, const std::string& forwardKey,
                                       const std::string& targetKey) {
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[Fb::applyDpForwardChangesToOrigin]\n");
    const std::string& name = getDpId(dp);
    auto it = origin.getDp().find(name);
    if (name.empty() || it == origin.getDp().end() || it->second == nullptr || dp.getCfg() == nullptr) return;
    const auto& own = dp.getCfg()->getCfg().getForward();
    auto ownForward = own.find(forwardKey);
    if (ownForward == own.end()) return;
    auto& theirs = it->second->getCfg().getForward();
    auto theirForward = theirs.find(forwardKey);
    if (theirForward == theirs.end()) {
        if (ownForward->second != nullptr)
            theirs[forwardKey] = static_cast<schema::fragment::Forward*>(ownForward->second->clone());
    } else if (ownForward->second != nullptr && theirForward->second != nullptr) {
        auto& ownTargets = (*ownForward->second)();
        auto& theirTargets = (*theirForward->second)();
        auto target = ownTargets.find(targetKey);
        if (target == ownTargets.end()) {
            theirTargets.erase(targetKey);
        } else if (target->second != nullptr) {
            schema::fragment::forward::Target*& slot = theirTargets[targetKey];
            delete slot;
            slot = static_cast<schema::fragment::forward::Target*>(target->second->clone());
        }
    }
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[Fb::applyDpForwardChangesToOrigin] '%s' updated\n", name.c_str());
}

// The owner under which the key maintenance files this block's datapoints of that kind, so
// the lookup by key searches the table the datapoints are in.
const base::Unique* Fb::keyOwner(int kind) const {
    switch (kind) {
        case AbstractKeyDB::OK_Fb: return this;
        case AbstractKeyDB::OK_Device: return getDevice();
        case AbstractKeyDB::OK_Channel: return getChannel();
        case AbstractKeyDB::OK_Driver: return getDriver();
        default: return nullptr;
    }
}

// Matches datapoints by key and not by name, so settings carry over to a template that names its
// datapoints differently.
void Fb::inheritDpsToTemplate(DeviceFb& templ) const {
    const bool debug = Logger::isEnabled(Logger::DEBUG);
    const std::string readable = debug ? getReadableName() : std::string();
    const char* name = readable.c_str();
    if (debug) {
        const std::string* label = templ.getMeta().getLabel();
        Logger::debug("[Device::inheritDpsToTemplate]Fb: %s, New label: %s\n", name,
                      label != nullptr ? label->c_str() : "NULL");
    }
    Driver* driver = getDriver();
    const AbstractKeyDB* db = driver != nullptr ? driver->getKeyDB() : nullptr;
    if (db == nullptr) return;
    for (auto& entry : templ.getDp()) {
        DeviceDp* fragment = entry.second;
        if (fragment == nullptr) continue;
        const int handle = fragment->getCfg().getHandle();
        const int count = db->getKeyCount(*fragment);
        if (debug) Logger::debug("[Device::inheritDpsToTemplate]Fb: %s, Keycount: %d for Handle: %d\n", name, count, handle);
        if (count <= 0) continue;
        const int domain = db->getOwnerKind(*fragment);
        if (debug) Logger::debug("[Device::inheritDpsToTemplate]Fb: %s, Domain: %d for Handle: %d\n", name, domain, handle);
        if (domain == 0) continue;
        // Finds the lowest priority at which the fragment has a key, and only that one is looked
        // up. With count 3 and no key at 0 but one at 1, the search uses 1; without a key at all
        // prio ends at 3 and the fragment is skipped.
        int prio = 0;
        while (prio < count && !db->hasKey(prio, *fragment)) ++prio;
        if (debug) Logger::debug("[Device::inheritDpsToTemplate]Fb: %s, prio: %d for Handle: %d\n", name, prio, handle);
        if (prio == count) continue;
        const base::Unique* owner = keyOwner(domain);
        const Dp* existing = owner != nullptr ? db->findByObject(*owner, prio, *fragment) : nullptr;
        // A device's (or wider) key table holds the datapoints of every block: another
        // block's datapoint of that key is not this block's.
        if (existing == nullptr || existing->getFb() != this) continue;
        if (debug)
            Logger::debug("[Device::inheritDpsToTemplate]Fb: %s, existingDp: %s for Handle: %d\n", name,
                          existing->getReadableName().c_str(), handle);
        existing->inheritPropertiesToTemplate(*fragment);
    }
}

// ---- answers -----------------------------------------------------------------------------

void Fb::sendOutward(const base::Uri& uri, json::Value* body) {
    auto* request = new RestRequest();
    request->setMethod(RestRequest::PUT);
    // An answer to a read is not marked for persisting, an unasked update is. The callers
    // therefore clear _getRequested after this call, not before.
    request->setPersistDB(!_getRequested);
    request->setUri(uri);
    request->setHttpStatus(200);
    request->setBody(body);
    (void)DocumentImpl::sendOutward(getDriver(), request, "Fb::sendAsRestResponse");
}

void Fb::sendAsRestResponse() {
    Driver* driver = getDriver();
    // This return leaves _getRequested as it was, so a request stays open; sendMetaAsRestResponse
    // clears the flag whether or not it sends.
    if (driver == nullptr || !driver->isInterfaceMode(Driver::DIM_Oribel)) return;
    auto* body = new json::Value();
    if (_cfg != nullptr) _cfg->toJson(*body);
    sendOutward(getUri(), body);
    _getRequested = false;
}

void Fb::sendMetaAsRestResponse() {
    Driver* driver = getDriver();
    if (driver != nullptr && driver->isInterfaceMode(Driver::DIM_Oribel) && driver->isDriverInitialized()) {
        base::Uri uri = getUri();
        uri.getParts().push_back(UriUtils::str_meta);
        auto* body = new json::Value();
        if (_cfg != nullptr) _cfg->getMeta().toJson(*body);
        sendOutward(uri, body);
    } else if (Logger::isEnabled(Logger::DEBUG)) {
        Logger::debug("[Fb::sendMetaAsRestResponse] not sending!\n");
    }
    _getRequested = false;
}

}  // namespace tesk::driver
