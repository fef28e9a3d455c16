/*
 * Reads network databases through an LNS object server and passes what it finds to the owner's
 * callbacks. init has to run first: it loads the server and the resource-file catalog, and the
 * reading operations return with nothing read until it has. getNetworks opens the network asked
 * for, imports its channels, devices and routers through getNetwork, then walks its subsystems.
 * The ids returned by the network and channel callbacks tie the later records to their parents.
 * File names gathered on the way stay in _resourceFiles for getResourceFiles. getSubsystems and
 * demo make walks of their own, into JSON values and into the log.
 */
#include "ZOV_driver/lns/LnsDbManager.h"

#include <utility>

#include "platform/LnsObjectServer/LnsComError.h"
#include "tesk/base/Logger.h"
#include "tesk/json/Value.h"

namespace tesk::lon_driver {

using base::Logger;

// Every line carries the source position and "tesk::lon_driver::LnsDbManager::" + operation.
#define LNS_LOG(level, operation, format, ...)                                                             \
    do {                                                                                                   \
        if (Logger::isEnabled(level))                                                                      \
            Logger::log(level, TESK_SRCPOS_FMT format, Logger::threadIdHash(), base::sourceFileName(__FILE__), \
                        __LINE__, "tesk::lon_driver::LnsDbManager::" operation, ##__VA_ARGS__);            \
    } while (false)

// The operation has to be a string literal, because LNS_LOG joins it to the class prefix at
// compile time.
#define LNS_COM_ERROR(operation, error)                                                                 \
    LNS_LOG(Logger::ERROR, operation, "COM exception: %08X, HResult: %d\n",                             \
            static_cast<unsigned>((error).hresult), errorCode((error).hresult))

const char* const LnsDbManager::skippedAll = "ALL";
const char* const LnsDbManager::skippedDiscovered = "Discovered";

namespace {

// Serves both as the key selectLocale looks up and as the name buildLocale gives the locale it
// makes, so a locale added once can be found by name later.
const lns::Text s_localeName = u"ILON_LOCALES";
// The copy order of the locale entries (read entry; the write entry is the next one).
const int32_t s_localeCopyOrder[] = {34, 26, 28, 6, 8, 38, 40, 36, 30, 32, 10, 12, 2, 4, 22, 24, 14, 16, 18, 20};

bool isSkipped(const std::string& name) {
    return name == LnsDbManager::skippedAll || name == LnsDbManager::skippedDiscovered;
}

lns::Variant number(int32_t n) { return lns::Variant::integer(n); }

// The first number of text at pos (its leading decimal digits; 0 without), pos moved behind
// the next ".".
int32_t versionPart(const std::string& text, std::size_t& pos) {
    // Digits stop being added once the value reaches 100000, so the result is at most 999999 and
    // the cast to int32_t cannot overflow, however long the digit run is.
    int64_t value = 0;
    std::size_t i = pos;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        if (value < 100000) value = value * 10 + (text[i] - '0');
    // The search starts at the old pos, so text between the digits and the dot is passed over. For
    // "3.20.1" the first call gives 3 and leaves pos at 2, the second gives 20 and leaves it at 5.
    // Without another dot pos ends at the text's size, which tells the caller that no part is
    // left.
    const std::size_t dot = text.find('.', pos);
    pos = dot == std::string::npos ? text.size() : dot + 1;
    return static_cast<int32_t>(value);
}

// The member devices (or routers) of a subsystem to the callback, when there is one.
template <class Members>
void reportMembers(Members& members, LnsOwnerCallback callback, void* owner, const std::string& path, int32_t index,
                   bool isRouter) {
    // Devices and Routers share this code because both offer count() and item(), and their members
    // handle() and name(). The collections are numbered from 1, so the loop runs up to and
    // including count.
    const int32_t count = members.count();
    if (isRouter)
        LNS_LOG(Logger::TRACE, "updateSubsystem", "Number of router devices: %d\n", count);
    else
        LNS_LOG(Logger::TRACE, "updateSubsystem", "Number of devices: %d\n", count);
    for (int32_t i = 1; i <= count; ++i) {
        auto member = members.item(i);
        const int32_t handle = member->handle();
        // The subsystem callback is optional, unlike the four that getNetworks insists on. Without
        // it the members are still walked and logged.
        if (callback != nullptr) {
            // The record lives on the stack for one member only. A callback that needs it later
            // has to copy it, not keep the pointer.
            UpdateSubsystemParameter record;
            record._handle = handle;
            record._path = path;
            record._subsystemIndex = index;
            record._isRouter = isRouter;
            (void)callback(owner, &record);
        }
        LNS_LOG(Logger::TRACE, "updateSubsystem", "Device: %s\n", lns::Platform::toNarrow(member->name()).c_str());
        LNS_LOG(Logger::TRACE, "updateSubsystem", "Device handle: %d\n", handle);
    }
}

}  // namespace

bool readLonWorksPath(std::string& path, lns::Platform& platform) {
    // Clearing first keeps a caller's old text out of the result. init relies on an empty path to
    // mean that none is known.
    path.clear();
    return platform.readRegistryText("SOFTWARE\\LonWorks", "LonWorks Path", path);
}

LnsDbManager::LnsDbManager(lns::Platform& platform) : _platform(platform) {
    LNS_LOG(Logger::INFO, "LnsDbManager", "Enter\n");
}

LnsDbManager::~LnsDbManager() {
    // Released in dependency order: the networks collection came from the object server, so it
    // goes before the server does. Written out here, the order does not hang on how the members
    // are declared.
    _catalog.reset();
    _networks.reset();
    _objectServer.reset();
}

LnsDbManager* LnsDbManager::getInstance(void* owner) {
    // Constructed on the first call and reused afterwards. A later call makes no new manager but
    // does replace the owner, so the callbacks get the pointer passed last.
    static LnsDbManager manager(lns::Platform::process());
    manager._owner = owner;
    return &manager;
}

bool LnsDbManager::onInitThread(const char* operation) const {
    // A default-constructed id means init has not run yet, and any thread is accepted. The callers
    // here ignore the result: a call from another thread is logged and then carried out all the
    // same.
    const std::thread::id init = _initThread.load();
    if (init == std::thread::id() || init == std::this_thread::get_id()) return true;
    // Calls the logger directly because operation is a runtime pointer here, which LNS_LOG could
    // not paste into its literal prefix.
    if (Logger::isEnabled(Logger::ERROR))
        Logger::error(TESK_SRCPOS_FMT "Called from a thread other than the one of init\n", Logger::threadIdHash(),
                      base::sourceFileName(__FILE__), __LINE__,
                      (std::string("tesk::lon_driver::LnsDbManager::") + operation).c_str());
    return false;
}

bool LnsDbManager::haveNetworks(const char* operation) const {
    // _networks stays empty when init failed before it got the collection. init marks the manager
    // initialized even then, so _initialized alone does not allow _networks to be used.
    if (_networks) return true;
    if (Logger::isEnabled(Logger::ERROR))
        Logger::error(TESK_SRCPOS_FMT "The LNS object server gave no networks collection: nothing to read\n",
                      Logger::threadIdHash(), base::sourceFileName(__FILE__), __LINE__,
                      (std::string("tesk::lon_driver::LnsDbManager::") + operation).c_str());
    return false;
}

// ---- small rules -----------------------------------------------------------------------------

bool LnsDbManager::isTurboVersion(const std::string& version) {
    std::size_t pos = 0;
    const int32_t major = versionPart(version, pos);
    // A text that ends after its first number counts as minor 0. The parts are compared as
    // numbers, not as decimals: "3.2" has minor 2 and is no Turbo version, "3.20" has minor 20 and
    // is one, and "4" passes on its major number alone.
    const int32_t minor = pos < version.size() ? versionPart(version, pos) : 0;
    return major > 3 || (major == 3 && minor >= 20);
}

int32_t LnsDbManager::errorCode(int32_t hresult) {
    const auto value = static_cast<uint32_t>(hresult);
    const uint32_t low = value & 0xFFFFu;
    // The top bit marks a failure and the 13 bits above the low word are the facility. 0x80040205
    // has facility 4 and low word 0x205, which gives 5. 0x80040154 has facility 4 too, but 0x154
    // lies below 0x200 and gives 0, and so does 0x80004005 with its facility 0.
    const bool interfaceFailure = (value & 0x80000000u) != 0 && ((value >> 16) & 0x1FFFu) == 4;
    return interfaceFailure && low >= 0x200 ? static_cast<int32_t>(low - 0x200) : 0;
}

int32_t LnsDbManager::routerModeOfClass(int32_t routerClass) {
    if (routerClass >= 0 && routerClass <= 3) return routerClass;
    if (routerClass == 4) return 2;
    if (routerClass == 5) return 3;
    return -1;
}

// ---- init ------------------------------------------------------------------------------------

int32_t LnsDbManager::init() {
    LNS_LOG(Logger::INFO, "init", "Enter\n");
    // A second call is refused whatever came of the first one, since the flag is set at the end
    // even after a failure. A failed load is therefore not tried again on the same manager.
    if (_initialized) return -1;
    // Recorded before the first COM call, because onInitThread measures every later operation
    // against the thread on which COM was initialized and the objects were made.
    _initThread.store(std::this_thread::get_id());
    (void)_platform.coInitialize();
    LNS_LOG(Logger::INFO, "init", "Loading LNS object server...\n");
    try {
        std::shared_ptr<lns::ClassObject> factory;
        // When the class object cannot be had, the server is registered from the installation's
        // folder and asked for once more. The second result decides; there is no further try.
        int32_t result = _platform.getClassObject(factory);
        if (lns::failed(result)) {
            LNS_LOG(Logger::ERROR, "init", "LCA not found. Ret = %x\n", static_cast<unsigned>(result));
            std::string path;
            if (!readLonWorksPath(path, _platform))
                LNS_LOG(Logger::ERROR, "init", "Cannot get lonworks path from registry\n");
            registerObjectServer(path);
            result = _platform.getClassObject(factory);
            if (lns::failed(result))
                LNS_LOG(Logger::ERROR, "init", "LCA not found. Ret = %x\n", static_cast<unsigned>(result));
        }
        // Without a class object there is no object server to make: a failure of this block.
        if (!factory) throw lns::ComError{lns::failed(result) ? result : lns::E_Fail};
        std::shared_ptr<lns::ObjectServer> server;
        result = factory->createInstance(server);
        // A call can report success and still give no object. E_Fail then stands in for the
        // missing error code, so the exception always carries a failing one.
        if (lns::failed(result) || !server) throw lns::ComError{lns::failed(result) ? result : lns::E_Fail};
        // Stored before the server is opened, because selectLocale works on the member and the
        // destructor has to release the server even if a later step throws.
        _objectServer = server;

        if (!server->isOpen()) {
            server->setEntry7(false);
            server->setEntry13(false);
            server->open();
            // An open() that fails without throwing is only logged here, and the networks
            // collection is requested all the same.
            if (!server->isOpen()) LNS_LOG(Logger::ERROR, "init", "Cannot open LCA\n");
            _networks = server->networks();
        }

        const std::string version = narrow(server->version());
        LNS_LOG(Logger::INFO, "init", "LNS version number: %s\n", version.c_str());
        // Settled before the locale step, which runs for Turbo versions only.
        _isTurbo = isTurboVersion(version);
        if (_isTurbo) selectLocale();
        LNS_LOG(Logger::DEBUG, "init", "LNS Turbo? = %d\n", _isTurbo ? 1 : 0);
        LNS_LOG(Logger::INFO, "init", "Successfully loaded the LNS object server.\n");
        // Comes last, so a failure above leaves _catalog empty. Networks can be read without a
        // catalog; getResFilesForProgId then returns at once and no file names are gathered.
        openCatalog();
    } catch (const lns::ComError&) {
        LNS_LOG(Logger::ERROR, "init", ">COM failure while initialize\n");
    } catch (...) {
        LNS_LOG(Logger::ERROR, "init", "Lns failed to initialize\n");
    }
    // Set on success and failure alike, and 0 is returned in both cases. Only the log tells a
    // caller that loading failed; later operations find out through haveNetworks.
    _initialized = true;
    return 0;
}

void LnsDbManager::registerObjectServer(const std::string& lonWorksPath) {
    // Without the installation's path there is no object server file to register.
    if (lonWorksPath.empty()) {
        LNS_LOG(Logger::ERROR, "init", "No LonWorks path: the LNS object server is not registered\n");
        return;
    }
    // The quotes keep a folder name with spaces together as one argument, and /s stops regsvr32
    // from showing message boxes. For C:\LonWorks the text is /s "C:\LonWorks\bin\lcaobjsv.ocx".
    const std::string parameters = "/s \"" + lonWorksPath + "\\bin\\lcaobjsv.ocx\"";
    // The wait is bounded and its result dropped. Whether the registration worked shows only when
    // init asks for the class object again.
    const int64_t process = _platform.startProcess("open", "regsvr32.exe", parameters, lns::Platform::waitShowNormal);
    (void)_platform.waitForProcess(process, 2000);
}

void LnsDbManager::selectLocale() {
    // A locale that cannot be found or made leaves the server's own: the import goes on.
    try {
        std::shared_ptr<lns::Locales> locales = _objectServer->locales();
        std::shared_ptr<lns::Locale> locale;
        // Any COM error of the lookup is taken to mean that the locale does not exist yet. An
        // error thrown by buildLocale inside this handler is caught by the outer try, not by this
        // one.
        try {
            locale = locales->item(lns::Variant::text(s_localeName));
        } catch (const lns::ComError&) {
            locale = buildLocale(*locales);
        }
        _objectServer->setCurrentLocale(locale);
    } catch (const lns::ComError& error) {
        LNS_LOG(Logger::ERROR, "init", "Cannot set the locale ILON_LOCALES (COM exception: %08X, HResult: %d)\n",
                static_cast<unsigned>(error.hresult), errorCode(error.hresult));
    }
}

std::shared_ptr<lns::Locale> LnsDbManager::buildLocale(lns::Locales& locales) {
    // The model is picked by its number in the collection, while the new locale is added by name.
    // Both have to come from the same collection that selectLocale searched.
    std::shared_ptr<lns::Locale> model = locales.item(lns::Variant::i4(4));
    std::shared_ptr<lns::Locale> locale = locales.add(s_localeName);
    for (int32_t entry : s_localeCopyOrder) {
        // Reads and writes use neighbouring entries: the value read from entry 34 of the model is
        // written to entry 35 of the new locale.
        const lns::Variant value = model->get(entry);
        lns::Variant copy;
        // Chooses the variant type by entry number. 26 leaves 2 when divided by 4 and lies within
        // 6 to 34, so it is text; 28 leaves 0 and becomes a 16-bit number. 2 and 38 also leave 2
        // but fall outside the range: 2 becomes a 16-bit number and 38 a 32-bit one.
        if (entry >= 6 && entry <= 34 && entry % 4 == 2) copy = lns::Variant::text(value.str);
        else if (entry == 36 || entry == 38) copy = lns::Variant::i4(value.number);
        else copy = lns::Variant::i2(static_cast<int16_t>(value.number));
        locale->put(entry + 1, copy);
    }
    // These five entries were already filled by the loop, from the model's 6, 10, 34, 36 and 38.
    // They have to be written after it, or the copied values would replace them.
    locale->put(7, lns::Variant::text(u"."));
    locale->put(11, lns::Variant::text(u","));
    locale->put(35, lns::Variant::text(u"LO"));
    locale->put(37, lns::Variant::i4(7));
    locale->put(39, lns::Variant::i4(17));
    return locale;
}

void LnsDbManager::openCatalog() {
    std::shared_ptr<lns::ResourceCatalog> catalog;
    const int32_t result = _platform.createCatalog(catalog);
    // As in init, a success code without an object counts as a failure. _catalog then stays empty,
    // which getResFilesForProgId checks for.
    if (lns::failed(result) || !catalog) {
        LNS_LOG(Logger::ERROR, "init", "ldrf not found. Ret = %x\n", static_cast<unsigned>(result));
        return;
    }
    _catalog = catalog;
    if (!readLonWorksPath(_catalogPath, _platform)) {
        LNS_LOG(Logger::ERROR, "init", "Cannot get lonworks path from registry\n");
        return;
    }
    // _catalogPath holds the bare installation path up to here and the catalog folder from here
    // on.
    _catalogPath += "\\types";
    int32_t handle = 0;
    // This call reports success as exactly 0, unlike the HRESULTs above that are tested with
    // failed(). The handle is kept only on success, because every later findFile call passes it.
    if (catalog->open(lns::Platform::toWide(_catalogPath), 1, handle) == 0) {
        _catalogHandle = handle;
        LNS_LOG(Logger::INFO, "init", "Successfully loaded the ldrf Catalog\n");
        (void)catalog->entry7(_catalogHandle);
    } else {
        LNS_LOG(Logger::ERROR, "init", "ldrf failed to open catalog\n");
    }
}

// ---- networks --------------------------------------------------------------------------------

int32_t LnsDbManager::getNetworks(const char* networkName) {
    // The result is 0 on every path, so it says nothing about success. What was read shows in the
    // callbacks, what failed in the log.
    if (!_initialized) return 0;
    (void)onInitThread("getNetworks");
    if (!haveNetworks("getNetworks")) return 0;
    // getNetwork calls the channel, device and router callbacks without checking them, so all four
    // are required before anything is read. The subsystem callback is not among them because
    // reportMembers tests it itself.
    if (_networkCallback == nullptr || _channelCallback == nullptr || _deviceCallback == nullptr ||
        _routerCallback == nullptr) {
        LNS_LOG(Logger::ERROR, "getNetworks", "A callback is missing: nothing is read\n");
        return 0;
    }
    // The names gathered belong to one run. The set is cleared only after the checks above, so a
    // refused call leaves the result of the previous run in place.
    _resourceFiles.clear();
    int32_t count = 0;
    try {
        count = _networks->count();
    } catch (const lns::ComError& error) {
        LNS_COM_ERROR("getNetworks", error);
        return 0;
    }
    LNS_LOG(Logger::DEBUG, "getNetworks", "Number of networks : %d\n", count);

    // Networks are numbered from 1. A failure in one is logged and the loop goes on with the next.
    for (int32_t i = 1; i <= count; ++i) {
        NetworkParameter record;
        std::shared_ptr<lns::Network> network;
        try {
            network = _networks->item(i);
            record._name = narrow(network->name());
            LNS_LOG(Logger::DEBUG, "getNetworks", "Network %d: '%s'\n", i, record._name.c_str());
            const std::string description = narrow(network->description());
            const std::string path = narrow(network->databasePath());
            const int16_t state = network->openState();
            LNS_LOG(Logger::DEBUG, "getNetworks", "Description: '%s'\n", description.c_str());
            LNS_LOG(Logger::DEBUG, "getNetworks", "Database path: '%s'\n", path.c_str());
            LNS_LOG(Logger::DEBUG, "getNetworks", "Database is '%s'\n", state == 1 ? "open" : "close");
        } catch (const lns::ComError& error) {
            // Without its name, the network cannot be told apart: it is left out.
            LNS_COM_ERROR("getNetworks", error);
            continue;
        }
        // Networks not asked for are reported by name alone and are not opened here, their domain
        // id and handle keeping the record's defaults. A null networkName therefore gives a plain
        // list of all networks, while a name gives that list with the matching one imported.
        if (networkName == nullptr || record._name != networkName) {
            (void)_networkCallback(_owner, &record);
            continue;
        }
        try {
            // The network has to be open before its system, and the system before its domain id
            // and contents are read. updateSubsystems later relies on both being open.
            network->open();
            std::shared_ptr<lns::System> system = network->systems()->item(number(1));
            system->open();
            record._domainId = narrow(system->domainId());
            LNS_LOG(Logger::DEBUG, "getNetworks", "Domain Id: '%s'\n", record._domainId.c_str());
            record._handle = network->handle();
            LNS_LOG(Logger::DEBUG, "getNetworks", "Handle: %d\n", record._handle);
            // The callback's result is the id the owner gave this network. It goes into every
            // channel record as _networkId, so the network has to be reported before its channels.
            const int32_t id = _networkCallback(_owner, &record);
            LNS_LOG(Logger::DEBUG, "getNetworks", "Network ID: %d, Name: '%s', '%s'\n", id, networkName,
                    record._name.c_str());
            (void)getNetwork(network, id, record._domainId, record._handle);
            // Runs after the import, so the owner has already been given the devices and routers
            // whose handles the subsystem records carry. If getNetwork throws, this walk is
            // skipped.
            updateSubsystems(network);
        } catch (const lns::ComError& error) {
            LNS_COM_ERROR("getNetworks", error);
        } catch (...) {
            LNS_LOG(Logger::ERROR, "getNetworks", "Generic exception\n");
        }
    }
    return 0;
}

int32_t LnsDbManager::getNetwork(const std::shared_ptr<lns::Network>& network, int32_t networkId,
                                 const std::string& domainId, int32_t networkHandle) {
    // Collected before the channels are walked, because each device handle is looked up in this
    // set to find its type. Indexing the map creates an empty set the first time a network handle
    // is seen.
    std::set<int32_t>& interfaceHandles = _networkInterfaceHandles[networkHandle];
    try {
        // This step has its own handlers because it only refines the device type. If it fails, the
        // import continues, and devices whose handles were not collected keep the default type.
        if (std::shared_ptr<lns::NetworkInterfaces> interfaces = network->networkInterfaces()) {
            const int32_t n = interfaces->count();
            for (int32_t i = 1; i <= n; ++i)
                if (std::shared_ptr<lns::NetworkInterface> item = interfaces->item(i))
                    interfaceHandles.insert(item->deviceHandle());
        }
    } catch (const lns::ComError& error) {
        LNS_COM_ERROR("getNetwork", error);
    } catch (...) {
        LNS_LOG(Logger::ERROR, "getNetwork", "Generic exception\n");
    }

    // Many devices can share one program id. The set keeps each id once, so its resource files are
    // looked up once per import rather than once per device.
    std::set<std::string> programIds;
    // The channel calls lie outside the handlers for devices and routers. An error here ends the
    // import of this network and is logged by getNetworks.
    std::shared_ptr<lns::Channels> channels = network->channels();
    const int32_t channelCount = channels->count();
    LNS_LOG(Logger::TRACE, "getNetwork", "Number of channels : %d\n", channelCount);
    for (int32_t c = 1; c <= channelCount; ++c) {
        std::shared_ptr<lns::Channel> channel = channels->item(c);
        ChannelParameter channelRecord;
        channelRecord._name = narrow(channel->name());
        LNS_LOG(Logger::TRACE, "getNetwork", "Channel %d: '%s'\n", c, channelRecord._name.c_str());
        channelRecord._transceiverId = channel->transceiverId();
        channelRecord._handle = channel->handle();
        channelRecord._networkId = networkId;
        // The id returned for the channel is stored in each device and router record below, so the
        // channel has to be reported first.
        const int32_t channelId = _channelCallback(_owner, &channelRecord);

        std::shared_ptr<lns::Devices> devices = channel->devices();
        const int32_t deviceCount = devices->count();
        LNS_LOG(Logger::TRACE, "getNetwork", "Number of devices : %d\n", deviceCount);
        for (int32_t d = 1; d <= deviceCount; ++d) {
            // Declared outside the try so that the handlers can still log the name and handle read
            // before the failure. A device that fails is not handed on.
            DeviceParameter record;
            try {
                std::shared_ptr<lns::Device> device = devices->item(d);
                record._name = narrow(device->name());
                LNS_LOG(Logger::TRACE, "getNetwork", "Device %d: '%s'\n", d, record._name.c_str());
                record._channelId = channelId;
                record._handle = device->handle();
                record._domainId = domainId;
                record._nodeId = device->nodeId();
                record._subnet = device->subnet();
                record._neuronId = narrow(device->neuronId());
                record._programId = narrow(device->programId());
                // Added before the remaining fields are read, so a device that fails further down
                // still contributes its program id to the file lookup.
                programIds.insert(record._programId);
                // A device without a readable template is still worth reporting. The inner
                // handlers keep the error here, and _template and _eid stay as they were.
                try {
                    if (std::shared_ptr<lns::DeviceTemplate> templ = device->deviceTemplate()) {
                        record._template = narrow(templ->templateText());
                        record._eid = narrow(templ->eidText());
                    }
                } catch (const lns::ComError& error) {
                    LNS_LOG(Logger::ERROR, "getNetwork",
                            "COM exception: %08X, HResult: %d, "
                            "Cannot get Device Template from Handle: %d with Name: %s\n",
                            static_cast<unsigned>(error.hresult), errorCode(error.hresult), record._handle,
                            record._name.c_str());
                } catch (...) {
                    LNS_LOG(Logger::ERROR, "getNetwork", "Generic exception\n");
                }
                record._location = narrow(device->location());
                record._description = narrow(device->description());
                record._authenticationKey = narrow(device->authenticationKey());
                if (interfaceHandles.count(record._handle) != 0) record._type = "LNSNetworkInterface";
                (void)_deviceCallback(_owner, &record);
            } catch (const lns::ComError& error) {
                LNS_LOG(Logger::ERROR, "getNetwork",
                        "COM exception: %08X, HResult: %d, "
                            "Cannot get Device Information from Handle: %d with Name: %s\n",
                        static_cast<unsigned>(error.hresult), errorCode(error.hresult), record._handle,
                        record._name.c_str());
            } catch (...) {
                LNS_LOG(Logger::ERROR, "getNetwork", "Generic exception\n");
            }
        }

        std::shared_ptr<lns::Routers> routers = channel->routers();
        const int32_t routerCount = routers->count();
        LNS_LOG(Logger::TRACE, "getNetwork", "Number of routers : %d\n", routerCount);
        for (int32_t r = 1; r <= routerCount; ++r) {
            RouterParameter record;
            try {
                std::shared_ptr<lns::Router> router = routers->item(r);
                record._name = narrow(router->name());
                LNS_LOG(Logger::TRACE, "getNetwork", "Router device %d: '%s'\n", r, record._name.c_str());
                record._channelId = channelId;
                record._handle = router->handle();
                record._domainId = domainId;
                // A router joins two channels, and its sides come in a fixed order that does not
                // depend on the channel being read. If side A is on the channel with handle 5
                // while the one with handle 9 is read, the two pointers are swapped, so near is
                // side B.
                std::shared_ptr<lns::RouterSide> near = router->sideA();
                std::shared_ptr<lns::RouterSide> far = router->sideB();
                // The near side is the one on the channel being read.
                if (near->channel()->handle() != channelRecord._handle) std::swap(near, far);
                // Node id and subnet are taken from the near side only. For the far side the
                // record carries just the neuron id and the program id.
                record._nodeId = near->nodeId();
                record._subnet = near->subnet();
                record._neuronId = narrow(near->neuronId());
                record._programId = narrow(near->programId());
                record._farNeuronId = narrow(far->neuronId());
                record._farProgramId = narrow(far->programId());
                // Both halves of a router are nodes with a program id of their own, so both ids
                // take part in the file lookup.
                programIds.insert(record._programId);
                programIds.insert(record._farProgramId);
                // A router class outside 0 to 5 reaches the owner as mode -1; the router is not
                // dropped for it.
                record._routerMode = routerModeOfClass(router->routerClass());
                record._location = narrow(router->location());
                record._description = narrow(router->description());
                record._authenticationKey = narrow(router->authenticationKey());
                (void)_routerCallback(_owner, &record);
            } catch (const lns::ComError& error) {
                LNS_LOG(Logger::ERROR, "getNetwork",
                        "COM exception: %08X, HResult: %d, "
                            "Cannot get Router Information from Handle: %d with Name: %s\n",
                        static_cast<unsigned>(error.hresult), errorCode(error.hresult), record._handle,
                        record._name.c_str());
            } catch (...) {
                LNS_LOG(Logger::ERROR, "getNetwork", "Generic exception\n");
            }
        }
    }

    for (const std::string& programId : programIds) {
        // Each program id is tried with scopes 6 down to 1, and getResFilesForProgId tries six
        // kinds for each scope, which makes 36 lookups per id. The results land in a sorted set,
        // so the order of the lookups does not show in the outcome.
        for (int32_t scope = 6; scope >= 1; --scope) {
            LNS_LOG(Logger::DEBUG, "getNetwork", "Get Resourcefile for ProgId: %s with scope: %ld\n", programId.c_str(),
                    static_cast<long>(scope));
            getResFilesForProgId(programId, scope, _resourceFiles);
        }
    }
    return 0;
}

// ---- subsystems ------------------------------------------------------------------------------

void LnsDbManager::updateSubsystems(const std::shared_ptr<lns::Network>& network) {
    // No handler here or in updateSubsystem: an error ends the whole walk and is logged by
    // getNetworks. Members already passed to the callback stay with the owner.
    std::shared_ptr<lns::Subsystems> subsystems = network->systems()->item(number(1))->subsystems();
    const int32_t count = subsystems->count();
    LNS_LOG(Logger::TRACE, "updateSubsystems", "Number of subsystems : %d\n", count);
    for (int32_t i = 1; i <= count; ++i) {
        std::shared_ptr<lns::Subsystem> subsystem = subsystems->item(i);
        const std::string name = narrow(subsystem->name());
        LNS_LOG(Logger::TRACE, "updateSubsystems", "Subsystem %d: '%s'\n", i, name.c_str());
        // The skip test applies to this top level only; updateSubsystem descends into nested
        // subsystems whatever their names. A top-level "Floor1" starts the path
        // "sys/opt/subsystem/Floor1".
        if (!isSkipped(name)) updateSubsystem(subsystem, "sys/opt/subsystem/" + name, i);
    }
}

void LnsDbManager::updateSubsystem(const std::shared_ptr<lns::Subsystem>& subsystem, std::string path,
                                   int32_t index) {
    // A subsystem's own devices and routers are reported before those of its children. The index
    // is the position within the parent, so it repeats in different branches and only the path
    // tells them apart.
    reportMembers(*subsystem->devices(), _updateSubsystemCallback, _owner, path, index, false);
    reportMembers(*subsystem->routers(), _updateSubsystemCallback, _owner, path, index, true);

    std::shared_ptr<lns::Subsystems> nested = subsystem->subsystems();
    const int32_t count = nested->count();
    LNS_LOG(Logger::TRACE, "updateSubsystem", "Number of subsystems : %d\n", count);
    for (int32_t j = 1; j <= count; ++j) {
        std::shared_ptr<lns::Subsystem> child = nested->item(j);
        const std::string name = narrow(child->name());
        LNS_LOG(Logger::TRACE, "updateSubsystem", "Subsystem %d: %s\n", j, name.c_str());
        // Each level adds one name: "Room2" inside "sys/opt/subsystem/Floor1" is reported as
        // "sys/opt/subsystem/Floor1/Room2", with j as its index.
        updateSubsystem(child, path + "/" + name, j);
    }
}

int32_t LnsDbManager::getSubsystems(const char* networkName, std::vector<json::Value*>& out) {
    LNS_LOG(Logger::DEBUG, "getSubsystems", "Subsystems of network '%s' requested\n",
            networkName != nullptr ? networkName : "(null)");
    if (!_initialized) return 0;
    (void)onInitThread("getSubsystems");
    if (!haveNetworks("getSubsystems")) return 0;
    int32_t count = 0;
    try {
        count = _networks->count();
    } catch (const lns::ComError& error) {
        LNS_COM_ERROR("getSubsystems", error);
        return 0;
    }
    LNS_LOG(Logger::DEBUG, "getSubsystems", "Number of networks : %d\n", count);
    for (int32_t i = 1; i <= count; ++i) {
        try {
            std::shared_ptr<lns::Network> network = _networks->item(i);
            const std::string name = narrow(network->name());
            // Unlike getNetworks, this needs a name: with null, every network is passed over and
            // out stays unchanged.
            if (networkName == nullptr || name != networkName) continue;
            LNS_LOG(Logger::DEBUG, "getSubsystems", "Network %d: '%s'\n", i, name.c_str());
            // Network and system are opened here as well, so this call does not depend on an
            // earlier getNetworks.
            network->open();
            network->systems()->item(number(1))->open();
            (void)getSubsystems(network, out);
        } catch (const lns::ComError& error) {
            LNS_COM_ERROR("getSubsystems", error);
        } catch (...) {
            LNS_LOG(Logger::ERROR, "getSubsystems", "Generic exception\n");
        }
    }
    return 0;
}

int32_t LnsDbManager::getSubsystems(const std::shared_ptr<lns::Network>& network, std::vector<json::Value*>& out) {
    std::shared_ptr<lns::Subsystems> subsystems = network->systems()->item(number(1))->subsystems();
    const int32_t count = subsystems->count();
    LNS_LOG(Logger::TRACE, "getSubsystems", "Number of subsystems : %d\n", count);
    for (int32_t i = 1; i <= count; ++i) {
        std::shared_ptr<lns::Subsystem> subsystem = subsystems->item(i);
        const std::string name = narrow(subsystem->name());
        if (isSkipped(name)) continue;
        // Allocated with new and kept nowhere else in this class, so the caller has to delete the
        // values in out. Entries are appended, and what out held before stays.
        out.push_back(new json::Value(name));
        getSubsystem(subsystem, name, out);
    }
    return 0;
}

void LnsDbManager::getSubsystem(const std::shared_ptr<lns::Subsystem>& subsystem, std::string entry,
                                std::vector<json::Value*>& out) {
    std::shared_ptr<lns::Subsystems> nested = subsystem->subsystems();
    const int32_t count = nested->count();
    LNS_LOG(Logger::TRACE, "getSubsystem", "Number of subsystems : %d\n", count);
    for (int32_t j = 1; j <= count; ++j) {
        std::shared_ptr<lns::Subsystem> child = nested->item(j);
        const std::string name = narrow(child->name());
        LNS_LOG(Logger::TRACE, "getSubsystem", "Subsystem %d: %s\n", j, name.c_str());
        // The tree becomes a flat list with each parent ahead of its children: "Floor1",
        // "Floor1.Room2", "Floor1.Room2.Desk". The separator is a dot and there is no prefix,
        // unlike the paths updateSubsystem builds.
        const std::string childEntry = entry + "." + name;
        out.push_back(new json::Value(childEntry));
        getSubsystem(child, childEntry, out);
    }
}

void LnsDbManager::showSubsystem(const std::shared_ptr<lns::Subsystem>& subsystem, int32_t depth) {
    // Passed as the width of an empty string through %*s, which prints that many spaces. Depth 2
    // indents by 4, and the top level, called with 0, by none.
    const int indent = 2 * depth;
    std::shared_ptr<lns::Devices> devices = subsystem->devices();
    const int32_t deviceCount = devices->count();
    LNS_LOG(Logger::TRACE, "showSubsystem", "%*sNumber of devices: %d\n", indent, "", deviceCount);
    for (int32_t d = 1; d <= deviceCount; ++d) {
        std::shared_ptr<lns::Device> device = devices->item(d);
        LNS_LOG(Logger::TRACE, "showSubsystem", "%*sDevice: %s\n", indent, "", narrow(device->name()).c_str());
        LNS_LOG(Logger::TRACE, "showSubsystem", "%*sDevice handle: %d\n", indent, "", device->handle());
    }
    std::shared_ptr<lns::Subsystems> nested = subsystem->subsystems();
    const int32_t count = nested->count();
    LNS_LOG(Logger::TRACE, "showSubsystem", "%*sNumber of subsystems : %d\n", indent, "", count);
    for (int32_t j = 1; j <= count; ++j) {
        std::shared_ptr<lns::Subsystem> child = nested->item(j);
        LNS_LOG(Logger::TRACE, "showSubsystem", "%*sSubsystem %d: %s\n", indent, "", j, narrow(child->name()).c_str());
        showSubsystem(child, depth + 1);
    }
}

// ---- demo and resource files ------------------------------------------------------------------

int32_t LnsDbManager::demo() {
    // Writes to the log only and calls no callback. It opens every network in turn, not just one,
    // so it touches more databases than getNetworks does.
    if (!_initialized) return 0;
    (void)onInitThread("demo");
    if (!haveNetworks("demo")) return 0;
    int32_t count = 0;
    try {
        count = _networks->count();
    } catch (const lns::ComError& error) {
        LNS_LOG(Logger::ERROR, "demo", "Internal error (COM exception: %08X, HResult: %d)\n",
                static_cast<unsigned>(error.hresult), errorCode(error.hresult));
        return 0;
    }
    LNS_LOG(Logger::TRACE, "demo", "Number of networks : %d\n", count);
    for (int32_t i = 1; i <= count; ++i) {
        // The try sits inside the loop, so a network that cannot be opened does not keep the
        // others from being shown.
        try {
            std::shared_ptr<lns::Network> network = _networks->item(i);
            LNS_LOG(Logger::TRACE, "demo", "Network %d: '%s'\n", i, narrow(network->name()).c_str());
            LNS_LOG(Logger::TRACE, "demo", "Description: '%s'\n", narrow(network->description()).c_str());
            LNS_LOG(Logger::TRACE, "demo", "Database path: '%s'\n", narrow(network->databasePath()).c_str());
            LNS_LOG(Logger::TRACE, "demo", "Database is '%s'\n", network->openState() == 1 ? "open" : "close");
            network->open();
            std::shared_ptr<lns::System> system = network->systems()->item(number(1));
            system->open();
            LNS_LOG(Logger::TRACE, "demo", "Domain Id: '%s'\n", narrow(system->domainId()).c_str());
            std::shared_ptr<lns::Channels> channels = network->channels();
            const int32_t channelCount = channels->count();
            LNS_LOG(Logger::TRACE, "demo", "Number of channels : %d\n", channelCount);
            for (int32_t c = 1; c <= channelCount; ++c)
                LNS_LOG(Logger::TRACE, "demo", "Channel %d: '%s'\n", c, narrow(channels->item(c)->name()).c_str());
            std::shared_ptr<lns::Subsystems> subsystems = system->subsystems();
            const int32_t subsystemCount = subsystems->count();
            LNS_LOG(Logger::TRACE, "demo", "Number of subsystems : %d\n", subsystemCount);
            for (int32_t s = 1; s <= subsystemCount; ++s) {
                std::shared_ptr<lns::Subsystem> subsystem = subsystems->item(s);
                const std::string name = narrow(subsystem->name());
                LNS_LOG(Logger::TRACE, "demo", "Subsystem %d: '%s'\n", s, name.c_str());
                if (!isSkipped(name)) showSubsystem(subsystem, 0);
            }
        } catch (const lns::ComError& error) {
            LNS_LOG(Logger::ERROR, "demo", "Internal error (COM exception: %08X, HResult: %d)\n",
                    static_cast<unsigned>(error.hresult), errorCode(error.hresult));
        } catch (...) {
            LNS_LOG(Logger::ERROR, "demo", "Internal error (Generic exception)\n");
        }
    }
    return 0;
}

int32_t LnsDbManager::getResourceFiles(std::vector<json::Value*>& out) {
    (void)onInitThread("getResourceFiles");
    // Answers from the last getNetworks run without asking the server. The set gives the names
    // sorted and without duplicates; before any import nothing is appended. The caller has to
    // delete the values.
    for (const std::string& name : _resourceFiles) out.push_back(new json::Value(name));
    return 0;
}

void LnsDbManager::getResFilesForProgId(const std::string& programId, int32_t scope, std::set<std::string>& files) {
    if (!_catalog) return;
    constexpr int32_t bufferSize = 1024;
    // One buffer serves all six lookups. Its size stays at 1024 characters throughout, because
    // findFile writes into it directly and is told that capacity.
    std::u16string buffer(bufferSize, u'\0');
    const lns::Text wide = lns::Platform::toWide(programId);
    for (int32_t kind = 0; kind <= 5; ++kind) {
        // Ends the text at its start again, so a name left by the previous kind cannot be taken
        // for the result of this one.
        buffer[0] = u'\0';
        int32_t first = 0;
        int32_t second = 0;
        const int32_t result =
            _catalog->findFile(_catalogHandle, wide, scope, kind, 0, &buffer[0], bufferSize, first, second);
        // Any result other than 0 means no file for this combination. That is an ordinary outcome
        // when 36 combinations are tried, so it is not logged.
        if (result != 0) continue;
        // The string still has its full 1024 characters, so it is cut at the first terminator.
        // Without the cut, the stored name would carry the rest of the buffer. If there is no
        // terminator, find gives npos and the whole buffer is taken.
        const std::string name = narrow(buffer.substr(0, buffer.find(u'\0')));
        LNS_LOG(Logger::DEBUG, "getResFilesForProgId", " retCode %d: Filename: '%s'\n", 0, name.c_str());
        files.insert(name);
    }
}

}  // namespace tesk::lon_driver
