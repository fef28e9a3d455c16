#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "tesk/base/ITimerListener.h"
#include "tesk/base/Task.h"
#include "tesk/base/Timer.h"
#include "tesk/driver/CallContext.h"
#include "tesk/driver/DocumentType.h"
#include "tesk/driver/RelatedObjectTable.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/driver/SysLogger.h"
#include "tesk/driver/TDocument.h"
#include "tesk/schema/About.h"
#include "tesk/schema/Driver.h"

namespace tesk::base {
class Message;
class StaticMessage;
class TimerRegistry;
class Uri;
}  // namespace tesk::base
namespace tesk::database {
class Database;
}
namespace tesk::json {
class Value;
}
namespace tesk::schema {
class Channel;
class Device;
class Network;
class WebService;
}  // namespace tesk::schema
namespace tesk::schema::fragment {
class Cmd;
class DeviceDp;
class DeviceFb;
}  // namespace tesk::schema::fragment

namespace tesk::driver {

class AbstractKeyDB;
class BusCallbackMessage;
class BusCallbackMessage_continueCalls;
class BusCallbackMessage_valueReceived;
class BusCallbackMessage_writeAcknowledge;
class BusCommunicationStrategy;
class BusInterface;
class Channel;
class Command;
class ControlMessage;
class ControlMessage_terminate;
class Device;
class DriverImpl;
class Dp;
class Fb;
class InOutProvider;
class Network;
class PendingRestRequestHandler;
class RelatedObjectListenerImpl;
class RestClient;
class ThrottleRequest;
class WebService;

// The base of every driver plug-in: one task that owns all documents of the driver, handles
// every record of its queue on its own thread and commits after each, so that changes travel
// outward through its router. It is itself a document (its configuration a schema::Driver).
// One per process (_getInstance). The runner configures it (setDriverConfig) and gives it its
// router before the task starts.
class Driver : public base::Task, public base::ITimerListener, public TDocument<schema::Driver> {
public:
    enum DriverInterfaceMode : int32_t { DIM_Default = 0, DIM_Oribel = 1 };

    enum DriverFlag : uint32_t {
        DF_EnableFormatting = 1,
        DF_EnableInheritFbs = 2,
        DF_DisableMinPropagationThreshold = 4,
        DF_EnableReturnRawValueChanges = 8
    };

    // What the runner hands over before the task starts; copied whole.
    struct DriverConfig {
        DriverInterfaceMode interfaceMode = DIM_Default;
        std::string confDir;
        std::string dbDir;
        std::string resDir;
        std::map<std::string, std::string> options;
    };

    using NetworkMap = std::map<std::string, Network*>;
    using ChannelMap = std::map<std::string, Channel*>;
    using DeviceMap = std::map<std::string, Device*>;
    using WebServiceMap = std::map<std::string, WebService*>;
    using PostMapping = std::map<int64_t, int64_t>;
    using SubscriptionList = std::map<std::string, std::set<int64_t>>;

    // Queue capacity 20000 per priority; becomes the process's driver.
    Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    // ---- the task part, in slot order ------------------------------------------------------

