/*
 * Builds, starts and takes down the LON driver and supplies its LON classes to the base driver
 * through the create methods. The constructor makes the worker tasks and gives them the driver's
 * message queue, through which their results come back. init() then applies the options and starts
 * the interface check, and onDriverInitialized() calculates the bindings and starts the delayed
 * checks that onTimer() carries out. The destructor ends whatever can still reach the queue or the
 * channels before the objects it uses go. The cfgSrv methods pass events on to the
 * configuration-server driver.
 */
#include "ZOV_driver/core/LonDriver.h"

#include "ZOV_driver/device/CLWFileTransfer.h"
#include "ZOV_driver/device/FileTransferResultMessage.h"
#include "ZOV_driver/cfgsrv/CfgSrvDriver.h"
#include "ZOV_driver/cfgsrv/CfgSrvDriverChannel.h"
#include "ZOV_driver/cfgsrv/LonIpScanner.h"
#include "ZOV_driver/commission/DeviceCommissionTask.h"
#include "ZOV_driver/device/LonExchanges.h"
#include "ZOV_driver/core/DriverBusInterface.h"
#include "ZOV_driver/channel/DriverChannel.h"
#include "ZOV_driver/device/DriverDevice.h"
#include "ZOV_driver/device/DriverDp.h"
#include "ZOV_driver/channel/DriverNetwork.h"
#include "ZOV_driver/lon/DriverUtil.h"
#include "ZOV_driver/device/ExplicitMessagingFB.h"
#include "ZOV_driver/device/LonNI.h"
#include "ZOV_driver/device/LonScanner.h"
#include "ZOV_driver/hostnode/HostDevice.h"
#include "ZOV_driver/core/LonLowLevelTask.h"
#include "platform/LonStack/LtPlatform.h"
#include "platform/tesk_db/PersistencyTask.h"
#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/Unique.h"
#include "tesk/driver/BusCommunicationStrategy_HiLoPrio.h"
#include "tesk/driver/KeyDB.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/json/Value.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/Driver.h"
#include "tesk/schema/Niface.h"
#include "tesk/util/StringUtils.h"

