/*
 * Takes a LON device through its life in the driver: creation, configuration update, timer ticks,
 * deletion, and the passing on of settings between configurations. onCreate and onUpdate both load
 * the configuration first, validate and correct the device, hand the start to a delay timer, and
 * load again at the end so that corrections reach the object. Later work arrives through onTimer,
 * which tells the timers apart by address. State shared between devices, such as the handle pool,
 * the local interface and the binding checks, is reached through LonDriverServices, whose pointer
 * can be null and is tested before use. Config-server objects skip most of these steps.
 */
#include <cstdio>
#include <set>

#include "ZOV_driver/device/DriverDevice.h"
#include "ZOV_driver/lon/LonDriverServices.h"
#include "tesk/base/Logger.h"
#include "tesk/base/ProgId.h"
#include "tesk/base/Uri.h"
#include "tesk/driver/CmdTableWrapper.h"
#include "tesk/driver/CmdWrapper.h"
#include "tesk/driver/Driver.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/fragment/deviceaddress/Object.h"
#include "tesk/util/SchemaUtil.h"
#include "tesk/util/StringUtils.h"

namespace tesk::lon_driver {

using base::Logger;

namespace {

// The offline and disabled marks are carried from an old configuration to its successor in
// inheritProperties(), while ifComplete is raised by the _ifCompleteTimer tick that onUpdate()
// arms.
const std::string status_offline = "offline";
const std::string status_disabled = "disabled";
const std::string status_ifComplete = "ifComplete";
// Key of the link map entry that holds the URI of the device's router.
const std::string link_router = "router";

// A device without a driver counts as not initialized, so callers need no null test of their own.
bool driverInitialized(const DriverDevice& device) {
    return device.getDriver() != nullptr && device.getDriver()->isDriverInitialized();
}

// Delay handed to startDelayed(), in milliseconds; without the LON services it falls back to 1000.
int32_t startDelayMs(const DriverDevice& device) {
    LonDriverServices* lon = device.getLonDriver();
    return lon != nullptr ? lon->getStartDelayMs() : 1000;
}

// Never fails outright: a null configuration yields a default ProgId and the result of set() is
// dropped, so the caller has to judge the outcome with isValid().
base::ProgId progIdOf(const schema::Device* cfg) {
    base::ProgId id;
    if (cfg != nullptr) (void)id.set(cfg->getMeta().getProgramId());
    return id;
}

// Flags the named command in the device's command table as requested and returns without looking
// at the result.
void request(DriverDevice& device, const std::string& name) {
    driver::CmdTableWrapper commands(&device.getCommandTable());
    (void)commands[name].setRequest();
}

}  // namespace

// ---- creation ----------------------------------------------------------------------------------

void DriverDevice::onCreate() {
    // The level test around the log calls keeps the argument strings from being built when that
    // level is off.
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("DriverDevice::onCreate [id=%d] Type: %s, Device: %s\n", getId(), getType().c_str(),
                      getLogName().c_str());
    LonDriverServices* lon = getLonDriver();
    // Counterpart of the reset in onDelete(), which sets the local interface back to null if it is
    // still this device.
    if (lon != nullptr && isLocalNi()) lon->setLocalNI(this);
    // There is no earlier configuration at creation, hence the null; inheritProperties() passes
    // the previous one instead.
    keepUsableAddress(nullptr, "onCreate");
    loadFromCfg();
    updateOnNetState();

    // When two devices share a unique ID, the one being created gives way: it loses the ID and is
    // posted for deletion, while the device already present stays as it is.
    if (lon != nullptr && getNeuronId().isValid() && lon->isDoubleNeuronId(*this)) {
        if (DriverDevice* other = lon->getDeviceWithSameNeuronId(*this)) {
            // Built before the ID is cleared, because the text quotes getNeuronId(), which the
            // reload below takes from the changed configuration.
            std::string text = "Cannot create Device with UniqueId: " + getNeuronId().toString() +
                               " UniqueId already present in device with Id: " + util::StringUtils::toString(other->getId());
            if (schema::Device* cfg = getCfgChangeable()) cfg->getMeta().clearUniqueId();
            loadFromCfg();
            updateOnNetState();
            lon->postSysLog(text, 3, "LON");
            // The method does not return here, so the remaining steps still run for this device,
            // now without its unique ID.
            lon->postDeviceDelete(getRID());
        }
    }

    if (lon != nullptr && hasHandle()) {
        const IdPool& pool = lon->getHandlePool();
        int32_t handle = getHandle();
        // The order of the tests matters: isUsed() is asked only about a handle that lies in the
        // pool's range. If the configuration carries handle 7 and the pool already counts 7 as
        // used, the handle is released and cleared, and validateHandle() further down starts
        // without it.
        if (handle == pool.getInvalid() || !pool.inRange(handle) || pool.isUsed(handle)) {
            // The detected configuration carried a handle of the device-handle pool.
            lon->releaseDeviceHandle(*this, handle);
            clearHandle();
        }
    }

    // Both answers are read once, so all branches below decide on the same values even if a step
    // in between changes the state.
    bool standalone = isManagementStandalone();
    bool initialized = driverInitialized(*this);
    if (!isConfigServerObject()) {
        // With an NI link only an unset mode is filled in: Configured if the device is standalone
        // and a binding fetch is pending, otherwise Repeater with its tables reset. Without an NI
        // link the same standalone and pending case sets Configured and resets the tables whatever
        // the mode was; in the other cases the type has to be read from the router later.
        if (isRouterDeviceType() || isRouter()) {
            bool fetchPending = lon != nullptr && lon->isFetchBindingsPending();
            if (hasNiLink()) {
                if (getRouterMode() == RM_NotSet) {
                    if (standalone && fetchPending) {
                        if (Logger::isEnabled(Logger::DEBUG))
                            Logger::debug("DriverDevice::onCreate Set Router mode to Configured for Device: %s\n",
                                          getLogName().c_str());
                        setRouterMode(RM_Configured);
                    } else {
                        if (Logger::isEnabled(Logger::DEBUG))
                            Logger::debug("DriverDevice::onCreate Set Router mode to Repeater for Device: %s\n",
                                          getLogName().c_str());
                        setRouterMode(RM_Repeater);
                        resetRouterTables();
                    }
                }
            } else if (standalone && fetchPending) {
                setRouterMode(RM_Configured);
                resetRouterTables();
            } else {
                // A network read: it waits for the first location-timer tick.
                _externalRouterTypePending = true;
            }
        }

        // For this router type the far side is started in place of the device itself, and the
        // device then takes over the far side's interface port. Without a far side neither
        // happens.
        if (isRouterLtIp()) {
            if (DriverDevice* far = getRouterFar()) {
                if (Logger::isEnabled(Logger::DEBUG))
                    Logger::debug("DriverDevice::onCreate, delayed start Router device %s\n", far->getLogName().c_str());
                far->startDelayed(startDelayMs(*this));
                if (Logger::isEnabled(Logger::DEBUG))
                    Logger::debug("[DriverDevice::onCreate]: Set IfacePort to: %s for dev: %s\n",
                                  far->getIfacePort().c_str(), getLogName().c_str());
                setIfacePort(far->getIfacePort());
            }
        } else {
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("DriverDevice::onCreate, delayed start device %s\n", getLogName().c_str());
            startDelayed(startDelayMs(*this));
        }

        validateRniSettings();
        onCreateInterfaceFile();
        (void)validatePort();
        validateHandle();
        validateSubnet();
        validateInterface();
        validateNeuronID();
        validateReplacementId();
        setProgIdFromType();
        updateTransactionTiming();

        if (initialized) {
            // The domain is set here only for a local device in standalone management, and to
            // index 0.
            if (lon != nullptr && standalone && isLocal()) setDomain(lon->getNetworkDomain(), 0);
            checkReadCpValues();
            validateRouterSide();
            // Remote devices that are not routers get 5000 for both timers in standalone
            // management; all others get 2000 for the status and 1000 for the location.
            if (!isRouter() && !isLocal() && standalone) {
                startStatusTimer(5000);
                startLocationTimer(5000);
            } else {
                startStatusTimer(2000);
                startLocationTimer(1000);
            }
            const schema::Device* cfg = getCfg();
            // A device created with an explicit enabled=false is switched to true, except when
            // isRni() holds. A configuration without the flag is left without it. onUpdate() has
            // no such step, so disabling a device later is respected.
            if (cfg != nullptr && cfg->getMeta().hasEnabled() && !cfg->getMeta().getEnabled() && !isRni()) {
                if (schema::Device* changeable = getCfgChangeable()) changeable->getMeta().setEnabled(true);
            }
            if (getNeuronId().isValid() && isFoundByScanner()) request(*this, "fetchBindings");
            if (lon != nullptr) lon->reCalculateAllBindings();
        }
        if (standalone) scheduleDriverRouterCheck();
        // Before the driver's initialisation the location timer is not started here; the
        // external router's type is read at its first tick all the same.
        if (_externalRouterTypePending && !_locationTimer.getRunning()) startLocationTimer(1000);
    }

    // With the driver up, loading is left to _tableSizeTimer, whose tick calls the same
    // loadTableSizes(); before that it happens here at once.
    if (initialized) {
        (void)_tableSizeTimer.start(this, 1000, false, -1);
    } else {
        loadTableSizes();
    }
    checkConfigServerObject();
    if (lon != nullptr && !initialized && isLocal() && !isRni() && standalone) requestActivation(true);
    // Loaded a second time because steps above can write to the configuration after the first
    // load, as the one that sets the enabled flag does.
    loadFromCfg();
    updateOnNetState();
    restoreBindingState();
    if (lon != nullptr) {
        lon->checkFetchBindingsPending();
        // The flag is false for a device that stays and true in onDelete() for one that goes.
        lon->noteRouterSubnetSource(*this, false);
    }
}

// The base class is updated for both values, but only a change to true is passed on to the
// services; clearing the flag is silent.
void DriverDevice::setCfgChanged(bool changed) {
    driver::Device::setCfgChanged(changed);
    if (!changed) return;
    if (LonDriverServices* lon = getLonDriver()) lon->noteDeviceChanging(*this);
}

// The services are told after the base class has committed, so that they read the device's keys
// from the committed state.
void DriverDevice::commit() {
    driver::Device::commit();
    if (LonDriverServices* lon = getLonDriver()) lon->noteDeviceKeys(*this);
}

// ---- update ------------------------------------------------------------------------------------

void DriverDevice::onUpdate() {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("DriverDevice::onUpdate [id=%d] %p, Device: %s\n", getId(), static_cast<void*>(this),
                      getLogName().c_str());
    LonDriverServices* lon = getLonDriver();
    loadFromCfg();
    updateOnNetState();
    // Milder than in onCreate(): a duplicate ID is replaced by a default NeuronId, with no
    // deletion and no system log entry posted here.
    if (lon != nullptr && getNeuronId().isValid() && lon->isDoubleNeuronId(*this)) setNeuronId(NeuronId());

    if (!isConfigServerObject()) {
        (void)validatePort();
        validateHandle();
        validateSubnet();
        validateInterface();
        validateNeuronID();
        validateReplacementId();
        setProgIdFromType();
        // Asked after setProgIdFromType(), so the fetch is requested only if the type has not led
        // to a valid program ID either.
        if (!progIdOf(getCfg()).isValid()) request(*this, "fetchProgramId");

        bool reactivate = false;
        const schema::Device* previous = getCfgOld();
        const schema::Device* current = getCfg();
        if (previous != nullptr && current != nullptr) {
            // Only an explicit enabled=false in the old configuration counts as disabled. Old
            // false and new true gives reactivate=true once the driver is initialized; an old
            // configuration without the flag gives false.
            bool wasDisabled = previous->getMeta().hasEnabled() && !previous->getMeta().getEnabled();
            reactivate = wasDisabled && isEnabled() && driverInitialized(*this);
            // Table sizes are tied to the program ID, so they are reloaded only when it differs
            // between the two configurations.
            if (previous->getMeta().getProgramId() != current->getMeta().getProgramId()) reloadTableSizes();
        }

        // The delayed restart is limited to real changes; the validation above and the checks
        // below run on each update.
        if (hasChanged()) {
            DriverDevice* far = getRouterFar();
            if (isRouterLtIp()) {
                if (far != nullptr) {
                    if (Logger::isEnabled(Logger::DEBUG))
                        Logger::debug("DriverDevice::onUpdate, delayed start Router device %s\n", far->getLogName().c_str());
                    far->startDelayed(startDelayMs(*this));
                    if (Logger::isEnabled(Logger::DEBUG))
                        Logger::debug("[DriverDevice::onUpdate]: Set IfacePort to: %s for dev: %s\n",
                                      far->getIfacePort().c_str(), getLogName().c_str());
                    setIfacePort(far->getIfacePort());
                }
            } else {
                if (Logger::isEnabled(Logger::DEBUG))
                    Logger::debug("DriverDevice::onUpdate, delayed start device %s\n", getLogName().c_str());
                startDelayed(startDelayMs(*this));
            }
            // Any far side is kept in step here, not just that of the type tested above. The label
            // is copied only if the configuration has one, so a missing label does not overwrite
            // the far side's.
            if (far != nullptr) {
                if (getCfg() != nullptr && getCfg()->getMeta().hasLabel()) syncLabelToRouterFar(*far);
                far->setRouterMode(getRouterMode());
            }
            checkStatus();
        }

        syncLocalNiDomain();
        checkNeuronId();
        validateRouterSide();
        scheduleDriverRouterCheck();
        updateTransactionTiming();
        // Uses the decision taken above, but only after validateRouterSide() has run.
        if (reactivate && driverInitialized(*this) && isRouter()) applyEnableToManagement();
    }

    checkConfigServerObject();
    if (getConfigServerObject() != nullptr) updateConfigServerObject();
    (void)_ifCompleteTimer.start(this, 100, false, -1);
    // Picks up what the steps since the first load have written to the configuration.
    loadFromCfg();
    updateOnNetState();
    if (lon != nullptr) {
        lon->checkFetchBindingsPending();
        lon->noteRouterSubnetSource(*this, false);
    }
}

// ---- deletion ----------------------------------------------------------------------------------

void DriverDevice::onDelete() {
    LonDriverServices* lon = getLonDriver();
    if (!isConfigServerObject()) {
        if (lon != nullptr) {
            // A device with an NI link gives its handle back to the pool; for any other device a
            // decommission is sent instead.
            if (hasNiLink()) {
                // The neuron ID is freed by handle, so this comes before the handle leaves the
                // pool and can be given to another device.
                lon->freeNeuronId(getHandle());
                (void)lon->getHandlePool().remove(getHandle());
                if (Logger::isEnabled(Logger::DEBUG))
                    Logger::debug("DriverDevice::onDelete Device: %s, Release Handle with Index: %d\n", getLogName().c_str(),
                                  static_cast<int>(getHandle()));
            } else {
                sendDecommission();
            }
            lon->stopFileTransferFor(getRID(), 5);
        }
        // resetInternalPersistence() stands first and therefore runs for devices without an NI
        // link too. The files are removed by hand only when it returns false.
        if (!resetInternalPersistence() && hasNiLink() && lon != nullptr) {
            // The stack keeps a device's state in these files; without the device they would
            // be picked up by the next device that gets the same handle.
            static const char* const patterns[] = {"%s%s/IMG%d.dat", "%s%s/nodedef%d.dat",
                                                   "%s%s/LTIP_routerConfig%d.dat"};
            std::string dbDir = getDriver()->getDbDir();
            for (const char* pattern : patterns) {
                char path[4096];
                // No separator is put between the first two parts, so the directory has to end in
                // one: "/db/" with handle 3 gives "/db/ltConfig/IMG3.dat".
                int n = std::snprintf(path, sizeof(path), pattern, dbDir.c_str(), "ltConfig", static_cast<int>(getHandle()));
                // snprintf returns the length the full text needs, so a value of 4096 or more
                // means the path was cut off; it is skipped rather than removing some other file.
                // A file that does not exist is no error, hence the ignored result.
                if (n > 0 && static_cast<std::size_t>(n) < sizeof(path)) (void)std::remove(path);
            }
        }
        if (Logger::isEnabled(Logger::DEBUG)) {
            Logger::debug("DriverDevice::onDelete [id=%d] %p, Device: %s\n", getId(), static_cast<void*>(this),
                          getLogName().c_str());
            Logger::debug("DriverDevice::onDelete, stop device %s\n", getLogName().c_str());
        }
        (void)stop();
        // The two sides of a router go together, so the far side is posted for deletion as well.
        if (isRouter() && lon != nullptr) {
            if (DriverDevice* far = getRouterFar()) lon->postDeviceDelete(far->getRID());
        }
    }
    if (lon != nullptr && hasNiLink()) lon->startInitialObjectsTimer(100);
    if (getConfigServerObject() != nullptr) deleteConfigServerObject();
    if (lon != nullptr) {
        // Cleared only if this device is the registered one; deleting another device must not
        // unset the local interface.
        if (lon->getLocalNI() == this) lon->setLocalNI(nullptr);
        lon->noteRouterSubnetSource(*this, true);
        lon->checkFetchBindingsPending();
    }
    scheduleDriverRouterCheck();
}

// ---- timers ------------------------------------------------------------------------------------

void DriverDevice::onTimer(base::Timer& timer) {
    if (&timer == &_startDelayTimer) {
        // A tick without a pending restart does nothing here and only reaches the base class.
        if (_restartPending) {
            bool enabled = isEnabled();
            if (Logger::isEnabled(Logger::INFO))
                Logger::info("Device '%s' is '%s' (onTimer)\n", getLabel().c_str(), enabled ? "enabled" : "disabled");
            // Reset before start() or stop() is called, so that a restart requested during that
            // call is not wiped out.
            _restartPending = false;
            std::string iface = getInterfaceName();
            // Starting needs both an interface name and the enabled state. If either is missing
            // the device is stopped, which is how disabling takes effect through the same delayed
            // path.
            if (!iface.empty() && enabled) {
                start();
            } else {
                if (Logger::isEnabled(Logger::DEBUG))
                    Logger::debug("DriverDevice::onTimer, stop device %s, Status: %s, Interface: %s\n", getLogName().c_str(),
                                  enabled ? "enabled" : "disabled", iface.c_str());
                (void)stop();
            }
        }
    } else if (&timer == &_cfgSrvPollTimer) {
        handleCheckConfigServer();
    } else if (&timer == &_cfgSrvStatusTimer) {
        propagateConfigServerStatus();
    } else if (&timer == &_statusTimer) {
        checkStatus();
        checkDomain();
    } else if (&timer == &_locationTimer) {
        // Done once for each time the flag is set, and ahead of the channel and location reads;
        // the flag is cleared first, so later ticks skip the router read.
        if (_externalRouterTypePending) {
            _externalRouterTypePending = false;
            checkExternalRouterType();
        }
        checkChannelId();
        readLocation();
    } else if (&timer == &_tableSizeTimer) {
        loadTableSizes();
    } else if (&timer == &_routerCheckTimer) {
        checkRouterType();
        checkRouterTables();
        validateRouterSide();
        checkStatus();
        checkDomain();
    } else if (&timer == &_ifCompleteTimer) {
        updateStatus(status_ifComplete, true);
    } else if (&timer == &_bindingMsgTimer) {
        // The commissioned state is tested at the tick rather than when the timer was armed, so a
        // device that has lost it meanwhile sends nothing.
        if (isCommissioned()) sendDeviceBindingMessage();
    } else if (&timer == &_fetchBindingsTimer) {
        // An unanswered binding query is given up: the next pass may send another.
        _bindingQueryOutstanding = false;
        request(*this, "fetchBindings");
    } else if (&timer == &_measurementTimer) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[DriverDevice::onTimer] MeasurementTimer call measureTarget for device: %s\n",
                          getReadableName().c_str());
    } else {
        // Every file transfer record has its own timer, so the owner is found by comparing
        // addresses. The loop ends right after the handler and does not go on over a list the
        // handler may have altered.
        for (FileTransferState& record : _cpFiles) {
            if (&record.timer == &timer) {
                handleCpFileTimer(record);
                break;
            }
        }
    }
    // Reached for every timer, including those handled above, so the base class sees each tick.
    driver::Device::onTimer(timer);
}