    ~Driver() override;

protected:
    void run() override;
    // On the driver thread before the first record.
    void init() override;
    // Messages of a plug-in's own types; the base only commits.
    void process(base::Message& message) override;
    // Dispatches one queue record.
    void process(base::StaticMessage& record) override;

public:
    void stop() override;
    // Creates the in and out tasks of a run mode; the caller owns the result (null: none).
    [[nodiscard]] virtual InOutProvider* createInOutProvider(bool standalone, bool mqtt);
    // The plug-in's key database; null: none.
    virtual AbstractKeyDB* getKeyDB();

protected:
    virtual void processRestRequest(RestRequest& request);
    virtual void processRestList(RestRequest& request);
    virtual void processRestGet(RestRequest& request);
    virtual void processRestGetInvalid(RestRequest& request);
    virtual void processRestGetAbout(RestRequest& request);
    virtual bool processRestGetRelatedObject(RestRequest& request);
    virtual void processRestGetNetwork(RestRequest& request);
    virtual void processRestGetDriver(RestRequest& request);
    virtual void processRestGetChannel(RestRequest& request);
    virtual void processRestGetWebService(RestRequest& request);
    virtual void processRestGetDevice(RestRequest& request);
    virtual void processRestGetCommand(RestRequest& request);
    virtual void processRestPut(RestRequest& request);
    virtual void processRestPutInvalid(RestRequest& request);
    virtual void processRestPutAbout(RestRequest& request);
    virtual void processRestPutNetwork(RestRequest& request);
    virtual void processRestPutDriver(RestRequest& request);
    virtual void processRestPutFragment(RestRequest& request);
    virtual void processRestPutChannel(RestRequest& request);
    virtual void processRestPutWebService(RestRequest& request);
    virtual void processRestPutDevice(RestRequest& request);
    virtual void processRestPutCommand(RestRequest& request);
    virtual void processRestDelete(RestRequest& request);
    virtual void processRestDeleteAbout(RestRequest& request);
    virtual void processRestDeleteNetwork(RestRequest& request);
    virtual void processRestDeleteDriver(RestRequest& request);
    virtual void processRestDeleteFragment(RestRequest& request);
    virtual void processRestDeleteChannel(RestRequest& request);
    virtual void processRestDeleteDevice(RestRequest& request);
    virtual void processRestDeleteCommand(RestRequest& request);
    virtual void processRestDeleteWebService(RestRequest& request);
    virtual void processBusCallback(BusCallbackMessage& message);
    virtual void processBusCallback_continueCalls(BusCallbackMessage_continueCalls& message);
    virtual void processBusCallback_writeAcknowledge(BusCallbackMessage_writeAcknowledge& message);
    virtual void processBusCallback_valueReceived(BusCallbackMessage_valueReceived& message);
    // Executes the message on this driver.
    virtual void processControlMessage(ControlMessage& message);
    virtual void onTimeChanged(int64_t deltaMs);
    virtual void onDriverInitialized();

public:
    // Answers with a ControlResponse_terminate through the router; ends the process with
    // exit code 0 when the router does not take it.
    virtual void handleTerminate(const ControlMessage_terminate& message);

protected:
    // New objects owned by the caller; null: none.
    [[nodiscard]] virtual BusCommunicationStrategy* createBusCommunicationStrategy() const;
    [[nodiscard]] virtual BusInterface* createBusInterface() const;

public:
    // Factories of the documents and commands the driver creates; the caller owns the
    // result, null when the driver has none. The configuration is not attached.
    [[nodiscard]] virtual Network* createNetwork(const schema::Network* cfg);
    [[nodiscard]] virtual WebService* createWebService(const schema::WebService* cfg);
    [[nodiscard]] virtual Channel* createChannel(const schema::Channel* cfg);
    [[nodiscard]] virtual Device* createDevice(const schema::Device* cfg);
    [[nodiscard]] virtual Fb* createFb(Device& device, const std::string& name, const schema::fragment::DeviceFb* cfg);
    [[nodiscard]] virtual Dp* createDp(Fb& fb, const std::string& name, const schema::fragment::DeviceDp* cfg);
    [[nodiscard]] virtual Command* createCommand(const std::string& name, const schema::fragment::Cmd* cmd);

protected:
    // A platform document that no document of the driver follows; the object is only lent.
    virtual void onUnrelatedObjectUpdate(const base::Uri& uri, const base::JsonSchema& object);
    virtual void onUnrelatedObjectDelete(const base::Uri& uri);

public:
    // The database task of the plug-in; the caller owns it, null: none.
    [[nodiscard]] virtual database::Database* createDatabase();

protected:
    virtual void onTerminate(const ControlMessage_terminate& message);

public:
    // ---- the timer-listener part -----------------------------------------------------------

    bool beforeTimer(base::Timer& timer) override;
    void onTimer(base::Timer& timer) override;

    // ---- the document part -----------------------------------------------------------------

