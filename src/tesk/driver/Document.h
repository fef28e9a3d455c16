#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "tesk/base/Uri.h"
#include "tesk/base/Unique.h"
#include "tesk/driver/CommandTable.h"
#include "tesk/driver/Lifecycle.h"
#include "tesk/schema/Object.h"

namespace tesk::base {
class Credentials;
class JsonSchema;
}  // namespace tesk::base

namespace tesk::driver {

class CmdTableWrapper;
class Command;
class DocumentImpl;
class DocumentImplBase;
class Driver;
class RestRequest;
class SubscriptionRequest;

// A live object that the driver presents to the platform (the driver itself, networks,
// channels, web services, devices): its current configuration, its URL under "/~/", the copy
// of what the platform last received (kept by its DocumentImpl) and its commands. The driver
// takes it through creation, updates, the commit after every handled message and deletion;
// a plug-in overrides the hooks. Driver thread only.
//
// The document owns its configuration, the snapshot taken before an update, its commands and
// its DocumentImpl; it never owns its driver.
class Document : public base::Unique, public Lifecycle {
public:
    // Root tag of the system tags: "sys".
    static const std::string str_SYS;

    using LinkMap = std::map<std::string, std::string>;

    // No configuration, no driver, an absolute URL without segments, every flag false.
    Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    // Drops the related-object subscriptions of this RID (when there is a driver), then frees
    // what the document owns.
    ~Document() override;

    // ---- hooks and overridable behaviour, in slot order ------------------------------------

    virtual void onCredentialsUpdate();
    virtual void onCredentialsDelete();
    // A non-persistent "authenticate": the credentials are only lent for this call.
    virtual void onAuthenticate(const base::Credentials& credentials);
    virtual void setCfgChanged(bool changed);
    // During an update: do the configuration and its snapshot differ (after stripping)?
    // False outside an update.
    [[nodiscard]] virtual bool hasChanged();
    virtual void inheritProperties(const schema::Object& previous);
    virtual void inheritPropertiesToTemplate(schema::Object& templateCfg) const;
    virtual void beforeCommandUpdate(Command& command, const Command* previous);
    // Calls onCommand.
    virtual void afterCommandUpdate(Command& command);
    virtual void onCommand(Command& command);
    virtual void onCommandDelete(Command& command);
    virtual void onCommandTimer(CmdTableWrapper& commands);
    // Handles "authenticate"; hands every other service command to onServiceCommand.
    virtual void afterServiceCommand(Command& command);
    virtual void onServiceCommand(Command& command);
    virtual void onStatusChanged();
    virtual void onSubscriptionUpdate(const std::string& url, SubscriptionRequest& message);
    virtual void onRelatedObjectUpdate(const std::string& linkPath, const std::string& linkType,
                                       const base::JsonSchema& object);
    virtual void onRelatedObjectDelete(const std::string& linkPath, const std::string& linkType);
    // Removes from a copy of the configuration what must not count as a change.
    virtual void stripCfgForCompare(schema::Object& cfg);
    // Sends what changed since the origin copy.
    virtual void propagateChanges();
    // Fills links with link path -> URL of every document this one follows.
    virtual void getRelatedObjects(LinkMap& links);
    virtual void subscribeToRelatedObject(const std::string& linkPath, const std::string& url);
    virtual void unsubscribeFromRelatedObject(const std::string& linkPath);
    // Fragment requests on the document; errors leave as a thrown error text (std::string).
    virtual void processRestPutStatus(RestRequest& request);
    virtual void processRestDeleteStatus(RestRequest& request);
    virtual void processRestPutMeta(RestRequest& request);
    virtual void processRest_MetaFragment(RestRequest& request);
    virtual void processRest_GenericFragment(RestRequest& request);
    // A status flag is about to change (a device logs the time of faults here).
    virtual bool addLastLoggedStatus(const std::string& name, bool set);

    // ---- life cycle ------------------------------------------------------------------------

    // onCreate, then the related-object subscriptions.
    void afterCreate() override;
    // Keeps a snapshot of the configuration until afterUpdate.
    void beforeUpdate() override;
    // Inherits properties and links from the snapshot, onUpdate, re-subscribes, drops the
    // snapshot.
    void afterUpdate() override;
    // Removes the id from the driver's document-type table, then onDelete.
    void beforeDelete() override;
    // The whole document when it is to be sent whole (or was never sent), else its changes;
    // then the commands.
    void commit() override;

    // ---- access ----------------------------------------------------------------------------

    // The configuration's meta id; -1 without configuration.
    int getId() const;
    // The configuration's meta type; the empty text without configuration.
    const std::string& getType() const;
    const base::Uri& getUri() const { return _uri; }
    void setUri(const base::Uri& uri);
    Driver* getDriver() const { return _driver; }
    void setDriver(Driver* driver) { _driver = driver; }

