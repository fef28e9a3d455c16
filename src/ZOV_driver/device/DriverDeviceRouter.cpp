// Routers: the two halves, their forwarding tables in the "routerTableConfig" block and on the
// stack, the router type, and the halves' labels.
#include <cstring>
#include <string>

#include "ZOV_driver/commission/RouterCommissionMessage.h"
#include "ZOV_driver/device/DriverDevice.h"
#include "ZOV_driver/hostni/HostNI.h"
#include "ZOV_driver/lon/DriverUtil.h"
#include "ZOV_driver/lon/RoutingTable.h"
#include "ZOV_driver/support/CMutexLock.h"
#include "platform/LonStack/LtRoutingMap.h"
#include "platform/LonStack/ip/LtRouterApp.h"
#include "tesk/base/Logger.h"
#include "tesk/base/Uri.h"
#include "tesk/driver/BusCallbacks.h"
#include "tesk/driver/Dp.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/Fb.h"
#include "tesk/json/Value.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/fragment/DeviceFb.h"
#include "tesk/schema/fragment/dp/Dat.h"
#include "tesk/util/BinaryUtils.h"
#include "tesk/util/UriUtils.h"

namespace tesk::lon_driver {

using base::Logger;
using lon_ltip_config_server::CMutexLock;

namespace {

const std::string fb_routerTableConfig = "routerTableConfig";
const std::string type_routerTableConfig = "/~/type/fb/LON/routerTableConfig";
// The array index is the domain index, 0 or 1, in both name lists.
const char* const dp_subnets[2] = {"forwardSubnetsDomain0", "forwardSubnetsDomain1"};
const char* const dp_groups[2] = {"forwardGroupsDomain0", "forwardGroupsDomain1"};

// The block that holds the tables: the one of that name, else the first of that type.
driver::Fb* routerTableFb(const DriverDevice& device) {
    const auto& fbs = device.getFbs();
    auto named = fbs.find(fb_routerTableConfig);
    // A null entry under this name does not end the search; the lookup by type still follows.
    if (named != fbs.end() && named->second != nullptr) return named->second;
    for (const auto& entry : fbs) {
        // Null blocks and blocks without a configuration are skipped, since their type cannot be
        // read.
        const schema::fragment::DeviceFb* cfg = entry.second != nullptr ? entry.second->getCfg() : nullptr;
        if (cfg != nullptr && cfg->getMeta().getType() == type_routerTableConfig) return entry.second;
    }
    return nullptr;
}

void subnetsOf(const std::bitset<256>& bits, uint8_t* table) {
    // The loop only sets bits, so the table has to start at zero. Subnet n is bit n % 8 of byte n
    // / 8: subnet 10 sets bit 2 of byte 1, which is 0x04. The 256 subnets fill 32 bytes, and the
    // caller's buffer must hold routingTableSize bytes.
    std::memset(table, 0, routingTableSize);
    for (int n = 0; n < 256; ++n)
        if (bits.test(static_cast<std::size_t>(n))) table[n / 8] = static_cast<uint8_t>(table[n / 8] | (1u << (n % 8)));
}

std::string labelText(const DriverDevice& device) {
    const schema::Device* cfg = device.getCfg();
    const std::string* label = cfg != nullptr ? cfg->getMeta().getLabel() : nullptr;
    return label != nullptr ? *label : std::string("(NULL)");
}

base::ProgId programIdOf(const DriverDevice& device) {
    base::ProgId id;
    // The outcome of set is ignored, and without a configuration the id stays as constructed.
    // Callers use it for logging and for comparing two halves.
    if (device.getCfg() != nullptr) (void)id.set(device.getCfg()->getMeta().getProgramId());
    return id;
}

// Reports the table as the received value of the datapoint; its RID into answered.
void report(driver::Dp* dp, const uint8_t* table, std::set<int64_t>& answered) {
    // Lets callers pass the result of getRouterTableDp straight in. A missing datapoint gets no
    // value and its RID stays out of the set.
    if (dp == nullptr) return;
    auto* value = new json::Value();
    routingTableToJson(table, *value);
    driver::BusCallbacks::valueReceived(dp->getRID(), true, value, false);
    answered.insert(dp->getRID());
}

}  // namespace

// Finds the partner half through the "router" link on each call and stores nothing, so a changed
// link takes effect at the next call. Null is a normal result that callers must handle.
DriverDevice* DriverDevice::getRouterFar() const {
    std::string link;
    if (!getLink("router", link) || link.empty()) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[DriverDevice::getRouterFar] No router Link for device: Label: %s\n", getLabel().c_str());
        return nullptr;
    }
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[DriverDevice::getRouterFar]Link: '%s', Label: %s\n", link.c_str(), getLabel().c_str());
    const base::Uri uri(link);
    const std::string& id = util::UriUtils::getDocumentId(uri);
    DriverDevice* far = nullptr;
    // The cast gives null when the linked id belongs to a device of another class, so only a
    // DriverDevice can be a partner.
    if (getDriver() != nullptr && !id.empty()) far = dynamic_cast<DriverDevice*>(getDriver()->getDevice(id));
    // A half linked to itself has no partner.
    if (far == this) far = nullptr;
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[DriverDevice::getRouterFar]ID: '%s', RouterFar %sfound, Label: %s\n", id.c_str(),
                      far != nullptr ? "" : "NOT ", getLabel().c_str());
    return far;
}

