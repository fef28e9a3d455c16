#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>

#include "ZOV_driver/support/CSemaphore.h"
#include "ZOV_driver/lon/NeuronId.h"
#include "platform/LonStack/LtaBase.h"

namespace tesk::base {
class Buffer;
}
namespace tesk::lon_ltip_config_server {
class CMutexLock;
}

namespace tesk::lon_driver {

struct HostNITransaction;

// The driver's own node on the LonTalk stack, through which every network-management and
// diagnostic request reaches other devices, and through which what the network sends to the
// driver (service pins, ISI and file-transfer messages, NV updates, explicit messages) reaches
// the driver core's callbacks. The NI lock (the CSemaphore base) guards the transaction list
// and the send step; it is never held while a request waits. Users obtain the node through
// getInstance and keep the stack lock while they use it, except while a request waits for its
// completion (or in pause): then the calling thread lets the stack lock go and takes it again
// afterwards, so that the other users of the stack send and read meanwhile. The node is not
// destroyed under such a wait: its destruction waits for it to end.
//
// Requests address their target by Neuron ID or by subnet/node (domain index 0) with the
// caller's transaction timer (ms) and retry count, in the order (target, timer, retries, the
// request's own values, flags). The far-side flag sends the request through the router whose
// near side has the target address (code 7E, the request's code moved into the data). The
// authenticated flag asks for LonTalk authentication. Each request returns true when it was
// sent (fire and forget) or when it was answered as it describes; it returns false at once when
// the Neuron ID is not valid, subnet or node is 0, or the node is not configured.
class HostNI : public LtaBase, public lon_ltip_config_server::CSemaphore {
public:
    // Where incoming traffic goes; filled once by the low-level task before any traffic. A slot
    // that is not set drops its traffic.
    struct Callbacks {
        // Completions (update true) and answers (update false) of tagged datapoint operations.
        void (*externalData)(int32_t transactionId, const uint8_t* data, int32_t length, bool success,
                             bool update) = nullptr;
        // A response code 0 to a tagged datapoint operation.
        void (*externalUpdateFail)(int32_t transactionId) = nullptr;
        // The receiver's (this node's) Neuron ID and the service-pin message's data.
        void (*servicePinReceived)(const NeuronId& receiver, const uint8_t* data, int32_t length) = nullptr;
        void (*isiDrumReceived)(const uint8_t* data, int32_t length) = nullptr;
        void (*explicitMessageArrives)(const LtMsgIn& message) = nullptr;
        // Completion of a sendExplicit request: its context, whether it completed, the response or null.
        void (*explicitResponseArrives)(int32_t context, bool success, const LtRespIn* response) = nullptr;
        void (*fileTransferMsgArrives)(const LtMsgIn& message) = nullptr;
        void (*fileTransferMsgComplete)(bool success) = nullptr;
        // The response code of a file-transfer message.
        void (*fileTransferResend)(int32_t packet) = nullptr;
    };
    static Callbacks callbacks;

    // Which 8-byte quarter of which router forwarding table.
    struct RouterTableSelector {
        int32_t domain = 0;      // domain index 0 or 1
        uint8_t groupTable = 0;  // 1 group table, 0 subnet table
        uint8_t flag = 0;
        int32_t quarter = 0;     // 0 to 3
    };

    // What a query of a table entry brought back.
    enum QueryAnswer : int32_t {
        QA_NoAnswer,   // no answer at all (or no configured node to ask)
        QA_Refused,    // a failure response: the device has no such entry
        QA_Entry,      // the entry
        QA_Malformed,  // a success response too short to hold an entry
    };

    // Tags of messages that are not transactions (a paced thread's fire-and-forget messages
    // have their own).
    enum : int32_t {
        TAG_FIRE_AND_FORGET = -2,
        TAG_FILE_TRANSFER = -3,
        TAG_PACED_FIRE_AND_FORGET = -4,
        FIRST_TRANSACTION_ID = -10
    };
    // How long a request waits for its completion.
    static constexpr int32_t COMPLETION_WAIT_MS = 35000;
    // The node's outgoing messages that the paced threads' requests may hold at once: the rest
    // of the stack's ten stay for the datapoint traffic, also while devices that do not answer
    // keep requests from completing until their time-outs.
    static constexpr int32_t PACED_SHARE = 5;
    // The datapoint reads of devices not known to answer (none answered yet, or the last
    // failed) that may be out at once, each holding a message until its time-out. With the
    // paced share this leaves two of the ten to devices that answer, whose messages come back
    // within milliseconds.
    static constexpr int32_t SILENT_READ_SHARE = 3;

