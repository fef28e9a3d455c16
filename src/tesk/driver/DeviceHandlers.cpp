// The device's REST handlers below its document and its "addObject" command.
#include <algorithm>
#include <memory>
#include <set>

#include "tesk/base/Logger.h"
#include "tesk/driver/CmdTableWrapper.h"
#include "tesk/driver/CmdWrapper.h"
#include "tesk/driver/Command.h"
#include "tesk/driver/CommandTable.h"
#include "tesk/driver/Device.h"
#include "tesk/driver/DeviceImpl.h"
#include "tesk/driver/DocumentImpl.h"
#include "tesk/driver/Dp.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/Fb.h"
#include "tesk/driver/RestErrors.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/driver/TypeUtil.h"
#include "tesk/json/Value.h"
#include "tesk/schema/fragment/Cmd.h"
#include "tesk/util/JsonUtils.h"
#include "tesk/util/Redact.h"
#include "tesk/util/StringUtils.h"
#include "tesk/util/UriUtils.h"

namespace tesk::driver {

using base::Logger;
using schema::fragment::DeviceFb;
using util::UriUtils;

namespace {

// Keys of the "addObject" arguments; "meta" is also the member under which a bare meta object is
// wrapped to read as a block fragment.
const std::string s_meta = "meta";
const std::string s_objectName = "objectName";
const std::string s_objectType = "objectType";
const std::string s_objectIndex = "objectIndex";

// A clone of the request's body read as a function-block fragment; null when it reads as none.
DeviceFb* fbFragmentOf(RestRequest& request) {
    // The cast gives null both for a missing body object and for one of another type, so callers
    // need a single check. The clone belongs to the caller, as the request keeps its own object.
    const auto* body = dynamic_cast<const DeviceFb*>(request.getBodyAsSchemaObj());
    return body != nullptr ? static_cast<DeviceFb*>(body->clone()) : nullptr;
}

// A list is answered as a PUT with status 200 on the very URI that was asked for. The list is
// handed over to the answer and must not be used by the caller afterwards.
void sendList(Driver* driver, const base::Uri& uri, json::Value* list, const char* who) {
    auto* answer = new RestRequest();
    answer->setMethod(RestRequest::PUT);
    answer->setUri(uri);
    answer->setHttpStatus(200);
    answer->setBody(list);
    (void)DocumentImpl::sendOutward(driver, answer, who);
}

void logDebug(const char* text) {
    // The text is passed as an argument and not as the format, so a percent sign in it is printed
    // as it stands.
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("%s", text);
}

// A value that is not a string counts as missing: an objectIndex sent as the number 5 gives null,
// as the text "5" it is found. The pointer leads into the argument map and lives no longer than
// that.
const std::string* stringArg(const schema::fragment::Cmd::ArgMap& args, const std::string& name) {
    auto it = args.find(name);
    return it != args.end() && it->second.isString() ? &it->second.asString() : nullptr;
}

}  // namespace

// ---- GET -------------------------------------------------------------------------------------

void Device::processRestGet(RestRequest& request) {
    // The first matching test decides. A URI that matches none of them is passed over without an
    // answer or an exception, unlike PUT and DELETE, which throw for it.
    const base::Uri& uri = request.getUri();
    if (UriUtils::isWholeMeta(uri)) {
        // Nothing is sent from this branch; it only leaves the request flag and the changed mark
        // on the document.
        setGetRequested(true);
        setCfgChanged(true);
    } else if (UriUtils::isWholeFbMeta(uri)) {
        processRestGetFb(request);
    } else if (UriUtils::isFbList(uri)) {
        processRestGetFbList(request);
    } else if (UriUtils::isWholeFb(uri)) {
        processRestGetFb(request);
    } else if (UriUtils::isDpList(uri) || UriUtils::isCpList(uri)) {
        processRestGetDpList(request);
    } else if (UriUtils::isDp(uri)) {
        processRestGetDp(request);
    } else if (UriUtils::isWholeDocument(uri)) {
        propagateWholeDoc();
    }
}

// Serves both the whole block and its meta; the block tells them apart by the request's URI. A
// missing block is answered with 404, or not at all when the device has no driver.
void Device::processRestGetFb(RestRequest& request) {
    Fb* fb = getFb(request.getUri());
    if (fb != nullptr)
        fb->processRestGet(request);
    else if (Driver* driver = getDriver())
        (void)driver->sendRestResponse(request.getUri(), 404);
}

void Device::processRestGetDp(RestRequest& request) {
    // A missing block and a missing datapoint look the same here: getDp gives null for both, and
    // both end in 404.
    Dp* dp = getDp(request.getUri());
    if (dp != nullptr)
        dp->processRestGet(request);
    else if (Driver* driver = getDriver())
        (void)driver->sendRestResponse(request.getUri(), 404);
}

void Device::processRestGetFbList(RestRequest& request) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[Device::processRestGetFbList] Uri: %s\n", request.getUri().toString().c_str());
    auto* list = new json::Value(json::JT_Array);
    // Ids come out in ascending order, as the table is sorted. A device without blocks answers
    // with an empty array, not with 404.
    for (const auto& entry : _fbs) list->append(json::Value(entry.first));
    sendList(getDriver(), request.getUri(), list, "Device::processRestGetFbList");
}

