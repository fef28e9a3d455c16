// The function block's REST handlers below its URI and its "addObject" command.
#include <algorithm>
#include <memory>
#include <set>
#include <string>

#include "tesk/base/JsonParsingStack.h"
#include "tesk/base/Logger.h"
#include "tesk/base/Uri.h"
#include "tesk/driver/BusInterface.h"
#include "tesk/driver/CmdWrapper.h"
#include "tesk/driver/Command.h"
#include "tesk/driver/Device.h"
#include "tesk/driver/DeviceImpl.h"
#include "tesk/driver/DocumentImpl.h"
#include "tesk/driver/Dp.h"
#include "tesk/driver/DpImpl.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/Fb.h"
#include "tesk/driver/RestErrors.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/json/Value.h"
#include "tesk/schema/TJsonMap.h"
#include "tesk/schema/fragment/Cmd.h"
#include "tesk/schema/fragment/DeviceDp.h"
#include "tesk/schema/fragment/dp/Dat.h"
#include "tesk/util/JsonUtils.h"
#include "tesk/util/Redact.h"
#include "tesk/util/RestUtils.h"
#include "tesk/util/SchemaUtil.h"
#include "tesk/util/StringUtils.h"
#include "tesk/util/UriUtils.h"

namespace tesk::driver {

using base::Logger;
using schema::fragment::Cmd;
using schema::fragment::DeviceDp;
using schema::fragment::DeviceFb;
using schema::fragment::dp::Dat;
using schema::fragment::dp::DriverDpCfgBase;
using util::UriUtils;

namespace {

// Argument names of the addObject command; s_cfg is also the member under which a bare
// configuration is wrapped to take the shape of a whole datapoint fragment.
const std::string s_cfg = "cfg";
const std::string s_objectName = "objectName";
const std::string s_objectType = "objectType";
const std::string s_objectIndex = "objectIndex";
const std::string s_valueType = "valueType";
const std::string s_dynamicType = "dynamicType";
const std::string s_dynamic = "dynamic";
// Error text of an addObject command that ends up without a name, a value type or a fragment.
const std::string s_noMeta = "No meta, objectName or objectType defined!";

// The text goes in as an argument of "%s", so a percent sign in it is not read as a format.
void logDebug(const char* text) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("%s", text);
}

// The format must hold exactly one %s, which takes the request's URI.
void logDebugUri(const char* format, const RestRequest& request) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug(format, request.getUri().toString().c_str());
}

// A copy of the request's converted body when it is a T; null otherwise.
template <class T>
std::unique_ptr<T> bodyCopyOf(RestRequest& request) {
    // The cast of a null pointer gives null too, so a missing body and a body of another type both
    // end in a null result. The copy belongs to the caller and outlives the request.
    const auto* body = dynamic_cast<const T*>(request.getBodyAsSchemaObj());
    return std::unique_ptr<T>(body != nullptr ? static_cast<T*>(body->clone()) : nullptr);
}

// The block's id as the prefix of a path inside the device's document.
std::string fbPath(const std::string& fbId) { return UriUtils::str_fb + "/" + base::Uri::escapePart(fbId); }

// An object whose members are all objects: anything else would read as default commands.
bool isFragmentMap(const json::Value& value) {
    // {"addObject": {}} passes and {"addObject": 5} does not. An empty object passes as well, as
    // it has no member to fail on.
    if (!value.isObject()) return false;
    for (const auto& member : value.getPropertyMap())
        if (!member.second.isObject()) return false;
    return true;
}

// The pointer refers into args and holds only as long as that map is left alone. An argument that
// is present but not text, such as the number 7, counts as missing.
const std::string* stringArg(const Cmd::ArgMap& args, const std::string& name) {
    auto it = args.find(name);
    return it != args.end() && it->second.isString() ? &it->second.asString() : nullptr;
}

// The meta's reader keeps texts a source lacks, so a member is deleted by reading what is
// left into a fresh meta.
void deleteFromMeta(DeviceFb::Meta& meta, const std::string& prefix, const RestRequest& request) {
    // Works on a JSON copy, so the meta itself stays untouched until the rebuilt one has been read
    // without error.
    json::Value tree;
    meta.toJson(tree);
    base::Uri sub;
    // A URI that does not lie below the prefix leaves the meta as it is.
    if (!UriUtils::cutDocSubPath(request.getUri(), prefix, sub)) return;
    (void)util::JsonUtils::deleteChild(tree, sub);
    // The type is set before reading, so a tree that has lost its type still gives a meta with
    // one.
    DeviceFb::Meta rebuilt;
    rebuilt.setType(DeviceFb::Meta::str_fbType);
    base::JsonParsingStack stack;
    if (rebuilt.fromJson(tree, stack))
        meta.assign(rebuilt);
    else if (Logger::isEnabled(Logger::WARN))
        Logger::warning("could not apply url '%s'\n", request.getUri().toString().c_str());
}

}  // namespace

