/*
 * Compares a device's current schema with a stored origin copy, sends PUT or DELETE messages for
 * what differs, and updates the origin so the next pass finds only newer changes. The comparison
 * descends from the fb map into each fb's meta and dp map, and from there to a dp's cfg and dat.
 * The applying methods write single fb or dp changes into that same origin without sending.
 * Alongside this, the code checks that runtime fbs and dps point into the current schema, answers
 * service commands, counts temporary poll rates per dp, and binds the device to the channel its
 * link names.
 */
#include "tesk/driver/DeviceImpl.h"

#include <algorithm>
#include <memory>
#include <set>

#include "tesk/base/Logger.h"
#include "tesk/base/Uri.h"
#include "tesk/driver/Channel.h"
#include "tesk/driver/Command.h"
#include "tesk/driver/Device.h"
#include "tesk/driver/DocumentImpl.h"
#include "tesk/driver/Dp.h"
#include "tesk/driver/DpImpl.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/DriverImpl.h"
#include "tesk/driver/Fb.h"
#include "tesk/json/Value.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/fragment/Cmd.h"
#include "tesk/schema/fragment/Connection.h"
#include "tesk/schema/fragment/forward/target/Complex.h"
#include "tesk/util/StringUtils.h"

namespace tesk::driver {

using base::Logger;
using base::Uri;
using schema::fragment::DeviceDp;
using schema::fragment::DeviceFb;

namespace {

const std::string s_addPollRate = "addPollRate";
const std::string s_removePollRate = "removePollRate";
const std::string s_dp = "dp";
const std::string s_rate = "rate";
const std::string s_connectionType = "/~/type/connection";

// Works on a copy, so one parent uri can serve for several children within a loop.
Uri child(const Uri& uri, const std::string& segment) {
    Uri out = uri;
    out.getParts().push_back(segment);
    return out;
}

bool sameDat(const DeviceDp& a, const DeviceDp& b) { return a.getDat().equals(b.getDat()); }
bool sameCfg(const DeviceDp& a, const DeviceDp& b) { return a.getCfg().equals(b.getCfg()); }

}  // namespace

// ---- change propagation --------------------------------------------------------------------

void DeviceImpl::propagateChanges() {
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[DeviceImpl::propagateChanges][%lld]\n", static_cast<long long>(_device->getRID()));
    const schema::Device* cfg = _device->getCfg();
    // The origin holds the state that the next comparison starts from. The cast gives null both
    // for a missing origin and for one of another type, and then nothing is sent.
    auto* origin = dynamic_cast<schema::Device*>(_device->getImplBase().getOrigin());
    if (cfg == nullptr || origin == nullptr) return;
    DocumentImpl& sender = _device->Document::getImpl();
    const Uri uri = child(_device->getUri(), "fb");
    // A schema without an fb block is reported with one DELETE for the whole block. Clearing the
    // origin keeps the next pass from sending it again; if the origin has no block either, nothing
    // is sent.
    if (!cfg->hasFb()) {
        if (origin->hasFb()) {
            (void)sender.sendDelete(uri);
            origin->clearFb();
        }
        return;
    }
    if (!origin->hasFb()) {
        const Driver* driver = _device->getDriver();
        // In DIM_Oribel mode the PUT is left out, yet the origin still takes over the block below,
        // so later passes compare fb by fb and do send. Without a driver the PUT goes out.
        if (driver == nullptr || !driver->isInterfaceMode(Driver::DIM_Oribel)) (void)sender.sendPut(uri, cfg->getFb(), true);
        origin->setFb(cfg->getFb());
        return;
    }
    propagateChanges_generic<DeviceFb>(uri, origin->getFb(), cfg->getFb(), &DeviceImpl::propagateChanges_fb);
}

// Walks the sorted keys of both maps in step, like a merge, and brings origin in line with current
// while sending. With origin keys a, b, d and current keys b, c, d, it deletes a, compares b, puts
// c before d, then compares d. Fragments present on both sides go to the compare callback, which
// decides how finely to report them.
template <class T>
void DeviceImpl::propagateChanges_generic(const Uri& uri, base::TJsonMap<T>& origin, const base::TJsonMap<T>& current,
                                          void (DeviceImpl::*compare)(const Uri&, T*&, const T*)) {
    DocumentImpl& sender = _device->Document::getImpl();
    // When exactly one side is empty, a single PUT of the whole map replaces messages per entry. A
    // map that has become empty is therefore sent as an empty map, not as a series of DELETEs. Two
    // empty maps fall through, and the loop below does nothing.
    if (origin.empty() != current.empty()) {
        (void)sender.sendPut(uri, current, true);
        origin = current;
        return;
    }
    // The keys are copied into sets because the loop erases from and inserts into origin;
    // iterators over the copies stay valid. The sets also supply the ascending order that the
    // comparisons below depend on.
    std::set<std::string> currentKeys;
    std::set<std::string> originKeys;
    current.getContainer().getKeys(currentKeys);
    origin.getContainer().getKeys(originKeys);
    const bool trace = Logger::isEnabled(Logger::TRACE);
    const std::string uriText = trace ? uri.toString() : std::string();
    auto c = currentKeys.begin();
    auto o = originKeys.begin();
    while (c != currentKeys.end() || o != originKeys.end()) {
        if (trace)
            Logger::trace("[propagateChanges_generic][%s] %s  \t<-> %s\n", uriText.c_str(),
                          c != currentKeys.end() ? c->c_str() : "(none)", o != originKeys.end() ? o->c_str() : "(none)");
        if (c == currentKeys.end()) {
            // The key string lives in originKeys, so it can still be used for the DELETE uri after
            // the entry is gone.
            origin.erase(*o);
            (void)sender.sendDelete(child(uri, *o));
            ++o;
        } else if (o == originKeys.end() || *c < *o) {
            if (trace) Logger::trace("PUT\n");
            auto entry = current.find(*c);
            // The origin gets its own clone, so later edits to the current fragment still show up
            // as differences. A null entry is recorded as null and causes no message.
            T* copy = entry->second != nullptr ? static_cast<T*>(entry->second->clone()) : nullptr;
            auto& container = origin.getContainer();
            // The new entry goes in front of the next unvisited origin key, or at the end if none
            // is left. That key is still in the container, since entries are erased only once the
            // walk reaches them.
            auto position = o != originKeys.end() ? container.find(*o) : container.end();
            (void)container.insert(position, *c, copy);
            if (copy != nullptr)
                (void)sender.sendPut(child(uri, *c), *copy, true);
            ++c;
        } else if (*o < *c) {
            if (trace) Logger::trace("DELETE\n");
            origin.erase(*o);
            (void)sender.sendDelete(child(uri, *o));
            ++o;
        } else {
            if (trace) Logger::trace("COMPARE FURTHER\n");
            // The callback receives the map's own pointer slot by reference, so it can fill it, or
            // free it and set it to null.
            auto entry = origin.find(*o);
            (this->*compare)(child(uri, *c), entry->second, current.find(*c)->second);
            ++c;
            ++o;
        }
    }
}

// The template body is defined in this source file, so both element types are instantiated
// explicitly to be linkable from elsewhere.
template void DeviceImpl::propagateChanges_generic<DeviceFb>(const Uri&, base::TJsonMap<DeviceFb>&,
                                                             const base::TJsonMap<DeviceFb>&,
                                                             void (DeviceImpl::*)(const Uri&, DeviceFb*&, const DeviceFb*));
template void DeviceImpl::propagateChanges_generic<DeviceDp>(const Uri&, base::TJsonMap<DeviceDp>&,
                                                             const base::TJsonMap<DeviceDp>&,
                                                             void (DeviceImpl::*)(const Uri&, DeviceDp*&, const DeviceDp*));

// With both sides present, meta and dps are compared separately, so one changed dp does not resend
// the fb. An empty origin slot is filled with a clone and announced by a single PUT of the whole
// fb.
void DeviceImpl::propagateChanges_fb(const Uri& uri, DeviceFb*& origin, const DeviceFb* current) {
    if (origin != nullptr && current != nullptr) {
        propagateChanges_fb_meta(uri, *origin, *current);
        propagateChanges_fb_dps(uri, *origin, *current);
    } else if (origin == nullptr && current != nullptr) {
        origin = static_cast<DeviceFb*>(current->clone());
        (void)_device->Document::getImpl().sendPut(uri, *current, true);
    }
}

// Meta is treated as one unit: any difference sends all of it, and the origin is brought up to
// date in the same step.
void DeviceImpl::propagateChanges_fb_meta(const Uri& uri, DeviceFb& origin, const DeviceFb& current) {
    if (origin.getMeta().equals(current.getMeta())) return;
    origin.getMeta().assign(current.getMeta());
    (void)_device->Document::getImpl().sendPut(child(uri, "meta"), current.getMeta(), true);
}

void DeviceImpl::propagateChanges_fb_dps(const Uri& uri, DeviceFb& origin, const DeviceFb& current) {
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[DeviceImpl::propagateChanges_fb_dps]\n");
    // Runs the same merge walk one level deeper, with propagateChanges_dp deciding for dps that
    // exist on both sides.
    propagateChanges_generic<DeviceDp>(child(uri, "dp"), origin.getDp(), current.getDp(), &DeviceImpl::propagateChanges_dp);
}

// Picks the narrowest message for a dp. If only dat changed, the PUT goes to the dp's uri plus
// "dat"; if only cfg changed, to its "cfg"; if both changed, one PUT at the dp's own uri carries
// the whole fragment.
void DeviceImpl::propagateChanges_dp(const Uri& uri, DeviceDp*& origin, const DeviceDp* current) {
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[DeviceImpl::propagateChanges_dp]\n");
    DocumentImpl& sender = _device->Document::getImpl();
    if (current != nullptr && origin == nullptr) {
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DeviceImpl::propagateChanges_dp] PUT whole dp\n");
        (void)sender.sendPut(uri, *current, true);
        origin = static_cast<DeviceDp*>(current->clone());
        return;
    }
    if (current == nullptr && origin != nullptr) {
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DeviceImpl::propagateChanges_dp] DELETE whole dp\n");
        (void)sender.sendDelete(uri);
        // The slot belongs to the origin map, and the key stays there. Setting it to null prevents
        // a dangling pointer, and the next pass sees null on both sides and sends nothing.
        delete origin;
        origin = nullptr;
        return;
    }
    // Returns when both are null; from here on both pointers can be dereferenced.
    if (current == nullptr) return;
    const bool datEqual = sameDat(*origin, *current);
    const bool cfgEqual = sameCfg(*origin, *current);
    if (datEqual && cfgEqual) return;
    if (!datEqual && !cfgEqual)
        (void)sender.sendPut(uri, *current, true);
    else if (!cfgEqual)
        (void)sender.sendPut(child(uri, "cfg"), current->getCfg(), true);
    else
        (void)sender.sendPut(child(uri, "dat"), current->getDat(), true);
    // The equality results were taken before any change, so just the parts that differed are
    // copied into the origin.
    if (!datEqual) origin->setDat(current->getDat());
    if (!cfgEqual) origin->setCfg(current->getCfg());
}