namespace tesk::lon_driver {

using base::Logger;

namespace {

// One per process, made on first use; drivers come and go around it in tests.
driver::KeyDB& processKeyDB() {
    static driver::KeyDB keyDb;
    return keyDb;
}

}  // namespace

LonDriver::LonDriver(int32_t cfgSrvSettleMs) {
    // Made before the first driver is whole, the key database is gone only after it at exit.
    (void)processKeyDB();
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("LonDriver::LonDriver %p\n", static_cast<void*>(this));
    Logger::flush();
    setDriverFlag(DF_EnableFormatting, true);
    setDriverFlag(DF_DisableMinPropagationThreshold, true);
    setDriverFlag(DF_EnableReturnRawValueChanges, true);

    // When the allocation fails the pointer stays null and construction goes on without this task,
    // which is why the destructor tests it again. The commission task, the exchanges, the file
    // transfer and the configuration-server driver follow the same pattern.
    _lowLevelTask.reset(new (std::nothrow) LonLowLevelTask());
    if (_lowLevelTask) {
        // Registered before start(), so the queue is already in place when the task's thread
        // begins to run.
        LonLowLevelTask::registerCallbacks(getMessageQueue(), this);
        if (!_lowLevelTask->start("LowLevelTask")) Logger::error("[LonDriver::LonDriver] LowLevelTask not started\n");
    }

    _ifaceFromNiFaceHandler.reset(new GetIfaceFromNiFaceResponseHandler(this));
    _networkNameHandler.reset(new GetNetworkNameInterfaceResponseHandler(this));
    _hardwareNameHandler.reset(new GetHardwarenameResponseHandler(this));

    _commissionTask.reset(new (std::nothrow) DeviceCommissionTask());
    if (_commissionTask) {
        DeviceCommissionTask::setDriverQueue(getMessageQueue());
        if (!_commissionTask->start("CommissionTask"))
            Logger::error("[LonDriver::LonDriver] CommissionTask not started\n");
    }
    // Without service tasks the exchanges run on the driver thread.
    _exchanges.reset(new (std::nothrow) LonExchanges());
    if (_exchanges) (void)_exchanges->start(LonExchanges::defaultTaskCount, getMessageQueue());

    _fileTransfer.reset(new (std::nothrow) CLWFileTransfer());
    if (_fileTransfer) {
        base::MessageQueue* queue = getMessageQueue();
        // The sink captures the queue and not the driver: the result crosses over as a message
        // instead of touching driver state from the worker. The queue must therefore outlive the
        // file transfer, which the destructor sees to.
        _fileTransfer->setResultSink([queue](FileTransferResult&& result) {
            // The queue owns the message, also when the send fails.
            (void)queue->send(new FileTransferResultMessage(std::move(result)), base::MessageQueue::msg_timeout_default,
                              base::MessageQueue::normal);
        });
    }
    _cfgSrvDriver.reset(new (std::nothrow) lon_ltip_config_server::CfgSrvDriver(*this, cfgSrvSettleMs));

    setCommandRetryTime(5000);
    setContinueCallsTimeout(10);
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[LonDriver::LonDriver] %p\n", static_cast<void*>(this));
    getAboutObject().setVersion("0.3-000");
    getAboutObject().setZovVersion(0);
    getAboutObject().setProductName("Oribel Vendrik");
}

LonDriver::~LonDriver() {
    // The driver loop must be over before the members it uses go.
    stop();
    // The devices' stack applications run on the interface channels this driver owns.
    for (const auto& entry : getDevices())
        if (auto* device = dynamic_cast<DriverDevice*>(entry.second)) device->releaseStack();
    // The task posts its answers to this driver's queue, so it has to end while that queue exists.
    _interfaceCheckTask.stop();
    _checkLtLinkTimer.stop();
    _checkInitialObjectsTimer.stop();
    _sntpStatusTimer.stop();
    _routerTablesTimer.stop();
    // No callback may reach this driver's queue or file transfer any more.
    LonLowLevelTask::unregisterCallbacks();
    // Its worker posts to this driver's queue.
    _fileTransfer.reset();
    // The queue pointer is shared by the whole class and would outlast this driver, so it is
    // withdrawn before the task is stopped.
    DeviceCommissionTask::setDriverQueue(nullptr);
    if (_commissionTask) _commissionTask->stop();
    // After the stack: the host network interface is gone, no exchange waits any more.
    if (_exchanges) _exchanges->stop();
    if (_lowLevelTask) _lowLevelTask->stop();
    // The served channel's listener thread reaches the orphans model of the
    // configuration-server driver: it ends before that model goes.
    if (_cfgSrvDriver)
        if (lon_ltip_config_server::CfgSrvDriverChannel* served = _cfgSrvDriver->getCfgSrvDriverChannel())
            served->onDelete();
    _cfgSrvDriver.reset();
    // The key database outlives this driver; the tables of its documents go with it.
    processKeyDB().dropDriver(getRID());
}

// ---- lifecycle -----------------------------------------------------------------------------

void LonDriver::init() {
    // Adds the bits 4 and 8 and keeps those already set: a mode of 1 becomes 13, and one that
    // holds both bits stays as it is.
    _typeManager.setUnionModeBits(_typeManager.getUnionModeBits() | 12);
    _typeManager.setBaseDir(getResDir() + "res/driver/LON/varkind");
    _typeManager.setDriverType("LON");
    LtPlatform::setPersistPath((getDbDir() + "ltConfig").c_str());
    // Where the host node reads its default interface file and keeps its served files.
    std::string hostPath;
    if (getOptionalParam("hostInterfaceFile", hostPath) && !hostPath.empty())
        HostDevice::setDefaultInterfaceFile(hostPath);
    // "files" and "files/" both end up as "files/". The test for an empty text also protects
    // back(), which needs at least one character.
    if (getOptionalParam("hostFileFolder", hostPath) && !hostPath.empty())
        FileXfer::setFileFolder(hostPath.back() == '/' ? hostPath : hostPath + "/");
    // The delays are read before onDriverInitialized() runs, which starts its two timers with the
    // second and third of them.
    _bindingMessageDelayMs = delayOption("bindingMessageDelayMs", 20000);
    _routerTablesDelayMs = delayOption("routerTablesDelayMs", 2000);
    _initialObjectsDelayMs = delayOption("initialObjectsDelayMs", 10000);
    useFastPath(true);
    useExactPollTimer(true);
    _typeManager.setUseDynamicArrays(true);
    _typeManager.setAllowCuttingToMinMax(false);
    _typeManager.setSupportInvalidKeyword(true);
    setDriverType("LON");
    // The type manager's settings and the driver type come first, so the base class initialises
    // with them in place.
    Driver::init();

    if (Logger::isEnabled(Logger::INFO)) Logger::info("LonDriver::LonDriver: Start checkLtLinkTimer\n");
    // Set before the task starts, because process() throws its answer away while there is no reply
    // queue.
    _interfaceCheckTask.setReplyQueue(getMessageQueue());
    if (!_interfaceCheckTask.start("intfCheckTask")) Logger::error("[LonDriver::init] intfCheckTask not started\n");
    _checkLtLinkTimer.start(this, 60000, false, -1);

    // In this mode createDatabase() returns null: the objects come from the import, and the driver
    // itself queues the request that reports it as initiated.
    if (isLnsMode()) {
        importLnsDatabase(std::string());
        sendDriverInitiated();
    }
}

void LonDriver::ensureDriverCfg() {
    // An existing configuration is kept, so this can be called again at will;
    // onDriverInitialized() and sendDriverInitiated() both do so and need not know which of them
    // runs first.
    if (getCfg() == nullptr) setCfg(new schema::Driver(), true);
}

// The configuration is ensured first, and the configuration-server driver hears of the start only
// after the bindings have been calculated.
void LonDriver::onDriverInitialized() {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[LonDriver::onDriverInitialized]Enter\n");
    ensureDriverCfg();
    reCalculateAllBindings();
    _checkInitialObjectsTimer.start(this, _initialObjectsDelayMs, false, -1);
    cfgSrvOnDriverInitialized();
    applyNetworkSettings();
    // Set after the bindings and the network settings, so code that tests the flag finds both
    // done.
    _lonDriverInitialized = true;
    if (_managementServiceEnabled) {
        setAllRouterModes(_fetchBindingsIdle ? 0 : 3, true);
        _routerTablesTimer.start(this, _routerTablesDelayMs, false, -1);
    }
}

// Finds out which timer fired by comparing it with the members. Only the link check is started
// again here; the other branches just call their check.
void LonDriver::onTimer(base::Timer& timer) {
    if (timer == _checkLtLinkTimer) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("LonDriver::onCheckLtLinkTimer %p\n", static_cast<void*>(this));
        checkLtLink();
        // Started after the check has returned, so the 60000 ms count from its end and a slow
        // check cannot run into the next one.
        _checkLtLinkTimer.start(this, 60000, false, -1);
    } else if (timer == _checkInitialObjectsTimer) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("LonDriver::onCheckInitialObjectsTimer %p\n", static_cast<void*>(this));
        checkInitialObjects();
    } else if (timer == _sntpStatusTimer) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("LonDriver::checkSntpServerStatusForAllDevicesTimer %p\n", static_cast<void*>(this));
        checkSntpServerStatusForAllDevices();
    } else if (timer == _routerTablesTimer) {
        checkRouterTables();
    } else {
        // Timers that are not this class's own belong to the base class, which would miss their
        // expiry without this call.
        Driver::onTimer(timer);
    }
}