// ---- value types ---------------------------------------------------------------------------

void handleDpDatUpdateWithValueType(Dp& dp, const json::Value* previous, const std::string& valueType) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[handleDpDatUpdateWithValueType] valueType=%s\n", valueType.c_str());
    // Runs after the new value has been stored in the datapoint: without a value type in the
    // request that value stands as written.
    if (valueType.empty()) return;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[handleDpDatUpdateWithValueType] using valueType %s\n", valueType.c_str());
    const std::string& configured = dp.getValueType();
    // Work is needed only when raw hex was written to a datapoint configured for another type. If
    // both are raw hex, the stored value already has the right form.
    if (valueType == configured || valueType != Dp::typeRawHex) return;
    Dat* dat = dp.datChangeable();
    if (dat == nullptr) return;
    // A reference into the datapoint's own data: each assignment and swap below changes the stored
    // value directly.
    json::Value& value = dat->getValue();
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[handleDpDatUpdateWithValueType] switching to JT_Buffer: %s\n", dp.toLogText(value).c_str());
    // Must come before asBuffer() below, which hands the value to the bus as bytes.
    value.convertToBuffer();
    // Without a previous value the bytes are not kept either.
    const json::Value none;
    const json::Value& fallback = previous != nullptr ? *previous : none;
    Driver* driver = dp.getDriver();
    // Nothing can decode the bytes here, so the previous value returns instead of a value that
    // does not match the configured type.
    if (driver == nullptr || !driver->hasDriverFlag(Driver::DF_EnableFormatting)) {
        value = fallback;
        return;
    }
    BusInterface* bus = driver->getBusInterface();
    json::Value decoded;
    // The bus reads the bytes as the configured type into a separate value, so a failed attempt
    // cannot leave the stored one half converted.
    if (bus != nullptr && bus->rawToJson(decoded, value.asBuffer(), configured, dp, nullptr)) {
        value.swap(decoded);
        return;
    }
    if (Logger::isEnabled(Logger::WARN))
        Logger::warning("cannot convert bytes to %s: %s\n", configured.c_str(), dp.toLogText(value).c_str());
    // Same fallback as without formatting: the write is undone. A PUT of a whole datapoint passes
    // no previous value, so it ends with an empty JSON value here.
    value = fallback;
}

// ---- GET -------------------------------------------------------------------------------------

void Fb::processRestGet(RestRequest& request) {
    const base::Uri& uri = request.getUri();
    // Only the whole block and its whole meta are answered here; for another URI the method
    // returns without sending anything.
    if (UriUtils::isWholeFb(uri)) {
        if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[Fb::processRestGet] 1\n");
        sendAsRestResponse();
    } else if (UriUtils::isWholeFbMeta(uri)) {
        if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[Fb::processRestGet] 2\n");
        sendMetaAsRestResponse();
    }
}

// ---- PUT and DELETE dispatch -----------------------------------------------------------------

void Fb::processRestPutFragment(RestRequest& request) {
    logDebug("[Fb::processRestPutFragment]\n");
    // Errors leave these handlers as std::string texts from RestErrors, so a caller has to catch
    // that type.
    if (_cfg == nullptr) throw std::string(RestErrors::sNoConfig);
    const base::Uri& uri = request.getUri();
    // The whole meta is tested before its fragments because the two are handled differently: the
    // first replaces the meta, the second changes a part of it.
    if (UriUtils::isWholeFbMeta(uri)) {
        logDebug("[Fb::processRestPutFragment] meta\n");
        processRestPutMeta(request);
    } else if (UriUtils::isFbMeta(uri)) {
        logDebug("[Fb::processRestPutFragment] meta fragment\n");
        processRest_MetaFragment(request);
    } else if (UriUtils::isWholeDpColl(uri)) {
        processRest_DpColl(request);
    } else if (UriUtils::isDp(uri)) {
        processRestPutDp(request);
    } else if (UriUtils::isFbCmd(uri)) {
        processRestPutCmd(request);
    } else {
        throw std::string(RestErrors::sCannotProcessFragment);
    }
}

