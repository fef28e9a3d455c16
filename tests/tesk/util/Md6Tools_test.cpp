/*
 * Checks that createProgramId gives the same text as a direct Md6 run with a 64-bit digest, no key
 * and 56 rounds. It must replace the old content of the output string and return that same string.
 */
#include "tesk/util/Md6Tools.h"

#include <gtest/gtest.h>

#include "tesk/util/Md6.h"

using tesk::util::Md6;
using tesk::util::Md6Tools;

namespace {

TEST(Md6Tools, ProgramIdIsTheLowerCaseHexOfTheSixtyFourBitDigest) {
    const std::string sources[] = {"", "abc", "LON device application 1", std::string("nul\0inside", 10),
                                   std::string(1500, 'x')};
    for (const auto& source : sources) {
        Md6 md6;
        ASSERT_TRUE(md6.init(64, nullptr, 0, 64, 56));
        ASSERT_TRUE(md6.update(reinterpret_cast<const unsigned char*>(source.data()), source.size()));
        ASSERT_TRUE(md6.final());

        std::string out = "previous content that must go";
        EXPECT_EQ(&Md6Tools::createProgramId(source, out), &out);
        EXPECT_EQ(out, md6.getHexHashValue()) << source.size();
        EXPECT_EQ(out.find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_EQ(out.size(), 16u);

        std::string again;
        EXPECT_EQ(Md6Tools::createProgramId(source, again), out);
    }
    std::string a, b;
    // Two output strings are needed: the call returns a reference to its output, so a shared one
    // would be compared with itself.
    EXPECT_NE(Md6Tools::createProgramId("abc", a), Md6Tools::createProgramId("abd", b));
}

}  // namespace