// Puts a PUT request into the driver's own queue, so it is handled as a message of its own and not
// inside this call. For a driver with id 7 the URI is /~/cmd/7/service/driverInited.
void LonDriver::sendDriverInitiated() {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug(TESK_SRCPOS_FMT "Enter (%d)\n", Logger::threadIdHash(), base::sourceFileName(__FILE__), __LINE__,
                      "tesk::lon_driver::LonDriver::sendDriverInitiated", 1);
    json::Value body(json::JT_Object);
    body["processingState"] = json::Value("request");
    ensureDriverCfg();
    const std::string url = "/~/cmd/" + std::to_string(getId()) + "/service/driverInited";
    auto* request = new driver::RestRequest();
    request->setReceiveTime(nullptr);
    request->setMethod(driver::RestRequest::PUT);
    request->setBody(body);
    request->setUri(base::Uri(url));
    // Comes after the method, body and URI are set, since it converts the body the request holds
    // at this moment.
    request->convertBodyToSchemaObject();
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug(TESK_SRCPOS_FMT "%6s '%s'\n", Logger::threadIdHash(), base::sourceFileName(__FILE__), __LINE__,
                      "tesk::lon_driver::LonDriver::sendDriverInitiated",
                      driver::RestRequest::method2Str(driver::RestRequest::PUT).c_str(), url.c_str());
    // The queue owns the request, also when the send fails.
    (void)getMessageQueue()->send(request, base::MessageQueue::msg_timeout_default, base::MessageQueue::normal);
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug(TESK_SRCPOS_FMT "Leave\n", Logger::threadIdHash(), base::sourceFileName(__FILE__), __LINE__,
                      "tesk::lon_driver::LonDriver::sendDriverInitiated");
}