    // While it lives, the calling thread's requests are paced: beyond PACED_SHARE of them out,
    // a request waits (without the stack lock, at most the completion wait) for one to
    // complete. The threads that carry out network management (service and commissioning
    // tasks) pace their requests; the driver thread and the datapoint traffic do not.
    class PacedSends {
    public:
        PacedSends();
        ~PacedSends();
        PacedSends(const PacedSends&) = delete;
        PacedSends& operator=(const PacedSends&) = delete;

    private:
        bool _before;
    };

    // While it lives, the calling thread's requests do not wait for a free outgoing message: one
    // that finds none fails at once (and lacked tells so). The driver thread sends this way and
    // hands what found none to a thread that may wait.
    class ImmediateSends {
    public:
        ImmediateSends();
        ~ImmediateSends();
        ImmediateSends(const ImmediateSends&) = delete;
        ImmediateSends& operator=(const ImmediateSends&) = delete;
        // A request since the last call found no free message.
        [[nodiscard]] bool lacked();

    private:
        bool _before;
    };

    // Creates the node on the channel and registers it with the stack under appIndex, with the
    // 8 program-id bytes (null: the NI's default). Read getRegistrationResult afterwards: only a
    // node with result 0 is usable (and entered in the registry); destroy any other.
    HostNI(int32_t appIndex, LtLogicalChannel* channel, const uint8_t* programId = nullptr);
    HostNI(const HostNI&) = delete;
    HostNI& operator=(const HostNI&) = delete;
    // Wakes every waiting request (each fails), stops the node and leaves the registry.
    ~HostNI() override;

    // Takes the process-wide stack lock into guard (held until the guard ends) and returns the
    // registered node with the lowest application index, null when none. Not owned by the caller.
    static HostNI* getInstance(lon_ltip_config_server::CMutexLock& guard);
    // Enters a node under its application index, replacing the one there; null empties the
    // registry (test doubles register this way).
    static void registerInstance(HostNI* node);

    LtErrorType getRegistrationResult() const { return m_registrationResult; }
    const NeuronId& getNeuronId() const { return m_neuronId; }
    int32_t getApplicationIndex() const { return m_appIndex; }
    // The link of the node's channel (null for a node on no channel).
    LtLink* getNiLink() const { return m_link; }
    // Shortens the completion wait (tests); COMPLETION_WAIT_MS by default.
    void setCompletionWaitMs(int32_t ms) { m_waitMs.store(ms); }
    // Requests that wait without the stack lock, or that take it again after their wait (tests).
    int32_t getWaitingCount() const { return m_waiters.load(); }

    // A new message from the stack, null when the node is not configured (state 4). The caller
    // hands it to one of the send operations, which take it over.
    [[nodiscard]] LtMsgOut* allocateMessage();
    // Sets the node itself offline or online; true.
    bool setNiOffline(bool offline);
    // Waits ms without the calling thread's takes of the stack lock (taken again afterwards);
    // ends early when the node goes. A sequence that paces its requests waits this way.
    void pause(int32_t ms);

    // Send primitives; each takes the message over (null: false).
    // Attaches a tag with this index and sends; true when the stack took it.
    bool sendTagged(LtMsgOut* message, int32_t tagIndex);
    // Waits for the completion; true only for a success response (code bit 0x20), whose data
    // go into data.
    bool sendAndWaitForCompletion(LtMsgOut* message, base::Buffer& data);
    // Waits for the completion; true when the message completed; code and data of the response.
    bool sendAndWaitForResponseCode(LtMsgOut* message, int32_t& responseCode, base::Buffer& data);
    // Waits for the completion; true when the message completed; the whole response.
    bool sendAndWaitForResponse(LtMsgOut* message, LtRespIn& response);
    // Sends without waiting; the completion goes to callbacks.explicitResponseArrives with context.
    bool sendExplicit(LtMsgOut* message, int32_t context);

