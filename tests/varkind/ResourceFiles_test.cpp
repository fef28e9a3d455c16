/*
 * Loads XML resource files and checks the types they become and the ways a TypeManager finds them:
 * by id, by index, by full path and through the key of a profile. The first tests read the shared
 * fixture folder, the later ones write small files of their own, often with mistakes in them.
 * Loading happens during a lookup, so files are written first, and a log capture has to wrap the
 * lookup that triggers the loading. Counted log lines show how often a problem was reported.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "VarkindTest.h"
#include "varkind/CpType.h"
#include "varkind/EnumType.h"
#include "varkind/Format.h"
#include "varkind/FpType.h"
#include "varkind/MemAggregate.h"
#include "varkind/MemScalar.h"
#include "varkind/NvType.h"
#include "varkind/ResourceFileSet.h"
#include "varkind/ResourceGroup.h"
#include "varkind/TypeManager.h"

using namespace tesk::varkind;
using tesk::base::Logger;
using tesk::varkind::testing::countOf;
using tesk::varkind::testing::fixtureBase;
using tesk::varkind::testing::logOf;
using tesk::varkind::testing::TempResources;

namespace {

// Ids go in without the leading SNVT or UNVT; the prefix selects the set of resource files.
TypeId nv(const std::string& id, const std::string& prefix = "") { return TypeId(RT_Nv, id, prefix); }

// The kind is checked before the cast, so any other root gives null. That includes a float root,
// which is why SNVT_f is cast to MemNumeric by hand further down.
const MemScalar* rootScalar(const VarType* t) {
    return t && t->root && t->root->kind == Member::K_Scalar ? static_cast<const MemScalar*>(t->root) : nullptr;
}

// Gives null for a missing type or a root that is not an aggregate, so the cast is reached only
// when it is valid.
const Member* child(const VarType* t, const std::string& name) {
    if (!t || !t->root || t->root->kind != Member::K_Aggregate) return nullptr;
    return static_cast<const MemAggregate*>(t->root)->findChild(name);
}

}  // namespace

TEST(TypeManagerLookups, FixtureTypes) {
    TypeManager tm("LON");
    tm.setBaseDir(fixtureBase());
    const VarType* temp = tm.getVarType(nv("_temp_p"));
    ASSERT_NE(temp, nullptr);
    EXPECT_EQ(temp->index, 105);
    EXPECT_EQ(temp->size, 2);
    ASSERT_NE(temp->format, nullptr);
    EXPECT_EQ(temp->format->key, "");
    EXPECT_EQ(rootScalar(temp)->unit, "degC");
    EXPECT_EQ(rootScalar(temp)->formatScale, nullptr);

    // The keyed format makes a variant, found by id only, with the format's scale and unit.
    const VarType* us = tm.getVarType(nv("_temp_p-US"));
    ASSERT_NE(us, nullptr);
    EXPECT_TRUE(us->hasFlag(AbstractType::F_Variant));
    EXPECT_EQ(us->format->key, "US");
    ASSERT_NE(rootScalar(us)->formatScale, nullptr);
    // Factor and offset turn the stored unit into the shown one: 20 degC times 1.8 plus 32 is 68
    // degF. The plain type has no such scale.
    EXPECT_DOUBLE_EQ(rootScalar(us)->formatScale->factor, 1.8);
    EXPECT_DOUBLE_EQ(rootScalar(us)->formatScale->offset, 32.0);
    EXPECT_EQ(rootScalar(us)->unit, "degF");
    // The variant comes from the same item as the plain type but does not take over its index.
    EXPECT_EQ(tm.getTypeByIndex("", RT_Nv, 105), temp);

    const Member* setting = child(tm.getVarType(nv("_switch_2")), "setting_value");
    ASSERT_NE(setting, nullptr);
    EXPECT_EQ(static_cast<const MemAggregate*>(setting)->discriminatorName, "function");

    const auto* maxSend = dynamic_cast<const CpType*>(tm.getType(TypeId(RT_Cp, "maxSendTime", "")));
    ASSERT_NE(maxSend, nullptr);
    EXPECT_EQ(maxSend->defaultValue, "0");
    // A full path works as well as a TypeId, and here it leads to a type of a manufacturer's set
    // that is marked as inheriting.
    EXPECT_TRUE(tm.getVarType("/~/type/dp/LON/8000120000000000-3/UCPTgain")->hasFlag(AbstractType::F_Inheriting));

    const auto* occ = dynamic_cast<const EnumType*>(tm.getType(TypeId(RT_Enum, "occup_t", "")));
    ASSERT_NE(occ, nullptr);
    // Enumeration values are signed, so -1 is an ordinary entry with a name.
    EXPECT_EQ(occ->getName(-1), "OC_NUL");
    EXPECT_EQ(occ->getValue("OC_BYPASS"), 2);
    EXPECT_TRUE(dynamic_cast<const EnumType*>(tm.getType(TypeId(RT_Enum, "char_encoding_t", "")))
                    ->hasFlag(AbstractType::F_CharEncoding));

    EXPECT_EQ(tm.getTypeIdByIndex("", RT_Nv, 95).toString(), "0000000000000000-0/SNVT_switch");
    // An invalid kind gives an id that tests as false, where an unknown id below gives a null
    // pointer.
    EXPECT_FALSE(tm.getTypeIdByIndex("", RT_Invalid, 95));
    EXPECT_EQ(tm.getVarType(nv("_nothing")), nullptr);
}

TEST(TypeManagerLookups, Profiles) {
    TypeManager tm("LON");
    tm.setBaseDir(fixtureBase());
    const FpType* sensor = tm.getFpType(TypeId(RT_Fp, "tempSensor", ""));
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(sensor->getKey(), 1001);
    EXPECT_TRUE(sensor->hasFlag(AbstractType::F_StdProfile));
    // References are numbered from 1; index 0 finds nothing, as a check further down shows.
    const DpRef* value = sensor->getDpRefByIndex(DpRef::DT_Nv, 1);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->name, "nvoValue");
    EXPECT_EQ(value->typeId.toString(), "0000000000000000-0/SNVT_temp_p");
    EXPECT_EQ(value->direction, 1);
    EXPECT_TRUE(value->mandatory);
    EXPECT_FALSE(value->isArray);
    const DpRef* cp = sensor->getDpRefByTypeId(DpRef::DT_Cp, TypeId(RT_Cp, "maxSendTime", ""), "nvoValue");
    ASSERT_NE(cp, nullptr);
    EXPECT_TRUE(cp->hasMax);
    EXPECT_DOUBLE_EQ(cp->maxValue, 6000);

    EXPECT_EQ(tm.searchFpType("", 1001).toString(), "0000000000000000-0/SFPTtempSensor");
    // Key 20001 belongs to a manufacturer's profile, so a search needs a prefix with its scope
    // digit. Without a prefix, or with nothing after the dash, it finds none.
    EXPECT_FALSE(tm.searchFpType("", 20001));
    EXPECT_FALSE(tm.searchFpType("80001234560A0401-", 20001));
    // A device of format 9 finds the profile its manufacturer filed under format 8, at scope 3.
    EXPECT_EQ(tm.searchFpType("90001234560A0401-6", 20001).toString(), "8000120000000000-3/UFPTcontroller");
    // The search widens the scope: 80001234560A0401 at scope 6 is cut to its first six digits,
    // 800012, filled up with zeros and looked up at scope 3.
    EXPECT_EQ(tm.searchFpType("80001234560A0401-6", 20001).toString(), "8000120000000000-3/UFPTcontroller");

    const DpRef* setpoint = tm.searchDpRef("80001234560A0401-6", DpRef::DT_Nv, 20001, 2, false);
    ASSERT_NE(setpoint, nullptr);
    EXPECT_EQ(setpoint->name, "nviSetpoint");
    EXPECT_EQ(setpoint->direction, 0);
    // The last argument chooses between a profile's own references and the inherited ones, and
    // each list has its own numbering. Index 1 is nvoValue when inherited, but the profile's own
    // reference of type UNVTreading otherwise.
    const DpRef* inherited = tm.searchDpRef("80001234560A0401-6", DpRef::DT_Nv, 20001, 1, true);
    ASSERT_NE(inherited, nullptr);
    EXPECT_EQ(inherited->name, "nvoValue");
    // Without a profile key there is nothing to search in, even though the index alone would be
    // valid.
    EXPECT_EQ(tm.searchDpRef("80001234560A0401-6", DpRef::DT_Nv, -1, 1, false), nullptr);
    EXPECT_EQ(tm.searchDpRef("80001234560A0401-6", DpRef::DT_Nv, 20001, 0, false), nullptr);
    EXPECT_EQ(tm.searchVarType("80001234560A0401-6", DpRef::DT_Nv, 20001, 1, false).toString(),
              "8000120000000000-3/UNVTreading");
}

TEST(TypeManagerLookups, FolderOfUsageVariant) {
    TypeManager tm;
    tm.setBaseDir(fixtureBase());
    // Scope 5 drops the usage byte's top bits; the folder is filed with bit 6 set.
    const VarType* level = tm.getVarType(nv("level", "80001234560A0400-5"));
    ASSERT_NE(level, nullptr);
    // The sixth byte of the prefix is 0A. With bit 6 set it becomes 4A, which is the name of the
    // folder that exists.
    EXPECT_EQ(tm.getResourceFileSet("80001234560A0400-5")->getFolder(), "mfr/80001234564A0400-5");
    // Scope 3 tries no variants: the prefix itself is the folder.
    EXPECT_EQ(tm.getResourceFileSet("8000770000000000-3")->getFolder(), "8000770000000000-3");
    // The type keeps the prefix it was asked for, not the one of the folder it was found in.
    EXPECT_EQ(level->typeId.toString(), "80001234560A0400-5/UNVTlevel");
}

TEST(TypeManagerLookups, FullTypeIds) {
    TypeManager tm("LON");
    const TypeId sw(RT_Nv, "_switch_2", "");
    // The flag picks the path for a bare value or the one for a data point. Function profiles have
    // a third path, fb.
    EXPECT_EQ(tm.toFullTypeId(sw, true), "/~/type/value/LON/0000000000000000-0/SNVT_switch_2");
    EXPECT_EQ(tm.toFullTypeId(sw, false), "/~/type/dp/LON/0000000000000000-0/SNVT_switch_2");
    EXPECT_EQ(tm.toFullTypeId(TypeId(RT_Fp, "x", "8000120000000000-3"), false), "/~/type/fb/LON/8000120000000000-3/UFPTx");
    // The id _xxx stands for a generic type. As a data point it has a fixed path of its own, but
    // as a value it has none.
    EXPECT_EQ(tm.toFullTypeId(TypeId(RT_Nv, "_xxx", ""), false), TypeManager::restTypeGenericDp);
    EXPECT_EQ(tm.toFullTypeId(TypeId(RT_Nv, "_xxx", ""), true), "");
    EXPECT_EQ(tm.toFullTypeId(TypeId::None, false), "");

    EXPECT_EQ(tm.toTypeId("/~/type/dp/LON/0000000000000000-0/SNVT_switch_2"), sw);
    std::string log = logOf(Logger::TRACE, [&] {
        // A driver other than the manager's does not stop the conversion. The id is the same, and
        // only a trace line tells of it.
        EXPECT_EQ(tm.toTypeId("/~/type/dp/XYZ/0000000000000000-0/SNVT_switch_2"), sw);
    });
    EXPECT_EQ(countOf(log, "probably wrong driver in type"), 1);
    EXPECT_EQ(tm.toTypeId("0000000000000000-0/SNVT_switch_2"), sw);

    // Basic types have no prefix or driver, so the whole path serves as the id. Turning such an id
    // back gives no full type id.
    const TypeId i16 = tm.toTypeId("/~/type/value/int16");
    EXPECT_EQ(i16.getType(), RT_Basic);
    EXPECT_EQ(i16.getId(), "/~/type/value/int16");
    EXPECT_EQ(tm.toFullTypeId(i16, true), "");
    EXPECT_TRUE(tm.toTypeId(TypeManager::restTypeGenericDp).isGenericNv());

    // Each path breaks off one part earlier or later, and none leaves a usable type name. All must
    // give an id that tests as false, with one warning apiece.
    for (const char* bad : {"/~/type/", "/~/type/dp", "/~/type/dp/LON", "/~/type/dp/LON/"}) {
        log = logOf(Logger::WARN, [&] { EXPECT_FALSE(tm.toTypeId(bad)) << bad; });
        EXPECT_EQ(countOf(log, "[TypeManager::toTypeId] wrong typeId"), 1) << bad;
    }
}

TEST(TypeManagerLookups, BasicTypesOutliveOtherManagers) {
    { TypeManager first; }
    // Created after another manager has already come and gone, so basic types that vanished with
    // the first manager would show up here.
    TypeManager second;
    ASSERT_NE(second.getVarType("/~/type/value/float"), nullptr);
    EXPECT_EQ(second.getVarType("/~/type/value/float")->size, 4);
    {
        TypeManager third;
        ASSERT_NE(third.getVarType("/~/type/value/int64"), nullptr);
    }
    // Destroying another manager leaves this one its basic types.
    const VarType* d = second.getVarType("/~/type/value/double");
    ASSERT_NE(d, nullptr);
    // The caller owns the clone, and its size and id have to match the original.
    std::unique_ptr<VarType> copy(d->clone(false));
    EXPECT_EQ(copy->size, 8);
    EXPECT_EQ(copy->typeId, d->typeId);
}

TEST(ResourceFiles, EnumerationItems) {
    TempResources res;
    // Values are signed bytes, so 128 is one too many while -128 still fits. The item C has a
    // value inside its comment that must not count. The last enumeration reuses index 1 on
    // purpose.
    res.writeStd("enums",
                 "<enumt id='a_t' idx='1'><members>"
                 "<e-member id='BIG'><value>128</value></e-member>"
                 "<e-member id='MIN'><value>-128</value></e-member>"
                 "<e-member><value>5</value></e-member>"
                 "<e-member id='NOVAL'/>"
                 "<e-member><value>6</value></e-member>"
                 "<e-member id='C'><comment><value>9</value></comment><value>3</value></e-member>"
                 "</members></enumt>"
                 "<enumt id='char_encoding_tx' idx='2'/>"
                 "<enumt id='dup_t' idx='1'/>");
    TypeManager tm;
    tm.setBaseDir(res.base());
    const EnumType* a = nullptr;
    const std::string log = logOf(Logger::WARN, [&] {
        a = dynamic_cast<const EnumType*>(tm.getType(TypeId(RT_Enum, "a_t", "")));
    });
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(countOf(log, "[EnumBuilder] BIG -> 128 (overflow)"), 1);
    EXPECT_EQ(countOf(log, "[EnumBuilder] missing attribute 'id' in enum member"), 2);
    EXPECT_EQ(a->getValue("MIN"), -128);
    // A nameless member takes the name of the last member without a value, or none.
    EXPECT_EQ(a->getName(5), "");
    // NOVAL has no value of its own, so its name is still waiting when 6 arrives. MIN had already
    // used its name for -128, which left none for 5.
    EXPECT_EQ(a->getName(6), "NOVAL");
    // Only a value directly in the member counts, so 3 is taken and the 9 in the comment finds no
    // name.
    EXPECT_EQ(a->getValue("C"), 3);
    EXPECT_EQ(a->getName(9), "");
    // The id must match as a whole; one that merely begins with char_encoding_t does not get the
    // flag.
    EXPECT_FALSE(tm.getType(TypeId(RT_Enum, "char_encoding_tx", ""))->hasFlag(AbstractType::F_CharEncoding));
    // Two items of one index: both by id, the index finds the later one.
    EXPECT_NE(tm.getType(TypeId(RT_Enum, "a_t", "")), nullptr);
    EXPECT_EQ(tm.getTypeByIndex("", RT_Enum, 1)->typeId.getId(), "dup_t");
}

TEST(ResourceFiles, VariableTypeItems) {
    TempResources res;
    // The items differ in the order and completeness of their elements, because the builder works
    // through them as they come and some results depend on that order.
    res.writeStd("nvs",
                 "<nvt id='SNVT_temp' idx='39'>"
                 "  <scalar><nc-type>unsigned short</nc-type><min>-1</min><scaling><c>-274</c></scaling></scalar>"
                 "  <formats><format id='SNVT_temp#SI'> text(\"%d\") </format><format id='SNVT_temp'>text(\"%u\")</format>"
                 "  <format id='SNVT_xyz'>text(\"%x\")</format></formats>"
                 "</nvt>"
                 "<nvt id='plain' idx='2'><scalar><min>-1</min><nc-type>unsigned short</nc-type>"
                 "  <scaling><c>40000</c></scaling></scalar></nvt>"
                 "<nvt id='SNVT_f' idx='3'><float><scaling><a>0.5</a></scaling></float></nvt>"
                 "<nvt id='SNVT_arr' idx='4'><aggregate cat='struct'><members>"
                 "  <member><scalar/><array-size>4</array-size><p-name>a</p-name></member>"
                 "  <member><scalar/><array-min-size>1</array-min-size><array-size>4</array-size><p-name>b</p-name></member>"
                 "  <member><aggregate cat='union'><members/></aggregate><p-name>u</p-name></member>"
                 "  <member><aggregate><members/></aggregate><p-name>s</p-name><unit id='nope'/></member>"
                 "  <member><ref href='urn:lonmark:types/0000000000000000-0/fps.xml'>SFPTx</ref><p-name>r</p-name></member>"
                 "</members></aggregate></nvt>"
                 "<nvt id='SNVT_u' idx='5'><scalar/><unit id='1-1'/></nvt>",
                 "<string id='1-1'>K</string>");
    TypeManager tm;
    tm.setBaseDir(res.base());
    // The first lookup reads the whole file, so this one log also holds the messages about the
    // other items that are counted at the end.
    std::string log = logOf(Logger::DEBUG, [&] { ASSERT_NE(tm.getVarType(nv("_temp")), nullptr); });
    const VarType* temp = tm.getVarType(nv("_temp"));
    EXPECT_EQ(temp->index, 39);
    // The blanks around the format text are gone, and the part of the id behind the # has become
    // the key.
    EXPECT_EQ(temp->formats.at("SI"), "text(\"%d\")");
    EXPECT_EQ(temp->formats.count(""), 1u);
    // The id does not begin with the type's name, so no key can be split off. The format is kept
    // under its own name and the mismatch is logged.
    EXPECT_EQ(temp->formats.count("_xyz"), 1u);
    EXPECT_EQ(countOf(log, "format-id does not begin with type name: format='_xyz' type='_temp'"), 1);
    // The type is already known to be unsigned when the minimum is read, so -1 becomes 255. In the
    // item plain the minimum comes first and stays -1.
    EXPECT_EQ(rootScalar(temp)->minValue.value, 255);
    EXPECT_EQ(rootScalar(temp)->scaleC, -274);
    EXPECT_EQ(rootScalar(tm.getVarType(nv("plain")))->minValue.value, -1);
    // The offset is kept in 16 bits signed: 40000 minus 65536 is -25536.
    EXPECT_EQ(rootScalar(tm.getVarType(nv("plain")))->scaleC, -25536);
    // The scale factor is a whole number, so the text 0.5 is read as 0.
    EXPECT_EQ(static_cast<const MemNumeric*>(tm.getVarType(nv("_f"))->root)->scaleA, 0);
    EXPECT_EQ(rootScalar(tm.getVarType(nv("_u")))->unit, "K");

    const VarType* arr = tm.getVarType(nv("_arr"));
    ASSERT_NE(arr, nullptr);
    // Without a minimum of its own an array takes its size for it and is static. Only a smaller
    // minimum, such as 1 of 4, makes it dynamic.
    EXPECT_EQ(child(arr, "a")->arrayMinSize, 4u);
    EXPECT_EQ(child(arr, "b")->arrayMinSize, 1u);
    EXPECT_TRUE(child(arr, "b")->isDynamicArray());
    EXPECT_TRUE(static_cast<const MemAggregate*>(child(arr, "u"))->isUnion());
    // An aggregate without a category is treated as a structure, and the gap is logged.
    EXPECT_FALSE(static_cast<const MemAggregate*>(child(arr, "s"))->isUnion());
    // An unknown string id leaves the unit empty and does not stop the item from being built.
    EXPECT_EQ(child(arr, "s")->unit, "");
    EXPECT_EQ(countOf(log, "[VarBuilder] missing attribute 'cat' in aggregate"), 1);
    EXPECT_EQ(countOf(log, "[VarBuilder] no string for id 'nope' unit in Aggregate"), 1);
    // The kind of a referenced type is told from the file name, and a profile file cannot supply
    // the type of a member.
    EXPECT_EQ(countOf(log, "[VarBuilder] cannot determine type from 'href'-attribute: >>>0000000000000000-0/fps.xml<<<"), 1);
}

TEST(ResourceFiles, ReplacedAndRefusedItems) {
    TempResources res;
    // Two different mistakes in one file: a repeated id replaces the earlier type, while an item
    // without an id is dropped.
    res.writeStd("enums",
                 "<enumt id='x_t' idx='1'/><enumt id='x_t' idx='2'/>"  // the same id again, at another index
                 "<enumt idx='9'/>");                                  // no id: refused, not kept
    TypeManager tm;
    tm.setBaseDir(res.base());
    const std::string log = logOf(Logger::WARN, [&] { ASSERT_NE(tm.getType(TypeId(RT_Enum, "x_t", "")), nullptr); });
    EXPECT_EQ(countOf(log, "[ItemBuilder] missing attribute 'id' in item"), 1);
    // Stands for the one replacement, which is logged when the second x_t is finished.
    EXPECT_EQ(countOf(log, "[ResourceBuilder::onItemBuildDone]"), 1);
    // The replaced type is gone from every index, not left behind as a dangling entry.
    EXPECT_EQ(tm.getTypeByIndex("", RT_Enum, 1), nullptr);
    EXPECT_EQ(tm.getTypeByIndex("", RT_Enum, 2)->index, 2);
    EXPECT_EQ(tm.getTypeByIndex("", RT_Enum, 9), nullptr);
}

TEST(ResourceFiles, StuckItemDoesNotSwallowTheFile) {
    TempResources res;
    // The float cannot go below the enumeration, which leaves the builder short of the
    // item's end; the next item is still read.
    res.writeStd("nvs",
                 "<nvt id='SNVT_q' idx='1'><aggregate cat='struct'><members>"
                 "<member><enum/><float><scaling/></float></member></members></aggregate></nvt>"
                 "<nvt id='SNVT_next' idx='2'><scalar/></nvt>");
    TypeManager tm;
    tm.setBaseDir(res.base());
    const std::string log = logOf(Logger::WARN, [&] { EXPECT_NE(tm.getVarType(nv("_next")), nullptr); });
    EXPECT_EQ(countOf(log, "[ResourceBuilder] unfinished item <nvt> dropped"), 1);
    // The unfinished item must not turn up half built.
    EXPECT_EQ(tm.getVarType(nv("_q")), nullptr);
}

TEST(ResourceFiles, SecondRootEndsTheFile) {
    TempResources res;
    // A variable type has one root, so the float after the scalar is an error that gives up the
    // whole file. Even SNVT_ok, which was complete by then, is not found.
    res.writeStd("nvs", "<nvt id='SNVT_ok' idx='1'><scalar/></nvt><nvt id='SNVT_bad' idx='2'><scalar/><float/></nvt>",
                 "");
    res.writeStd("enums", "<enumt id='e_t' idx='1'/>");
    TypeManager tm;
    tm.setBaseDir(res.base());
    std::string log = logOf(Logger::WARN, [&] { EXPECT_EQ(tm.getVarType(nv("_ok")), nullptr); });
    EXPECT_EQ(countOf(log, "illegal xml while parsing type=_bad ix=2"), 1);
    EXPECT_EQ(countOf(log, "exception while parsing file"), 1);
    EXPECT_EQ(countOf(log, ": illegal state"), 1);
    // The failed group is read again on the next lookup.
    log = logOf(Logger::WARN, [&] { EXPECT_EQ(tm.getVarType(nv("_ok")), nullptr); });
    EXPECT_EQ(countOf(log, "illegal state"), 1);
    // Each kind has its own group, so the failed variable types do not keep the enumerations from
    // loading.
    EXPECT_NE(tm.getType(TypeId(RT_Enum, "e_t", "")), nullptr);
}

TEST(ResourceFiles, FileLevelBehaviour) {
    TempResources res;
    // Items of another kind go to their own group; that group's file is then not read.
    res.write("0000000000000000-0", "nvs.xml",
              "<ldrf><items><nvt id='SNVT_a' idx='1'><scalar><nc-type>signed long</nc-type></scalar>"
              "<unit id='u'/></nvt><enumt id='in_nvs_t' idx='1'/></items>"
              "<strings><string id='u'>first</string><string id='u'>second</string></strings></ldrf>");
    res.writeStd("enums", "<enumt id='in_enums_t' idx='1'/>");
    res.write("8000120000000000-3", "nvs.xml", "<ldrf><items><nvt id='UNVTbroken' idx='1'>");
    TypeManager tm;
    tm.setBaseDir(res.base());
    ASSERT_NE(tm.getVarType(nv("_a")), nullptr);
    // The strings come after the items and the later string wins.
    EXPECT_EQ(rootScalar(tm.getVarType(nv("_a")))->unit, "second");
    EXPECT_NE(tm.getType(TypeId(RT_Enum, "in_nvs_t", "")), nullptr);
    // The enumeration found in nvs.xml already made the group for enumerations, so enums.xml is no
    // longer opened. This depends on the variable type being looked up first.
    EXPECT_EQ(tm.getType(TypeId(RT_Enum, "in_enums_t", "")), nullptr);

    std::string log = logOf(Logger::WARN, [&] { EXPECT_EQ(tm.getVarType(nv("broken", "8000120000000000-3")), nullptr); });
    // The file breaks off before its closing tags, so it is not valid XML, and the item read so
    // far is not kept.
    EXPECT_EQ(countOf(log, "could not parse file"), 1);

    // A missing file is reported only when warnings are asked for, and read again each time.
    log = logOf(Logger::WARN, [&] {
        EXPECT_EQ(tm.getType(TypeId(RT_Cp, "x", "")), nullptr);
        EXPECT_EQ(tm.getType(TypeId(RT_Cp, "x", "")), nullptr);
    });
    // Two lookups give two messages, because a group that could not be loaded is not remembered as
    // missing.
    EXPECT_EQ(countOf(log, "cannot load"), 2);
    tm.showWarnings(false);
    log = logOf(Logger::WARN, [&] { EXPECT_EQ(tm.getType(TypeId(RT_Cp, "x", "")), nullptr); });
    EXPECT_EQ(countOf(log, "cannot load"), 0);
}

TEST(ResourceFiles, ProfileItems) {
    TempResources res;
    // Both first references carry index 0, one has a direction in the wrong case, and the third
    // jumps to index 7. The second profile has no key and a reference without an address.
    res.writeStd("fps",
                 "<fpt id='SFPTa' idx='1' key='5'>"
                 "<inheriting><ref href='urn:lonmark:types/0000000000000000-0/fps.xml'>SFPTbase</ref></inheriting>"
                 "<f-nvs><f-nv id='n1' idx='0'><dir>Input</dir><obsolete>yes</obsolete><array>permitted</array></f-nv>"
                 "<f-nv id='n2' idx='0'><array>mandatory</array><member>3</member></f-nv>"
                 "<f-nv id='n7' idx='7'><ref href='urn:lonmark:types/8000120000000000-3/nvs.xml'>UNVTx</ref></f-nv>"
                 "</f-nvs></fpt>"
                 "<fpt id='SFPTb' idx='2'><f-nvs><f-nv id='m' idx='1'><ref>SNVT_y</ref></f-nv></f-nvs></fpt>");
    TypeManager tm;
    tm.setBaseDir(res.base());
    const FpType* a = nullptr;
    std::string log = logOf(Logger::WARN, [&] { a = tm.getFpType(TypeId(RT_Fp, "a", "")); });
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(countOf(log, "[FpBuilder::setDirection] direction unhandled: 'Input'"), 1);
    EXPECT_EQ(countOf(log, "[FpBuilder::setIdAndIndex] no key for b"), 1);
    // The obsolete mark belongs to a reference inside the profile and must not spread to the
    // profile itself.
    EXPECT_FALSE(a->hasFlag(AbstractType::F_Obsolete));
    EXPECT_TRUE(a->hasBase());
    EXPECT_EQ(a->getBase().toString(), "0000000000000000-0/SFPTbase");
    const DpRef* n2 = a->getDpRefByIndex(DpRef::DT_Nv, 2);
    // Filed with index 0, the reference is found under 2, its place in the list counted from 1.
    ASSERT_NE(n2, nullptr);
    EXPECT_TRUE(n2->isArray);
    EXPECT_EQ(a->getDpRefByMember(DpRef::DT_Nv, 3), n2);
    // An index beyond the list is found by the linear search.
    const DpRef* n7 = a->getDpRefByIndex(DpRef::DT_Nv, 7);
    ASSERT_NE(n7, nullptr);
    // The prefix comes from the address of the reference, not from the profile that holds it.
    EXPECT_EQ(n7->typeId.toString(), "8000120000000000-3/UNVTx");
    EXPECT_EQ(a->getDpRefByIndex(DpRef::DT_Nv, 0), nullptr);
    // The second profile starts with an empty ref base.
    const FpType* b = tm.getFpType(TypeId(RT_Fp, "b", ""));
    ASSERT_NE(b, nullptr);
    // The reference names no address, and the one left over from n7 in the first profile must not
    // be used for it.
    EXPECT_EQ(b->getDpRefByIndex(DpRef::DT_Nv, 1)->typeId.toString(), "0000000000000000-0/SNVT_y");
    // The value 2 names no collection. The call still has to return a reference, so it logs an
    // error and falls back to the network variables; comparing addresses proves it is the same
    // list.
    log = logOf(Logger::ERROR, [&] { EXPECT_EQ(&a->getColl(static_cast<DpRef::DpType>(2)), &a->getNvColl()); });
    EXPECT_EQ(countOf(log, "[FpType::getColl] invalid type (2), using nvColl"), 1);
}

TEST(ResourceFiles, FoldersStayInsideTheBase) {
    TempResources res;
    res.write("inside", "nvs.xml", "<ldrf><items><nvt id='SNVT_a' idx='1'><scalar/></nvt></items></ldrf>");
    TypeManager tm;
    // The base itself may contain a step upwards; what is checked is whether a prefix leads out of
    // it.
    tm.setBaseDir(res.base() + "/inside/..");
    // Three ways out: a step up at the start, an absolute path, and steps up hidden behind a
    // folder name. In the last one, a and the first step cancel out, so the second step leaves the
    // base.
    for (const char* prefix : {"../inside", "/etc", "a/../../x"}) {
        ResourceFileSet* set = tm.getResourceFileSet(prefix);
        const std::string log = logOf(Logger::WARN, [&] { EXPECT_EQ(set->getGroup(RT_Nv, true), nullptr) << prefix; });
        EXPECT_EQ(countOf(log, "outside the base folder refused"), 1) << prefix;
    }
    EXPECT_TRUE(ResourceFileSet::isConfined("mfr/8000120000000000-3"));
    // The length is given because a plain literal would end at the zero byte and test just the
    // letter a.
    EXPECT_FALSE(ResourceFileSet::isConfined(std::string("a\0b", 3)));
    EXPECT_FALSE(ResourceFileSet::isConfined(".."));
    // Two dots are refused only as a whole path part, not as the beginning of a longer name.
    EXPECT_TRUE(ResourceFileSet::isConfined("..a"));
}

TEST(ResourceFiles, EmptyBaseUsesTheDefaultFolder) {
    TempResources res;
    res.write("res/varkind/0000000000000000-0", "nvs.xml",
              "<ldrf><items><nvt id='SNVT_a' idx='1'><scalar/></nvt></items></ldrf>");
    const std::string cwd = std::filesystem::current_path().string();
    // No base is set in this test, so the default folder is taken relative to the working
    // directory, which has to be changed before the lookup.
    std::filesystem::current_path(res.base());
    {
        TypeManager tm;
        const std::string log = logOf(Logger::DEBUG, [&] { EXPECT_NE(tm.getVarType(nv("_a")), nullptr); });
        EXPECT_EQ(countOf(log, "going to load res/varkind/0000000000000000-0/nvs.xml"), 1);
    }
    // The working directory belongs to the whole process, so it is put back for the tests that
    // follow. The block above ends the manager first, since its relative folder is right only
    // until here.
    std::filesystem::current_path(cwd);
}