    void afterCommandUpdate(Command& command) override;
    void afterServiceCommand(Command& command) override;
    // The meta links, and the host of the driver's own meta.
    void getRelatedObjects(LinkMap& links) override;
    void keysUpdated() override;
    // The driver's own document (not in interface mode 1), then every network, channel and
    // web service, then the devices when one of them counts as changed.
    void commit() override;

    // ---- configuration ---------------------------------------------------------------------

    void setDriverConfig(const DriverConfig& config) { _config = config; }
    const DriverConfig& getDriverConfig() const { return _config; }
    const std::string& getDriverType() const { return _driverType; }
    void setDriverType(const std::string& type) { _driverType = type; }
    DriverInterfaceMode getInterfaceMode() const { return _config.interfaceMode; }
    bool isInterfaceMode(DriverInterfaceMode mode) const { return _config.interfaceMode == mode; }
    void setInterfaceMode(DriverInterfaceMode mode) { _config.interfaceMode = mode; }
    std::string getConfDir() const { return _config.confDir; }
    std::string getDbDir() const { return _config.dbDir; }
    std::string getResDir() const { return _config.resDir; }
    // Copies the option's value into value; false (value unchanged) when there is none.
    bool getOptionalParam(const std::string& name, std::string& value) const;

    // The process's driver; only while one exists.
    static Driver& _getInstance();

    // ---- flags and switches ----------------------------------------------------------------

    void setDriverFlag(DriverFlag flag, bool on);
    // True when any bit of flag is set.
    bool hasDriverFlag(DriverFlag flag) const { return (_driverFlags & flag) != 0; }
    uint32_t getDriverFlags() const { return _driverFlags; }
    // The flag's name; "(unknown)" for anything but one of the four bits.
    static const char* toString(DriverFlag flag);
    void useFastPath(bool on) { _fastPath = on; }
    bool isUsingFastPath() const { return _fastPath; }
    void useExactPollTimer(bool on) { _exactPollTimer = on; }
    bool isUsingExactPollTimer() const { return _exactPollTimer; }

    bool isDriverInitialized() const { return _driverInited.load(); }

    // ---- bus and timers --------------------------------------------------------------------

    BusInterface* getBusInterface() const { return _busInterface; }
    BusCommunicationStrategy* getBusCommunicationStrategy() const { return _busStrategy; }
    void setContinueCallsTimeout(int32_t ms);
    int32_t getContinueCallsTimeout() const { return _continueCallsTimeout; }
    void startContinueTimer();
    void stopContinueTimer();
    void setCommandRetryTime(int32_t ms);
    int32_t getCommandRetryTime() const { return _commandRetryTime; }
    // Each takes ownership of the new object (may be null) and deletes the one held before,
    // without initialising it. A replaced bus interface is also the strategy's from then on,
    // so that the strategy never calls a deleted one.
    void setBusInterface(BusInterface* busInterface);
    void setBusCommunicationStrategy(BusCommunicationStrategy* strategy);

    // ---- accessors -------------------------------------------------------------------------

    DriverImpl* getImpl() const { return _impl.get(); }
    // The driver's client of the platform's system log (driver thread only).
    SysLogger& getSysLogger() { return _sysLogger; }
    const CallContext& getCallContext() const { return _callContext; }
    RelatedObjectTable* getRelatedObjectTable() const { return _relatedObjectTable; }
    RelatedObjectListenerImpl* getRelatedObjectListener() const { return _relatedObjectListener; }
    // URL -> latest copy of each related object; the table keeps them.
    const RelatedObjectTable::Cache& getRelatedObjectCache() const;
    const SubscriptionList& getListOfFullSubscriptions() const { return _fullSubscriptions; }
    const SubscriptionList& getListOfDeltaSubscriptions() const { return _deltaSubscriptions; }
    const NetworkMap& getNetworks() const { return _networks; }
    const ChannelMap& getChannels() const { return _channels; }
    const DeviceMap& getDevices() const { return _devices; }
    const WebServiceMap& getWebServices() const { return _webServices; }
    const PostMapping& getPostMapping() const { return _postMapping; }
    schema::About& getAboutObject() { return _about; }
    const schema::About& getAboutObject() const { return _about; }
    void addPostMapping(int64_t from, int64_t to) { _postMapping[from] = to; }

