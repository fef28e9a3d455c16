#pragma once
#include <cstdint>
#include <string>

#include "varkind/TypeId.h"

namespace tesk::varkind {

class FpType;

// One NV or CP member of a functional profile. Owned by the profile's shared reference store.
class DpRef {
public:
    enum DpType : int32_t { DT_Nv = 0, DT_Cp = 1 };

    DpRef(FpType* owner, DpType dpType, int32_t index)
        : owner(owner), index(index), dpType(dpType), direction(dpType == DT_Nv ? 1 : 0) {}

    FpType* owner;
    TypeId typeId;
    int32_t index;
    std::string name;
    DpType dpType;
    int32_t direction;  // 0 input, 1 output
    double minValue = 0.0;
    double maxValue = 0.0;
    double defaultValue = 0.0;
    bool hasMin = false;
    bool hasMax = false;
    bool hasDefault = false;
    bool isArray = true;
    bool mandatory = false;
    int32_t memberNumber = 0;
    std::string appliesTo;
};

}  // namespace tesk::varkind
