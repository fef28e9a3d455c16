/*
 * Lets tests reach the driver's private operations, and implements the recording driver, the hook
 * counters and the in-memory key database that such tests run on. A call on Registry passes
 * through an access class in the driver's own namespace, which then calls the real member.
 * HandlerDriver feeds requests into the driver's normal processing and notes selected callbacks in
 * public vectors. FakeKeyDB keeps its keys in one map that its templates search and prune, and
 * logs calls so that tests can check their order.
 */
#include "RegistryTestSupport.h"

#include <gtest/gtest.h>

#include "tesk/base/JsonParsingStack.h"
#include "tesk/base/StaticMessage.h"
#include "tesk/driver/Command.h"
#include "tesk/driver/KeyAccess.h"
#include "tesk/driver/NetworkInterface.h"
#include "tesk/schema/fragment/Cmd.h"
#include "tesk/schema/fragment/DeviceDp.h"
#include "tesk/schema/fragment/DeviceFb.h"

namespace tesk::driver {

// C++ opens private members by friendship, which is tied to a class's exact name and namespace.
// Renaming this class or moving it into the testing namespace would cut off the access.
class RegistryTestAccess {
public:
    static std::string addInternalChannel(Driver& d, Channel* c) { return d.addInternalChannel(c); }
    static std::string addInternalNetwork(Driver& d, Network* n) { return d.addInternalNetwork(n); }
    static std::string addInternalDevice(Driver& d, Device* v) { return d.addInternalDevice(v); }
    static std::string addWebService(Driver& d, WebService* w) { return d._addWebService(w); }
    // Since d is not const, overload resolution picks the private getDocument. The public one is
    // reached through a const Driver, and the two differ: an empty id gives the driver itself here
    // but null there.
    static Document* getDocument(Driver& d, const std::string& id) { return d.getDocument(id); }
    static void setDefaultId(Driver& d, const std::string& id, schema::Object* cfg) { d.setDefaultId(id, cfg); }
    static void setIdFromUri(Driver& d, const base::Uri& uri, schema::Object* cfg) { d.setIdFromUri(uri, cfg); }
    static void addCommand(Driver& d, const std::string& name, schema::fragment::Cmd* cmd, Document& master) {
        d.addCommand(name, cmd, master);
    }
    static void getDoc(Driver& d, schema::fragment::Cmd& cmd) { d.getDoc(cmd); }
    // Puts the driver into its initialised state without starting it. Some behaviour depends on
    // this state, such as whether a pending command is kept as pending.
    static void setInitialized(Driver& d) { d.setDriverInited(); }
    static bool checkDoubleIfaceHardwarePath(Driver& d, const base::JsonSchema& o) {
        return d.checkDoubleIfaceHardwarePath(o);
    }
};

// A second access class is needed because setScannerApp is a member of NetworkInterface, so
// friendship with Driver would not reach it.
class NetworkInterfaceTestAccess {
public:
    static void setScannerApp(NetworkInterface& ni, const std::string& type, app::ScannerApp* s) {
        ni.setScannerApp(type, s);
    }
};

}  // namespace tesk::driver