    // The client of the driver's own requests to the platform, created on first use; the
    // driver keeps it. Its sends fail before init has created the pending-request table.
    RestClient* getRestClient();

    // Answers request with an error text and HTTP status through the router; only requests
    // that carry a request id are answered.
    void respondError(const RestRequest& request, const std::string& error, int32_t status);
    // Sends a prepared response (taken over) through the router; a non-zero HTTP status
    // becomes 200. Dropped without request id or router.
    void respondResult(RestRequest* response);
    // The status report of interface mode 1: 200 sends a persisted DELETE of uri, any other
    // status a PUT carrying it. False (nothing sent) in other modes.
    bool sendRestResponse(const base::Uri& uri, int32_t status);
    // The kind of document a request addresses: by the command URI or discriminator, the
    // recorded type of its document id, or the type a whole document's body declares.
    DocumentType getDocumentType(const base::Uri& uri, const json::Value* body,
                                 RestRequest::Discriminator discriminator) const;

    // Answers a service command: a PUT of its fragment to "/~/cmd/" + document id +
    // "/service/" + name, secret values written as "***". True also when there is nothing to
    // send (no fragment).
    bool sendServiceCommandResponse(const Command& command);

    // ---- registry --------------------------------------------------------------------------

    // Register a document the driver or the plug-in made (null: the factory makes one); the
    // registry owns it from then on, also when it fails (an object without configuration is
    // deleted and the empty text returned). An object without URL gets a temporary id; one
    // registered under a temporary id is sent whole and created (afterCreate) at once.
    // Returns the document id text.
    std::string addNetwork(Network* network);
    std::string addChannel(Channel* channel);
    // Also binds the device to the channel its channel link names.
    std::string addDevice(Device* device);
    std::string addWebService(WebService* webService);

    // Look-ups by document id text or by a URI's document id; null when none. The registry
    // keeps the objects.
    Network* getNetwork(const std::string& id) const;
    Network* getNetwork(const base::Uri& uri) const;
    Channel* getChannel(const std::string& id) const;
    Channel* getChannel(const base::Uri& uri) const;
    Device* getDevice(const std::string& id) const;
    Device* getDevice(const base::Uri& uri) const;
    Device* getDevice(int id) const;
    WebService* getWebService(const std::string& id) const;
    WebService* getWebService(const base::Uri& uri) const;
    WebService* getWebService(int id) const;
    // The device of the URI's document id, then its function block or datapoint.
    Dp* getDp(const base::Uri& uri) const;
    Fb* getFb(const base::Uri& uri) const;
    // The driver's own document or a channel or device with that canonical decimal id; null
    // for the empty text.
    const Document* getDocument(const std::string& id) const;
    // The command the URI names in its document's command table; null when none.
    const Command* getCommand(const base::Uri& uri) const;

    // A device entered the registry, or the channel it is bound to changed; the base does
    // nothing. A plug-in keeps its own look-up tables of devices with these.
    virtual void onDeviceRegistered(Device& device);
    virtual void onDeviceChannelChanged(Device& device);

    // Delete a registered document (one not in the registry is left alone) with an outward
    // DELETE (for a device in interface mode 1 only, of its meta URL).
    void deleteNetwork(Network* network);
    void deleteChannel(Channel* channel);
    void deleteDevice(Device* device);
    void deleteWebService(WebService* webService);

    // Moves a document to the id the platform gave it: pools, id-change table, meta id, URL,
    // registry entry and type. False when the id is known already or does not change.
    bool processIdChange(int32_t newId, Document& document);

    // State commands to another document of the platform: a POST of the fragment, or a
    // DELETE, to "/~/cmd/" + docId + "/state/" + name through the REST client, which owns the
    // request from then on (a null request sends nothing).
    void postStateCommand(const std::string& name, int docId, const schema::fragment::Cmd& cmd);
    void deleteStateCommand(const std::string& name, int docId);
    void sendStateCommand(const std::string& name, int docId, RestRequest* request);