void Fb::processRestDeleteFragment(RestRequest& request) {
    logDebug("[Fb::processRestDeleteFragment]\n");
    if (_cfg == nullptr) throw std::string(RestErrors::sNoConfig);
    const base::Uri& uri = request.getUri();
    // Single members of the meta can be deleted, the meta as a whole cannot. This test has to stay
    // ahead of the fragment test, whose branch would carry out the deletion.
    if (UriUtils::isWholeFbMeta(uri)) {
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[Fb::processRestDeleteFragment] cannot delete meta: %s\n", uri.toString().c_str());
        throw std::string(RestErrors::sUnexpectedUri);
    }
    if (UriUtils::isFbMeta(uri)) {
        logDebug("[Fb::processRestDeleteFragment] meta fragment\n");
        processRest_MetaFragment(request);
    } else if (UriUtils::isWholeDpColl(uri)) {
        logDebug("[Fb::processRestDeleteFragment] whole DP coll\n");
        processRest_DpColl(request);
    } else if (!UriUtils::isDp(uri)) {
        throw std::string(RestErrors::sCannotProcessFragment);
    } else {
        logDebug("[Fb::processRestDeleteFragment] DP\n");
        processRestDeleteDp(request);
    }
}

// ---- meta ------------------------------------------------------------------------------------

void Fb::processRestPutMeta(RestRequest& request) {
    logDebugUri("[Fb::processRestPutMeta] %s\n", request);
    if (_device != nullptr) _device->setCfgChanged(true);
    if (_cfg == nullptr) throw std::string(RestErrors::sNoConfig);
    // The order matters up to the end: _cfgOld is read for inherited properties after the new meta
    // is in place, the answer and onUpdate() follow the finished meta, and deleteCfgOld() comes
    // last.
    beforeUpdate();
    DeviceFb::Meta& meta = _cfg->getMeta();
    // A PUT replaces the meta instead of merging into it. Emptying it first keeps members that the
    // body lacks from surviving, since the reader leaves absent texts alone.
    DeviceFb::Meta fresh;
    fresh.setType(DeviceFb::Meta::str_fbType);
    meta.assign(fresh);
    // A body that does not fit leaves the meta as far as it was read.
    base::JsonParsingStack stack;
    const RestRequest& constRequest = request;
    (void)meta.fromJson(constRequest.getBody(), stack);
    if (_cfgOld) inheritProperties(*_cfgOld);
    if (_device != nullptr) _device->getImpl().applyFbChangesToOrigin(_device->getFbId(*this), _cfg);
    sendMetaAsRestResponse();
    onUpdate();
    deleteCfgOld();
}

// Serves PUT and DELETE alike; the request's method decides below how the meta is changed, while
// the steps around it are shared.
void Fb::processRest_MetaFragment(RestRequest& request) {
    logDebug("[Fb::processRest_MetaFragment]\n");
    if (_device != nullptr) _device->setCfgChanged(true);
    if (_cfg == nullptr) throw std::string(RestErrors::sNoConfig);
    beforeUpdate();
    // The device knows the block's id; a block without a device takes it from the URI.
    const std::string fbId = _device != nullptr ? _device->getFbId(*this) : UriUtils::getFbId(request.getUri());
    DeviceFb::Meta& meta = _cfg->getMeta();
    // Path of the meta inside the device's document. What follows it in the URI names the member
    // to change.
    const std::string prefix = fbPath(fbId) + "/" + UriUtils::str_meta;
    if (request.getMethod() == RestRequest::DELETE)
        deleteFromMeta(meta, prefix, request);
    else
        DocumentImpl::applyRestRequest(meta, prefix, request);
    // Done only when the request touched the tags, and before properties are inherited and the
    // result is passed to the origin.
    if (UriUtils::isFbMetaTag(request.getUri())) util::SchemaUtil::reduceEmptyTags(meta.getTag());
    if (_cfgOld) inheritProperties(*_cfgOld);
    if (_device != nullptr) _device->getImpl().applyFbChangesToOrigin(fbId, _cfg);
    sendMetaAsRestResponse();
    onUpdate();
    deleteCfgOld();
}

// ---- datapoints ------------------------------------------------------------------------------

