#include "tesk/util/StringUtils.h"

#include <gtest/gtest.h>

using tesk::util::StringUtils;

TEST(StringUtilsSmoke, DoubleText) {
    EXPECT_EQ(StringUtils::toString(1.0), "1.0");
}