    // ---- requests -------------------------------------------------------------------------
    // Query Status; the node's own Neuron ID reads its own status.
    bool QueryStatus(const NeuronId& target, int32_t timer, int32_t retries, LtStatus& status, bool farSide = false);
    bool QueryStatus(int32_t subnet, int32_t node, int32_t timer, int32_t retries, LtStatus& status,
                     bool farSide = false);
    bool clearStatus(const NeuronId& target, int32_t timer, int32_t retries, bool farSide = false,
                     bool authenticated = false);
    bool clearStatus(int32_t subnet, int32_t node, int32_t timer, int32_t retries, bool farSide = false,
                     bool authenticated = false);
    // The first bytes of the answer, at most 5 and at most length.
    bool queryFullVersion(const NeuronId& target, int32_t timer, int32_t retries, uint8_t* version, int32_t length,
                          bool farSide = false, bool authenticated = false);
    // Management version and capabilities; a version-1 device's failure answer gives 1 and 0.
    bool queryVersion(const NeuronId& target, int32_t timer, int32_t retries, int32_t& version,
                      int32_t& capabilities, bool farSide = false, bool authenticated = false);
    bool queryVersion(int32_t subnet, int32_t node, int32_t timer, int32_t retries, int32_t& version,
                      int32_t& capabilities, bool farSide = false, bool authenticated = false);
    // Broadcast in the domain to the selected devices (with selected: the selected unconfigured
    // ones); the first answer's data into id, up to length bytes; length becomes the bytes copied.
    bool queryId(int32_t domainIndex, int32_t timer, int32_t retries, bool selected, uint8_t* id, int32_t& length);
    bool respondToQuery(const NeuronId& target, int32_t domainIndex, int32_t timer, int32_t retries, bool on);
    // Broadcast in the domain.
    bool respondToQuery(int32_t domainIndex, int32_t timer, int32_t retries, bool on);
    bool updateDomain(const NeuronId& target, int32_t timer, int32_t retries, int32_t domainIndex,
                      const LtDomainConfiguration& domain, bool expanded = false, bool farSide = false,
                      bool authenticated = false);
    bool QueryDomain(const NeuronId& target, int32_t timer, int32_t retries, int32_t domainIndex,
                     LtDomainConfiguration& domain, bool farSide = false, bool authenticated = false);
    bool QueryDomain(int32_t subnet, int32_t node, int32_t timer, int32_t retries, int32_t domainIndex,
                     LtDomainConfiguration& domain, bool farSide = false, bool authenticated = false);
    // The entry takes its index from the answer in the expanded form, the one asked otherwise.
    bool queryAddress(const NeuronId& target, int32_t timer, int32_t retries, int32_t index,
                      LtAddressConfiguration& entry, bool expanded = false, bool authenticated = false);
    QueryAnswer queryAddressEntry(const NeuronId& target, int32_t timer, int32_t retries, int32_t index,
                                  LtAddressConfiguration& entry, bool expanded = false, bool authenticated = false);
    // Update Address: entry at that index of the address table.
    bool updateAddress(const NeuronId& target, int32_t timer, int32_t retries, int32_t index,
                       const LtAddressConfiguration& entry, bool expanded = false, bool authenticated = false);
    // Plain form: alias is set when the answer is an alias entry. Expanded form: alias chooses
    // the alias table (index counted in it) and the entry takes its index from the answer.
    bool queryNvConfig(const NeuronId& target, int32_t timer, int32_t retries, int32_t index,
                       LtNetworkVariableConfiguration& entry, bool& alias, bool expanded = false,
                       bool authenticated = false);
    QueryAnswer queryNvConfigEntry(const NeuronId& target, int32_t timer, int32_t retries, int32_t index,
                                   LtNetworkVariableConfiguration& entry, bool& alias, bool expanded = false,
                                   bool authenticated = false);
    bool queryNvConfig(int32_t subnet, int32_t node, int32_t timer, int32_t retries, int32_t index,
                       LtNetworkVariableConfiguration& entry, bool& alias, bool expanded = false,
                       bool authenticated = false);
    // The selector of the device's NV into selector.
    virtual bool queryNvConfig(const NeuronId& target, int32_t nvIndex, int32_t timer, int32_t retries,
                               int32_t& selector);
    virtual bool queryNvConfig(int32_t subnet, int32_t node, int32_t nvIndex, int32_t timer, int32_t retries,
                               int32_t& selector);
    // Plain form: index counts NVs, then aliases. Expanded form: an alias entry (entry.isAlias())
    // goes to the alias table, index counted in it.
    bool updateNvConfig(const NeuronId& target, int32_t timer, int32_t retries, int32_t index,
                        const LtNetworkVariableConfiguration& entry, bool expanded = false,
                        bool authenticated = false);
    bool setNodeMode(const NeuronId& target, int32_t timer, int32_t retries, int32_t mode, bool farSide = false,
                     bool authenticated = false);
    // The node's own Neuron ID sets the node itself offline or online.
    bool setAppOnline(const NeuronId& target, int32_t timer, int32_t retries, bool online, bool farSide = false,
                      bool authenticated = false);
    bool setAppOnline(int32_t subnet, int32_t node, int32_t timer, int32_t retries, bool online,
                      bool farSide = false, bool authenticated = false);
    // The node's own Neuron ID resets the node itself.
    bool resetNode(const NeuronId& target, int32_t timer, int32_t retries, bool farSide = false,
                   bool authenticated = false);
    bool resetNode(int32_t subnet, int32_t node, int32_t timer, int32_t retries, bool farSide = false,
                   bool authenticated = false);
    bool changeState(const NeuronId& target, int32_t timer, int32_t retries, int32_t state, bool farSide = false,
                     bool authenticated = false);
    // count bytes (up to 255) from the address in the address mode; the answer's bytes go into
    // data, at most count.
    bool readMemory(const NeuronId& target, int32_t timer, int32_t retries, int32_t mode, int32_t address,
                    int32_t count, uint8_t* data, bool farSide = false, bool authenticated = false);
    bool readMemory(int32_t subnet, int32_t node, int32_t timer, int32_t retries, int32_t mode, int32_t address,
                    int32_t count, uint8_t* data, bool farSide = false, bool authenticated = false);
    // True only for an answer of exactly 8 bytes.
    bool readProgramId(const NeuronId& target, int32_t timer, int32_t retries, LtProgramId& programId,
                       bool farSide = false, bool authenticated = false);
    bool readProgramId(int32_t subnet, int32_t node, int32_t timer, int32_t retries, LtProgramId& programId,
                       bool farSide = false, bool authenticated = false);
    // The Neuron ID of the router's far side, at most length bytes.
    bool readFarSideNeuronId(const NeuronId& router, int32_t timer, int32_t retries, uint8_t* id, int32_t length,
                             bool authenticated = false);
    // count bytes of data (address mode 7: count 16-byte paragraphs) with the write form.
    bool writeMemory(const NeuronId& target, int32_t timer, int32_t retries, int32_t mode, int32_t address,
                     int32_t count, int32_t form, const uint8_t* data, bool farSide = false,
                     bool authenticated = false);
    bool writeMemory(int32_t subnet, int32_t node, int32_t timer, int32_t retries, int32_t mode, int32_t address,
                     int32_t count, int32_t form, const uint8_t* data, bool farSide = false,
                     bool authenticated = false);
    bool recalculateChecksum(const NeuronId& target, int32_t timer, int32_t retries, bool farSide = false,
                             bool authenticated = false);
    // True when the wink completed.
    bool wink(const NeuronId& target, int32_t timer, int32_t retries, bool farSide = false,
              bool authenticated = false);
    bool wink(int32_t subnet, int32_t node, int32_t timer, int32_t retries, bool farSide = false,
              bool authenticated = false);
    // The NV's value into value (up to length bytes); length becomes the bytes copied.
    bool fetchNvValue(const NeuronId& target, int32_t timer, int32_t retries, int32_t nvIndex, uint8_t* value,
                      int32_t& length, bool authenticated = false);
    bool fetchNvValue(int32_t subnet, int32_t node, int32_t timer, int32_t retries, int32_t nvIndex,
                      uint8_t* value, int32_t& length, bool authenticated = false);
    // The value update by selector, fire and forget.
    bool sendNvUpdate(const NeuronId& target, int32_t timer, int32_t retries, int32_t selector,
                      const base::Buffer& data, bool authenticated = false);
    bool sendNvUpdate(int32_t subnet, int32_t node, int32_t timer, int32_t retries, int32_t selector,
                      const base::Buffer& data, bool authenticated = false);
    // A file-transfer message: the command byte, then length bytes of data; with wantAnswer a
    // request, else unacknowledged. Completion and answer go to the file-transfer callbacks.
    bool sendFtpMessage(int32_t subnet, int32_t node, int32_t timer, int32_t retries, uint8_t command,
                        const uint8_t* data, int32_t length, bool wantAnswer, bool authenticated = false);
    // Answers the incoming request with the code and no data.
    void sendResponseCode(LtMsgIn* request, int32_t code);