void Fb::processRest_DpColl(RestRequest& request) {
    logDebug("[Fb::processRest_DpColl]\n");
    if (_cfg == nullptr) throw std::string(RestErrors::sCannotConvert);
    beforeUpdate();
    if (_device != nullptr) _device->setCfgChanged(true);
    // Names of the datapoints that the body mentions: {"a": {}, "b": {}} keeps a and b. A body
    // that is not an object, as in a DELETE without one, leaves the set empty.
    std::set<std::string> keep;
    const RestRequest& constRequest = request;
    if (constRequest.getBody().isObject())
        for (const auto& member : constRequest.getBody().getPropertyMap()) keep.insert(member.first);
    // Runs before the request is applied, so the datapoints are matched against the new names
    // while the configuration is still the old one.
    cleanupDps(keep);
    const std::string fbId = _device != nullptr ? _device->getFbId(*this) : UriUtils::getFbId(request.getUri());
    DocumentImpl::applyRestRequest(*_cfg, fbPath(fbId), request);
    if (_device != nullptr) _device->getImpl().applyFbChangesToOrigin(fbId, _cfg);
    afterUpdate();
}

void Fb::processRestDeleteDp(RestRequest& request) {
    if (_cfg == nullptr) throw std::string(RestErrors::sNoConfig);
    const base::Uri& uri = request.getUri();
    const std::string dpId = UriUtils::getDpId(uri);
    auto position = _dps.find(dpId);
    Driver* driver = getDriver();
    // An unknown id and an entry without a datapoint are both answered with 404, provided there is
    // a driver to send it.
    if (position == _dps.end() || position->second == nullptr) {
        if (driver != nullptr) (void)driver->sendRestResponse(uri, 404);
        return;
    }
    // Anything below the datapoint other than its whole configuration is left to the datapoint.
    // Deleting the whole configuration counts as deleting the datapoint.
    if (!UriUtils::isWholeDp(uri) && !UriUtils::isWholeDpCfg(uri)) {
        position->second->processRestDeleteFragment(request);
        return;
    }
    // Worked out before deleteDp(), because the datapoint that calculates it is gone afterwards.
    const base::Uri answerUri = position->second->calculateUri("/" + UriUtils::str_cfg);
    deleteDp(position);
    if (_device != nullptr) _device->setCfgChanged(true);
    _cfg->getDp().erase(dpId);
    // The null fragment tells the device that this datapoint has no configuration any more.
    if (_device != nullptr) _device->getImpl().applyDpChangesToOrigin(_device->getFbId(*this), dpId, nullptr);
    if (driver != nullptr) (void)driver->sendRestResponse(answerUri, 200);
}