// ---- constraints ---------------------------------------------------------------------------

bool DeviceImpl::checkConstraints() const {
    // Verifies that the runtime objects and the schema describe the same structure. A missing
    // device, a missing schema or a differing fb count ends the check at once; later failures are
    // collected so that the debug log can show them all in one run.
    const bool debug = Logger::isEnabled(Logger::DEBUG);
    const schema::Device* cfg = _device != nullptr ? _device->getCfg() : nullptr;
    if (_device == nullptr) {
        if (debug) Logger::debug("[CONSTRAINT FAILED] device is null\n");
        return false;
    }
    if (cfg == nullptr) {
        if (debug) Logger::debug("[CONSTRAINT FAILED] dev-schema is null\n");
        return false;
    }
    const long id = cfg->getMeta().getId();
    const schema::Device::FbMap& fbMap = cfg->getFb();
    const Device::FbMap& fbs = _device->getFbs();
    // The loop below starts from the runtime fbs, so a schema fb without a runtime counterpart
    // would go unnoticed if the counts were not compared first.
    if (fbs.size() != fbMap.size()) {
        if (debug)
            Logger::debug("[CONSTRAINT FAILED] [%ld] dev fb count mismatch (%ld != %ld)\n", id,
                          static_cast<long>(fbs.size()), static_cast<long>(fbMap.size()));
        return false;
    }
    bool ok = true;
    for (const auto& entry : fbs) {
        const char* fbKey = entry.first.c_str();
        const Fb* fb = entry.second;
        auto fragment = fbMap.find(entry.first);
        // The order of these tests matters: each rules out a null pointer or end iterator that a
        // later one would dereference, and the first match is the reason logged. The last test
        // compares addresses, so an fb holding an equal copy of the fragment still fails.
        const char* failure = nullptr;
        if (fb == nullptr)
            failure = "fb is null";
        else if (fb->getCfg() == nullptr)
            failure = "schema at fb is null";
        else if (fragment == fbMap.end())
            failure = "fb-schema not found";
        else if (fragment->second == nullptr)
            failure = "fb-schema is null";
        else if (fragment->second != fb->getCfg())
            failure = "fb-schema pointers differ";
        if (failure != nullptr) {
            if (debug) Logger::debug("[CONSTRAINT FAILED] [%ld][%s] %s\n", id, fbKey, failure);
            ok = false;
            // The dps of a failed fb are skipped, because their lookup needs a valid schema
            // fragment.
            continue;
        }
        const DeviceFb::DpMap& dpMap = fragment->second->getDp();
        for (const auto& dpEntry : fb->getDps()) {
            const Dp* dp = dpEntry.second;
            // The same chain as for fbs, one level down: the runtime dp must point at the very
            // fragment stored in the schema's dp map.
            auto dpFragment = dpMap.find(dpEntry.first);
            const char* dpFailure = nullptr;
            if (dp == nullptr)
                dpFailure = "dp is null";
            else if (dp->getCfg() == nullptr)
                dpFailure = "schema at dp is null";
            else if (dpFragment == dpMap.end())
                dpFailure = "dp-schema not found";
            else if (dpFragment->second == nullptr)
                dpFailure = "dp-schema is null";
            else if (dpFragment->second != dp->getCfg())
                dpFailure = "dp-schema pointers differ";
            if (dpFailure != nullptr) {
                if (debug)
                    Logger::debug("[CONSTRAINT FAILED] [%ld][%s][%s] %s\n", id, fbKey, dpEntry.first.c_str(), dpFailure);
                ok = false;
            }
        }
    }
    return ok;
}

