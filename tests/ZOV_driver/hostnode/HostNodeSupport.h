/*
 * Collects what a host node reports and supplies the simulated network it runs on. HostNodeEnv
 * resets the network, opens a channel and installs hooks that copy each report into the single
 * HookLog under its mutex and wake the waiting test. Tests create nodes through makeNode(), then
 * read the log with waitFor() and copyOf(). Nodes hold a plain pointer to the channel, so they
 * must be destroyed before the environment. The log and the hook table are shared by the whole
 * process, so only one environment can be in use at a time.
 */
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZOV_driver/hostnode/HostDevice.h"
#include "platform/LonStack/LtLtLogicalChannel.h"
#include "platform/LonStack/LtSimNetwork.h"

namespace tesk::lon_driver::testing {

// What the host node reported through its callbacks, from whatever thread.
struct HookLog {
    // A reported value; network tells an update that came over the network from one read locally.
    struct Value {
        int32_t nvIndex;
        std::vector<uint8_t> data;
        bool success;
        bool network;
    };
    struct Defined {
        std::string name;
        std::string selfDoc;
        int32_t length;
        bool output;
        int32_t type;
        int32_t nvIndex;
        uint32_t flags;
    };
    struct Region {
        int32_t fileIndex;
        int32_t offset;
        std::vector<uint8_t> data;
    };

    // Guards the lists below; changed is signalled after each new entry.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Value> values;
    // Filled by the write hook, which has no network flag, so that field is false here.
    std::vector<Value> failures;
    std::vector<Defined> defined;
    std::vector<int32_t> deleted;
    std::vector<Region> regions;

    static HookLog& instance() {
        static HookLog log;
        return log;
    }
    // Needed before each test because the log lives as long as the process.
    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        values.clear();
        failures.clear();
        defined.clear();
        deleted.clear();
        regions.clear();
    }
    // Waits up to 3 s for the condition (evaluated under the lock).
    bool waitFor(const std::function<bool()>& condition) {
        // The condition reads the lists directly. It must not call copyOf() or clear(), which
        // would lock the same non-recursive mutex again and deadlock. The result is false when the
        // condition still fails after 3 s.
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(3), condition);
    }
    template <class T>
    std::vector<T> copyOf(const std::vector<T>& v) {
        // Takes one of the log's own lists by reference and copies it under the lock, so the
        // caller can go through the result while the node's thread adds more.
        std::lock_guard<std::mutex> lock(mutex);
        return v;
    }

    static void install() {
        // The hooks capture nothing and look the log up through instance(). They copy the data
        // they are given, because the pointers are only borrowed for the duration of the call.
        HostDevice::callbacks.internalReadData = [](const NeuronId&, int32_t nvIndex, const uint8_t* data,
                                                    int32_t length, bool success, bool network) {
            auto& log = instance();
            std::lock_guard<std::mutex> lock(log.mutex);
            // A null pointer means that no value is available and is kept as an empty vector,
            // regardless of the length.
            log.values.push_back({nvIndex, data != nullptr ? std::vector<uint8_t>(data, data + length)
                                                           : std::vector<uint8_t>(),
                                  success, network});
            log.changed.notify_all();
        };
        HostDevice::callbacks.internalWriteData = [](const NeuronId&, int32_t nvIndex, const uint8_t* data,
                                                     int32_t length, bool success) {
            auto& log = instance();
            std::lock_guard<std::mutex> lock(log.mutex);
            log.failures.push_back({nvIndex, std::vector<uint8_t>(data, data + length), success, false});
            log.changed.notify_all();
        };
        HostDevice::callbacks.internalAddDp = [](const NeuronId&, const char* name, const char* sd, int32_t length,
                                                 bool output, int32_t type, int32_t nvIndex, uint32_t flags) {
            auto& log = instance();
            std::lock_guard<std::mutex> lock(log.mutex);
            log.defined.push_back({name, sd, length, output, type, nvIndex, flags});
            log.changed.notify_all();
        };
        HostDevice::callbacks.internalDeleteDp = [](const NeuronId&, int32_t nvIndex) {
            auto& log = instance();
            std::lock_guard<std::mutex> lock(log.mutex);
            log.deleted.push_back(nvIndex);
            log.changed.notify_all();
        };
        HostDevice::callbacks.ftpRegionReceived = [](const NeuronId&, int32_t fileIndex, int32_t offset,
                                                     int32_t length, const uint8_t* data) {
            auto& log = instance();
            std::lock_guard<std::mutex> lock(log.mutex);
            log.regions.push_back({fileIndex, offset, std::vector<uint8_t>(data, data + length)});
            log.changed.notify_all();
        };
    }
    // Assigns a default-constructed table, which also undoes hooks that a test changed on its own.
    static void uninstall() { HostDevice::callbacks = HostDevice::Callbacks(); }
};

// NV indexes of the fixture interface file host.xif.
enum HostNv : int32_t {
    NV_FileReq = 0,
    NV_FileStat = 1,
    NV_FilePos = 2,
    NV_ObjReq = 3,
    NV_ObjStat = 4,
    NV_DirAddr = 5,
    NV_Text = 6,
    NV_Pair = 7,  // two elements
};

inline std::string hostXif() { return std::string(TESK_TEST_DIR) + "/host.xif"; }

// A fresh simulated network, a channel on its default interface and the hooks installed.
struct HostNodeEnv {
    // The network is reset before the channel opens on it, and the log is emptied before the hooks
    // can fill it.
    HostNodeEnv() {
        LtSimNetwork::reset();
        channel = std::make_unique<LtLtLogicalChannel>(LtSimNetwork::DEFAULT_INTERFACE, nullptr, nullptr, true, false);
        HookLog::instance().clear();
        HookLog::install();
    }
    // The reverse order: hooks first, then the channel, and the network it was opened on last.
    ~HostNodeEnv() {
        HookLog::uninstall();
        channel.reset();
        LtSimNetwork::reset();
    }
    // A node of the fixture file with its file-transfer variables set as the owner sets them.
    std::unique_ptr<HostDevice> makeNode(int32_t key = 5) {
        // The key is what HostDevice::findInstance() looks the node up by, so two nodes alive at
        // the same time need different keys.
        auto node = std::make_unique<HostDevice>(key, channel.get(), hostXif().c_str());
        node->setFileRequestNvIndex(NV_FileReq);
        node->setFileStatusNvIndex(NV_FileStat);
        node->setFilePositionNvIndex(NV_FilePos);
        node->setObjRequestNvIndex(NV_ObjReq);
        node->setObjStatusNvIndex(NV_ObjStat);
        return node;
    }
    std::unique_ptr<LtLtLogicalChannel> channel;
};

// A unique empty folder below /tmp, removed with its files.
struct TempFolder {
    TempFolder();
    ~TempFolder();
    std::string path;  // ends in "/"
};

}  // namespace tesk::lon_driver::testing