void Fb::processRestPutDp(RestRequest& request) {
    logDebugUri("[Fb::processRestPutDp] %s\n", request);
    if (_cfg == nullptr) throw std::string(RestErrors::sNoConfig);
    // Both ids are copied out first, as the request's URI may be rewritten below.
    const std::string dpId = UriUtils::getDpId(request.getUri());
    const std::string fbId = UriUtils::getFbId(request.getUri());
    if (fbId.empty()) throw std::string(RestErrors::sUnexpectedUri);

    if (UriUtils::isWholeDpCfg(request.getUri())) {
        // The configuration alone: a PUT of the whole datapoint that holds only it.
        request.setUri(UriUtils::cutToDpId(request.getUri()));
        // A body of {"x": 1} becomes {"cfg": {"x": 1}}; a missing body becomes an empty JSON value
        // under cfg.
        std::unique_ptr<json::Value> cfgBody(request.releaseBody());
        auto* wrapped = new json::Value(json::JT_Object);
        (*wrapped)[s_cfg] = cfgBody != nullptr ? std::move(*cfgBody) : json::Value();
        request.setBody(wrapped);
        // The wrapped body is converted anew, after the URI has changed, because the branches
        // below look for a DeviceDp in it.
        request.convertBodyToSchemaObject();
    }
    // Bound only now, so that the tests below see the shortened URI and treat a configuration PUT
    // as one of the whole datapoint.
    const base::Uri& uri = request.getUri();

    auto held = _dps.find(dpId);
    // A datapoint that does not exist yet can be created only by a PUT of it as a whole, as a
    // fragment has nothing to be applied to.
    if (held == _dps.end() || held->second == nullptr) {
        if (!UriUtils::isWholeDp(uri)) throw std::string(RestErrors::sCannotProcessFragment);
        std::unique_ptr<DeviceDp> fragment = bodyCopyOf<DeviceDp>(request);
        if (!fragment) throw std::string(RestErrors::sCannotConvert);
        if (addNewDp(dpId, fragment.get()) == nullptr) throw std::string(RestErrors::sDocNotAccepted);
        DeviceDp*& slot = getCfgChangeable()->getDp()[dpId];
        // The slot may already hold this very fragment after addNewDp(); deleting it then would
        // leave a dangling pointer. Another fragment in the slot is freed before it is
        // overwritten.
        if (slot != fragment.get()) delete slot;
        slot = fragment.release();
        if (_device != nullptr) _device->getImpl().applyDpChangesToOrigin(fbId, dpId, slot);
        return;
    }
    Dp& dp = *held->second;

    const std::string valueType = util::RestUtils::getValueType(request);
    std::unique_ptr<json::Value> previous;
    // Taken before any branch changes the datapoint, as a fallback should raw bytes prove
    // unreadable. It is needed only for data URIs that carry a value type.
    if (UriUtils::isDpDat(uri) && !valueType.empty()) previous.reset(new json::Value(dp.getCurrentValue()));

    if (UriUtils::isWholeDp(uri)) {
        std::unique_ptr<DeviceDp> fragment = bodyCopyOf<DeviceDp>(request);
        if (!fragment) throw std::string(RestErrors::sCannotConvert);
        dp.setGetRequested(true);
        // A reference to the map's own pointer, so the assignment below puts the new fragment
        // straight into the configuration.
        DeviceDp*& slot = getCfgChangeable()->getDp()[dpId];
        // The old fragment lives on until the datapoint points at the new one.
        std::unique_ptr<DeviceDp> old(slot != fragment.get() ? slot : nullptr);
        slot = fragment.release();
        // beforeUpdate() runs while the datapoint still refers to the old fragment, and the
        // after-update calls run once setCfg() has switched it to the new one.
        dp.beforeUpdate();
        if (_device != nullptr) _device->getImpl().applyDpChangesToOrigin(fbId, dpId, slot);
        dp.setCfg(slot);
        old.reset();
        dp.afterUpdate();
        dp.afterUpdateDat(false);
        handleDpDatUpdateWithValueType(dp, previous.get(), valueType);
    } else if (UriUtils::isWholeDpDat(uri)) {
        std::unique_ptr<Dat> fragment = bodyCopyOf<Dat>(request);
        if (!fragment) throw std::string(RestErrors::sCannotConvert);
        // Checked before anything is stored: a refused value is reported, the current one is sent
        // out again and the datapoint stays unchanged.
        if (!dp.checkValue(&fragment->getValue(), valueType)) {
            dp.sendValueInvalid(&fragment->getValue(), std::string());
            dp.propagateCurrentValue(nullptr);
            return;
        }
        DpImpl::assignDat(dp, *fragment);
        // The conversion precedes the raw value check, the origin and the update notice, so all
        // three see the final value and not the raw hex.
        handleDpDatUpdateWithValueType(dp, previous.get(), valueType);
        dp.checkRawValueChanges();
        if (_device != nullptr) _device->applyDatChangesToOrigin(dp);
        dp.afterUpdateDat(true);
    } else if (UriUtils::isWholeDpDatValue(uri)) {
        const RestRequest& constRequest = request;
        // A copy, because the swap below would otherwise take the value out of the request.
        json::Value value = constRequest.getBody();
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[Fb::processRestPutDp] %s, Value: %s\n", uri.toString().c_str(),
                          dp.toLogText(value, 2).c_str());
        if (!dp.checkValue(&value, valueType)) {
            dp.sendValueInvalid(&value, std::string());
            dp.propagateCurrentValue(nullptr);
            return;
        }
        Dat* dat = dp.datChangeable();
        if (dat == nullptr) return;
        dat->getValue().swap(value);
        handleDpDatUpdateWithValueType(dp, previous.get(), valueType);
        dp.checkRawValueChanges();
        // A bare value brings no time of its own, so the update time is set here, before the data
        // goes to the origin.
        dp.setLastUpdateToNow(nullptr);
        if (_device != nullptr) _device->applyDatChangesToOrigin(dp);
        dp.afterUpdateDat(true);
    } else {
        dp.processRestPutFragment(request);
    }
}

// ---- commands --------------------------------------------------------------------------------

void Fb::processRestPutCmd(RestRequest& request) {
    // Command URIs other than the whole service collection are passed over without an error.
    if (!UriUtils::isWholeFbCmdService(request.getUri())) return;
    const RestRequest& constRequest = request;
    base::TJsonMap<Cmd> services;
    base::JsonParsingStack stack;
    if (!isFragmentMap(constRequest.getBody()) || !services.fromJson(constRequest.getBody(), stack))
        throw std::string(RestErrors::sCannotConvert);
    for (const auto& entry : services) {
        if (entry.second == nullptr) continue;
        Command command;
        command.setName(entry.first);
        // The command gets a clone, since services still owns its entries and frees them when this
        // method ends.
        command.setCmd(static_cast<Cmd*>(entry.second->clone()));
        // A time sent with the command is kept; only a missing one is filled in.
        if (entry.second->getLastUpdate().empty()) command.setLastUpdateToNow();
        (void)handleAddObjectCommand(command);
    }
}

