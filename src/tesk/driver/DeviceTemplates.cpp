// The device's side of templates: program ids, the requests to the platform, the properties
// handed to a received template, and documents built from the device itself.
#include <memory>

#include "tesk/base/Logger.h"
#include "tesk/driver/AbstractKeyDB.h"
#include "tesk/driver/CmdTableWrapper.h"
#include "tesk/driver/CmdWrapper.h"
#include "tesk/driver/Device.h"
#include "tesk/driver/DeviceImpl.h"
#include "tesk/driver/DocumentImpl.h"
#include "tesk/driver/Dp.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/DriverImpl.h"
#include "tesk/driver/Fb.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/json/Value.h"
#include "tesk/schema/fragment/DeviceAddress.h"

namespace tesk::driver {

using base::Logger;
using schema::fragment::DeviceFb;

namespace {

const std::string s_genericType = "/~/type/dev";
const std::string s_channel = "channel";

// Without a driver the result is "/~/type/dev/", whose trailing slash keeps it different from the
// plain s_genericType.
std::string driverGenericType(const Driver* driver) {
    return s_genericType + "/" + (driver != nullptr ? driver->getDriverType() : std::string());
}

// Null both for a missing document and for a meta block that is not a device's, so callers need a
// single check.
const schema::Device::Meta* deviceMeta(const schema::Object* cfg) {
    return cfg != nullptr ? dynamic_cast<const schema::Device::Meta*>(&cfg->getMeta()) : nullptr;
}

base::ProgId progIdOf(const schema::Device* cfg) {
    base::ProgId id;
    const schema::Device::Meta* meta = deviceMeta(cfg);
    // A text that set() rejects leaves a default id, the same result as for a document without a
    // program id. Two such documents therefore compare as equal in checkTypeChange.
    if (meta != nullptr && !meta->getProgramId().empty() && !id.set(meta->getProgramId())) id = base::ProgId();
    return id;
}

}  // namespace

// ---- program id ----------------------------------------------------------------------------

void Device::checkProgIdFromCfg() { _progId = progIdOf(getCfg()); }

// Writes the id to the document and to the cached _progId together, since checkTypeChange compares
// against the cached one. The cached id is set even when there is no device meta to write to.
void Device::setProgId(const base::ProgId& progId) {
    setCfgChanged(true);
    if (auto* meta = dynamic_cast<schema::Device::Meta*>(getMetaChangeable())) meta->setProgramId(progId.toString());
    _progId = progId;
}

base::ProgId Device::getPreviousProgId() const { return progIdOf(getCfgOld()); }

// Compares the previous document with the current one and takes the first case that fits: a new
// type requests a template, a new program id requests a type for it, and otherwise the device is
// checked for creation from the bus. Without a previous or a current document only that last check
// is made.
void Device::checkTypeChange() {
    const schema::Device* previous = getCfgOld();
    const schema::Device* current = getCfg();
    if (previous == nullptr || current == nullptr) {
        checkCreateFromBus();
        return;
    }
    // Has to run before the program ids are compared below, where _progId stands for the current
    // document.
    checkProgIdFromCfg();
    const std::string& type = current->getMeta().getType();
    // A change to the driver's generic type requests no template; it goes on to the program id
    // comparison instead.
    if (type != previous->getMeta().getType() && type != driverGenericType(getDriver())) {
        requestTemplate();
        return;
    }
    // For a network interface a changed program id ends the check without a request, and
    // _createFromBus keeps its value.
    if (progIdOf(previous) != _progId) {
        if (!isNetworkInterface()) requestTypeForProgId();
        return;
    }
    checkCreateFromBus();
}

// The plain generic type always qualifies, the driver's generic type only while the document has
// no function blocks. With driver type "abc", "/~/type/dev/abc" holding two blocks gives false,
// while "/~/type/dev" holding two blocks gives true.
void Device::checkCreateFromBus() {
    const schema::Device* cfg = getCfg();
    const std::string& type = getType();
    _createFromBus = type == s_genericType ||
                     (type == driverGenericType(getDriver()) && (cfg == nullptr || cfg->getFb().empty()));
}

// ---- requests to the platform ----------------------------------------------------------------

void Device::requestTemplate() {
    Driver* driver = getDriver();
    if (isNetworkInterface() || driver == nullptr) return;
    driver->getImpl()->requestTemplate(*this);
    // The device's own command becomes pending only after the request was handed to the driver, so
    // a network interface or a device without a driver never shows one.
    CmdTableWrapper commands(&getCommandTable());
    (void)commands[commandRequestTemplate].setPending();
}

void Device::requestTypeForProgId() {
    Driver* driver = getDriver();
    if (isNetworkInterface() || driver == nullptr) return;
    driver->getImpl()->requestTypeForProgId(*this);
}

void Device::requestObjectType(Dp& dp) {
    if (Driver* driver = getDriver()) driver->getImpl()->requestAddObject(dp.getRID(), dp.getValueType());
}

void Device::requestObjectType(Fb& fb) {
    if (Driver* driver = getDriver()) driver->getImpl()->requestAddObject(fb.getRID(), fb.getType());
}

// ---- templates -------------------------------------------------------------------------------

void Device::inheritPropertiesToTemplate(schema::Object& templateCfg) const {
    // Nothing is copied unless both documents carry a device meta block. The fields up to the
    // endian setting identify this device and its state, so they overwrite whatever the template
    // brought.
    auto* to = dynamic_cast<schema::Device::Meta*>(&templateCfg.getMeta());
    const schema::Device::Meta* from = deviceMeta(getCfg());
    if (to == nullptr || from == nullptr) return;
    to->setId(from->getId());
    to->getTag().assign(from->getTag());
    to->getStatus() = from->getStatus();
    to->getLink() = from->getLink();
    to->setHandle(from->getHandle());
    to->setUniqueId(from->getUniqueId());
    to->setEndian(from->getEndian());
    // From here to the address a property is copied only when the device has it; otherwise the
    // template's own value stays.
    if (from->hasLabel()) to->setLabel(*from->getLabel());
    if (from->hasHidden()) to->setHidden(from->getHidden());
    if (from->hasEnabled()) to->setEnabled(from->getEnabled());
    if (from->hasInterface()) to->setInterface(*from->getInterface());
    if (from->hasInterfaceSpeed()) to->setInterfaceSpeed(from->getInterfaceSpeed());
    if (from->hasHardwareType()) to->setHardwareType(from->getHardwareType());
    if (from->hasHardwareSubType()) to->setHardwareSubType(*from->getHardwareSubType());
    if (from->hasHardwareId()) to->setHardwareId(*from->getHardwareId());
    if (from->hasReplacementId()) to->setReplacementId(*from->getReplacementId());
    if (from->hasSerialNumber()) to->setSerialNumber(*from->getSerialNumber());
    if (from->hasModelName()) to->setModelName(*from->getModelName());
    if (from->hasLocation()) to->setLocation(*from->getLocation());
    // Cloned so that the two documents do not share one address object.
    if (from->hasAddress())
        to->setAddress(static_cast<schema::fragment::DeviceAddress*>(from->getAddress()->clone()));
    // Description and eid follow the device even in their absence: a template's own text is
    // cleared when the device has none.
    if (from->hasDescription())
        to->setDescription(*from->getDescription());
    else
        to->clearDescription();
    if (from->hasEid())
        to->setEid(*from->getEid());
    else
        to->clearEid();
}

// Carries the settings of existing function blocks over to a template. Each template block is
// matched with a block of this device through its keys in the key database, and a block without a
// match keeps what the template brought.
void Device::inheritFbsToTemplate(schema::Device& templateCfg) const {
    Driver* driver = getDriver();
    AbstractKeyDB* db = driver != nullptr ? driver->getKeyDB() : nullptr;
    const bool debug = Logger::isEnabled(Logger::DEBUG);
    const char* name = getReadableName().c_str();
    if (debug) {
        const std::string* label = templateCfg.getMeta().getLabel();
        Logger::debug("[Device::inheritFbsToTemplate]Dev: %s, New label: %s, KeyDB: %p\n", name,
                      label != nullptr ? label->c_str() : "NULL", static_cast<void*>(db));
    }
    const schema::Device* cfg = getCfg();
    if (db == nullptr || cfg == nullptr || !cfg->hasFb() || !templateCfg.hasFb()) return;
    for (auto& entry : templateCfg.getFb()) {
        DeviceFb* fragment = entry.second;
        if (fragment == nullptr) continue;
        const int handle = fragment->getMeta().getHandle();
        const int count = db->getKeyCount(*fragment);
        if (debug) Logger::debug("[Device::inheritFbsToTemplate]Dev: %s, Keycount: %d for Handle: %d\n", name, count, handle);
        if (count <= 0) continue;
        const int domain = db->getOwnerKind(*fragment);
        if (debug) Logger::debug("[Device::inheritFbsToTemplate]Dev: %s, Domain: %d for Handle: %d\n", name, domain, handle);
        if (domain == 0) continue;
        // Finds the lowest priority at which the fragment has a key. With count 3 and keys at 1
        // and 2, prio ends at 1; with no key it ends at 3, equal to count, and the block is
        // skipped. Only the priority found is looked up, so a failed lookup does not fall back to
        // the next one.
        int prio = 0;
        while (prio < count && !db->hasKey(prio, *fragment)) ++prio;
        if (debug) Logger::debug("[Device::inheritFbsToTemplate]Dev: %s, prio: %d for Handle: %d\n", name, prio, handle);
        if (prio == count) continue;
        const Fb* existing = db->findByObject(*this, prio, *fragment);
        if (existing == nullptr) continue;
        if (debug)
            Logger::debug("[Device::inheritFbsToTemplate]Dev: %s, existingFb: %s for Handle: %d\n", name,
                          existing->getReadableName().c_str(), handle);
        existing->inheritDpsToTemplate(*fragment);
        existing->inheritPropertiesToTemplate(*fragment);
    }
}

// ---- documents built from the device -------------------------------------------------------

void Device::createdFromBus(schema::Device* cfg) {
    // Takes ownership at once, so the early returns below free the document.
    std::unique_ptr<schema::Device> built(cfg);
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[Device::createdFromBus][%lld]\n", static_cast<long long>(getRID()));
    if (!_createFromBus || !built) return;
    // Cleared so that further bus documents are ignored until checkCreateFromBus sets the flag
    // again.
    _createFromBus = false;
    setCfgChanged(true);
    // Channel link, type and id come from this device and its driver and replace whatever the bus
    // document held.
    std::string channelLink;
    if (schema::Object::Meta* meta = getMetaChangeable()) channelLink = meta->getLink()[s_channel];
    built->getMeta().getLink()[s_channel] = channelLink;
    Driver* driver = getDriver();
    built->getMeta().setType(driverGenericType(driver));
    built->getMeta().setId(getId());
    // The document goes out as JSON and is then processed locally as an object. A negated URI
    // skips only the outward request.
    if (!getUri().isNeg()) {
        auto* put = new RestRequest();
        put->setMethod(RestRequest::PUT);
        put->setUri(getUri());
        put->setHttpStatus(200);
        auto* body = new json::Value();
        built->toJson(*body);
        put->setBody(body);
        (void)DocumentImpl::sendOutward(driver, put, "Device::createdFromBus");
    }
    if (driver == nullptr) return;
    auto* local = new RestRequest();
    local->setMethod(RestRequest::PUT);
    local->setUri(getUri());
    // release() passes the document on to the request, so the JSON body has to be built before
    // this point.
    local->setBodyAsSchemaObj(built.release());
    driver->getImpl()->processAsReceived(local);
}

}  // namespace tesk::driver