    // Datapoint operations of the driver core: the completion and answers go to
    // callbacks.externalData with transactionId as the tag.
    virtual bool fetchNv(int32_t transactionId, const NeuronId& target, int32_t nvIndex, int32_t timer,
                         int32_t retries);
    virtual bool fetchNv(int32_t transactionId, int32_t subnet, int32_t node, int32_t nvIndex, int32_t timer,
                         int32_t retries);
    bool fetchNv(int32_t transactionId, const NeuronId& target, int32_t nvIndex, int32_t timer, int32_t retries,
                 bool authenticated);
    virtual bool updateNvBySelector(int32_t transactionId, const NeuronId& target, int32_t selector,
                                    const base::Buffer& data, int32_t timer, int32_t retries);
    virtual bool updateNvBySelector(int32_t transactionId, int32_t subnet, int32_t node, int32_t selector,
                                    const base::Buffer& data, int32_t timer, int32_t retries);
    bool updateNvBySelector(int32_t transactionId, const NeuronId& target, int32_t selector,
                            const base::Buffer& data, int32_t timer, int32_t retries, bool authenticated);
    // mode 1 the expanded form (70 08), any other the plain one (60 02).
    virtual bool updateNvByIndex(int32_t transactionId, const NeuronId& target, const base::Buffer& data,
                                 int32_t nvIndex, int32_t timer, int32_t retries, int32_t mode);
    virtual bool updateNvByIndex(int32_t transactionId, int32_t subnet, int32_t node, const base::Buffer& data,
                                 int32_t nvIndex, int32_t timer, int32_t retries, int32_t mode);
    bool updateNvByIndex(int32_t transactionId, const NeuronId& target, const base::Buffer& data, int32_t nvIndex,
                         int32_t timer, int32_t retries, int32_t mode, bool authenticated);

