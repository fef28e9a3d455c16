// Converts arbitrary raw bytes to JSON and arbitrary JSON text to raw bytes over a small
// type set (written to a temp folder at start), with the options taken from the input.
// Byte 0 picks the type, byte 1 the direction and the options; the rest is the value.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "tesk/base/Buffer.h"
#include "tesk/base/Logger.h"
#include "tesk/json/Converter.h"
#include "tesk/json/Value.h"
#include "varkind/TypeManager.h"
#include "varkind/VarType.h"

using tesk::base::Buffer;
using tesk::base::Logger;
using namespace tesk::varkind;

namespace {

// Enumerations that kNvs refers to by the name enums.xml, so both texts must be written under the
// same folder and with those file names. The value 4 of setting_t is also the one that the format
// of SNVT_switch_2 tests to choose between delay and value.
const char* const kEnums = R"(<ldrf><items>
<enumt id="setting_t" idx="1"><members>
 <e-member id="SET_OFF"><value>0</value></e-member><e-member id="SET_DELAY"><value>4</value></e-member>
 <e-member id="SET_STATE"><value>5</value></e-member></members></enumt>
<enumt id="char_encoding_t" idx="3"><members>
 <e-member id="CE_ASCII"><value>0</value></e-member><e-member id="CE_UNICODE"><value>1</value></e-member>
 </members></enumt>
</items></ldrf>)";

// One type for each shape the conversion has to handle: a scaled scalar, plain and nested structs,
// a union chosen by a sibling field, character arrays, bit fields, arrays of varying size and
// references to other types. In SNVT_bits the fields a, b and c cover bits 0 to 2, 3 to 5 and 6 to
// 7, so together they fill exactly one byte before the float.
const char* const kNvs = R"(<ldrf><items>
<nvt id="SNVT_temp_p" idx="1"><scalar><nc-type>signed long</nc-type><min>-27317</min><max>32766</max>
 <invalid>32767</invalid><scaling><a>1</a><b>-2</b></scaling></scalar></nvt>
<nvt id="SNVT_switch" idx="2"><aggregate cat="struct"><members>
 <member><scalar><nc-type>unsigned char</nc-type><max>200</max><scaling><a>5</a><b>-1</b></scaling></scalar><p-name>value</p-name></member>
 <member><scalar><nc-type>signed char</nc-type></scalar><p-name>state</p-name></member></members></aggregate></nvt>
<nvt id="SNVT_switch_2" idx="3"><aggregate cat="struct"><members>
 <member><enum><ref href="urn:lonmark:types/0000000000000000-0/enums.xml">setting_t</ref></enum><p-name>function</p-name></member>
 <member><scalar><nc-type>unsigned char</nc-type></scalar><p-name>setting</p-name></member>
 <member><aggregate cat="union"><members>
  <member><scalar><nc-type>unsigned long</nc-type></scalar><p-name>value</p-name></member>
  <member><scalar><nc-type>signed char</nc-type></scalar><p-name>change</p-name></member>
  <member><scalar><nc-type>unsigned long</nc-type><scaling><b>-1</b></scaling></scalar><p-name>delay</p-name></member>
  <member><aggregate cat="struct"><members><member><scalar/><array-size>3</array-size><p-name>b</p-name></member></members></aggregate><p-name>inner</p-name></member>
 </members></aggregate><p-name>setting_value</p-name></member></members></aggregate>
 <formats><format id="SNVT_switch_2">text((function==4)?("%u",setting_value.delay):("%u",setting_value.value))</format></formats></nvt>
<nvt id="SNVT_str" idx="4"><aggregate cat="struct"><members>
 <member><enum><ref href="urn:lonmark:types/0000000000000000-0/enums.xml">char_encoding_t</ref></enum><p-name>enc</p-name></member>
 <member><scalar/><array-size>8</array-size><p-name>ascii</p-name></member></members></aggregate>
 <formats><format id="SNVT_str">text("%s",ascii)</format></formats></nvt>
<nvt id="SNVT_bits" idx="5"><aggregate cat="struct"><members>
 <member><bitfield><width>3</width><offset>0</offset></bitfield><p-name>a</p-name></member>
 <member><bitfield><width>3</width><offset>3</offset><signed>yes</signed><min>-2</min></bitfield><p-name>b</p-name></member>
 <member><bitfield><width>2</width><offset>6</offset></bitfield><p-name>c</p-name></member>
 <member><float><nc-type>double float</nc-type><max>1e10</max></float><p-name>f</p-name></member></members></aggregate></nvt>
<nvt id="SNVT_dyn" idx="6"><aggregate cat="struct"><members>
 <member><scalar><nc-type>unsigned long</nc-type></scalar><p-name>count</p-name></member>
 <member><scalar/><array-min-size>0</array-min-size><array-size>12</array-size><p-name>data</p-name></member>
 <member><aggregate cat="struct"><members><member><scalar><nc-type>s32_type</nc-type></scalar><p-name>v</p-name></member>
 </members></aggregate><array-min-size>0</array-min-size><array-size>4</array-size><p-name>list</p-name></member>
 </members></aggregate></nvt>