// Drivers of one process share this database, so the caller does not own it; the destructor drops
// just the tables entered under its own RID.
driver::AbstractKeyDB* LonDriver::getKeyDB() { return &processKeyDB(); }

// Only a positive number replaces the default: "2500" gives 2500, while "0" and "-5" give
// defaultMs. An option can therefore shorten a delay but not switch it off.
int32_t LonDriver::delayOption(const char* name, int32_t defaultMs) const {
    std::string text;
    if (!getOptionalParam(name, text)) return defaultMs;
    const int32_t ms = util::StringUtils::toInt32(text);
    return ms > 0 ? ms : defaultMs;
}

base::MessageQueue* LonDriver::getCommissionQueue() const {
    // Null when the commission task could not be allocated, so callers have to test the result.
    return _commissionTask ? _commissionTask->getMessageQueue() : nullptr;
}

bool LonDriver::isCommissionBacklogged() const {
    const base::MessageQueue* queue = getCommissionQueue();
    // Reaching commissionBacklog exactly already counts as backlogged; without a commission task
    // there is no queue and the answer is false.
    return queue != nullptr && queue->getSize() >= commissionBacklog;
}

int32_t LonDriver::nextTransactionId() {
    // After 1000000 the counter falls back to 100 and the next id is 101. From then on the ids run
    // from 101 to 1000000, and one comes up again after 999900 calls.
    if (_transactionCounter >= 1000000) _transactionCounter = 100;
    return ++_transactionCounter;
}

// ---- factories -----------------------------------------------------------------------------

driver::BusCommunicationStrategy* LonDriver::createBusCommunicationStrategy() const {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("LonDriver::createBusCommunicationStrategy %p\n", static_cast<const void*>(this));
    return new driver::BusCommunicationStrategy_HiLoPrio();
}

driver::BusInterface* LonDriver::createBusInterface() const {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("LonDriver::createBusInterface %p\n", static_cast<const void*>(this));
    return new DriverBusInterface();
}

driver::Network* LonDriver::createNetwork(const schema::Network*) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("LonDriver::createNetwork %p\n", static_cast<void*>(this));
    return new DriverNetwork();
}