    // Router tables: one 8-byte quarter; the query is true only for an answer of exactly 8 bytes.
    virtual bool SendRtrTableQuery(const NeuronId& router, int32_t timer, int32_t retries,
                                   const RouterTableSelector& selector, bool farSide, uint8_t segment[8]);
    virtual bool SendRtrTableUpdate(const NeuronId& router, int32_t timer, int32_t retries,
                                    const RouterTableSelector& selector, bool farSide, const uint8_t segment[8]);
    virtual bool setRouterMode(const NeuronId& router, int32_t timer, int32_t retries, int32_t mode, bool farSide);
    bool SendRtrTableQuery(const NeuronId& router, int32_t timer, int32_t retries, const RouterTableSelector& selector,
                           bool farSide, uint8_t segment[8], bool authenticated);
    bool SendRtrTableUpdate(const NeuronId& router, int32_t timer, int32_t retries,
                            const RouterTableSelector& selector, bool farSide, const uint8_t segment[8],
                            bool authenticated);
    bool setRouterMode(const NeuronId& router, int32_t timer, int32_t retries, int32_t mode, bool farSide,
                       bool authenticated);

    // The entry of a Query Address answer (data, length bytes): its index from the answer's
    // first two bytes in the expanded form, askedIndex in the plain form. False for an answer
    // too short to hold an entry.
    static bool decodeAddressAnswer(const uint8_t* data, int32_t length, int32_t askedIndex, bool expanded,
                                    LtAddressConfiguration& entry);
    // The same for Query NV Config; in the expanded form alias names the table asked, in the
    // plain form it tells whether the answer is an alias entry.
    static bool decodeNvConfigAnswer(const uint8_t* data, int32_t length, int32_t askedIndex, bool expanded,
                                     LtNetworkVariableConfiguration& entry, bool& alias);

    // The stack's callbacks also have these names.
    using LtaBase::readMemory;
    using LtaBase::wink;
    using LtaBase::writeMemory;

    // Where a request goes (internal; public for the request helpers of the implementation).
    struct Target {
        int32_t kind = 0;  // LT_AT_SUBNET_NODE, LT_AT_UNIQUE_ID or LT_AT_BROADCAST
        NeuronId id;
        int32_t subnet = 0;
        int32_t node = 0;
        int32_t domainIndex = 0;
        int32_t timer = 0;
        int32_t retries = 0;
    };

protected:
    // A node on no channel and in no registry, which every request fails: test doubles derive
    // from it.
    HostNI();