bool checkConstraints(const Device& device) { return device.getImpl().checkConstraints(); }

// ---- service commands ----------------------------------------------------------------------

bool DeviceImpl::handlePollRateCmd(Command& command) {
    // Returning false here leaves the command unhandled, either because it belongs to another
    // document or because its name is not one of the two poll rate commands.
    if (command.getMasterDoc() != _device) return false;
    const bool add = command.getName() == s_addPollRate;
    if (!add && command.getName() != s_removePollRate) return false;
    const bool debug = Logger::isEnabled(Logger::DEBUG);
    if (debug) Logger::debug("[DeviceImpl::handlePollRateCmd] %s\n", add ? "addPollRate" : "RemovePollRate");
    schema::fragment::Cmd* cmd = command.getCmdChangeable();
    std::string dpPath;
    // Stays at -1 when the argument is missing or not above zero, which the check for values below
    // 1 then rejects.
    int32_t rateMs = -1;
    if (cmd != nullptr) {
        const schema::fragment::Cmd::ArgMap& args = cmd->getArg();
        auto dpArg = args.find(s_dp);
        if (dpArg != args.end() && dpArg->second.isString()) dpPath = dpArg->second.asString();
        auto rateArg = args.find(s_rate);
        if (rateArg != args.end()) {
            const json::Value& value = rateArg->second;
            // The rate is given in seconds, as a number or as text, and is stored in milliseconds.
            // For example 0.25 becomes 250, 0.0002 is raised to 1, and 3000000 would be 3000000000
            // and is capped at 2147483647.
            const double rate = value.isString() ? util::StringUtils::toDouble(value.asString()) : value.asDouble();
            if (debug) Logger::debug("[DeviceImpl::handlePollRateCmd] ratef=%f\n", rate);
            // Rates beyond the 32-bit range of milliseconds are capped to it.
            if (rate > 0.0) rateMs = static_cast<int32_t>(std::max(1.0, std::min(rate * 1000.0, 2147483647.0)));
        }
    }
    if (debug)
        Logger::debug("[DeviceImpl::handlePollRateCmd] %s  rate=%ld ms dp='%s'\n", command.getName().c_str(),
                      static_cast<long>(rateMs), dpPath.c_str());
    std::string error;
    Dp* dp = nullptr;
    if (dpPath.empty()) error = "missing non-empty dp url";
    // A later path error overwrites this message. If the path does resolve to a dp, the message
    // remains and still keeps the rate from being applied.
    if (!dpPath.empty() && rateMs < 1) error = "missing rate greater than 0";
    if (!dpPath.empty()) {
        const Uri relative(dpPath);
        if (relative.isAbsolute()) {
            error = "dp-path must be relative to device";
        } else {
            // The device's own id is put in front, which confines the lookup to this device. With
            // id 12, "fb/1/dp/2" becomes "/~/12/fb/1/dp/2".
            const std::string path = "/~/" + std::to_string(_device->getId()) + "/" + dpPath;
            const Uri uri(path);
            if (debug)
                Logger::debug("[DeviceImpl::handlePollRateCmd] absolute (%d) path: %s\n", uri.isAbsolute() ? 1 : 0,
                              path.c_str());
            dp = _device->getDp(uri);
            if (dp == nullptr) {
                if (Logger::isEnabled(Logger::WARN))
                    Logger::warning("[DeviceImpl::handlePollRateCmd] no dp at uri %s\n", dpPath.c_str());
                error = "dp-parameter does not reference a dp the device";
            }
        }
    }
    if (error.empty() && dp != nullptr) {
        if (add)
            addVolatilePollRate(dp->getRID(), rateMs);
        else
            removeVolatilePollRate(dp->getRID(), rateMs);
        // The notification comes after the counts have changed, so getVolatilePollRate already
        // reflects this command when DpImpl is told.
        DpImpl::volatilePollRateChanged(*dp);
        if (cmd != nullptr) cmd->setProcessingState(schema::fragment::Cmd::PS_Done);
    } else if (cmd != nullptr) {
        cmd->setResult(json::Value(error));
        cmd->setProcessingState(schema::fragment::Cmd::PS_Error);
    }
    // A response is sent for failed commands too, carrying the error state and text set above.
    // Without a driver there is nobody to send it, and the command counts as handled.
    Driver* driver = _device->getDriver();
    return driver == nullptr || driver->sendServiceCommandResponse(command);
}