void Device::processRestGetDpList(RestRequest& request) {
    const base::Uri& uri = request.getUri();
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Device::processRestGetDpList] Uri: %s\n", uri.toString().c_str());
    // One handler for two lists: with datapoints D1 (isCp true) and D2 (isCp false), the Cp list
    // is ["D1"] and the Dp list ["D1", "D2"].
    const bool cpOnly = UriUtils::isCpList(uri);
    auto* list = new json::Value(json::JT_Array);
    // An unknown block gives an empty array, whereas a GET of the block itself gives 404.
    if (const Fb* fb = getFb(uri)) {
        for (const auto& entry : fb->getDps())
            if (!cpOnly || (entry.second != nullptr && entry.second->isCp())) list->append(json::Value(entry.first));
    }
    sendList(getDriver(), uri, list, "Device::processRestGetDpList");
}

// ---- PUT -------------------------------------------------------------------------------------

void Device::processRestPutFb(RestRequest& request) {
    // Four cases follow: no block id (all blocks), an existing block, the meta of a block not
    // there yet, and a whole new block. Failures are thrown as texts from RestErrors for the
    // caller to handle.
    if (getCfg() == nullptr) throw std::string(RestErrors::sNoConfig);
    const std::string id = UriUtils::getFbId(request.getUri());
    if (id.empty()) {
        logDebug("[Device::processRestPutFb] all FBs <<GENERIC>>\n");
        // The body's member names are the ids that stay. A missing body or one that is no object
        // leaves the set empty, and every block is deleted.
        std::set<std::string> keep;
        const RestRequest& constRequest = request;
        if (constRequest.hasBody() && constRequest.getBody().isObject())
            for (const auto& member : constRequest.getBody().getPropertyMap()) keep.insert(member.first);
        // Blocks that are to go leave before the generic handler works on the configuration, while
        // the fragments they are bound to are still there for their beforeDelete.
        cleanupFbs(keep);
        processRest_GenericFragment(request);
        // The check runs whatever the log level is, as it stands first in the condition. A failed
        // check is only logged; the PUT is not refused.
        if (!_impl->checkConstraints() && Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[Device::processRestPutFb] constraints check failed: %s\n",
                          request.getUri().toString().c_str());
        return;
    }
    auto existing = _fbs.find(id);
    if (existing != _fbs.end() && existing->second != nullptr) {
        Fb* fb = existing->second;
        // Parts of a block, its meta included, are the block's own business. Only a PUT of the
        // whole block swaps the fragment here.
        if (!UriUtils::isWholeFb(request.getUri())) {
            fb->processRestPutFragment(request);
            return;
        }
        // The body is converted before anything is changed, so an unusable one leaves block and
        // configuration as they were.
        std::unique_ptr<DeviceFb> fragment(fbFragmentOf(request));
        if (!fragment) throw std::string(RestErrors::sCannotConvert);
        setCfgChanged(true);
        DeviceFb*& slot = getCfgChangeable()->getFb()[id];
        // The block stays bound to the old fragment until updateFb rebinds it, and its
        // beforeUpdate may still read it. Deleting the old one any earlier would leave the block
        // with a dead pointer.
        DeviceFb* old = slot;
        slot = fragment.release();
        // The platform's own change is not echoed.
        _impl->applyFbChangesToOrigin(id, slot);
        updateFb(false, *fb, slot);
        delete old;
        return;
    }
    if (UriUtils::isWholeFbMeta(request.getUri())) {
        // The meta of a block that does not exist yet: the block with that meta.
        base::Uri blockUri = request.getUri();
        // Cuts the URI after the block id, so the request now names the block and passes the
        // isWholeFb test further down.
        blockUri.getParts().resize(UriUtils::pos_fbID + 1);
        request.setUri(blockUri);
        // The body has to be taken out before the new one is set. A meta of {"type": T} becomes
        // {"meta": {"type": T}}, and no body at all becomes a "meta" member holding an empty
        // value.
        std::unique_ptr<json::Value> meta(request.releaseBody());
        auto* wrapped = new json::Value(json::JT_Object);
        (*wrapped)[s_meta] = meta != nullptr ? std::move(*meta) : json::Value();
        request.setBody(wrapped);
        // The schema object must be made again from the wrapped body, since fbFragmentOf reads
        // that object and not the JSON.
        request.convertBodyToSchemaObject();
    }
    // Only a whole block can be created. A PUT of a part, such as a datapoint, below a block that
    // does not exist is refused.
    if (!UriUtils::isWholeFb(request.getUri())) throw std::string(RestErrors::sCannotProcessFragment);
    std::unique_ptr<DeviceFb> fragment(fbFragmentOf(request));
    if (!fragment) throw std::string(RestErrors::sCannotConvert);
    // The fragment is still held by the unique_ptr here, so it is freed when no block is made and
    // the configuration has no trace of the attempt.
    if (addNewFb(id, fragment.get()) == nullptr) throw std::string(RestErrors::sDocNotAccepted);
    setCfgChanged(true);
    // The entry may already hold a fragment for which there was no block; that one is freed. From
    // release() on the configuration owns the new fragment.
    DeviceFb*& slot = getCfgChangeable()->getFb()[id];
    if (slot != fragment.get()) delete slot;
    slot = fragment.release();
    _impl->applyFbChangesToOrigin(id, slot);
}

