/*
 * Exercises the type model classes where identity and ownership matter. An enumeration refuses
 * duplicates, a profile numbers its references and shares them with its copies, and clone builds a
 * separate tree that can leave presentation data behind. The objects are linked by raw pointers,
 * so several checks compare addresses rather than contents.
 */
#include <gtest/gtest.h>

#include "VarkindTest.h"
#include "varkind/BasicType.h"
#include "varkind/EnumType.h"
#include "varkind/FpType.h"
#include "varkind/MemScalar.h"
#include "varkind/NvType.h"

using namespace tesk::varkind;
using tesk::base::Logger;
using tesk::varkind::testing::countOf;
using tesk::varkind::testing::logOf;

TEST(EnumType, UniqueBothWays) {
    EnumType e;
    e.add(1, "ONE");
    e.add(2, "ONE");  // name taken
    e.add(1, "UNO");  // value taken
    // The first entry wins in both directions, and a refused add changes nothing: value 2 gets no
    // name and UNO no value. A failed lookup gives an empty name or -1.
    EXPECT_EQ(e.getSize(), 1u);
    EXPECT_EQ(e.getName(1), "ONE");
    EXPECT_EQ(e.getName(2), "");
    EXPECT_EQ(e.getValue("UNO"), -1);
    EXPECT_FALSE(e.hasName("UNO"));
}

TEST(FpType, NumberingAndSharedReferences) {
    FpType fp;
    const std::string log = logOf(Logger::ERROR, [&] { fp.add(nullptr); });
    EXPECT_EQ(countOf(log, "[FpType::add] null pointer"), 1);
    // Index 0 asks for the next number, so these become 1, 2 and 3, while the explicit 7 below is
    // kept. Cp references count separately and start at 1 again.
    for (int i = 0; i < 3; ++i) fp.add(new DpRef(&fp, DpRef::DT_Nv, 0));
    fp.add(new DpRef(&fp, DpRef::DT_Nv, 7));
    fp.add(new DpRef(&fp, DpRef::DT_Cp, 0));
    EXPECT_EQ(fp.getNvColl()[2]->index, 3);
    EXPECT_EQ(fp.getCpColl()[0]->index, 1);
    EXPECT_EQ(fp.getDpRefByIndex(DpRef::DT_Nv, 7), fp.getNvColl()[3]);
    EXPECT_EQ(fp.getCpColl()[0]->direction, 0);
    EXPECT_EQ(fp.getNvColl()[0]->direction, 1);

    FpType* copy = new FpType(fp);
    EXPECT_EQ(copy->getNvColl()[0], fp.getNvColl()[0]);
    delete copy;  // the original's references stay
    EXPECT_EQ(fp.getNvColl()[0]->index, 1);
    FpType source(fp);
    FpType moved(std::move(source));
    EXPECT_EQ(moved.getNvColl().size(), 4u);
    // The source must end up empty, so the references are reachable through only one of the two
    // objects after a move.
    EXPECT_TRUE(source.getNvColl().empty());

    fp.getBase().setType(RT_Fp);
    // A type without an id does not yet count as a base; both must be set.
    EXPECT_FALSE(fp.hasBase());
    fp.getBase().setId("base");
    EXPECT_TRUE(fp.hasBase());
}

TEST(VarType, CloneKeepsTreeAndDropsFormatsOnRequest) {
    NvType t;
    t.typeId = TypeId(RT_Nv, "_x", "");
    auto* m = new MemScalar();
    m->ncType = 6;
    m->unit = "K";
    t.setRoot(m);
    t.setRoot(m);  // the same root is kept, not deleted
    t.formats[""] = "text(\"%d\")";
    // The caller owns the clone. Passing true drops the formats and also the unit of the root, yet
    // ncType stays and the root is a new node.
    std::unique_ptr<VarType> bare(t.clone(true));
    EXPECT_TRUE(bare->formats.empty());
    ASSERT_NE(bare->root, nullptr);
    EXPECT_NE(bare->root, t.root);
    EXPECT_EQ(static_cast<MemScalar*>(bare->root)->ncType, 6);
    EXPECT_EQ(bare->root->unit, "");
    std::unique_ptr<VarType> full(t.clone(false));
    EXPECT_EQ(full->formats.size(), 1u);

    BasicType<float> f;
    // Cloning through the VarType interface must keep the concrete class, which the dynamic_cast
    // below confirms.
    std::unique_ptr<VarType> fc(f.clone(false));
    EXPECT_EQ(fc->size, 4);
    EXPECT_NE(dynamic_cast<BasicType<float>*>(fc.get()), nullptr);
}