    // The "getRelated" service command: the cached related objects that the fragment's
    // argument "id" names (none: all; a URL: that one; else all of that document id) become
    // its result, an object keyed by URL. The getAll and getBy forms fill out.
    void getRelated(schema::fragment::Cmd& cmd) const;
    void getAllRelated(json::Value& out) const;
    void getAllRelatedById(json::Value& out, const std::string& docId) const;
    void getRelatedByUrl(json::Value& out, const std::string& url) const;

    // Related objects: the platform's documents that the driver's documents link to.
    // The request's document ("/~/" + id) is in the related-object cache.
    [[nodiscard]] bool isRelatedObject(const RestRequest& request) const;
    // A host, service, niface or iface document, or the document of another driver.
    [[nodiscard]] bool isForeignDoc(const base::JsonSchema& object) const;
    // The URI's document is (or, unknown yet, the object would be) the driver's own kind:
    // driver, network, channel, device or web service. object may be null.
    [[nodiscard]] bool isManagedObj(const base::Uri& uri, const base::JsonSchema* object) const;
    // The platform's subscriptions of a document (rid) to a URL, full or delta: the first
    // subscriber sends the subscription, the last one leaving cancels it.
    void subscribe(bool full, const std::string& url, int64_t rid);
    void unsubscribe(bool full, const std::string& url, int64_t rid);
    // The link of document that names oldUri now names newUri (the document counts as
    // changed); the two-URI form does it for every device, channel and network and commits
    // them.
    void updateObjectLinkUri(const base::Uri& oldUri, const base::Uri& newUri, Document& document);

protected:
    // processRestRequest, timed, and with every error it throws logged as "Cannot process
    // message" and otherwise swallowed: the sender gets no answer.
    void callprocessRestRequest(RestRequest& request);
    // Every PUT passes here first: a platform document that the driver does not manage is
    // cached and its followers are told. True when the request's document is a related
    // object.
    bool processRestPutRelatedObject(RestRequest& request);
    // Every DELETE passes here first: true when it removed a related object.
    bool processRestDeleteRelatedObject(RestRequest& request);
    // A service's host becomes a related object of everyone who follows the service.
    void fixServiceHostSubscription(const RestRequest& request);
    void processThrottleRequest(const ThrottleRequest& request);

    void commitCfg();
    void commitNetworks();
    void commitChannels();
    void commitWebServices();
    void commitDevices();
    void resetDevicesChangeFlag();

private:
    friend class DriverImpl;
    friend class DriverTestAccess;
    friend class RegistryTestAccess;

    // The message types the driver knows, each handled; false for any other type.
    bool processDriverMsg(base::Message& message);
    // An answer to one of the driver's own requests goes to its handler; true when the
    // request needs no further handling.
    bool processRestRequestWithMsgId(RestRequest& request);
    void setDriverInited();
    void resetDriverInited();
    void setEventsPerSecondTimer(int32_t seconds);

