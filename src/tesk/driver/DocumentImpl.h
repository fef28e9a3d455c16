#pragma once
#include <string>

#include "tesk/driver/DocumentImplBase.h"

namespace tesk::base {
class JsonSchema;
class Uri;
}  // namespace tesk::base
namespace tesk::json {
class Value;
}

namespace tesk::driver {

class Command;
class Driver;
class RestRequest;

// Keeps a document's platform copy in step: sends what changed as PUT and DELETE requests
// through the driver's router (HTTP status 200, 10000 ms, normal priority) and records in the
// origin copy what was sent or what came from the platform, so that nothing is echoed back.
// In interface mode 1 the meta block and the status map travel whole. Driver thread only.
class DocumentImpl : public DocumentImplBase {
public:
    using DocumentImplBase::DocumentImplBase;
    ~DocumentImpl() override;

    // Meta block (and in other modes than 1 the extension) when they differ from the origin;
    // the whole document when there is no origin yet.
    void propagateChanges();
    // A PUT of the origin copy (persist off): the answer to a GET of the document.
    void propagateWholeDoc();
    void propagateWholeMeta();
    void propagateWholeStatus();
    void propagateWholeExtension();
    // One status flag: PUT true or false, or DELETE when absent (mode 1: the whole map).
    void propagateStatus(const std::string& name);
    void propagateCommand(const Command& command);
    void propagateWholeCommand();
    void propagateCmdProperty(Command& command, const std::string& property);

    void applyMetaChangesToOrigin();
    void applyStatusChangesToOrigin();
    void applyStatusChangeToOrigin(const std::string& name, bool set, bool value);
    void applyExtensionChangesToOrigin();

    // A PUT with body (taken over), a DELETE without. False (logged) when the request could
    // not be handed to a router; the caller goes on as if it was sent.
    bool sendRequest(const base::Uri& uri, json::Value* body, bool persistDB);
    bool sendPut(const base::Uri& uri, const base::JsonSchema& object, bool persistDB);
    bool sendDelete(const base::Uri& uri);

    // The origin becomes a copy of the configuration (none without).
    void resetOrigin();
    // Makes origin and configuration agree in presence; true when that changed the origin or
    // neither exists.
    bool ensureOrigin();

    // Applies a PUT or DELETE on a sub-path (behind the document and prefix) to target in
    // place. Throws the error text (std::string) "Unexpected URI" for a PUT outside the
    // prefix and "Doc not accepted by driver" for another method.
    static void applyRestRequest(base::JsonSchema& target, const std::string& prefix, const RestRequest& request);

    // PUT and DELETE under the document's "extension".
    void putExtensionFragment(const RestRequest& request);
    void deleteExtensionFragment(const RestRequest& request);

    // Hands request to the driver's router; the router owns it from then on (it is deleted
    // here when there is no router). False, with a warning naming who, when not taken.
    static bool sendOutward(Driver* driver, RestRequest* request, const char* who);

private:
    bool interfaceModeOribel() const;
    bool driverInitialized() const;
    base::Uri docUri(const char* segment = nullptr) const;
};

// A new extension object read from json, owned by the caller; null when it cannot be read
// (logged at warn with logErrors).
[[nodiscard]] schema::Object::Extension* createSchemaObject(const json::Value& json, bool logErrors);

}  // namespace tesk::driver
