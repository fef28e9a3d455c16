/*
 * Stores types in byId, which owns them, and in byIndex and byKey, which only point at them. Every
 * deletion of a single type therefore goes through forget first, so that no secondary map keeps a
 * dangling pointer.
 */
#include "varkind/ResourceGroup.h"

#include "tesk/base/Logger.h"
#include "varkind/AbstractType.h"
#include "varkind/ResourceGroupFp.h"

namespace tesk::varkind {

using tesk::base::Logger;

ResourceGroup::~ResourceGroup() {
    for (auto& entry : byId) delete entry.second;
    byId.clear();
    byIndex.clear();
}

const AbstractType* ResourceGroup::getById(const std::string& id) const { return findById(id); }

AbstractType* ResourceGroup::findById(const std::string& id) const {
    auto it = byId.find(id);
    return it == byId.end() ? nullptr : it->second;
}

const AbstractType* ResourceGroup::getByIndex(int32_t index) const {
    auto it = byIndex.find(index);
    return it == byIndex.end() ? nullptr : it->second;
}

// Searches by pointer and not by index, so the entry is found under whatever index it was entered.
void ResourceGroup::forget(const AbstractType* item) {
    for (auto it = byIndex.begin(); it != byIndex.end();) {
        if (it->second == item)
            it = byIndex.erase(it);
        else
            ++it;
    }
}

bool ResourceGroup::internalAddType(AbstractType* item) {
    if (!item || item->typeId.getId().empty()) return false;
    if (!item->hasFlag(AbstractType::F_Variant)) {
        // A second type with the same index takes over the slot, but the earlier one stays owned
        // and can still be found by id.
        AbstractType*& slot = byIndex[item->index];
        if (slot && slot != item && Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[ResourceGroup::internalAddType] replacing type index %ld (%s->%s)\n",
                          static_cast<long>(item->index), slot->typeId.getId().c_str(), item->typeId.getId().c_str());
        slot = item;
    }
    AbstractType*& stored = byId[item->typeId.getId()];
    // Adding the same pointer again must not delete it, hence the second condition.
    if (stored && stored != item) {
        // No index may keep pointing at the type that goes.
        AbstractType* old = stored;
        stored = item;
        // The call is virtual and also clears byKey in a profile group. If the old type had index
        // 3 and the new one has 5, entry 3 goes and 5 stays.
        forget(old);
        if (!item->hasFlag(AbstractType::F_Variant)) byIndex[item->index] = item;
        delete old;
    } else {
        stored = item;
    }
    return true;
}

const FpType* ResourceGroupFp::getByKey(int32_t key) const {
    auto it = byKey.find(key);
    return it == byKey.end() ? nullptr : it->second;
}

void ResourceGroupFp::forget(const AbstractType* item) {
    ResourceGroup::forget(item);
    for (auto it = byKey.begin(); it != byKey.end();) {
        if (it->second == item)
            it = byKey.erase(it);
        else
            ++it;
    }
}

}  // namespace tesk::varkind