// The result is dropped: false only means that the command was not addObject.
void Fb::afterServiceCommand(Command& command) { (void)handleAddObjectCommand(command); }

// True means the command was addObject and has been dealt with, also when it ended in an error.
// The arguments come in two forms: a complete cfg object, or single texts from which the
// configuration is built.
bool Fb::handleAddObjectCommand(Command& command) {
    if (command.getName() != Device::commandAddObject) return false;
    CmdWrapper wrapper(&command);
    std::string name;
    std::string type = DriverDpCfgBase::str_dpType;
    std::string index;
    std::string valueType;
    std::string dynamicType = s_dynamic;
    std::unique_ptr<DeviceDp> fragment;
    const Cmd* cmd = command.getCmd();
    const Cmd::ArgMap* args = cmd != nullptr ? &cmd->getArg() : nullptr;
    // The empty iterator stands in when there are no arguments. It is never compared, because the
    // tests below check args first.
    auto cfgArg = args != nullptr ? args->find(s_cfg) : Cmd::ArgMap::const_iterator();
    // A cfg object takes precedence: objectName and the other single arguments are then not looked
    // at.
    if (args != nullptr && cfgArg != args->end() && cfgArg->second.isObject()) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("Fb::handleAddObjectCommand: metaObj: %s\n",
                          util::Redact::toString(cfgArg->second, 2).c_str());
        json::Value wrapped(json::JT_Object);
        wrapped[s_cfg] = cfgArg->second;
        fragment.reset(util::JsonUtils::createSchemaObject<DeviceDp>(wrapped, true));
        if (fragment) {
            const DriverDpCfgBase& dpCfg = fragment->getCfg();
            // A configuration without a label leaves the name empty, which ends in the error
            // below.
            if (dpCfg.getLabel() != nullptr) name = *dpCfg.getLabel();
            valueType = dpCfg.getValueType();
            index = util::StringUtils::toString(static_cast<int>(dpCfg.getHandle()));
        }
    } else if (args != nullptr) {
        if (const std::string* text = stringArg(*args, s_objectName)) name = *text;
        if (const std::string* text = stringArg(*args, s_objectType)) type = *text;
        if (const std::string* text = stringArg(*args, s_objectIndex)) index = *text;
        if (const std::string* text = stringArg(*args, s_valueType)) valueType = *text;
        if (const std::string* text = stringArg(*args, s_dynamicType)) dynamicType = *text;
        // Name and value type are both required. If one is missing, the fragment stays null and
        // the command fails below.
        if (!name.empty() && !valueType.empty()) {
            fragment.reset(new DeviceDp(type == DriverDpCfgBase::str_cpType));
            DriverDpCfgBase& dpCfg = fragment->getCfg();
            dpCfg.setType(type);
            dpCfg.setLabel(name);
            dpCfg.setValueType(valueType);
            dpCfg.setDynamicType(DriverDpCfgBase::toDynamicType(dynamicType));
            // -1 is the handle of an object given without an index.
            dpCfg.setHandle(index.empty() ? -1 : util::StringUtils::toInt32(index));
        }
    }
    if (name.empty() || valueType.empty() || !fragment) {
        (void)wrapper.setError(s_noMeta);
        return true;
    }
    // The name becomes the datapoint's id and so a part of URI paths, where a slash would split
    // it: "a/b\c" turns into "a_b_c".
    std::replace(name.begin(), name.end(), '/', '_');
    std::replace(name.begin(), name.end(), '\\', '_');
    // With handle 7 and "temp" already held, the new datapoint is named "temp_7", and "temp_7_7"
    // if that is held too.
    const std::string suffix = "_" + util::StringUtils::toString(static_cast<int>(fragment->getCfg().getHandle()));
    // Bounded: every round makes the name longer than any name held.
    while (_dps.count(name) != 0) name += suffix;
    if (Dp* dp = addDp(name, fragment.get())) {
        // The object's type is requested only for a datapoint that was really added.
        if (_device != nullptr) _device->requestObjectType(*dp);
    }
    (void)wrapper.setDone();
    return true;
}

}  // namespace tesk::driver
