#pragma once
#include <cstdint>
#include <map>
#include <string>

namespace tesk::varkind {

class AbstractType;
class ResourceFileSet;

// The types of one kind read for one program-id prefix, by id and by index. Owns its types.
class ResourceGroup {
public:
    explicit ResourceGroup(ResourceFileSet* owner) : owner(owner) {}
    ResourceGroup(const ResourceGroup&) = delete;
    ResourceGroup& operator=(const ResourceGroup&) = delete;
    // Deletes every type.
    virtual ~ResourceGroup();

    virtual const AbstractType* getById(const std::string& id) const;
    virtual const AbstractType* getByIndex(int32_t index) const;

    // Takes ownership of a type with a non-empty id and stores it by id (a type of the same
    // id is deleted) and, unless it is a variant, by index. False, and nothing taken, for a
    // null item or an empty id.
    [[nodiscard]] bool internalAddType(AbstractType* item);
    // Finds a stored type for changing it (the post-build step).
    AbstractType* findById(const std::string& id) const;

    const std::map<std::string, AbstractType*>& getTypesById() const { return byId; }
    const std::map<int32_t, AbstractType*>& getTypesByIndex() const { return byIndex; }
    ResourceFileSet* getOwner() const { return owner; }

protected:
    // Called before a stored type is deleted, so that other indexes drop it.
    virtual void forget(const AbstractType* item);

    ResourceFileSet* owner;
    std::map<std::string, AbstractType*> byId;
    std::map<int32_t, AbstractType*> byIndex;
};

}  // namespace tesk::varkind