// ---- configurations ----------------------------------------------------------------------------

void DriverDevice::inheritProperties(const schema::Object& previousObject) {
    // Leaves the new configuration untouched if the previous object is not a device or there is no
    // current configuration.
    const auto* previous = dynamic_cast<const schema::Device*>(&previousObject);
    if (previous == nullptr || getCfg() == nullptr) return;
    keepUsableAddress(previous, "inheritProperties");
    const auto& old = previous->getMeta();
    if (old.getProgramId() != getCfg()->getMeta().getProgramId()) cleanupFbs(std::set<std::string>());

    schema::Device* cfg = getCfgChangeable();
    if (cfg == nullptr) return;
    auto& meta = cfg->getMeta();
    // The device keeps its old identity and the new ID is only noted as a replacement: old A and
    // new B end as unique ID A and replacement ID B. The replacement has to be set first, or B
    // would already be overwritten. The IDs are compared as NeuronId values, not as text.
    if (NeuronId(old.getUniqueId()) != NeuronId(meta.getUniqueId())) {
        meta.setReplacementId(meta.getUniqueId());
        meta.setUniqueId(old.getUniqueId());
        // The unique ID in the configuration has just changed, so the loaded state has to follow.
        loadFromCfg();
        updateOnNetState();
    }

    auto oldRouter = old.getLink().find(link_router);
    if (oldRouter != old.getLink().end()) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[DriverDevice::inheritProperties]oldUri: '%s'\n", oldRouter->second.c_str());
        auto newRouter = meta.getLink().find(link_router);
        if (newRouter != meta.getLink().end()) {
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("[DriverDevice::inheritProperties]newUri: '%s'\n", newRouter->second.c_str());
            // A router link in the new configuration wins unless its URI is negative; then the old
            // link is put back.
            if (base::Uri(newRouter->second).isNeg()) newRouter->second = oldRouter->second;
        } else if (getDriver() == nullptr || !getDriver()->isInterfaceMode(driver::Driver::DIM_Oribel)) {
            meta.getLink()[link_router] = oldRouter->second;
        }
    }

    // Handle and status marks belong to the device and not to the new settings, so they are taken
    // over from the old configuration.
    meta.setHandle(old.getHandle());
    util::SchemaUtil::setStatus(meta.getStatus(), status_offline,
                                util::SchemaUtil::isStatus(old.getStatus(), status_offline, true));
    // The disabled mark is not carried over for this router type; it keeps what the new
    // configuration says.
    if (!isRouterLtIp())
        util::SchemaUtil::setStatus(meta.getStatus(), status_disabled,
                                    util::SchemaUtil::isStatus(old.getStatus(), status_disabled, true));
}