// Null can mean a missing block or a missing datapoint in it. Callers that treat the two cases
// differently ask routerTableFb first.
driver::Dp* DriverDevice::getRouterTableDp(const std::string& name) const {
    driver::Fb* fb = routerTableFb(*this);
    if (fb == nullptr) return nullptr;
    auto it = fb->getDps().find(name);
    return it != fb->getDps().end() ? it->second : nullptr;
}

void DriverDevice::initRoutingTable(uint8_t* table, const driver::Dp* dp) {
    if (dp == nullptr) {
        // All bits set means that each of the 256 numbers is forwarded. A missing datapoint
        // therefore opens the filter instead of blocking traffic.
        std::memset(table, 0xFF, routingTableSize);
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DriverDevice::%s]DP not found\n", "initRoutingTable");
        return;
    }
    const schema::fragment::dp::Dat* dat = dp->dat();
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DriverDevice::%s]Last update: %s\n", "initRoutingTable",
                      dat != nullptr ? dat->getLastUpdate().c_str() : "");
    const json::Value& value = dp->getCurrentValue();
    if (value.isArray() && Logger::isEnabled(Logger::DEBUG)) {
        Logger::debug("[DriverDevice::%s]Array Size: %d\n", "initRoutingTable", static_cast<int>(value.getArray().size()));
        int i = 0;
        for (const json::Value* element : value.getArray()) {
            if (element != nullptr && element->isInteger())
                Logger::debug("[DriverDevice::%s]Value[%d]: %lld\n", "initRoutingTable", i,
                              static_cast<long long>(element->asInt64()));
            // Counts elements that are not integers too, so the logged index matches the position
            // in the array.
            ++i;
        }
    }
    routingTableFromJson(value, table);
}

void DriverDevice::initRoutingTables(RouterCommissionMessage& request, DriverDevice* nearHalf, DriverDevice* farHalf) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DriverDevice::%s]Enter\n", "initRoutingTables");
    // Both halves are needed, because a half without a table block takes its subnets from the
    // other one.
    if (nearHalf == nullptr || farHalf == nullptr) return;
    // Index 0 is the near half and 1 the far half, the same numbering that request.table takes as
    // its side; 1 - side is therefore the opposite half.
    DriverDevice* halves[2] = {nearHalf, farHalf};
    for (int side = 0; side < 2; ++side) {
        DriverDevice& half = *halves[side];
        if (routerTableFb(half) != nullptr) {
            for (int di = 0; di < 2; ++di) {
                for (bool groups : {false, true}) {
                    uint8_t* table = request.table(side, di, groups);
                    // Gives the table a defined content before the datapoint's value is converted
                    // into it.
                    std::memset(table, 0, routingTableSize);
                    initRoutingTable(table, half.getRouterTableDp(groups ? dp_groups[di] : dp_subnets[di]));
                }
            }
        } else {
            // Without a block only the subnets of domain 0 are filtered, by what the opposite half
            // forwards: side 0 gets the far half's subnets and side 1 the near half's. The subnets
            // of domain 1 and both group tables are opened with 0xFF.
            subnetsOf(halves[1 - side]->getForwardedSubnets(), request.table(side, 0, false));
            std::memset(request.table(side, 1, false), 0xFF, routingTableSize);
            std::memset(request.table(side, 0, true), 0xFF, routingTableSize);
            std::memset(request.table(side, 1, true), 0xFF, routingTableSize);
        }
    }
}