void Device::processRestPutFragment(RestRequest& request) {
    const base::Uri& uri = request.getUri();
    // The order counts: status and the whole meta are tried before the general isMeta, and only
    // what they leave goes to the meta fragment handler.
    if (UriUtils::isMetaStatus(uri)) {
        logDebug("[Device::processRestPutFragment] status\n");
        processRestPutStatus(request);
    } else if (UriUtils::isWholeMeta(uri)) {
        logDebug("[Device::processRestPutFragment] meta\n");
        const RestRequest& constRequest = request;
        // A device's meta can't be replaced by that of another document type. The sender gets 400
        // and the exception then ends the handling, so processRestPutMeta never sees such a body.
        if (TypeUtil::getMetaDocumentType(constRequest.getBody()) != DT_Device) {
            if (Driver* driver = getDriver()) (void)driver->sendRestResponse(uri, 400);
            throw std::string(RestErrors::sDifferentType);
        }
        processRestPutMeta(request);
    } else if (UriUtils::isMeta(uri)) {
        logDebug("[Device::processRestPutFragment] meta fragment\n");
        processRest_MetaFragment(request);
    } else if (UriUtils::isFb(uri)) {
        logDebug("[Device::processRestPutFragment] FB\n");
        processRestPutFb(request);
    } else if (UriUtils::isExtension(uri)) {
        Document::getImpl().putExtensionFragment(request);
    } else {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[Device::processRestPutFragment] cannot handle uri: %s\n", uri.toString().c_str());
        throw std::string(RestErrors::sUnexpectedUri);
    }
}

