/*
 * Checks the Niface document, which carries two separate inet blocks: a configured one inside
 * meta, with a method and a nested static part, and a flat one beside meta. Each test reads small
 * JSON texts into a document and compares getters or the exact written text. The two blocks follow
 * opposite rules: an object in the source replaces the one in meta as a whole, while the one
 * beside meta stays as it is once the document holds it. Presence matters throughout, since a
 * block without fields is held but written as null.
 */
#include "tesk/schema/Niface.h"

#include <gtest/gtest.h>

#include <string>

#include "Fixtures_testutil.h"

using fixture::parse;
using fixture::read;
using tesk::schema::Niface;

namespace {

// These are the values of a block that was never given any common members. The sources below leave
// them out, so they come back unchanged in the expected texts.
const std::string commonMeta = R"("id":-1,"type":"","tag":{},"status":{},"link":{},"lastUpdate":"")";

// The address data appears twice, nested under static in meta and flat in the outer inet, so a
// mix-up of the two blocks would show in the round trip.
const std::string full =
    R"({"meta":{"id":4,"type":"/~/type/niface","tag":{},"status":{},"link":{},"lastUpdate":"",)"
    R"("iface":"eth0","inet":{"method":"static","hwaddr":"00:11:22:33:44:55","static":{"address":"10.0.0.2",)"
    R"("netmask":"255.255.255.0","broadcast":"10.0.0.255","gateway":"10.0.0.1"}}},)"
    R"("inet":{"address":"10.0.0.2","netmask":"255.255.255.0","broadcast":"10.0.0.255","gateway":"10.0.0.1",)"
    R"("hwaddr":"00:11:22:33:44:55"}})";

TEST(Niface, RoundTrip) {
    Niface niface;
    ASSERT_TRUE(read(niface, parse(full)));
    // ASSERT, because the next line follows the pointer and the test must stop if there is no
    // block.
    ASSERT_TRUE(niface.hasInet());
    EXPECT_EQ(*niface.getInet()->getGateway(), "10.0.0.1");
    ASSERT_NE(niface.getMeta().getInet(), nullptr);
    EXPECT_EQ(niface.getMeta().getInet()->getMethod(), Niface::Meta::Inet::METHOD_Static);
    EXPECT_EQ(niface.stringify(), full);

    Niface copy(niface);
    EXPECT_TRUE(copy.equals(niface));
    // If copy and original shared one block, this change would reach both and they would still
    // compare equal.
    copy.getInet()->setAddress("10.0.0.3");
    EXPECT_FALSE(copy.equals(niface)) << "the inet block is copied deeply";
}

TEST(Niface, InetIsAlwaysWrittenBesideMeta) {
    Niface niface;
    EXPECT_EQ(niface.stringify(), R"({"meta":{)" + commonMeta + R"(},"inet":null})");
    // The block is passed as a raw pointer and not deleted here. The document now has an inet, but
    // its text is the same as without one, so the written form cannot tell the two states apart.
    niface.setInet(new Niface::Inet());
    EXPECT_EQ(niface.stringify(), R"({"meta":{)" + commonMeta + R"(},"inet":null})")
        << "a block without present fields writes nothing into the null member";
    // One present field is enough to turn null into an object.
    niface.getInet()->setHwaddr("aa");
    EXPECT_EQ(niface.stringify(), R"({"meta":{)" + commonMeta + R"(},"inet":{"hwaddr":"aa"}})");
}

TEST(Niface, InetBlockOnceHeldIsKeptByReadAndAssign) {
    // An object, a null, a missing member and a number: four kinds of source that must all leave a
    // held block alone.
    const char* sources[] = {R"({"inet":{"address":"new"}})", R"({"inet":null})", R"({})", R"({"inet":5})"};
    for (const char* source : sources) {
        Niface niface;
        // The document has no block yet, so this object is taken. The next read meets the held
        // block, and even {"address":"new"} leaves "old" in place without reporting a failure.
        ASSERT_TRUE(read(niface, parse(R"({"inet":{"address":"old"}})")));
        ASSERT_TRUE(read(niface, parse(source))) << source;
        ASSERT_TRUE(niface.hasInet()) << source;
        EXPECT_EQ(*niface.getInet()->getAddress(), "old") << source;
    }

    Niface fresh;
    // The text is no object, so the new block has no fields, and the read still succeeds.
    ASSERT_TRUE(read(fresh, parse(R"({"inet":"text"})")));
    ASSERT_TRUE(fresh.hasInet()) << "any non-null member makes a block";
    EXPECT_FALSE(fresh.getInet()->hasAddress());

    Niface held, without;
    held.setInet(new Niface::Inet());
    held.getInet()->setAddress("old");
    // Equality does see the block, so a document is not equal to the one just assigned to it when
    // only the left side held an inet.
    held = without;
    ASSERT_TRUE(held.hasInet()) << "assign from a document without inet keeps the block";
    EXPECT_FALSE(held.equals(without));
    EXPECT_FALSE(without.equals(held));
}

TEST(Niface, MetaReadRules) {
    const std::string configured =
        R"({"meta":{"iface":"eth0","inet":{"method":"dhcp","hwaddr":"aa","static":{"address":"1.2.3.4"}}}})";
    const struct {
        const char* name;
        const char* meta;
        const char* own;  // the members written after the common meta members
    } cases[] = {
        {"missing_iface_becomes_absent_and_inet_is_kept", R"({})",
         R"("inet":{"method":"dhcp","hwaddr":"aa","static":{"address":"1.2.3.4"}})"},
        {"iface_of_another_kind_becomes_absent", R"({"iface":1,"inet":null})",
         R"("inet":{"method":"dhcp","hwaddr":"aa","static":{"address":"1.2.3.4"}})"},
        {"inet_object_replaces_the_whole_block", R"({"iface":"eth1","inet":{"static":{"netmask":"m"}}})",
         R"("iface":"eth1","inet":{"static":{"address":"","netmask":"m"}})"},
        {"empty_inet_object_gives_a_block_without_fields", R"({"inet":{}})", R"("inet":null)"},
        {"inet_of_another_kind_keeps_block", R"({"inet":"dhcp"})",
         R"("inet":{"method":"dhcp","hwaddr":"aa","static":{"address":"1.2.3.4"}})"},
    };
    for (const auto& c : cases) {
        // Each case starts from the configured state, since a replaced block would change the
        // outcome of the next source.
        Niface niface;
        ASSERT_TRUE(read(niface, parse(configured)));
        EXPECT_TRUE(read(niface, parse(std::string(R"({"meta":)") + c.meta + "}"))) << c.name;
        // The outer inet stays null because neither the configured text nor a case gives one
        // beside meta.
        EXPECT_EQ(niface.stringify(), R"({"meta":{)" + commonMeta + "," + c.own + R"(},"inet":null})") << c.name;
    }
}

TEST(Niface, ConfiguredInetReadRules) {
    // Inside the block the rules differ by member: method and hwaddr become absent when missing,
    // static stays unless an object replaces it. A method text outside the table reads as static,
    // while a method that is no text becomes absent.
    const struct {
        const char* name;
        const char* source;
        const char* written;
    } cases[] = {
        {"without_method_and_hwaddr_keeps_only_static", R"({})", R"({"static":{"address":"1.2.3.4"}})"},
        {"method_of_another_kind_becomes_absent", R"({"method":1,"hwaddr":"bb"})",
         R"({"hwaddr":"bb","static":{"address":"1.2.3.4"}})"},
        {"unknown_method_is_static", R"({"method":"auto","static":{"netmask":"m"}})",
         R"({"method":"static","static":{"address":"","netmask":"m"}})"},
        {"static_of_another_kind_keeps_block", R"({"method":"dhcp","static":[1]})",
         R"({"method":"dhcp","static":{"address":"1.2.3.4"}})"},
    };
    for (const auto& c : cases) {
        Niface::Meta::Inet inet;
        // Reads straight into the block without a document around it, so only the block's own
        // rules are at work.
        ASSERT_TRUE(read(inet, parse(R"({"method":"dhcp","hwaddr":"aa","static":{"address":"1.2.3.4"}})")));
        EXPECT_TRUE(read(inet, parse(c.source))) << c.name;
        EXPECT_EQ(inet.stringify(), c.written) << c.name;
    }
}

TEST(Niface, StaticBlockAlwaysWritesAddress) {
    Niface::Meta::Inet::Static block;
    EXPECT_EQ(block.stringify(), R"({"address":""})");
    // A gateway of another kind becomes a present empty text and is therefore written, unlike
    // iface in meta, which becomes absent.
    ASSERT_TRUE(read(block, parse(R"({"address":null,"gateway":7})")));
    EXPECT_EQ(block.stringify(), R"({"address":"","gateway":""})");
}

TEST(Niface, MetaComparesCommonMembersFirst) {
    Niface a, b;
    a.getMeta().setIface("eth0");
    b.getMeta().setIface("eth0");
    EXPECT_TRUE(a.equals(b));
    // Both sides have the same iface, so the difference can come only from label, a member of the
    // common part.
    b.getMeta().setLabel("x");
    EXPECT_FALSE(a.getMeta().equals(b.getMeta()));
    // Clear has to reach the block's own iface as well as the common label.
    b.getMeta().clear();
    EXPECT_FALSE(b.getMeta().hasIface());
    EXPECT_FALSE(b.getMeta().hasLabel());
}

}  // namespace