bool DeviceImpl::handleRequestTemplateCmd(Command& command) {
    // As with the poll rate commands, false means the command is for another document or has
    // another name; otherwise the result is that of sending the response, or true without a
    // driver.
    if (command.getMasterDoc() != _device || command.getName() != Device::commandRequestTemplate) return false;
    _device->requestTemplate();
    if (schema::fragment::Cmd* cmd = command.getCmdChangeable())
        cmd->setProcessingState(schema::fragment::Cmd::PS_Done);
    Driver* driver = _device->getDriver();
    return driver == nullptr || driver->sendServiceCommandResponse(command);
}

// ---- volatile poll rates -------------------------------------------------------------------

void DeviceImpl::addVolatilePollRate(int64_t rid, int32_t rateMs) { ++_volatilePollRates[rid][rateMs]; }

// Undoes one earlier add of the same dp and rate. After two adds of 500 and one of 2000 the counts
// are 500:2 and 2000:1, so the first removal leaves 500 in force and the second drops it. An
// unknown dp or rate changes nothing.
void DeviceImpl::removeVolatilePollRate(int64_t rid, int32_t rateMs) {
    auto entry = _volatilePollRates.find(rid);
    if (entry == _volatilePollRates.end()) return;
    auto rate = entry->second.find(rateMs);
    if (rate == entry->second.end()) return;
    // Entries with no remaining count must go, since getVolatilePollRate looks at the keys and not
    // at the counts. Dropping the emptied dp entry as well keeps the map from growing.
    if (--rate->second <= 0) entry->second.erase(rate);
    if (entry->second.empty()) _volatilePollRates.erase(entry);
}

