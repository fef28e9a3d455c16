/*
 * Exercises reading, writing, copying and comparing a Host through its Meta. JSON text goes
 * through parse and read into a Host, and stringify turns the result back into text. The tests
 * compare whole documents, so they also notice the order of members and the ones left out.
 */
#include "tesk/schema/Host.h"

#include <gtest/gtest.h>

#include <string>

#include "Fixtures_testutil.h"

using fixture::parse;
using fixture::read;
using tesk::schema::Host;

namespace {

// Common meta members as an untouched Host writes them. They come first in the output, so the
// tests append the Host members to this string.
const std::string commonMeta = R"("id":-1,"type":"","tag":{},"status":{},"link":{},"lastUpdate":"")";

TEST(Host, WritesHostTypeAlwaysAndTheRestWhenPresent) {
    Host host;
    EXPECT_EQ(host.stringify(), R"({"meta":{)" + commonMeta + R"(,"hostType":"external"}})");

    const std::string full = R"({"meta":{"id":3,"type":"/~/type/host","tag":{},"status":{},"link":{},)"
                             R"("lastUpdate":"","hostType":"local","hostName":"gw1","domain":"example.lan",)"
                             R"("niface":{"eth0":"/~/7","wlan0":"/~/8"},"address":"10.0.0.2"}})";
    ASSERT_TRUE(read(host, parse(full)));
    EXPECT_EQ(host.getMeta().getHostType(), Host::Meta::HOST_Local);
    ASSERT_NE(host.getMeta().getNiface(), nullptr);
    EXPECT_EQ((*host.getMeta().getNiface())["wlan0"], "/~/8");
    // Exact text equality works because full lists its members in the order stringify uses.
    EXPECT_EQ(host.stringify(), full);

    Host back;
    ASSERT_TRUE(read(back, parse(host.stringify())));
    EXPECT_TRUE(back.equals(host));
}

TEST(Host, ReadsMetaMembersLeniently) {
    // The last two rows show that niface is emptied before its entries are read: with eth1 given
    // as 7 the old eth0 is gone and the number is stored as "7", while a null entry fails and
    // leaves a present but empty map.
    const struct {
        const char* name;
        const char* meta;
        bool ok;
        const char* own;  // the members written after the common meta members
    } cases[] = {
        {"missing_members_keep_everything", R"({})", true,
         R"("hostType":"local","hostName":"gw1","niface":{"eth0":"a"})"},
        {"host_type_in_capitals_is_external", R"({"hostType":"LOCAL"})", true,
         R"("hostType":"external","hostName":"gw1","niface":{"eth0":"a"})"},
        {"host_type_of_another_kind_is_external", R"({"hostType":1})", true,
         R"("hostType":"external","hostName":"gw1","niface":{"eth0":"a"})"},
        {"text_of_another_kind_reads_empty", R"({"hostName":5})", true,
         R"("hostType":"local","hostName":"","niface":{"eth0":"a"})"},
        {"null_niface_keeps_the_map", R"({"niface":null})", true,
         R"("hostType":"local","hostName":"gw1","niface":{"eth0":"a"})"},
        {"niface_is_read_anew", R"({"niface":{"eth1":7}})", true,
         R"("hostType":"local","hostName":"gw1","niface":{"eth1":"7"})"},
        {"null_niface_entry_fails", R"({"niface":{"eth1":null}})", false,
         R"("hostType":"local","hostName":"gw1","niface":{})"},
    };
    for (const auto& c : cases) {
        Host host;
        // A new Host per row starts from known values, so a kept member can be told from a reset
        // one.
        ASSERT_TRUE(read(host, parse(R"({"meta":{"hostType":"local","hostName":"gw1","niface":{"eth0":"a"}}})")));
        EXPECT_EQ(read(host, parse(std::string(R"({"meta":)") + c.meta + "}")), c.ok) << c.name;
        // Checked after a failed read too, because a failure does not bring the old map back.
        EXPECT_EQ(host.stringify(), R"({"meta":{)" + commonMeta + "," + c.own + "}}") << c.name;
    }
}

TEST(Host, CopiesAndComparesEveryMember) {
    Host a;
    a.getMeta().setHostType(Host::Meta::HOST_Local);
    a.getMeta().setAddress("10.0.0.2");
    a.getMeta().addNiface()["eth0"] = "x";
    Host b(a);
    EXPECT_TRUE(b.equals(a));
    (*b.getMeta().getNiface())["eth0"] = "y";
    EXPECT_FALSE(b.equals(a)) << "the niface map is copied deeply";

    // Undo the "y" first, so that the label is the only difference left.
    b = a;
    b.getMeta().setLabel("other");
    EXPECT_FALSE(b.equals(a)) << "a common meta member counts";

    Host empty;
    b = empty;
    EXPECT_TRUE(b.equals(empty)) << "assign makes members absent that the other lacks";
    EXPECT_FALSE(b.getMeta().hasNiface());

    // clear has to undo the host type, address and niface set above to match a Meta that was never
    // filled.
    a.getMeta().clear();
    EXPECT_TRUE(a.getMeta().equals(empty.getMeta()));
}

TEST(Host, HostTypeTexts) {
    EXPECT_EQ(Host::Meta::toHostType("local"), Host::Meta::HOST_Local);
    EXPECT_EQ(Host::Meta::toHostType("external"), Host::Meta::HOST_External);
    EXPECT_EQ(Host::Meta::toHostType(""), Host::Meta::HOST_External);
    EXPECT_EQ(Host::Meta::toString(Host::Meta::HOST_Local), "local");
    EXPECT_EQ(Host::Meta::toString(static_cast<Host::Meta::HostType>(2)), "");
}

}  // namespace
