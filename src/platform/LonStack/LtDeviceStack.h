#pragma once
#include <cstdint>

#include "platform/LonStack/LonTalkStack.h"
#include "platform/LonStack/LtAddressConfiguration.h"
#include "platform/LonStack/LtApplication.h"
#include "platform/LonStack/LtConfigData.h"
#include "platform/LonStack/LtDomainConfiguration.h"
#include "platform/LonStack/LtLogicalChannel.h"
#include "platform/LonStack/LtMsgIn.h"
#include "platform/LonStack/LtMsgOut.h"
#include "platform/LonStack/LtNetworkVariableConfiguration.h"
#include "platform/LonStack/LtProgramId.h"
#include "platform/LonStack/LtReadOnlyData.h"
#include "platform/LonStack/LtRespIn.h"
#include "platform/LonStack/LtRespOut.h"
#include "platform/LonStack/LtStatus.h"
#include "platform/LonStack/LtUniqueId.h"
#include "platform/LonStack/NodeDef.h"

// One application node of the stack on a logical channel: its network image (domains,
// addresses, NV configuration, state), its messages and its events. The node answers the
// network's management requests itself; everything else reaches its LtApplication. A new node
// is unconfigured with no domain; a node registered under an index that has a unique id
// (LtPlatform::setUniqueId) uses it, others get one made from the index. Operations may be
// called from any thread; the application's callbacks run in processApplicationEvents.
class LtDeviceStack : public LonTalkStack, public NodeDef {
public:
    explicit LtDeviceStack(LtLogicalChannel* channel);
    ~LtDeviceStack() override;
    LtDeviceStack(const LtDeviceStack&) = delete;
    LtDeviceStack& operator=(const LtDeviceStack&) = delete;

    // Registers the application under `index` (0 to 32767) with table sizes: domains (1 or 2),
    // address-table entries (up to 4096), static and dynamic NVs (up to 4096 together) and
    // aliases (up to 4096); the other counts are carried. LT_ALREADY_REGISTERED when a node
    // already runs under the index, LT_NOT_OPEN when the channel did not start,
    // LT_PORT_CONFLICT when another program holds the interface. On a channel without a
    // simulated medium the node registers but its sends give LT_NOT_OPEN.
    LtErrorType registerApplication(int index, LtApplication* application, int domainCount, int addressCount,
                                    int staticNvCount, int dynamicNvCount, int privateNvCount, int aliasCount,
                                    int bindableMsgTagCount, int reserved1, int reserved2, int reserved3,
                                    int receiveTransactionCount, const char* selfDoc, const LtProgramId& programId);
    bool isRegistered() const;
    int getAppIndex() const;
    LtLogicalChannel* getChannel() const;

    // Settings: the lifetime of transaction ids (carried), whether callbacks run on the stack's
    // thread (true) or in processApplicationEvents (false, the default), the most outgoing
    // messages (normal and priority) in flight before msgAlloc gives none.
    void setTxIdLifetime(int ms);
    void setDirectCallbackMode(bool direct);
    void setMessageOutMaximum(int count, int priorityCount);
    // Accept broadcasts of every domain and subnet (network interfaces).
    void setReceiveAllBroadcasts(bool all);
    // Turns the open media access extensions off (carried).
    void disableOma();

    // Messages. msgAlloc gives a new outgoing message, or null while the node is not registered
    // or has its maximum in flight; the caller hands it to send or release.
    LtMsgOut* msgAlloc();
    LtMsgOut* msgAllocPriority();
    // A response to the incoming request; null when `request` is not a request.
    LtRespOut* respAlloc(LtMsgIn* request);
    // Sends and takes the message over (also on failure). The completion arrives as msgCompletes
    // with the message's tag. LT_NOT_REGISTERED, LT_INVALID_ADDRESS (unbound or bad address),
    // LT_NOT_OPEN (channel without medium).
    LtErrorType send(LtMsgOut* message, bool throttle = true);
    // Sends the response and takes it over.
    LtErrorType send(LtRespOut* response);
    // Hands back objects of the stack (incoming messages and responses are freed by the stack
    // when their callback returns; releasing them earlier is allowed and has no effect).
    void release(LtMsgOut* message);
    void release(LtRespOut* response);
    void release(LtMsgIn* message);
    void release(LtRespIn* response);
    // Broadcasts the node's service-pin message.
    LtErrorType sendServicePinMessage();

    // Application events: waits up to `ms` (-1: no limit) for an event or shutdown; true when
    // there is something to process.
    bool waitForEvents(int ms);
    // Runs the callbacks of every pending event, in order, on the calling thread.
    void processApplicationEvents();

    // Network image.
    LtErrorType getDomainConfiguration(int index, LtDomainConfiguration& config) const;
    LtErrorType getDomainConfiguration(int index, LtDomainConfiguration* config) const;
    // Writes the entry at `index`; `persist` and `keepKey` are carried.
    LtErrorType updateDomainConfiguration(int index, const LtDomainConfiguration& config, bool persist = true,
                                          bool keepKey = false);
    LtErrorType updateDomainConfiguration(int index, const LtDomainConfiguration* config, bool persist = true,
                                          bool keepKey = false);
    LtErrorType updateDomainConfiguration(const LtDomainConfiguration& config, bool persist = true,
                                          bool keepKey = false);
    LtErrorType getAddress(int index, LtAddressConfiguration& config) const;
    LtErrorType updateAddressConfiguration(const LtAddressConfiguration& config);
    // The node's unique id (Neuron ID).
    LtErrorType getAddress(LtUniqueId& id) const;
    LtErrorType getNvConfiguration(int index, LtNetworkVariableConfiguration& config) const;
    LtErrorType updateNvConfiguration(int index, const LtNetworkVariableConfiguration& config);
    LtErrorType getAliasConfiguration(int index, LtNetworkVariableConfiguration& config) const;
    LtErrorType updateAliasConfiguration(int index, const LtNetworkVariableConfiguration& config);
    // The 41-byte read-only data (LtReadOnlyData).
    LtErrorType getReadOnlyData(uint8_t* data) const;
    LtErrorType getConfigData(LtConfigData& config) const;
    LtErrorType retrieveStatus(LtStatus& status) const;
    LtErrorType retrieveStatus(LtStatus* status) const;
    LtErrorType clearStatus();
    // State: configured (4) and unconfigured (2); goOffline/setOffline move the application
    // offline bit (offline and online callbacks follow on change).
    LtErrorType goConfigured();
    LtErrorType goUnconfigured();
    LtErrorType goOffline();
    LtErrorType setOffline(bool offline);
    bool isOffline() const;
    // Empties domains, addresses and NV configuration (state unconfigured).
    LtErrorType resetPersistence();
    // Memory from `base` (size bytes) that network reads and writes hand to the application.
    LtErrorType registerMemory(int base, int size);
    // Holds back (flush) or lets go (flushCancel) outgoing network-variable updates.
    LtErrorType flush(bool commAlso = true);
    LtErrorType flushCancel();

    // Unregisters the application and ends its network presence; messages in flight complete
    // with failure, nothing more is delivered.
    void shutDown();

protected:
    // Called after a successful registerApplication and after endDefinition.
    virtual void definitionStep() {}
    // Wakes waitForEvents (shutdown).
    void wakeEvents();

private:
    friend class NodeDef;
};
