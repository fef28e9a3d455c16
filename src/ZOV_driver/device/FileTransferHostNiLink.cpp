/*
 * Implements the file transfer's network access on top of the host network interface. A request
 * takes the stack lock, obtains the current HostNI through instance, and calls the overload that
 * fits the target's address, reporting failure when there is no interface. fetchNvFrom differs in
 * that it builds its message by hand, because it also has to return who answered. respond takes no
 * lock and uses the interface pointer that instance stored during the latest request, so the two
 * share _last across threads.
 */
#include <algorithm>
#include <atomic>
#include <cstring>

#include "ZOV_driver/device/CLWFileTransfer.h"
#include "ZOV_driver/hostni/HostNI.h"
#include "ZOV_driver/support/CMutexLock.h"
#include "platform/LonStack/LtDomainConfiguration.h"
#include "platform/LonStack/LtMsgIn.h"
#include "platform/LonStack/LtMsgOut.h"
#include "platform/LonStack/LtRespIn.h"
#include "platform/LonStack/LtStatus.h"
#include "tesk/base/Buffer.h"

namespace tesk::lon_driver {

namespace {

using lon_ltip_config_server::CMutexLock;

// Every request takes the stack lock for its own duration. Subnet/node addressing is used when
// the target has one, its Neuron ID otherwise.
class HostNiLink : public FileTransferLink {
public:
    // Reads domain configuration 0, whose subnet and node are taken as this host's own.
    bool ownAddress(Own& own) override {
        CMutexLock guard;
        HostNI* ni = instance(guard);
        if (ni == nullptr) return false;
        LtDomainConfiguration domain;
        if (ni->getDomainConfiguration(0, domain) != LT_NO_ERROR) return false;
        // Reset only after the configuration was read, so a failed call leaves the caller's
        // address as it was; the reset also clears domain bytes that a shorter domain does not
        // overwrite.
        own = Own();
        own.domainLength = domain.getDomain().getLength();
        // Copies six domain bytes at most, while domainLength keeps the configured length.
        std::copy(domain.getDomain().getData(), domain.getDomain().getData() + std::min(6, own.domainLength),
                  own.domain);
        own.subnet = domain.getSubnet();
        own.node = domain.getNode();
        return true;
    }
    bool fetchNv(const Address& to, int32_t nvIndex, uint8_t* value, int32_t& length) override {
        CMutexLock guard;
        HostNI* ni = instance(guard);
        if (ni == nullptr) return false;
        return bySubnetNode(to) ? ni->fetchNvValue(to.subnet, to.node, to.timerMs, to.retries, nvIndex, value, length)
                                : ni->fetchNvValue(to.id, to.timerMs, to.retries, nvIndex, value, length);
    }
    bool fetchNvFrom(const Address& to, int32_t nvIndex, uint8_t* value, int32_t& length, Responder& from) override {
        // The answer's source address is what tells a device known only by its Neuron ID.
        from = Responder();
        // from is already reset at this point, so a failed call never leaves an earlier responder
        // in it. A target needs either a subnet/node address or a valid Neuron ID.
        if (nvIndex < 0 || (!bySubnetNode(to) && !to.id.isValid())) return false;
        CMutexLock guard;
        HostNI* ni = instance(guard);
        if (ni == nullptr) return false;
        // After the null check no path returns before the send, so an allocated message always
        // reaches sendAndWaitForResponse.
        LtMsgOut* message = ni->allocateMessage();
        if (message == nullptr) return false;
        if (bySubnetNode(to)) {
            message->getAddress().setSubnetNode(0, to.subnet, to.node, to.timerMs, to.retries);
        } else {
            uint8_t raw[NeuronId::Size];
            std::memcpy(raw, to.id.getData(), sizeof raw);
            message->getAddress().setUniqueId(0, 0, LtUniqueId(raw), to.timerMs, to.retries);
        }
        message->setServiceType(LT_REQUEST);
        message->setCode(0x73);
        uint8_t index[3] = {static_cast<uint8_t>(nvIndex), 0, 0};
        int32_t indexLength = 1;
        // Indexes up to 254 take one byte. 0xFF marks the three-byte form, so 255 itself must use
        // it: 254 is sent as FE, 255 as FF 00 FF, 300 as FF 01 2C.
        if (nvIndex >= 255) {
            index[0] = 0xFF;
            index[1] = static_cast<uint8_t>(nvIndex >> 8);
            index[2] = static_cast<uint8_t>(nvIndex);
            indexLength = 3;
        }
        message->setData(index, indexLength);
        LtRespIn response;
        if (!ni->sendAndWaitForResponse(message, response) || !response.isSuccess()) return false;
        // The value follows the index bytes of the answer.
        const int32_t total = response.getLength();
        // The form is read from the answer itself, not assumed from the request: a leading 0xFF
        // means three index bytes, anything else one.
        const int32_t skip = total > 0 && response.getData()[0] == 0xFF ? 3 : 1;
        // length is the caller's capacity on entry and the number of value bytes on return. With
        // capacity 31 and a 5-byte answer in short form, 4 bytes are copied; an empty answer gives
        // -1, raised to 0.
        const int32_t n = std::max(0, std::min(length, total - skip));
        // A null value is allowed: nothing is copied, but length and the responder are still
        // filled in.
        if (n > 0 && value != nullptr) std::memcpy(value, response.getData() + skip, static_cast<size_t>(n));
        length = n;
        from.subnet = response.getAddress().getSubnet();
        from.node = response.getAddress().getNode();
        return true;
    }
    bool writeNv(const Address& to, int32_t selector, const uint8_t* data, int32_t length) override {
        // A negative selector is refused before the lock is taken.
        if (selector < 0) return false;
        CMutexLock guard;
        HostNI* ni = instance(guard);
        if (ni == nullptr) return false;
        const base::Buffer value(data, static_cast<unsigned>(length));
        return bySubnetNode(to) ? ni->sendNvUpdate(to.subnet, to.node, to.timerMs, to.retries, selector, value)
                                : ni->sendNvUpdate(to.id, to.timerMs, to.retries, selector, value);
    }
    bool sendData(const Address& to, uint8_t header, const uint8_t* data, int32_t length, bool wantAnswer) override {
        CMutexLock guard;
        HostNI* ni = instance(guard);
        // Data messages go by subnet/node only; there is no fallback to the Neuron ID here, so a
        // target without such an address fails at once.
        if (ni == nullptr || !bySubnetNode(to)) return false;
        return ni->sendFtpMessage(to.subnet, to.node, to.timerMs, to.retries, header, data, length, wantAnswer);
    }
    // Both overloads get the same arguments after the address, so the choice of addressing does
    // not change which bytes are read.
    bool readMemory(const Address& to, int32_t address, int32_t count, uint8_t* data) override {
        CMutexLock guard;
        HostNI* ni = instance(guard);
        if (ni == nullptr) return false;
        return bySubnetNode(to) ? ni->readMemory(to.subnet, to.node, to.timerMs, to.retries, 0, address, count, data)
                                : ni->readMemory(to.id, to.timerMs, to.retries, 0, address, count, data);
    }
    bool writeMemory(const Address& to, int32_t address, int32_t count, const uint8_t* data) override {
        CMutexLock guard;
        HostNI* ni = instance(guard);
        if (ni == nullptr) return false;
        return bySubnetNode(to)
                   ? ni->writeMemory(to.subnet, to.node, to.timerMs, to.retries, 0, address, count, 0, data)
                   : ni->writeMemory(to.id, to.timerMs, to.retries, 0, address, count, 0, data);
    }
    bool queryStatus(const Address& to, int32_t& nodeState, int32_t& resetCause) override {
        CMutexLock guard;
        HostNI* ni = instance(guard);
        if (ni == nullptr) return false;
        LtStatus status;
        const bool ok = bySubnetNode(to) ? ni->QueryStatus(to.subnet, to.node, to.timerMs, to.retries, status)
                                         : ni->QueryStatus(to.id, to.timerMs, to.retries, status);
        // The outputs are written only after a successful query; on failure the caller's variables
        // keep their values.
        if (!ok) return false;
        nodeState = status.getNodeState();
        resetCause = status.getResetCause();
        return true;
    }
    bool setOnline(const Address& to, bool online) override {
        CMutexLock guard;
        HostNI* ni = instance(guard);
        if (ni == nullptr) return false;
        return bySubnetNode(to) ? ni->setAppOnline(to.subnet, to.node, to.timerMs, to.retries, online)
                                : ni->setAppOnline(to.id, to.timerMs, to.retries, online);
    }
    // The outcome is dropped on purpose of the signature: the caller cannot tell a failed reset,
    // or a missing interface, from a successful one.
    void resetNode(const Address& to) override {
        CMutexLock guard;
        HostNI* ni = instance(guard);
        if (ni == nullptr) return;
        if (bySubnetNode(to))
            (void)ni->resetNode(to.subnet, to.node, to.timerMs, to.retries);
        else
            (void)ni->resetNode(to.id, to.timerMs, to.retries);
    }
    void respond(const LtMsgIn& request, int32_t code) override {
        // The callback thread must not wait for the stack lock (a request of the worker may hold
        // it while it waits for this very thread); the node that served the last request answers.
        HostNI* ni = _last.load();
        // Before the first request, or after one that found no interface, the pointer is null and
        // no answer is sent. The cast is needed because sendResponseCode takes a non-const
        // message.
        if (ni != nullptr) ni->sendResponseCode(const_cast<LtMsgIn*>(&request), code);
    }

private:
    // Both parts must be at least 1; subnet 1 with node 0, for example, falls back to the Neuron
    // ID.
    static bool bySubnetNode(const Address& to) { return to.subnet >= 1 && to.node >= 1; }
    HostNI* instance(CMutexLock& guard) {
        HostNI* ni = HostNI::getInstance(guard);
        // Null is stored as well, so respond does not go on using an interface that the latest
        // request no longer found.
        _last.store(ni);
        return ni;
    }
    // Atomic because requests write it under the stack lock while respond reads it without that
    // lock.
    std::atomic<HostNI*> _last{nullptr};
};

}  // namespace

// The class is local to this source, so callers get it only through this function and own the
// returned link.
std::unique_ptr<FileTransferLink> makeHostNiFileTransferLink() { return std::make_unique<HostNiLink>(); }

}  // namespace tesk::lon_driver