driver::Channel* LonDriver::createChannel(const schema::Channel*) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("LonDriver::createChannel %p\n", static_cast<void*>(this));
    return new DriverChannel();
}

driver::Device* LonDriver::createDevice(const schema::Device* cfg) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("LonDriver::createDevice %p\n", static_cast<void*>(this));
    static const std::string localNiSuffix = "/NI/local.json";
    const std::string* type = cfg != nullptr ? &cfg->getMeta().getType() : nullptr;
    // The length is compared first because the subtraction is unsigned: a type of 2 characters
    // less the 14 of the suffix would wrap to a huge position, and compare() would throw. A device
    // without a configuration becomes a plain DriverDevice.
    if (type != nullptr && type->size() >= localNiSuffix.size() &&
        type->compare(type->size() - localNiSuffix.size(), localNiSuffix.size(), localNiSuffix) == 0)
        return new LonNI();
    return new DriverDevice();
}

// The type in the configuration picks the class. Both scanners also need a device that is a
// network interface; on another device the same type goes to the base class, as does a block
// without a configuration.
driver::Fb* LonDriver::createFb(driver::Device& device, const std::string& name,
                                const schema::fragment::DeviceFb* cfg) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("LonDriver::createFb %p\n", static_cast<void*>(this));
    const std::string* type = cfg != nullptr ? &cfg->getMeta().getType() : nullptr;
    if (type != nullptr && *type == "/~/type/fb/LON/explicitMessaging") return new ExplicitMessagingFB();
    if (type != nullptr && device.isNetworkInterface() && *type == LonScanner::type) return new LonScanner();
    if (type != nullptr && device.isNetworkInterface() && *type == lon_ltip_config_server::LonIpScanner::type) {
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[LonDriver::%s]Create LonIpScanner\n", "createFb");
        return new lon_ltip_config_server::LonIpScanner();
    }
    return Driver::createFb(device, name, cfg);
}

driver::Dp* LonDriver::createDp(driver::Fb&, const std::string&, const schema::fragment::DeviceDp*) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("LonDriver::createDp %p\n", static_cast<void*>(this));
    return new DriverDp();
}

database::Database* LonDriver::createDatabase() {
    if (Logger::isEnabled(Logger::INFO))
        Logger::info(TESK_SRCPOS_FMT "Driver Mode: %s\n", TESK_SRCPOS_ARGS, _driverMode.c_str());
    // Without persistence there is no task to create, so whoever calls this has to accept null.
    if (isLnsMode()) return nullptr;
    return new db::PersistencyTask();
}

// ---- small services ------------------------------------------------------------------------

const schema::Niface* LonDriver::getNiface(const base::Uri& uri) const {
    // Looks only at objects the driver already holds: a URI that is not in the cache gives null
    // and is not fetched, and so does an object of another type. The result is the cached object
    // itself, not a copy.
    const auto& cache = getRelatedObjectCache();
    auto it = cache.find(uri.toString());
    if (it == cache.end()) return nullptr;
    return dynamic_cast<const schema::Niface*>(it->second);
}

NeuronId LonDriver::getNeuronIdIndex(int32_t index, const std::string& type) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("LonDriver::getNeuronIdIndex ID: %d type: '%s'\n", index, type.c_str());
    // The index alone decides the answer; the type is merely logged.
    return DriverUtil::getNeuronId(index);
}

// When several devices carry the same Neuron ID the first in registry order wins; an invalid id
// gives null.
DriverDevice* LonDriver::getDeviceByNeuronId(const NeuronId& id) const { return _deviceIndex.firstByNeuronId(id); }

DriverDevice* LonDriver::getRouterPartner(const DriverDevice& device) const {
    std::string link;
    // The partner is found through the device's "router" link. Null comes back when the link is
    // missing or empty, or leads to no device or to one that is not a DriverDevice.
    if (!device.getLink("router", link) || link.empty()) return nullptr;
    auto* partner = dynamic_cast<DriverDevice*>(getDevice(base::Uri(link)));
    // A link that leads back to the device itself is ruled out, so a result that is not null is a
    // second device.
    return partner != &device ? partner : nullptr;
}

