#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ZOV_driver/lns/LnsDbManagerInterface.h"
#include "platform/LnsObjectServer/LnsObjects.h"
#include "platform/LnsObjectServer/LnsPlatform.h"

namespace tesk::lon_driver {

// The "LonWorks Path" of the installation into path (emptied first); false when it cannot be
// read.
bool readLonWorksPath(std::string& path, lns::Platform& platform = lns::Platform::process());

// The driver's window on an LNS network database: reads it through the LNS object server and
// the resource-file catalog, and hands every network, channel, device, router and subsystem
// member to the owner's callbacks. Object-server failures are caught and logged per network,
// device, template and router; what was handed on before stays. Every operation runs on the
// thread that ran init (a call from another one is logged). The process's one instance
// (getInstance) lives until the process ends; tests make their own over a platform of theirs.
class LnsDbManager : public LnsDbManagerInterface {
public:
    // Subsystems left out of both walks when they are top-level ones of exactly that name.
    static const char* const skippedAll;         // "ALL"
    static const char* const skippedDiscovered;  // "Discovered"

    explicit LnsDbManager(lns::Platform& platform);
    ~LnsDbManager() override;
    LnsDbManager(const LnsDbManager&) = delete;
    LnsDbManager& operator=(const LnsDbManager&) = delete;

    // The process's manager over the process's platform; owner is what every callback gets.
    static LnsDbManager* getInstance(void* owner);
    void setOwner(void* owner) { _owner = owner; }

    int32_t demo() override;
    int32_t getSubsystems(const char* networkName, std::vector<json::Value*>& out) override;
    int32_t getResourceFiles(std::vector<json::Value*>& out) override;
    int32_t init() override;
    int32_t getNetworks(const char* networkName) override;
    void setNetworkCallback(LnsOwnerCallback callback) override { _networkCallback = callback; }
    void setChannelCallback(LnsOwnerCallback callback) override { _channelCallback = callback; }
    void setDeviceCallback(LnsOwnerCallback callback) override { _deviceCallback = callback; }
    void setRouterCallback(LnsOwnerCallback callback) override { _routerCallback = callback; }
    void setUpdateSubsystemCallback(LnsOwnerCallback callback) override { _updateSubsystemCallback = callback; }

    // Imports one open network: its channels with their devices and routers, then the
    // resource files of their program ids. networkHandle keys its network interfaces.
    int32_t getNetwork(const std::shared_ptr<lns::Network>& network, int32_t networkId, const std::string& domainId,
                       int32_t networkHandle);

    bool isTurbo() const { return _isTurbo; }
    bool isInitialized() const { return _initialized; }
    // Version 3.20 and later ("3.20", "4.0"); the first two numbers of the text count.
    static bool isTurboVersion(const std::string& version);
    // An HRESULT's interface-specific code: low 16 bits less 0x200 for an interface failure
    // (facility 4) of 0x200 or more, else 0.
    static int32_t errorCode(int32_t hresult);
    // Router classes 0 to 3 are router modes; 4 and 5 are 2 and 3; any other: -1.
    static int32_t routerModeOfClass(int32_t routerClass);

private:
    void registerObjectServer(const std::string& lonWorksPath);
    void selectLocale();
    std::shared_ptr<lns::Locale> buildLocale(lns::Locales& locales);
    void openCatalog();
    void updateSubsystems(const std::shared_ptr<lns::Network>& network);
    void updateSubsystem(const std::shared_ptr<lns::Subsystem>& subsystem, std::string path, int32_t index);
    int32_t getSubsystems(const std::shared_ptr<lns::Network>& network, std::vector<json::Value*>& out);
    void getSubsystem(const std::shared_ptr<lns::Subsystem>& subsystem, std::string entry,
                      std::vector<json::Value*>& out);
    void showSubsystem(const std::shared_ptr<lns::Subsystem>& subsystem, int32_t depth);
    void getResFilesForProgId(const std::string& programId, int32_t scope, std::set<std::string>& files);
    // False (and a log line) when init ran on another thread.
    bool onInitThread(const char* operation) const;
    // True when there is a networks collection; logs the lack of one.
    bool haveNetworks(const char* operation) const;
    std::string narrow(const lns::Text& text) const { return lns::Platform::toNarrow(text); }

    bool _isTurbo = false;
    bool _initialized = false;
    std::shared_ptr<lns::ObjectServer> _objectServer;
    std::shared_ptr<lns::Networks> _networks;
    LnsOwnerCallback _networkCallback = nullptr;
    LnsOwnerCallback _channelCallback = nullptr;
    LnsOwnerCallback _deviceCallback = nullptr;
    LnsOwnerCallback _routerCallback = nullptr;
    LnsOwnerCallback _updateSubsystemCallback = nullptr;
    void* _owner = nullptr;
    // Per network handle: device handles are unique within one network only.
    std::map<int32_t, std::set<int32_t>> _networkInterfaceHandles;
    std::shared_ptr<lns::ResourceCatalog> _catalog;
    int32_t _catalogHandle = 0;
    std::string _catalogPath;
    std::set<std::string> _resourceFiles;
    lns::Platform& _platform;
    std::atomic<std::thread::id> _initThread{};
};

}  // namespace tesk::lon_driver