// Reads the tables from the stack and reports them as received values. The result holds the RIDs
// of the datapoints that got a value, and is empty without a router application or a table block.
std::set<int64_t> DriverDevice::checkRouterTables() {
    std::set<int64_t> answered;
    if (!_routerApp) return answered;
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("checkRouterTables: Device: '%s'\n", getLogName().c_str());
    if (routerTableFb(*this) == nullptr) return answered;
    for (int di = 0; di < 2; ++di) {
        LtRoutingMap map;
        // A domain whose route cannot be read is left out with both its datapoints; the other
        // domain is still tried.
        if (_routerApp->getRoute(di, false, map) != LT_NO_ERROR) continue;
        report(getRouterTableDp(dp_subnets[di]), map.subnets, answered);
        report(getRouterTableDp(dp_groups[di]), map.groups, answered);
    }
    return answered;
}

// Reports fully open tables on the four datapoints without touching the stack, which gets its
// routes in setRouterTables.
void DriverDevice::resetRouterTables() {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("resetRouterTables: Device: '%s'\n", getLogName().c_str());
    if (routerTableFb(*this) == nullptr) return;
    uint8_t all[routingTableSize];
    std::memset(all, 0xFF, sizeof all);
    // Needed only because report fills it; the collected RIDs are dropped here.
    std::set<int64_t> answered;
    for (const char* name : {dp_subnets[0], dp_groups[0], dp_subnets[1], dp_groups[1]})
        report(getRouterTableDp(name), all, answered);
}

// Works in two passes: first all four tables are collected, from the block's datapoints or from
// the partner half, then each domain's pair is written to the stack.
void DriverDevice::setRouterTables() {
    if (!_routerApp) return;
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("setRouterTables: Device: '%s'\n", getLogName().c_str());
    uint8_t subnets[2][routingTableSize];
    uint8_t groups[2][routingTableSize];
    if (routerTableFb(*this) != nullptr) {
        for (int di = 0; di < 2; ++di) {
            for (bool isGroup : {false, true}) {
                uint8_t* table = isGroup ? groups[di] : subnets[di];
                std::memset(table, 0, routingTableSize);
                driver::Dp* dp = getRouterTableDp(isGroup ? dp_groups[di] : dp_subnets[di]);
                initRoutingTable(table, dp);
                // A null datapoint was already handled by initRoutingTable, which opens the table;
                // only an existing one has a write to acknowledge.
                if (dp != nullptr) dp->busWriteAcknowledge(true);
            }
        }
    } else {
        // Same fallback as in initRoutingTables, except that this half may have no partner. Its
        // domain 0 subnets are then opened as well, instead of being left empty.
        DriverDevice* far = getRouterFar();
        if (far != nullptr)
            subnetsOf(far->getForwardedSubnets(), subnets[0]);
        else
            std::memset(subnets[0], 0xFF, routingTableSize);
        std::memset(subnets[1], 0xFF, routingTableSize);
        std::memset(groups[0], 0xFF, routingTableSize);
        std::memset(groups[1], 0xFF, routingTableSize);
    }
    for (int di = 0; di < 2; ++di) {
        LtRoutingMap map;
        std::memcpy(map.subnets, subnets[di], routingTableSize);
        std::memcpy(map.groups, groups[di], routingTableSize);
        LtDomainConfiguration entry;
        // The route carries the domain the stack already has at this index. If that cannot be
        // read, map.domain keeps its initial value and the route is still set.
        if (_routerApp->getDomainConfiguration(di, entry) == LT_NO_ERROR) map.domain = entry.getDomain();
        (void)_routerApp->setRoute(di, true, map);
    }
    // Set after both domains have their routes, so that the mode change finds the new tables in
    // place.
    _routerApp->setRouterMode(LT_RTR_MODE_INIT_SUBNETS);
}

void DriverDevice::updateRouterTableSubnets() {
    if (!isRouter()) return;
    // Starts at zero, so without a partner the stored table forwards no subnet. This differs from
    // setRouterTables, which opens the table in that case.
    uint8_t table[routingTableSize] = {};
    if (DriverDevice* far = getRouterFar()) subnetsOf(far->getForwardedSubnets(), table);
    if (routerTableFb(*this) == nullptr) return;
    if (Logger::isEnabled(Logger::DEBUG)) {
        std::string hex;
        util::BinaryUtils::bufferToString(hex, table, routingTableSize, "");
        Logger::debug("DriverDevice::updateRouterTableSubnets: Router: %s set subnets: %s\n", getLogName().c_str(),
                      hex.c_str());
    }
    // Only the subnets of domain 0 follow the partner; the other three tables in the block are
    // left as they are.
    driver::Dp* dp = getRouterTableDp(dp_subnets[0]);
    if (dp == nullptr) return;
    json::Value value;
    routingTableToJson(table, value);
    // Changes the datapoint's stored data directly, where report goes through valueReceived.
    // afterUpdateDat has to come after it to work on the new value.
    if (schema::fragment::dp::Dat* dat = dp->datChangeable()) dat->setValue(value);
    dp->afterUpdateDat(true);
}

