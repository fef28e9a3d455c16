#pragma once
#include <cstdint>
#include <map>

#include "varkind/FpType.h"
#include "varkind/TResourceGroup.h"

namespace tesk::varkind {

// The functional profiles of a prefix, also by profile key.
class ResourceGroupFp : public TResourceGroup<FpType> {
public:
    explicit ResourceGroupFp(ResourceFileSet* owner) : TResourceGroup<FpType>(owner) {}
    ~ResourceGroupFp() override { byKey.clear(); }

    // Enters the profile under its key (an earlier one of that key stays stored by id).
    void addKey(FpType* profile) { byKey[profile->getKey()] = profile; }
    const FpType* getByKey(int32_t key) const;
    const std::map<int32_t, FpType*>& getTypesByKey() const { return byKey; }

private:
    void forget(const AbstractType* item) override;

    std::map<int32_t, FpType*> byKey;
};

}  // namespace tesk::varkind