    // Callbacks of the stack, on the node's application thread.
    void reset() override;
    void msgArrives(LtMsgIn* message) override;
    void msgCompletes(LtMsgTag* tag, bool success) override;
    void respArrives(LtMsgTag* tag, LtRespIn* response) override;

private:
    using TransactionPtr = std::shared_ptr<HostNITransaction>;

    // A message for the target with the service, code and data; null when the target is not
    // valid or no message is there. farSide wraps the request into code 7E.
    LtMsgOut* build(const Target& target, int32_t service, int32_t code, const uint8_t* data, int32_t length,
                    bool farSide, bool authenticated, bool needConfigured = true);
    // The stack's message, retried (without the stack lock) while it has none; null when the
    // node goes meanwhile; ends the process when it never has one.
    LtMsgOut* allocateRetrying();
    // Counts the caller as a waiter that may let the stack lock go; false (not counted) when the
    // node is going.
    bool beginWait();
    // Sends under a new transaction and waits; null when the wait failed or the send did.
    TransactionPtr sendAndWait(LtMsgOut* message, int32_t which);
    TransactionPtr newTransaction(int32_t context, bool asynchronous);
    void removeTransaction(const TransactionPtr& transaction);
    TransactionPtr findTransaction(int32_t id);
    void nvUpdateArrives(LtMsgIn& message);

    bool request(const Target& target, int32_t service, int32_t code, const uint8_t* data, int32_t length,
                 bool farSide, bool authenticated, base::Buffer* response);
    // Like request, telling a missing answer from a refusal.
    QueryAnswer ask(const Target& target, int32_t code, const uint8_t* data, int32_t length, bool authenticated,
                    base::Buffer& response);
    bool fireAndForget(const Target& target, int32_t service, int32_t code, const uint8_t* data, int32_t length,
                       bool farSide, bool authenticated, int32_t tag = TAG_FIRE_AND_FORGET);
    bool queryStatusTo(const Target& target, LtStatus& status, bool farSide, const char* name);
    bool queryDomainTo(const Target& target, int32_t domainIndex, LtDomainConfiguration& domain, bool farSide,
                       bool authenticated, const char* name);
    bool queryVersionTo(const Target& target, int32_t& version, int32_t& capabilities, bool farSide,
                        bool authenticated);
    QueryAnswer queryNvConfigTo(const Target& target, int32_t index, LtNetworkVariableConfiguration& entry,
                                bool& alias, bool expanded, bool authenticated);
    bool readMemoryTo(const Target& target, int32_t mode, int32_t address, int32_t count, uint8_t* data,
                      bool farSide, bool authenticated);
    bool readProgramIdTo(const Target& target, LtProgramId& programId, bool farSide, bool authenticated);
    bool writeMemoryTo(const Target& target, int32_t mode, int32_t address, int32_t count, int32_t form,
                       const uint8_t* data, bool farSide, bool authenticated);
    bool fetchNvValueTo(const Target& target, int32_t nvIndex, uint8_t* value, int32_t& length, bool authenticated);
    bool updateBySelectorTo(const Target& target, int32_t selector, const base::Buffer& data, bool authenticated,
                            int32_t tag);
    bool updateByIndexTo(const Target& target, const base::Buffer& data, int32_t nvIndex, int32_t mode,
                         bool authenticated, int32_t tag);

    // A paced thread's turn for an outgoing message: waits while the paced share is out.
    void waitForPacedRoom();
    // A message of the tag index went out (paced: of a paced thread), or one completed.
    void notePacedSend(int32_t index);
    void notePacedCompletion(int32_t index);

    std::list<TransactionPtr> m_transactions;  // guarded by the NI lock
    // Paced messages out, by tag index (guarded by m_pacedMutex), and their count.
    std::map<int32_t, int32_t> m_pacedByIndex;
    int32_t m_pacedOut = 0;
    std::mutex m_pacedMutex;
    std::condition_variable m_pacedRoom;
    int32_t m_lastTransactionId;                // guarded by the NI lock
    LtErrorType m_registrationResult;
    NeuronId m_neuronId;
    int32_t m_appIndex;
    LtLink* m_link;
    std::atomic<int32_t> m_waitMs;
    std::atomic<int32_t> m_waiters;  // requests between their send and reading their result
    std::atomic<bool> m_closing;
};

}  // namespace tesk::lon_driver