void DriverDevice::inheritPropertiesToTemplate(schema::Object& templateObject) const {
    // Copies into the template's meta data in place; a template of another type or a missing
    // configuration leaves it unchanged.
    auto* target = dynamic_cast<schema::Device::Meta*>(&templateObject.getMeta());
    const schema::Device* cfg = getCfg();
    if (target == nullptr || cfg == nullptr) return;
    const auto& meta = cfg->getMeta();
    target->setId(meta.getId());
    target->setType(meta.getType());
    // Description and EID are cleared in the template when the device has none. The other optional
    // fields keep the template's value in that case, while tag, status and link are replaced as a
    // whole.
    if (meta.getDescription() != nullptr) target->setDescription(*meta.getDescription());
    else target->clearDescription();
    if (meta.getLabel() != nullptr) target->setLabel(*meta.getLabel());
    target->getTag() = meta.getTag();
    target->getStatus() = meta.getStatus();
    if (meta.hasHidden()) target->setHidden(meta.getHidden());
    target->getLink() = meta.getLink();
    if (meta.hasEnabled()) target->setEnabled(meta.getEnabled());
    if (meta.getInterface() != nullptr) target->setInterface(*meta.getInterface());
    if (meta.hasInterfaceSpeed()) target->setInterfaceSpeed(meta.getInterfaceSpeed());
    target->setHandle(meta.getHandle());
    if (meta.hasHardwareType()) target->setHardwareType(meta.getHardwareType());
    if (meta.getHardwareSubType() != nullptr) target->setHardwareSubType(*meta.getHardwareSubType());
    if (meta.getHardwareId() != nullptr) target->setHardwareId(*meta.getHardwareId());
    if (!meta.getUniqueId().empty()) target->setUniqueId(meta.getUniqueId());
    if (meta.getReplacementId() != nullptr) target->setReplacementId(*meta.getReplacementId());
    if (meta.getSerialNumber() != nullptr) target->setSerialNumber(*meta.getSerialNumber());
    if (meta.getModelName() != nullptr) target->setModelName(*meta.getModelName());
    if (meta.getLocation() != nullptr) target->setLocation(*meta.getLocation());
    target->setEndian(meta.getEndian());
    if (meta.getEid() != nullptr) target->setEid(*meta.getEid());
    else target->clearEid();

    // Without an address of this type the template keeps the one it has.
    const auto* address = dynamic_cast<const schema::fragment::deviceaddress::Object*>(meta.getAddress());
    if (address == nullptr) return;
    // A separate copy is changed and handed over, so the device's own address is not touched. The
    // template's setting for the extended command set outranks the device's, and it has to be read
    // before setAddress() replaces the old address.
    auto* copy = new schema::fragment::deviceaddress::Object(*address);
    if (const auto* old = dynamic_cast<const schema::fragment::deviceaddress::Object*>(target->getAddress())) {
        auto kept = old->getValue().find(key_useExtendedCommandSet);
        if (kept != old->getValue().end()) copy->getValue()[key_useExtendedCommandSet] = kept->second;
    }
    target->setAddress(copy);
}