    // Registry: the registration proper (the PUT handlers call it directly).
    std::string addInternalNetwork(Network* network);
    std::string addInternalChannel(Channel* channel);
    std::string addInternalDevice(Device* device);
    std::string _addWebService(WebService* webService);
    template <class T, class Map>
    std::string registerDocument(T* object, Map& map, DocumentType type);
    // As the public form, and the driver's own document for the empty text; also networks
    // and web services.
    Document* getDocument(const std::string& id);
    Command* getCommandChangeable(const base::Uri& uri);
    // The configuration's meta id becomes the URI's document id (any other object is left
    // alone).
    void setIdFromUri(const base::Uri& uri, schema::Object* cfg);
    void setIdFromUri(const base::Uri& uri, base::JsonSchema* object);
    // Only a meta id of -1 takes the id text's number.
    void setDefaultId(const std::string& id, schema::Object* cfg);
    // Stores a received state command (the fragment taken over) in master's command table.
    void addCommand(const std::string& name, schema::fragment::Cmd* fragment, Document& master);
    // The "getDoc" service command: the configuration JSON of the document its "id" names.
    void getDoc(schema::fragment::Cmd& fragment);
    // Hooks of the state commands and related objects that the registry calls.
    void preProcessStateCommand(Command& command);
    void updateObjectLinkUri(const base::Uri& oldUri, const base::Uri& newUri);
    void checkObjectLinkForPreviousChanges(Document& document);
    void releaseDocumentId(const Document& document);
    // Deletes what the registry still holds (the destructor's part).
    void deleteRegisteredDocuments();
    // Every channel hears that the driver has become initialised.
    void notifyChannelsDriverInited();
    // Init steps of the bus: the interface, the strategy linked to it, the callbacks' queue.
    void initBus();
    // The destructor's part: strategy and interface go; callbacks no longer reach this queue.
    void deleteBus();
    // The continue timer fired: the strategy goes on.
    void continueBusCalls();
    // The datapoints' bus calls (through DriverImpl), straight to the strategy.
    void readFromBus(Dp& dp, bool lowPrio);
    void writeToBus(Dp& dp, bool lowPrio, int32_t timeLimit, const json::Value& value);
    // The strategy reaches the continue timer of the process's driver.
    friend class BusCommunicationStrategy_HiLoPrio;

    // Handlers of the documents the driver manages: one form per step of a PUT or DELETE,
    // shared by networks, channels, web services and devices.
    struct PutTexts {
        const char* entry;
        const char* found;
        const char* notFound;
    };
    // The object under the request's document id, else the one the post mapping names for
    // its message id (the mapping entry is used up).
    template <class T, class S, class Map>
    T* findForPut(Map& map, const RestRequest& request);
    template <class T, class S, class Map>
    void putDocument(RestRequest& request, Map& map, const PutTexts& texts, T* (Driver::*create)(const S*),
                     std::string (Driver::*add)(T*));
    template <class T, class S>
    T* createFromPut(RestRequest& request, const std::string& docId, T* (Driver::*create)(const S*),
                     std::string (Driver::*add)(T*));
    template <class T, class Map>
    void deleteDocument(RestRequest& request, Map& map);
    // Interface mode 1: an interface document whose hardware path another cached one has
    // already; that one's meta goes to the platform again and the caller leaves the new one
    // out of the cache (true).
    bool checkDoubleIfaceHardwarePath(const base::JsonSchema& object);

    // State commands received from the platform: the state commands of master become those
    // of states; the others are deleted.
    void replaceStateCommands(Document& master, const base::TJsonMap<schema::fragment::Cmd>& states);
    // The "getStateCmd" service command: the state command "cmd" of the document "id"
    // becomes the result.
    void getStateCmd(schema::fragment::Cmd& cmd);

    static Driver* _singleton;

    std::unique_ptr<DriverImpl> _impl;
    std::string _driverType;
    NetworkMap _networks;
    ChannelMap _channels;
    DeviceMap _devices;
    WebServiceMap _webServices;
    base::TimerRegistry* _timerRegistry;
    BusCommunicationStrategy* _busStrategy = nullptr;
    BusInterface* _busInterface = nullptr;
    PostMapping _postMapping;
    CallContext _callContext;
    SubscriptionList _fullSubscriptions;
    SubscriptionList _deltaSubscriptions;
    PendingRestRequestHandler* _pendingRequests = nullptr;
    RestClient* _restClient = nullptr;
    RelatedObjectTable* _relatedObjectTable = nullptr;
    RelatedObjectListenerImpl* _relatedObjectListener = nullptr;
    int32_t _commandRetryTime = 0;
    int32_t _continueCallsTimeout = 10;
    base::Timer _continueTimer;
    std::atomic<bool> _driverInited{false};
    DriverConfig _config;
    uint32_t _driverFlags = 0;
    schema::About _about;
    bool _fastPath = false;
    bool _exactPollTimer = false;
    base::Timer _eventsPerSecondTimer;
    // The client of the platform's system log; it holds this driver.
    SysLogger _sysLogger{this};
};

}  // namespace tesk::driver