// Returns -1 when no temporary rate is set for the dp. Otherwise it takes the first key of the
// rate map, which is the shortest interval as long as that map sorts its keys in ascending order.
int32_t DeviceImpl::getVolatilePollRate(int64_t rid) const {
    auto entry = _volatilePollRates.find(rid);
    if (entry == _volatilePollRates.end() || entry->second.empty()) return -1;
    return entry->second.begin()->first;
}

// Fills in the driver-specific connection type for complex targets that propagate to the driver
// and have a connection; others are left untouched.
void DeviceImpl::completeConnectionType(schema::fragment::forward::Target& target) const {
    auto* complex = dynamic_cast<schema::fragment::forward::target::Complex*>(&target);
    if (complex == nullptr || complex->getPropagate() != schema::fragment::forward::target::Complex::PROPAGATE_Driver ||
        !complex->hasConnection())
        return;
    schema::fragment::Connection* connection = complex->getConnection();
    const std::string& type = connection->getType();
    // A type that is already specific is kept. Only an empty or generic one is completed, so with
    // driver type "x" it becomes "/~/type/connection/x" and a second call changes nothing. Without
    // a driver it stays generic and can be completed later.
    if (!type.empty() && type != s_connectionType) return;
    const Driver* driver = _device->getDriver();
    connection->setType(driver != nullptr ? s_connectionType + "/" + driver->getDriverType() : s_connectionType);
}