// ---- DELETE ----------------------------------------------------------------------------------

void Device::processRestDeleteFb(RestRequest& request) {
    // A block that goes is removed from the table, the configuration and the origin;
    // checkCreateFromBus runs after the deletion of one block or of all, but not after that of a
    // part.
    if (getCfg() == nullptr) throw std::string(RestErrors::sNoConfig);
    const base::Uri& uri = request.getUri();
    const std::string id = UriUtils::getFbId(uri);
    Driver* driver = getDriver();
    if (id.empty()) {
        // All hooks run before the first block is deleted, so a block's beforeDelete can still
        // reach the others.
        for (auto& entry : _fbs)
            if (entry.second != nullptr) entry.second->beforeDelete();
        for (auto& entry : _fbs) delete entry.second;
        _fbs.clear();
        setCfgChanged(true);
        getCfgChangeable()->clearFb();
        checkCreateFromBus();
        return;
    }
    auto position = _fbs.find(id);
    if (position == _fbs.end() || position->second == nullptr) {
        // An unknown block is answered but not thrown as an error; nothing is marked as changed.
        if (driver != nullptr) (void)driver->sendRestResponse(uri, 404);
        return;
    }
    // A block can't be without its meta, so deleting the meta deletes the whole block.
    if (UriUtils::isWholeFb(uri) || UriUtils::isWholeFbMeta(uri)) {
        // Built before the deletion, as the block supplies the URI. The answer goes to the meta
        // even when the request named the block.
        base::Uri metaUri = position->second->getUri();
        metaUri.getParts().push_back(UriUtils::str_meta);
        deleteFb(position);
        setCfgChanged(true);
        getCfgChangeable()->getFb().erase(id);
        // Done whatever becomes of the answer, whereas deleteFb by id does it only when
        // sendRestResponse returned true.
        _impl->applyFbChangesToOrigin(id, nullptr);
        if (driver != nullptr) (void)driver->sendRestResponse(metaUri, 200);
        checkCreateFromBus();
        return;
    }
    // Anything below the block, such as a datapoint, is left to the block, and the table keeps its
    // entry.
    position->second->processRestDeleteFragment(request);
}

void Device::processRestDeleteFragment(RestRequest& request) {
    const base::Uri& uri = request.getUri();
    // Same order of tests as for PUT. The difference is the whole meta, which is refused, while
    // single parts of it can be deleted.
    if (UriUtils::isMetaStatus(uri)) {
        logDebug("[Device::processRestDeleteFragment] status\n");
        processRestDeleteStatus(request);
    } else if (UriUtils::isWholeMeta(uri)) {
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("cannot delete device's meta object %s\n", uri.toString().c_str());
        throw std::string(RestErrors::sCannotProcessFragment);
    } else if (UriUtils::isMeta(uri)) {
        logDebug("[Device::processRestDeleteFragment] meta fragment\n");
        // The handler is the one PUT uses too; the request itself has to tell it what to do.
        processRest_MetaFragment(request);
    } else if (UriUtils::isFb(uri)) {
        processRestDeleteFb(request);
    } else if (UriUtils::isExtension(uri)) {
        Document::getImpl().deleteExtensionFragment(request);
    } else {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[Device::processRestDeleteFragment] cannot handle uri: %s\n", uri.toString().c_str());
        throw std::string(RestErrors::sUnexpectedUri);
    }
}

// ---- "addObject" -----------------------------------------------------------------------------

