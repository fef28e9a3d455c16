#pragma once
#include <cstdint>

namespace tesk::schema::fragment::dp {

// What a datapoint's value stands for. 0 means no category; there is no 4.
enum Category : int32_t {
    CATEGORY_None = 0,
    CATEGORY_Value = 1,
    CATEGORY_Meter = 2,
    CATEGORY_Load = 3,
    CATEGORY_Other = 5
};

}  // namespace tesk::schema::fragment::dp