namespace {

// Gives the application the router type; true when it was configured before and left so.
void applyRouterType(DriverDevice& half, LtRouterApp& app, int32_t wanted) {
    // An unchanged type ends here, so a repeated call does not take a running half out of its
    // configured state.
    if (app.getRouterType() == wanted) return;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("Change router mode to %s for '%s'\n", DriverUtil::routerModeToString(wanted).c_str(),
                      half.getLogName().c_str());
    LtStatus status;
    // Must be read before goUnconfigured changes the state. Only the low three bits count: 0x04
    // and 0x0C both give 4. If the status cannot be read, the half counts as not configured and is
    // not switched back below.
    const bool wasConfigured = app.retrieveStatus(status) == LT_NO_ERROR && (status.getNodeState() & 0x07) == 4;
    (void)app.goUnconfigured();
    // Type, mode and internal domain are all set while the half is unconfigured, before it may
    // return to the configured state.
    app.setRouterType(wanted);
    app.setRouterMode(LT_RTR_MODE_INIT_SUBNETS);
    // A configured router is left out: only the learning, bridge and repeater types get the
    // internal domain here.
    if (wanted == LT_LEARNING_ROUTER || wanted == LT_BRIDGE || wanted == LT_REPEATER) (void)half.setInternalDomain(true);
    // Unconfigured by the type change alone, a half would stop forwarding: it goes back.
    if (wasConfigured) (void)app.goConfigured();
}

}  // namespace

void DriverDevice::setRouterType() {
    if (!_routerApp) return;
    // The configured mode is compared with the stack's router type and passed to it as a plain
    // number, so the RouterMode values must stay equal to the stack's type values.
    const int32_t wanted = getRouterMode();
    if (wanted == RM_NotSet) return;
    if (Logger::isEnabled(Logger::DEBUG)) {
        Logger::debug("setRouterType: Type new: '%s', Type: %d, Device: '%s'\n", getCfgString(key_routerMode).c_str(),
                      static_cast<int>(wanted), getLogName().c_str());
        Logger::debug("setRouterType: Existing type: '%s', type new: '%s', Device: '%s'\n",
                      DriverUtil::routerModeToString(_routerApp->getRouterType()).c_str(),
                      DriverUtil::routerModeToString(wanted).c_str(), getLogName().c_str());
    }
    applyRouterType(*this, *_routerApp, wanted);
    // The partner gets this half's mode, not the one in its own configuration, so that both run as
    // the same type. A partner without a router application is skipped.
    DriverDevice* far = getRouterFar();
    if (far != nullptr && far->_routerApp) applyRouterType(*far, *far->_routerApp, wanted);
}

namespace {

// "routerMode" of the half and of its other half take the type's text (a type outside the four
// gives an empty text).
void mirrorRouterMode(DriverDevice& half, int32_t type) {
    const std::string text = DriverUtil::routerModeToString(type);
    auto mirror = [&](DriverDevice& device) {
        // Avoids a configuration write when nothing changes. A missing key reads as empty text, so
        // an empty type text does not create the key.
        if (device.getCfgString(DriverDeviceProperties::key_routerMode) == text) return;
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("Set RouterMode with %s to '%s'\n", text.c_str(), device.getLogName().c_str());
        device.setCfgValue(DriverDeviceProperties::key_routerMode, text);
    };
    mirror(half);
    if (DriverDevice* far = half.getRouterFar()) mirror(*far);
}

}  // namespace

// Works in the opposite direction to setRouterType: the type running on the stack is copied into
// the configuration of both halves.
void DriverDevice::checkRouterType() {
    if (!_routerApp) return;
    const int32_t type = _routerApp->getRouterType();
    mirrorRouterMode(*this, type);
}

void DriverDevice::checkExternalRouterType() {
    queueStep(LonExchanges::K_RouterType, LonExchange::P_Background,
              [](DriverDevice& d) { return d.checkExternalRouterTypeStep(nullptr); });
}