    // The configuration (this document keeps it); may be null.
    const schema::Object* getCfg() const { return _cfg.get(); }
    // Marks the document changed, then gives the configuration.
    schema::Object* getCfgChangeable();
    const schema::Object::Meta* getMeta() const;
    schema::Object::Meta* getMetaChangeable();
    // Takes ownership of cfg (may be null), deleting the present configuration. With
    // resetOrigin the origin copy becomes a copy of it (none for null): nothing of it will be
    // sent.
    void setCfg(schema::Object* cfg, bool resetOrigin);
    // As setCfg, but the present configuration is handed back instead of deleted: what still
    // points into it (a device's blocks and datapoints until they are updated) stays valid.
    [[nodiscard]] std::unique_ptr<schema::Object> replaceCfg(schema::Object* cfg, bool resetOrigin);

    bool getCfgChanged() const { return _cfgChanged; }
    bool getSendPost() const { return _sendPost; }
    void setSendPost(bool sendPost) { _sendPost = sendPost; }
    bool getGetRequested() const { return _getRequested; }
    void setGetRequested(bool requested) { _getRequested = requested; }
    bool getPutResponse() const { return _putResponse; }
    void setPutResponse(bool response) { _putResponse = response; }

    CommandTable& getCommandTable() { return _commandTable; }
    const CommandTable& getCommandTable() const { return _commandTable; }
    DocumentImpl& getImpl() { return *_impl; }
    const DocumentImpl& getImpl() const { return *_impl; }
    DocumentImplBase& getImplBase();
    const DocumentImplBase& getImplBase() const;
    // What a persistent "authenticate" stored; null when none. The document keeps it.
    const base::Credentials* getCredentials() const;

    // The configuration's extension; null without configuration or extension.
    const schema::Object::Extension* getExtensionObj() const;
    schema::Object::Extension* getExtensionObjChangeable();
    // The extension, created empty when absent; null without configuration.
    schema::Object::Extension* ensureExtensionObj();
    // Removes the extension member of that key.
    void clearExtension(const std::string& key);

    // The URL of the meta link of that name; false (url unchanged) when there is none.
    bool getLink(const std::string& name, std::string& url) const;
    static bool getLinkFromObject(const schema::Object* object, const std::string& name, std::string& url);

    // System tags: "sys/" + tag in the meta tag tree.
    bool hasSysTag(const std::string& tag) const;
    static bool hasSysTag(const schema::Object* object, const std::string& tag);
    // Marks the document changed first; true when the tag changed.
    bool setSysTag(const std::string& tag, bool on);
    static bool setSysTag(schema::Object* object, const std::string& tag, bool on);

    // Sets (true) or removes (false) a status flag and sends the change at once.
    void updateStatus(const std::string& name, bool set);
    // The maintenance flag, mirrored in the status "maintenance".
    void setMaintenanceStatus(bool on);
    bool hasMaintenanceStatus() const;

    // True when id differs from the configuration's meta id.
    bool checkObjIdChanged(int id) const;

    // Sends one command's state, or the state of all commands.
    void propagateCommand(Command& command);
    void propagateWholeCommand();

protected:
    void populateCfgOld();
    void deleteCfgOld();
    // The snapshot taken by beforeUpdate; null outside an update.
    const schema::Object* getCfgOldObject() const { return _cfgOld.get(); }
    // Links that resolve to nothing the driver knows keep their previous value.
    void inheritLinkProperties(const schema::Object& previous);

    void propagateCmdProperty(Command& command, const std::string& property);
    void propagateWholeDoc();
    void propagateWholeExtension();
    void propagateWholeMeta();
    void propagateWholeStatus();
    // Sends one status flag, then onStatusChanged.
    void propagateStatus(const std::string& name);

private:
    // Applies received templates with the document's own update steps.
    friend class DriverImpl;

    struct Maintenance {
        explicit Maintenance(Document* d) : document(d) {}
        Document* document;
        bool on = false;
    };

    bool setStatus(const std::string& name, bool set);
    void updateRelatedObjectSubscription();
    void handleAuthenticate(Command& command);

    std::unique_ptr<DocumentImpl> _impl;
    std::unique_ptr<Maintenance> _maintenance;
    Driver* _driver = nullptr;
    base::Uri _uri;
    std::unique_ptr<schema::Object> _cfg;
    CommandTable _commandTable;
    bool _sendPost = false;
    bool _cfgChanged = false;
    bool _getRequested = false;
    bool _putResponse = false;
    std::unique_ptr<schema::Object> _cfgOld;
};

}  // namespace tesk::driver