// ---- origin, channel and framework blocks --------------------------------------------------

void DeviceImpl::applyFbChangesToOrigin(const std::string& fbId, const DeviceFb* fragment) {
    // Records an fb change in the origin without sending anything. A later propagateChanges then
    // finds no difference for this fb, provided the schema holds the same content. Nothing is
    // applied here when ensureOrigin returns true.
    if (_device->Document::getImpl().ensureOrigin()) return;
    auto* origin = dynamic_cast<schema::Device*>(_device->getImplBase().getOrigin());
    if (origin == nullptr || _device->getCfg() == nullptr) return;
    schema::Device::FbMap& fbs = origin->getFb();
    // A null fragment stands for removal of the fb.
    if (fragment == nullptr) {
        fbs.erase(fbId);
        return;
    }
    // For a new id the lookup creates a null slot, and deleting null has no effect. The reference
    // lets the old fragment be freed and replaced in place, and the clone keeps the origin
    // independent of the caller's object.
    DeviceFb*& slot = fbs[fbId];
    delete slot;
    slot = static_cast<DeviceFb*>(fragment->clone());
}

// The dp counterpart of applyFbChangesToOrigin: a null fragment removes the dp, any other replaces
// it with a clone, and no message is sent.
void DeviceImpl::applyDpChangesToOrigin(const std::string& fbId, const std::string& dpId, const DeviceDp* fragment) {
    if (_device->Document::getImpl().ensureOrigin()) return;
    auto* origin = dynamic_cast<schema::Device*>(_device->getImplBase().getOrigin());
    const schema::Device* cfg = _device->getCfg();
    if (origin == nullptr || cfg == nullptr) return;
    schema::Device::FbMap& fbs = origin->getFb();
    auto fb = fbs.find(fbId);
    if (fb != fbs.end() && fb->second != nullptr) {
        DeviceFb::DpMap& dps = fb->second->getDp();
        if (fragment == nullptr) {
            dps.erase(dpId);
            return;
        }
        DeviceDp*& slot = dps[dpId];
        delete slot;
        slot = static_cast<DeviceDp*>(fragment->clone());
        return;
    }
    // Removing a dp from an fb the origin does not know needs no work, because there is nothing to
    // remove.
    if (fragment == nullptr) return;
    if (Logger::isEnabled(Logger::WARN))
        Logger::warning("[DeviceImpl::applyDpChangesToOrigin] unknown Fb '%s'\n", fbId.c_str());
    // With no fb to hold the dp, the whole origin is replaced by a clone of the current schema.
    // Other differences not yet propagated are absorbed by this too, so the next pass will not
    // send them.
    _device->getImplBase().setOrigin(static_cast<schema::Device*>(cfg->clone()));
}