// Collects ids and timings from the devices first, then hands them over in a State. The first
// lambda does the network read with that State alone; the second gets the device back and stores
// the result.
std::unique_ptr<LonExchange> DriverDevice::checkExternalRouterTypeStep(Then then) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("DriverDevice::checkExternalRouterType for Device: %s\n", getLogName().c_str());
    // Each early exit still goes through next, so that steps waiting in then are not lost.
    if (!getNeuronId().isValid() || !isRouter()) return next(*this, then);
    bool farSide = false;
    int32_t timer = 0;
    int32_t retries = 0;
    // The target may be another device than this one. The call also fills in the far side flag,
    // timer and retry count for the first attempt.
    DriverDevice* target = getManagementTarget(farSide, timer, retries);
    if (target == nullptr) return next(*this, then);
    // The retry members matter only when retry is true, and type only when read is true.
    struct State {
        NeuronId id;
        int32_t timer = 0;
        int32_t retries = 0;
        bool farSide = false;
        bool retry = false;
        int32_t retryTimer = 0;
        int32_t retryRetries = 0;
        bool read = false;
        uint8_t type = 0;
    };
    State state;
    state.id = target->getNeuronId();
    state.timer = timer;
    state.retries = retries;
    state.farSide = farSide;
    if (DriverDevice* far = getRouterFar()) {
        state.retry = true;
        // Starts from the first attempt's timing, then lets the partner's getTransactionTiming
        // adjust it.
        state.retryTimer = timer;
        state.retryRetries = retries;
        far->getTransactionTiming(state.retryTimer, state.retryRetries);
    }
    return makeLonCall<DriverDevice, State>(
        std::move(state),
        [](HostNI* ni, State& st) {
            // Without a network interface read stays false: no mode is stored, and the second
            // lambda still continues the chain.
            if (ni == nullptr) return;
            // One byte goes into st.type, so a larger count would need a larger buffer.
            st.read = ni->readMemory(st.id, st.timer, st.retries, 2, 0x0037, 1, &st.type, st.farSide);
            // The second attempt goes to the same neuron id, but always to the far side and with
            // the partner's timing.
            if (!st.read && st.retry)
                st.read = ni->readMemory(st.id, st.retryTimer, st.retryRetries, 2, 0x0037, 1, &st.type, true);
        },
        [then](DriverDevice& owner, State& st) {
            // A byte outside the four types is stored as it reads: with an empty text.
            if (st.read) mirrorRouterMode(owner, st.type);
            return next(owner, then);
        });
}

// Keeps the labels of two halves in step: they share one text, and the half taken as the LonTalk
// side carries it with a leading "_".
void DriverDevice::syncLabelToRouterFar(DriverDevice& other) {
    const std::string mine = labelText(*this);
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DriverDevice::syncLabelToRouterFar] %s  this: '%s'  //  other: '%s'\n",
                      programIdOf(*this).toString().c_str(), mine.c_str(), labelText(other).c_str());
    // The rest relies on these checks: setLabel dereferences both configurations, and front()
    // needs a label that is not empty.
    const schema::Device* cfg = getCfg();
    if (cfg == nullptr || cfg->getMeta().getLabel() == nullptr || cfg->getMeta().getLabel()->empty() ||
        other.getCfg() == nullptr) {
        if (Logger::isEnabled(Logger::WARN)) Logger::warning("[DriverDevice::syncLabelToRouterFar] Wrong method call\n");
        return;
    }
    bool thisIsLonTalk = false;
    if (isRouterLtIp()) {
        thisIsLonTalk = false;
    } else if (isRouterDeviceType()) {
        thisIsLonTalk = true;
    } else {
        // When the device type does not decide, all three comparisons must favour this half, and
        // equality counts in its favour. With equal program and neuron ids, this half with id "b"
        // against "a" gives true, while "a" against "b" gives false.
        thisIsLonTalk = !(programIdOf(*this) < programIdOf(other)) && !(getNeuronId() < other.getNeuronId()) &&
                        other.getCfg()->getMeta().getId() <= cfg->getMeta().getId();
    }
    // A copy, because setLabel may replace the text in the meta that the pointer leads to.
    const std::string label = *cfg->getMeta().getLabel();
    auto setLabel = [](DriverDevice& half, const std::string& text) {
        const std::string* current = half.getCfg()->getMeta().getLabel();
        // Requests the changeable configuration only when the text differs, so a repeated sync
        // writes nothing.
        if (current == nullptr || *current != text) half.getCfgChangeable()->getMeta().setLabel(text);
    };
    if (!thisIsLonTalk) {
        // This half keeps its label: "Router" here gives "_Router" on the other half.
        setLabel(other, "_" + label);
        return;
    }
    // "Router" becomes "_Router" here and "Router" on the other half. A label that already starts
    // with "_" is kept, so repeated calls do not add more underscores, and substr(1) always
    // removes exactly the leading one.
    const std::string own = label.front() == '_' ? label : "_" + label;
    setLabel(*this, own);
    setLabel(other, own.substr(1));
}

}  // namespace tesk::lon_driver