namespace tesk::testing {

using driver::RegistryTestAccess;

// Returns the id text that the document was registered under. For a configuration with id -1 and
// no URL this is a newly given temporary id, such as "-2".
std::string Registry::addInternalChannel(driver::Driver& d, driver::Channel* c) {
    return RegistryTestAccess::addInternalChannel(d, c);
}
std::string Registry::addInternalNetwork(driver::Driver& d, driver::Network* n) {
    return RegistryTestAccess::addInternalNetwork(d, n);
}
std::string Registry::addInternalDevice(driver::Driver& d, driver::Device* v) {
    return RegistryTestAccess::addInternalDevice(d, v);
}
std::string Registry::addWebService(driver::Driver& d, driver::WebService* w) {
    return RegistryTestAccess::addWebService(d, w);
}
driver::Document* Registry::getDocumentPrivate(driver::Driver& d, const std::string& id) {
    return RegistryTestAccess::getDocument(d, id);
}
void Registry::setDefaultId(driver::Driver& d, const std::string& id, schema::Object* cfg) {
    RegistryTestAccess::setDefaultId(d, id, cfg);
}
void Registry::setIdFromUri(driver::Driver& d, const base::Uri& uri, schema::Object* cfg) {
    RegistryTestAccess::setIdFromUri(d, uri, cfg);
}
// The driver takes cmd over, so callers pass a newly allocated fragment and do not free it. The
// name becomes the last segment of the command's URL.
void Registry::addCommand(driver::Driver& d, const std::string& name, schema::fragment::Cmd* cmd,
                          driver::Document& master) {
    RegistryTestAccess::addCommand(d, name, cmd, master);
}
// Unlike addCommand, this leaves cmd with the caller, who reads the result from it afterwards.
void Registry::getDoc(driver::Driver& d, schema::fragment::Cmd& cmd) { RegistryTestAccess::getDoc(d, cmd); }
void Registry::setInitialized(driver::Driver& d) { RegistryTestAccess::setInitialized(d); }
bool Registry::checkDoubleIfaceHardwarePath(driver::Driver& d, const base::JsonSchema& object) {
    return RegistryTestAccess::checkDoubleIfaceHardwarePath(d, object);
}

// The driver is a document too, so it is also given itself as its driver. Passing the router's
// address is fine at this point because members are constructed before the constructor body runs.
HandlerDriver::HandlerDriver(DriverInterfaceMode mode) {
    setMessageRouter(&router);
    setInterfaceMode(mode);
    setDriver(this);
}

// Processing happens inside this call, with the record on the stack, so a test can check the
// effects as soon as it returns. The request must not be used afterwards.
void HandlerDriver::handle(driver::RestRequest* request) {
    base::StaticMessage record(request);
    process(record);
}

void HandlerDriver::handle(driver::RestRequest::Method method, const std::string& url, const char* body,
                           int64_t msgId) {
    auto* request = new driver::RestRequest();
    request->setMethod(method);
    request->setUri(base::Uri(url));
    // A null pointer leaves the body unset. That is a different case from passing the text "null",
    // which is parsed as JSON.
    if (body != nullptr) request->setBody(json(body));
    request->setMsgId(msgId);
    handle(request);
}

// The base implementation is not called, so a test sees that the GET was asked for without its
// further effects.
bool HandlerDriver::processRestGetRelatedObject(driver::RestRequest& request) {
    relatedGets.push_back(request.getUri().toString());
    return false;
}

// With refuseNetworks set, a test can follow how the driver copes when its factory yields no
// network.
driver::Network* HandlerDriver::createNetwork(const schema::Network* cfg) {
    return refuseNetworks ? nullptr : Driver::createNetwork(cfg);
}

// Recording replaces the normal handling, so a test that sets the flag sees the URL but none of
// the base class's effects. The flag is off by default, which leaves the behaviour unchanged.
void HandlerDriver::processRestDeleteStatus(driver::RestRequest& request) {
    if (!recordDeleteStatus) {
        Driver::processRestDeleteStatus(request);
        return;
    }
    deleteStatus.push_back(request.getUri().toString());
}
void Registry::setScannerApp(driver::NetworkInterface& ni, const std::string& type, driver::app::ScannerApp* s) {
    driver::NetworkInterfaceTestAccess::setScannerApp(ni, type, s);
}

// The previous command is compared with null but not dereferenced. Adding "c" twice to the same
// document therefore notes "c" and then "c<-old".
template <class Base>
void Counted<Base>::beforeCommandUpdate(driver::Command& command, const driver::Command* previous) {
    hooks.commandUpdates.push_back(previous != nullptr ? command.getName() + "<-old" : command.getName());
}

// beforeCommandUpdate is defined in this source file, so other translation units cannot
// instantiate it themselves. A new Counted alias needs its own line here, or the tests using it
// will fail to link.
template class Counted<driver::Channel>;
template class Counted<driver::Network>;
template class Counted<driver::WebService>;
template class Counted<driver::Device>;

// ---- FakeKeyDB ---------------------------------------------------------------------------

namespace {

// The key value of index 0 (label) or 1 (description); empty when absent.
std::string keyValue(const schema::Object& cfg, int index) {
    // An absent value and an empty one both come back as an empty string, which counts as having
    // no key. Every index other than 0 reads the description, so callers should stay with 0 and 1.
    const std::string* value = index == 0 ? cfg.getMeta().getLabel() : cfg.getMeta().getDescription();
    return value != nullptr ? *value : std::string();
}

template <class O, class C>
O* findEntry(const FakeKeyDB& db, const base::Unique& owner, int index, const C& cfg) {
    // An object is found under the owner's RID, the key index and the value, for example (RID, 0,
    // "x") for the label "x". The cast back is right because entries are stored from a pointer to
    // the same class O.
    auto it = db.entries.find({owner.getRID(), index, keyValue(cfg, index)});
    return it == db.entries.end() ? nullptr : static_cast<O*>(const_cast<void*>(it->second));
}

// Matches by address instead of by key value, so entries go even if the configuration has changed
// since they were inserted. An object with both a label and a description loses two entries.
// Continuing from the iterator that erase returns avoids using an invalidated one.
template <class O>
void removeEntries(FakeKeyDB& db, const O& object) {
    for (auto it = db.entries.begin(); it != db.entries.end();)
        it = it->second == &object ? db.entries.erase(it) : std::next(it);
}

}  // namespace

// The arrays have no initialisers, so they must be filled here. A count of 0 means that a type has
// no keys, so key maintenance does nothing for it until a test raises the count.
FakeKeyDB::FakeKeyDB() {
    for (int i = 0; i < 6; ++i) {
        keyCount[i] = 0;
        ownerKind[i] = OK_Driver;
    }
}

// takeOverKey overwrites the map entry with the new holder, which drops the old one without
// touching that object. insert writes whichever of the two values are set, whatever keyCount says.
// removeByObject is noted but leaves the entries in place, whereas remove deletes them.
#define TESK_FAKE_KEYDB_DOC(OBJ, CFG, INDEX)                                                                   \
    int FakeKeyDB::getKeyCount(const CFG&) const { return keyCount[INDEX]; }                                 \
    bool FakeKeyDB::hasKey(int keyIndex, const CFG& cfg) const { return !keyValue(cfg, keyIndex).empty(); } \
    int FakeKeyDB::getOwnerKind(const CFG&) const { return ownerKind[INDEX]; }                               \
    OBJ* FakeKeyDB::findByObject(const base::Unique& owner, int keyIndex, const CFG& cfg) const {            \
        return findEntry<OBJ>(*this, owner, keyIndex, cfg);                                                  \
    }                                                                                                        \
    OBJ* FakeKeyDB::find(const base::Unique& owner, int keyIndex, const CFG& cfg) const {                    \
        return findEntry<OBJ>(*this, owner, keyIndex, cfg);                                                  \
    }                                                                                                        \
    void FakeKeyDB::takeOverKey(const base::Unique& owner, int keyIndex, OBJ& newHolder, OBJ&) {            \
        calls.push_back("takeOver " + std::to_string(keyIndex));                                            \
        entries[{owner.getRID(), keyIndex, keyValue(*newHolder.getCfg(), keyIndex)}] = &newHolder;           \
    }                                                                                                        \
    void FakeKeyDB::insert(const base::Unique& owner, OBJ& object) {                                        \
        calls.push_back("insert");                                                                           \
        for (int k = 0; k < 2; ++k)                                                                          \
            if (!keyValue(*object.getCfg(), k).empty())                                                      \
                entries[{owner.getRID(), k, keyValue(*object.getCfg(), k)}] = &object;                       \
    }                                                                                                        \
    void FakeKeyDB::removeByObject(const base::Unique&, OBJ&) { calls.push_back("removeByObject"); }        \
    void FakeKeyDB::remove(const base::Unique&, OBJ& object) {                                              \
        calls.push_back("remove");                                                                           \
        removeEntries(*this, object);                                                                        \
    }
// The last argument is the slot in keyCount and ownerKind. It has to agree with the KeyAccess type
// constants that tests index those arrays with, so web services use 5, after the two fragment
// types at 3 and 4.
TESK_FAKE_KEYDB_DOC(driver::Network, schema::Network, 0)
TESK_FAKE_KEYDB_DOC(driver::Channel, schema::Channel, 1)
TESK_FAKE_KEYDB_DOC(driver::Device, schema::Device, 2)
TESK_FAKE_KEYDB_DOC(driver::WebService, schema::WebService, 5)
#undef TESK_FAKE_KEYDB_DOC

// Function blocks and datapoints are not keyed here.
#define TESK_FAKE_KEYDB_NONE(OBJ, CFG, INDEX)                                                                   \
    int FakeKeyDB::getKeyCount(const CFG&) const { return keyCount[INDEX]; }                                 \
    bool FakeKeyDB::hasKey(int, const CFG&) const { return false; }                                          \
    int FakeKeyDB::getOwnerKind(const CFG&) const { return ownerKind[INDEX]; }                               \
    OBJ* FakeKeyDB::findByObject(const base::Unique&, int, const CFG&) const { return nullptr; }            \
    OBJ* FakeKeyDB::find(const base::Unique&, int, const CFG&) const { return nullptr; }                    \
    void FakeKeyDB::takeOverKey(const base::Unique&, int, OBJ&, OBJ&) {}                                    \
    void FakeKeyDB::insert(const base::Unique&, OBJ&) {}                                                    \
    void FakeKeyDB::removeByObject(const base::Unique&, OBJ&) {}                                            \
    void FakeKeyDB::remove(const base::Unique&, OBJ&) {}
TESK_FAKE_KEYDB_NONE(driver::Fb, schema::fragment::DeviceFb, 3)
TESK_FAKE_KEYDB_NONE(driver::Dp, schema::fragment::DeviceDp, 4)
#undef TESK_FAKE_KEYDB_NONE

}  // namespace tesk::testing