// Removes from the object what must not count as a difference in a comparison. It works in place,
// so the caller has to pass an object whose contents may be lost.
void DriverDevice::stripCfgForCompare(schema::Object& object) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("DriverDevice::stripCfgForCompare Device: %s\n", getLogName().c_str());
    auto* cfg = dynamic_cast<schema::Device*>(&object);
    if (cfg == nullptr) return;
    auto& meta = cfg->getMeta();
    // Without an NI link the label, unique ID and entire extension are ignored. With one, label
    // and unique ID still count and only three extension keys are dropped.
    if (!hasNiLink()) {
        meta.clearLabel();
        meta.clearUniqueId();
        cfg->clearExtension();
    } else if (schema::Object::Extension* extension = cfg->getExtension()) {
        extension->erase(key_useExtendedCommandSet);
        extension->erase(key_firmwareVersion);
        extension->erase(key_channelId);
    }
    meta.clearDescription();
    meta.clearSerialNumber();
    meta.clearLocation();
    meta.clearHidden();
    // Set to one fixed value instead of being cleared, so that two stripped objects agree on it.
    meta.setEndian(schema::Device::Meta::ENDIAN_Big);
    meta.getStatus().clear();
    meta.getTag() = schema::fragment::tagContent::Tag();
    cfg->clearFb();
    if (isRouterDeviceType()) meta.clearProgramId();
}

// Needs the services, a management mode other than off-net and a registered local interface; only
// then does the enabled state decide.
bool DriverDevice::canTryGoOnline() const {
    LonDriverServices* lon = getLonDriver();
    if (lon == nullptr || lon->getManagementMode() == LonDriverServices::MM_OffNet || lon->getLocalNI() == nullptr)
        return false;
    return isEnabled();
}

// Deletion is never refused here; the cleaning up is the task of onDelete().
bool DriverDevice::checkDeletionAllowed() { return true; }

}  // namespace tesk::lon_driver