<nvt id="SNVT_refs" idx="7"><aggregate cat="struct"><members>
 <member><ref href="urn:lonmark:types/0000000000000000-0/nvs.xml">SNVT_switch</ref><array-size>2</array-size><p-name>s</p-name></member>
 <member><ref href="urn:lonmark:types/0000000000000000-0/nvs.xml">SNVT_temp_p</ref><p-name>t</p-name></member>
 <member><scalar><nc-type>unsigned char</nc-type></scalar><p-name>char_set</p-name></member>
 <member><scalar><nc-type>unsigned char</nc-type></scalar><array-size>6</array-size><p-name>text</p-name></member>
 </members></aggregate></nvt>
</items></ldrf>)";

// Byte 0 of the input indexes this list modulo its length, so a change of order or length gives
// saved inputs another type. Each name must resolve to a type in kNvs, or the start traps.
const char* const kTypes[] = {"_temp_p", "_switch", "_switch_2", "_str", "_bits", "_dyn", "_refs"};
// Indexed by the top two bits of the mode byte, so it needs exactly four entries; a mode of 0xC0
// picks the last, 12.
const int32_t kUnionModes[] = {0, 1, 4, 12};

// Created once at start and shared by all runs, since loading the types for each input would be
// slow. Its options outlast a run, which is why each run sets all of them again.
TypeManager* manager = nullptr;

// The stream closes on return, so the file is complete before the manager loads types from it.
void writeFile(const std::filesystem::path& path, const char* text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)std::freopen("/dev/null", "w", stdout);
    Logger::_logLevel.store(Logger::WARN);
    // The process id in the name keeps fuzzers that start at the same time out of each other's
    // folder.
    const std::filesystem::path base =
        std::filesystem::temp_directory_path() / ("varkind-convert-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(base / "0000000000000000-0");
    writeFile(base / "0000000000000000-0" / "enums.xml", kEnums);
    writeFile(base / "0000000000000000-0" / "nvs.xml", kNvs);
    manager = new TypeManager("LON");
    manager->setBaseDir(base.string());
    // Load everything once, so the folder can go.
    for (const char* id : kTypes)
        if (!manager->getVarType(TypeId(RT_Nv, id, ""))) __builtin_trap();
    (void)manager->getType(TypeId(RT_Enum, "setting_t", ""));
    // A failure to remove the folder is ignored, because by now it no longer matters to the runs.
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
    return 0;
}

// Bit 0 of the mode byte picks the direction, bits 1 to 5 the options and bits 6 and 7 the union
// mode. With a mode of 0x43 the rest is JSON text, converted with dynamic arrays and union mode
// bits 1. The results of the conversions are dropped: a run fails only by a crash, a trap or a
// sanitizer report.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Both control bytes must be there; an input of exactly two bytes goes on with an empty value.
    if (size < 2) return 0;
    // A first byte of 9 leaves 2 modulo the seven names and so picks _switch_2.
    const TypeId id(RT_Nv, kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])], "");
    const uint8_t mode = data[1];
    manager->setUseDynamicArrays(mode & 2);
    manager->setAllowMissingFields(mode & 4);
    manager->setAllowUndefinedFields(mode & 8);
    manager->setAllowCuttingToMinMax(mode & 16);
    manager->setSupportInvalidKeyword(mode & 32);
    // The shift of an eight-bit value leaves 0 to 3, so the index stays inside the table.
    manager->setUnionModeBits(kUnionModes[mode >> 6]);
    const Buffer payload(data + 2, static_cast<unsigned int>(size - 2));

    tesk::json::Value value;
    Buffer raw;
    if (mode & 1) {
        // Built with an explicit length, as the input has no terminator and may hold NUL bytes.
        const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
        // Text that is not JSON ends the run here, since there is no value to convert.
        if (!tesk::json::Converter().convertToJson(text, value)) return 0;
        // Only bytes from a successful conversion are read back, with the same type and options.
        if (manager->jsonToRaw(id, value, raw)) {
            tesk::json::Value back;
            (void)manager->rawToJson(id, raw, back);
        }
    } else {
        tesk::json::Value exceptions;
        // The way back gets the value just made from the payload, so the JSON side also sees
        // well-formed values, which random text seldom yields.
        if (manager->rawToJson(id, payload, value, &exceptions)) (void)manager->jsonToRaw(id, value, raw);
        // The payload is const and is needed again below, so the reordering gets a copy of its
        // own.
        Buffer swapped(payload);
        (void)manager->getVarType(id)->convertPacket(manager, tesk::base::BigEndian, swapped);
        // Declared before view, so the buffer is destroyed after it.
        Buffer viewed(payload);
        Value view = manager->accessValue(tesk::base::BigEndian, id, viewed);
        (void)view.getInt16();
        (void)view.getDouble();
    }
    return 0;
}
