#pragma once
#include <map>
#include <string>

#include "varkind/TypeId.h"

namespace tesk::varkind {

class AbstractType;
class CpType;
class EnumType;
class Format;
class Member;
class NvType;
class ResourceGroup;
class ResourceGroupFp;
class TypeManager;
class VarType;
template <class T>
class TResourceGroup;

// The type resource files of one program-id prefix: finds its folder below the base
// folder and reads each kind's file ("enums", "nvs", "cps", "fps" + ".xml") on first use.
// Owns its groups and so every type read. Used by one thread at a time.
class ResourceFileSet {
public:
    static const std::string defaultBaseDir;  // "res/varkind/"

    // folder may be null (then empty); prefix is what the set's types are filed under.
    ResourceFileSet(TypeManager* owner, const char* folder, const std::string& prefix = std::string());
    ResourceFileSet(const ResourceFileSet&) = delete;
    ResourceFileSet& operator=(const ResourceFileSet&) = delete;
    ~ResourceFileSet();

    // The owner's base folder.
    std::string getBaseDir() const;
    const std::string& getFolder() const { return folder; }
    const std::string& getPrefix() const { return prefix; }
    TypeManager* getOwner() const { return owner; }

    // The folder named prefix below baseDir (or one of its usage-bit variants for scopes 2, 5
    // and 6), relative to baseDir; the prefix itself when none is found.
    static std::string locateFolder(const std::string& baseDir, const std::string& prefix);
    // Whether a folder text stays inside the base folder: relative, no "..", no NUL.
    static bool isConfined(const std::string& relativePath);

    // The group of a kind 1..4, reading its file first when it is not there yet; null when
    // the file cannot be read (the next call tries again).
    ResourceGroup* getGroup(ResourceType type, bool warn);
    // Takes ownership of a finished item for the group of its kind; false (item deleted) for
    // another kind, an item of the wrong class or without id.
    bool add(ResourceType type, AbstractType* item);

private:
    ResourceGroup*& slot(ResourceType type);
    ResourceGroup* makeGroup(ResourceType type);
    bool loadResources(ResourceType type, bool warn);
    void postBuild(ResourceGroup* group, const std::map<std::string, std::string>& dictionary);
    void buildFormats(ResourceGroup* group, VarType* type, const std::map<std::string, std::string>& dictionary);
    void applyFields(VarType* variant, const Format* tree, const std::map<std::string, std::string>& dictionary);
    void resolveUnions(VarType* type, Member* member, const std::string& path);

    TypeManager* owner;
    std::string folder;
    std::string prefix;
    ResourceGroup* enums = nullptr;
    ResourceGroup* nvs = nullptr;
    ResourceGroup* cps = nullptr;
    ResourceGroup* fps = nullptr;
};

}  // namespace tesk::varkind
