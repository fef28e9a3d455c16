#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <string>

#include "tesk/base/Buffer.h"
#include "tesk/base/ProgId.h"
#include "varkind/TypeId.h"

namespace tesk::schema {
class Device;
namespace fragment {
class DeviceDp;
class DeviceFb;
}  // namespace fragment
}  // namespace tesk::schema

namespace tesk::varkind {
class TypeManager;
}

namespace tesk::json {
class Value;
}

namespace tesk::ifaceform {

class CIfaceFormer;
struct file_def;

// Builds a LON device document: from the interface file (XIF) of a program id found in the
// resource folder, from a given interface file, or from a device template file (JSON). From
// an interface file it makes the device's meta data, its function blocks (from the device's
// self-documentation and the type library's functional profiles), one datapoint per NV
// element, the configuration properties of NVs and of CP template files with their defaults,
// and the virtual function block for everything without a block. Types come from the type
// manager, which stays the caller's. Holds only its settings; runs on the caller's thread;
// nothing throws.
class DeviceCreator {
public:
    static const std::string s_FILE_CP_FILE_INDEX;        // "fileIndex"
    static const std::string s_FILE_CP_FILE_OFFSET;       // "fileOffset"
    static const std::string s_UnknownFbType;             // "0000000000000000-0/UnknownFb"
    static constexpr int32_t s_VIRTUAL_FUNCTIONBLOCK_INDEX = -2;

    // Bounds of one build, whatever the interface file announces.
    static constexpr int32_t kMaxFunctionBlocks = 4096;
    static constexpr uint32_t kMaxNvHandle = 16383;     // the unbound selector 16383 - handle stays >= 0
    static constexpr int32_t kMaxDatapoints = 65536;
    static constexpr uint32_t kMaxDpLength = 65535;
    static constexpr uint64_t kMaxTemplateBytes = 32000;

    // typeManager may be null (then no types are resolved); resourceDir null means "" (the
    // search then looks below "."); kind null gives the block type prefix "/~/type/fb/LON/",
    // otherwise "/~/type/" + kind + "/LON/". labelKeys: datapoint keys from labels (the LON
    // driver passes true) instead of programmatic names.
    DeviceCreator(varkind::TypeManager* typeManager, const char* resourceDir, const char* kind, bool labelKeys);
    DeviceCreator(const DeviceCreator&) = default;
    DeviceCreator& operator=(const DeviceCreator&) = default;
    ~DeviceCreator() = default;

    // Builds device from the interface file of programId below the resource folder. An
    // all-zero id or no file: only the virtual block is added and the result is false.
    [[nodiscard]] bool getDeviceFromXIF(schema::Device& device, const base::ProgId& programId, bool keepNames);
    // Builds device from the interface file at path; false only when the file cannot be
    // opened (or the path is refused), true also when its content could be read only in part.
    [[nodiscard]] bool getDeviceFromXifFile(schema::Device& device, const std::string& path, bool keepNames);
    // Fills device from the JSON device template at path; the reader's result.
    [[nodiscard]] bool getDeviceFromTemplate(schema::Device& device, const std::string& path);

    varkind::TypeManager* getTypeManager() const { return typeManager; }
    const std::string& getResourceDir() const { return resourceDir; }
    const std::string& getFbTypePrefix() const { return fbTypePrefix; }
    bool getLabelKeys() const { return labelKeys; }

private:
    struct Build;
    using IndexQueue = std::deque<int32_t>;

    // Whether a path may be opened: no NUL, and below the resource folder no ".." step.
    bool isPathAllowed(const std::string& path) const;
    bool buildFromXifFile(schema::Device& device, const std::string& path, bool keepNames);

    int32_t GetFbsFromSelfdoc(Build& build, const std::string& text);
    // terminator: the consumed character after the digits, -1 at the end of the text.
    static int32_t GetNumber(const std::string& text, size_t& pos, int& terminator);
    static bool GetIdRange(const std::string& text, size_t& pos, int32_t limit, IndexQueue& queue, bool cpMode,
                           int& terminator);
    int64_t InitDpsFromXIF(Build& build);
    void InitCpsFromXIF(Build& build);
    void InitFileCpsFromXIF(Build& build);
    void parseCpTemplateRecord(Build& build, const std::string& record, const base::Buffer* values[2],
                               const file_def* valueFiles[2], uint64_t offsets[2], bool& stop);
    static void InitCpFlags(schema::fragment::DeviceDp& dp, unsigned char flags);
    void addDpToFb(Build& build, std::string name, const std::string& progName, schema::fragment::DeviceDp* dp,
                   schema::fragment::DeviceFb* fb, const varkind::TypeId& type, int32_t elementIndex);
    static std::string addArrayIndex(const std::string& name, int32_t index);
    schema::fragment::DeviceFb* addVirtualFb(schema::Device& device) const;
    schema::fragment::DeviceFb* getFb(Build& build, int32_t handle) const;
    schema::fragment::DeviceDp* getDp(Build& build, int32_t handle, std::string& key) const;
    schema::fragment::DeviceFb* getFbFromNvIndex(Build& build, int32_t handle) const;
    schema::fragment::DeviceFb* getRelatedFb(Build& build, IndexQueue& queue, int32_t relation, uint32_t elementCount,
                                             uint32_t elementIndex, schema::fragment::DeviceDp& dp,
                                             std::string& relatedKey) const;
    static std::string getFileCpName(int64_t fileIndex, int64_t offset);
    varkind::TypeId getTypeIdByFbMemberIndex(const std::string& fbType, int32_t member, bool base,
                                             std::string& progName) const;
    varkind::TypeId getTypeIdByCpMemberIndex(int32_t cpIndex, const std::string& fbType, const base::ProgId& programId,
                                             char scope, const std::string& relatedKey, std::string& progName) const;
    varkind::TypeId inheritedType(Build& build, const varkind::TypeId& type, int32_t relation,
                                  const IndexQueue& references) const;
    varkind::TypeId standardNvType(unsigned index) const;
    void setCpDefaultValue(schema::fragment::DeviceDp& dp, const base::Buffer& values, uint64_t& position,
                           const varkind::TypeId& type) const;
    static void setFileCpAddress(schema::fragment::DeviceDp& dp, unsigned fileIndex, uint64_t& offset);
    // The raw bytes as JSON of the type, or their hex text without a type (or when the
    // conversion fails).
    void rawToValue(const varkind::TypeId& type, const base::Buffer& raw, json::Value& value) const;
    // False (logged once per build) when the build holds kMaxDatapoints datapoints.
    static bool takeDatapoint(Build& build);

    varkind::TypeManager* typeManager;
    std::string resourceDir;
    std::string fbTypePrefix;
    bool labelKeys;

    // Numbers configuration properties without NV handle and file address.
    static std::atomic<int32_t> s_cpCounter;
};

}  // namespace tesk::ifaceform