// Counts from scratch, so removed devices drop out. A device without a configuration is counted
// under the default program id, which keeps the sum of the counts equal to the number of registry
// entries.
void LonDriver::countDevicesByProgramId() {
    _programIdCounts.clear();
    for (const auto& entry : getDevices()) {
        const schema::Device* cfg = entry.second != nullptr ? entry.second->getCfg() : nullptr;
        base::ProgId id;
        if (cfg != nullptr) (void)id.set(cfg->getMeta().getProgramId());
        ++_programIdCounts[id];
    }
}

// The maxima only grow here: with 3000 recorded, a channel whose timeout drops to 1000 leaves 3000
// in place.
void LonDriver::updateChannelTimingMaxima() {
    for (const auto& entry : getChannels()) {
        auto* channel = dynamic_cast<DriverChannel*>(entry.second);
        if (channel == nullptr) continue;
        int32_t timeout = 0;
        int32_t retries = 0;
        channel->getTimeoutAndRetryCount(timeout, retries);
        // The sign is tested before the cast, because -1 as uint32_t would be 4294967295 and stay
        // the maximum for good.
        if (timeout > 0 && static_cast<uint32_t>(timeout) > _maxChannelTimeout)
            _maxChannelTimeout = static_cast<uint32_t>(timeout);
        if (retries > 0 && static_cast<uint32_t>(retries) > _maxChannelRetries)
            _maxChannelRetries = static_cast<uint32_t>(retries);
    }
}

// ---- hooks ---------------------------------------------------------------------------------
// Where the configuration-server driver joins the LON driver: each forwards to it when it
// exists. The LNS import's hooks live with the import (lns/).

void LonDriver::cfgSrvOnDriverInitialized() {
    if (_cfgSrvDriver) _cfgSrvDriver->onDriverInitialized();
}
void LonDriver::cfgSrvOnServiceCommand(driver::Command& command) {
    // Unlike the other hooks, which do nothing without a configuration-server driver, a service
    // command must reach a handler, so the base class takes it then.
    if (_cfgSrvDriver)
        _cfgSrvDriver->onServiceCommand(command);
    else
        Driver::onServiceCommand(command);
}
void LonDriver::cfgSrvOnRelatedObjectUpdate(const std::string& linkPath, const std::string& linkType,
                                            const base::JsonSchema& object) {
    if (_cfgSrvDriver) _cfgSrvDriver->onRelatedObjectUpdate(linkPath, linkType, object);
}
void LonDriver::cfgSrvOnRelatedObjectDelete(const std::string& linkPath, const std::string& linkType) {
    if (_cfgSrvDriver) _cfgSrvDriver->onRelatedObjectDelete(linkPath, linkType);
}
void LonDriver::cfgSrvProcess(base::Message& message) {
    if (_cfgSrvDriver) _cfgSrvDriver->process(message);
}

const schema::Niface* LonDriver::getConfigServerNiface() const {
    // The local network interface has precedence. If it has no "niface" link, or the linked object
    // is not in the cache, the search goes on with the channels.
    if (_localNI != nullptr && _localNI->getCfg() != nullptr) {
        const auto& links = _localNI->getCfg()->getMeta().getLink();
        auto link = links.find("niface");
        if (link != links.end())
            if (const schema::Niface* niface = getNiface(base::Uri(link->second))) return niface;
    }
    // The first channel that names a configuration server decides, in the order of the channel
    // table; null means that neither source has one.
    for (const auto& entry : getChannels())
        if (const auto* channel = dynamic_cast<const DriverChannel*>(entry.second))
            if (const schema::Niface* niface = channel->getConfigServerNiface()) return niface;
    return nullptr;
}

}  // namespace tesk::lon_driver