bool Device::handleAddObjectCommand(Command& command) {
    // The return value tells whether the command was this one, not whether it succeeded: a command
    // with bad arguments also gives true, and its error is set through the wrapper.
    if (command.getName() != commandAddObject) return false;
    CmdWrapper wrapper(&command);
    std::string name;
    std::string type;
    std::string index;
    std::unique_ptr<DeviceFb> fragment;
    const schema::fragment::Cmd* cmd = command.getCmd();
    const schema::fragment::Cmd::ArgMap* args = cmd != nullptr ? &cmd->getArg() : nullptr;
    // Without arguments the iterator is only a placeholder. The conditions below test args first
    // and so never compare or read it.
    auto meta = args != nullptr ? args->find(s_meta) : schema::fragment::Cmd::ArgMap::const_iterator();
    // Two forms are accepted: a "meta" object, or the three texts objectName, objectType and
    // objectIndex. When "meta" is an object, the three texts are not looked at.
    if (args != nullptr && meta != args->end() && meta->second.isObject()) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("Device::handleAddObjectCommand: metaObj: %s\n",
                          util::Redact::toString(meta->second, 2).c_str());
        // The fragment reader expects a whole block, so the meta is wrapped as its only member.
        json::Value wrapped(json::JT_Object);
        wrapped[s_meta] = meta->second;
        fragment.reset(util::JsonUtils::createSchemaObject<DeviceFb>(wrapped, true));
        if (fragment) {
            const DeviceFb::Meta& fbMeta = fragment->getMeta();
            // The label becomes the name and thus the block's id. A meta without a label leaves
            // the name empty and ends in the error below.
            if (fbMeta.getLabel() != nullptr) name = *fbMeta.getLabel();
            type = fbMeta.getType();
            index = util::StringUtils::toString(static_cast<int>(fbMeta.getHandle()));
        }
    } else if (args != nullptr) {
        if (const std::string* text = stringArg(*args, s_objectName)) name = *text;
        if (const std::string* text = stringArg(*args, s_objectType)) type = *text;
        if (const std::string* text = stringArg(*args, s_objectIndex)) index = *text;
        // With only one of the two texts no fragment is made, and the check below reports the
        // error.
        if (!name.empty() && !type.empty()) {
            fragment.reset(new DeviceFb());
            fragment->getMeta().setType(type);
            fragment->getMeta().setLabel(name);
            // Without an index the handle is -1; with "7" it is 7. The handle also forms the
            // suffix for names already taken.
            fragment->getMeta().setHandle(index.empty() ? -1 : util::StringUtils::toInt32(index));
        }
    }
    if (name.empty() || type.empty() || !fragment) {
        (void)wrapper.setError("No meta, objectName or objectType defined!");
        return true;
    }
    // The name becomes the block's id and so one part of its URI, which a slash would split:
    // "Hall/Lamp" becomes "Hall_Lamp". The label in the meta keeps its slash.
    std::replace(name.begin(), name.end(), '/', '_');
    std::replace(name.begin(), name.end(), '\\', '_');
    // With handle 5 and "Lamp" taken, the name becomes "Lamp_5", and "Lamp_5_5" if that is taken
    // too. A handle of -1 gives "Lamp_-1".
    const std::string suffix = "_" + util::StringUtils::toString(static_cast<int>(fragment->getMeta().getHandle()));
    // Bounded: every round makes the name longer than any id held.
    while (_fbs.count(name) != 0) name += suffix;
    // addFb binds the block to its own copy, so the fragment here is still freed by the
    // unique_ptr. The object type is requested only for a block that was really made.
    if (Fb* fb = addFb(name, fragment.get())) requestObjectType(*fb);
    (void)wrapper.setDone();
    return true;
}

bool Device::processCmdAddObject(CmdTableWrapper& commands) {
    CommandTable* table = commands.getCommandTable();
    // The changeable command is needed because the handler writes the outcome into it. Without a
    // table or without this command the result is false and nothing happens.
    Command* command = table != nullptr ? table->getCommandChangeable(commandAddObject) : nullptr;
    return command != nullptr && handleAddObjectCommand(*command);
}

}  // namespace tesk::driver