void DeviceImpl::updateChannel() {
    Driver* driver = _device->getDriver();
    const std::string& link = _device->getChannelLink();
    // Without a driver or a link the current channel is left as it is.
    if (driver == nullptr || link.empty()) return;
    Channel* channel = driver->getChannel(Uri(link));
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DeviceImpl::updateChannel]For Dev: %s, New Channel: %s has: %p\n",
                      _device->getReadableName().c_str(), link.c_str(), static_cast<void*>(channel));
    const bool initialized = driver->isDriverInitialized();
    if (channel != _device->getChannel()) {
        // Key deletion and scanner removal have to run before setChannel, while the device still
        // refers to the old channel. Scanner calls are skipped until the driver is initialized.
        if (_device->getChannel() != nullptr) (void)driver->getImpl()->handleKeysDelete(*_device);
        if (initialized) _device->removeFromScannerExisting();
        _device->setChannel(channel);
        _device->onChannelChanged();
    }
    // Runs even when the channel has not changed, so a repeated call after driver initialization
    // still registers the device with the scanner.
    if (initialized) _device->addToScannerExisting();
}

void DeviceImpl::warnOfMissingChannel() {
    const std::string& link = _device->getChannelLink();
    // Once the channel is resolved, or there is no link or driver, the remembered link is
    // forgotten, so the same link can be warned about again if it fails later.
    if (_device->getDriver() == nullptr || link.empty() || _device->getChannel() != nullptr) {
        _unresolvedChannelLink.clear();
        return;
    }
    // Limits the warning to one per unresolved link, however often this is called. The link is
    // remembered even if warnings are switched off at that moment.
    if (link == _unresolvedChannelLink) return;
    _unresolvedChannelLink = link;
    if (Logger::isEnabled(Logger::WARN))
        Logger::warning("[DeviceImpl::updateChannel] Device '%s' names channel '%s', which this driver does not have; "
                        "the device starts when its document names a channel that exists\n",
                        _device->getReadableName().c_str(), link.c_str());
}

}  // namespace tesk::driver
