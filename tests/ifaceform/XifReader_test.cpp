/*
 * Feeds generated interface files to CIfaceFormer and checks the header info, the records and the
 * log that result. The usual path is XifText to text, readText to a temporary file and through
 * read_xif_file, then a look into the returned reader. A read gives 0 or -1, and after -1 the
 * records read so far can still be inspected. The last tests drive the reader directly, for open
 * failures, repeated reads, copies and the joining of text records with process_data.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "IfaceformTest.h"
#include "ifaceform/CIfaceFormer.h"
#include "ifaceform/snvt_def.h"
#include "support/LogCapture.h"
#include "tesk/base/Buffer.h"
#include "tesk/util/BinaryUtils.h"

using namespace tesk::ifaceform;
using tesk::base::Logger;
using tesk::ifaceform::testing::TempDir;
using tesk::ifaceform::testing::XifText;
using tesk::testing::logOf;

namespace {

// Reads text as an interface file; returns the result and what was logged at info level.
struct Read {
    int result = 0;
    std::string log;
    CIfaceFormer reader;
};

// The file is deleted when this returns, so everything the tests look at afterwards has to be held
// by the reader itself.
Read readText(const std::string& text) {
    TempDir dir;
    const std::string path = dir.write("device.xif", text);
    Read read;
    read.log = logOf(Logger::INFO, [&] { read.result = read.reader.read_xif_file(path); });
    return read;
}

// Gives the joined bytes as upper-case hex pairs, "40 30" for the text @0. The Buffer overload of
// process_data adds no NUL, so none appears in the expected strings.
std::string bytesOf(const std::list<text_rec>& records) {
    tesk::base::Buffer buffer;
    CIfaceFormer::process_data(records, buffer);
    return tesk::util::BinaryUtils::toString(buffer);
}

// The list is walked from its start and i is not checked, so it must be below nvs.size(). The
// reference points into the reader and is valid only as long as that reader keeps the record.
const nv_def& nvAt(const CIfaceFormer& reader, size_t i) {
    auto it = reader.nvs.begin();
    std::advance(it, i);
    return **it;
}

// A VAR record with the given self-documentation line, type index and field lines.
std::string var(const std::string& header, const std::string& bindInfo, const std::string& selfDoc,
                const std::string& typeInfo, const std::vector<std::string>& fields) {
    std::string text = header + "\n" + bindInfo + "\n";
    // An empty selfDoc must leave no line at all, since a blank one would be a different input.
    // The number of fields is not put into typeInfo here: the caller has to write "0 * 2" when
    // passing two field lines, unless a mismatch is wanted.
    if (!selfDoc.empty()) text += selfDoc + "\n";
    text += typeInfo + "\n";
    for (const std::string& field : fields) text += field + "\n";
    return text + "\n";
}

// Thirteen numbers, as many as the reader demands of a bind line. A variable with all of them zero
// is counted as an input.
const std::string kBind = "0 0 0 0 0 0 0 0 0 0 0 0 0";

}  // namespace

// One header to generate and what must come of it. The name becomes part of the test name, so it
// has to be unique and made of letters, digits and underscores. An empty logged text demands an
// empty log, not merely the absence of some message.
struct VersionCase {
    const char* name;
    const char* version;
    unsigned networkNumbers;
    unsigned hardwareNumbers;
    int result;
    unsigned skipUnknown;
    const char* logged;
};

class XifVersionTest : public ::testing::TestWithParam<VersionCase> {};

// Only the amount of numbers matters, so the network line is filled with sevens. The flag for
// skipping unknown records is compared for failing headers too, which shows that it is set from
// the version before the number lines are judged.
TEST_P(XifVersionTest, NumberCountsOfTheHeaderFollowTheVersion) {
    const VersionCase& c = GetParam();
    XifText xif;
    xif.version = c.version;
    xif.networkConfig.assign(c.networkNumbers, 7);
    xif.hardwareCount = c.hardwareNumbers;
    const Read read = readText(xif.text());
    EXPECT_EQ(read.result, c.result);
    EXPECT_EQ(read.reader.info.skipUnknownRecords, c.skipUnknown);
    if (*c.logged)
        EXPECT_NE(read.log.find(c.logged), std::string::npos) << read.log;
    else
        EXPECT_EQ(read.log, "");
}

// A refused network count is reported against the nearest accepted count below it: 40 numbers ask
// for 39, 30 ask for 23, and with version 3.0 22 ask for 18. Version 3.1 already follows the
// longer 4.x layout with 12 hardware numbers, while 3.0 has 11. Unknown records become skippable
// between 4.3 and 4.401.
INSTANTIATE_TEST_SUITE_P(
    Versions, XifVersionTest,
    ::testing::Values(
        VersionCase{"v30_18_11", "3.0", 18, 11, 0, 0, ""},
        VersionCase{"v30_needs18", "3.0", 22, 11, -1, 0, "(Network Config):  Should have 18 fields, but actually has 22."},
        VersionCase{"v30_needs11hardware", "3.0", 18, 10, -1, 0,
                    "(Hardware Properties):  Should have 11 fields, but actually has 10."},
        VersionCase{"v31_like4x", "3.1", 44, 12, 0, 0, ""}, VersionCase{"v31_23", "3.1", 23, 12, 0, 0, ""},
        VersionCase{"v4401_22", "4.401", 22, 12, 0, 1, ""}, VersionCase{"v4401_23", "4.401", 23, 12, 0, 1, ""},
        VersionCase{"v4401_39", "4.401", 39, 12, 0, 1, ""}, VersionCase{"v4401_41", "4.401", 41, 12, 0, 1, ""},
        VersionCase{"v4401_42", "4.401", 42, 12, 0, 1, ""}, VersionCase{"v4401_43", "4.401", 43, 12, 0, 1, ""},
        VersionCase{"v4401_44", "4.401", 44, 12, 0, 1, ""},
        VersionCase{"v4401_40_needs39", "4.401", 40, 12, -1, 1, "Should have 39 fields, but actually has 40."},
        VersionCase{"v4401_30_needs23", "4.401", 30, 12, -1, 1, "Should have 23 fields, but actually has 30."},
        VersionCase{"v4401_needs12hardware", "4.401", 44, 11, -1, 1,
                    "(Hardware Properties):  Should have 12 fields, but actually has 11."},
        VersionCase{"v43_keepsUnknownRecordsFatal", "4.3", 44, 12, 0, 0, ""},
        VersionCase{"v5_unsupported", "5.0", 44, 12, -1, 0, "This program does not support this XIF version."},
        VersionCase{"v2_unsupported", "2.1", 44, 12, -1, 0, "XIF version is 2.1"}),
    [](const ::testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

// Covers both ends of the header: the defaults for numbers the network line leaves out, then the
// parsed value of the other header lines.
TEST(XifReader, HeaderFieldsAndDefaultsOfTheNetworkConfigLine) {
    struct Case {
        unsigned count;
        unsigned number40;
        unsigned number23;
        unsigned number43;
    };
    // Numbers given are 9; the missing ones take their defaults.
    for (const Case& c : {Case{44, 9, 9, 9}, Case{42, 9, 9, 0}, Case{39, 1, 9, 0}, Case{22, 1, 0, 0}}) {
        // Number n sits at index n - 1, so index 39 is number 40. With 42 numbers only 43 and 44
        // are missing: number 40 is still the given 9 and number 43 falls back to 0. With 39
        // numbers number 40 falls back to 1, not 0.
        XifText xif;
        xif.networkConfig.assign(c.count, 9);
        if (c.count > 27) xif.networkConfig[26] = 300;  // number 27 is kept as one byte
        const Read read = readText(xif.text());
        ASSERT_EQ(read.result, 0) << read.log;
        const unsigned* nc = read.reader.info.networkConfig;
        EXPECT_EQ(nc[39], c.number40) << c.count;
        EXPECT_EQ(nc[22], c.number23) << c.count;
        EXPECT_EQ(nc[42], c.number43) << c.count;
        if (c.count > 27) {
            // 300 is 0x12C, of which the low byte 0x2C, or 44, is left.
            EXPECT_EQ(nc[26], 300u & 0xFF);
        }
    }

    XifText xif;
    xif.programId = "9f:FF:ff:05:00:0a:04:01";
    // Two quoted lines make one text. Their leading quotes and the line break between them vanish,
    // leaving 7 + 6 = 13 characters.
    xif.selfDoc = "\"&3.4@0,\n\"1Lamp;";
    const Read read = readText(xif.text());
    ASSERT_EQ(read.result, 0);
    const xif_global_info& info = read.reader.info;
    EXPECT_EQ(info.majorVersion, 4u);
    EXPECT_EQ(info.minorVersion, 401u);
    EXPECT_NE(std::strstr(info.headerLine, "XIF Version 4.401"), nullptr);
    // Just the 24 characters of the date are compared, so the test does not depend on what follows
    // them in the field.
    EXPECT_EQ(std::strncmp(info.runOn, "Mon Jan  1 00:00:00 2024", 24), 0);
    const unsigned char id[8] = {0x9F, 0xFF, 0xFF, 0x05, 0x00, 0x0A, 0x04, 0x01};
    EXPECT_EQ(std::memcmp(info.programId, id, 8), 0);
    EXPECT_EQ(info.hardwareProperties[11], 12u);
    EXPECT_EQ(info.channelTiming[14], 15u);
    // Joining takes two calls: without a buffer the first one only reports the room needed, 13
    // characters and the NUL, and the second one fills a buffer of that size.
    unsigned length = 0;
    EXPECT_EQ(CIfaceFormer::process_data(info.selfDoc, &length, nullptr, 0), 14u);
    std::vector<char> text(length, 'x');
    CIfaceFormer::process_data(info.selfDoc, nullptr, text.data(), length);
    EXPECT_STREQ(text.data(), "&3.4@0,1Lamp;");
}

TEST(XifReader, HeaderFaultsFailWithoutRecords) {
    XifText xif;
    const std::string good = xif.text();
    struct Case {
        const char* name;
        std::string text;
    };
    // Each text goes wrong before the network numbers are complete, the last one by stopping right
    // after the program id. Such a file must give -1 and no variables.
    const Case cases[] = {
        {"empty file", ""},
        {"no version line", "A file of something else\n" + good.substr(good.find('\n') + 1)},
        {"program id of seven bytes", [&] {
             XifText bad;
             bad.programId = "80:00:12:00:00:00:00";
             return bad.text();
         }()},
        {"file ends before the network line", good.substr(0, good.find("80:00:12")) + "80:00:12:00:00:00:00:00\n"},
    };
    for (const Case& c : cases) {
        const Read read = readText(c.text);
        EXPECT_EQ(read.result, -1) << c.name;
        EXPECT_TRUE(read.reader.nvs.empty()) << c.name;
    }
    // A file that ends within the number lines has a complete header.
    const Read cut = readText(good.substr(0, good.find("1 2 3 4 5 6 7 8 9 10\n")));
    EXPECT_EQ(cut.result, 0) << cut.log;
}

TEST(XifReader, VarAndTagRecords) {
    // The two variables differ in what the reader branches on: type index 0 against 95, no array
    // against three elements, and a bind line with numbers against one of zeros. A TAG record has
    // a header and a bind line, but no type info.
    XifText xif;
    xif.body = var("VAR nvoTemp 4 10 20 0", "1 2 3 4 5 6 7 8 9 10 11 12 13", "\"@0|1", "0 * 2",
                   {"1 0 0 0 1", "1 0 0 0 1"}) +
               var("VAR nviSwitch 5 0 0 3", kBind, "", "95 * 1", {"4 0 2 0 0"}) +
               "TAG tagOut 0 0 0 0\n0 1 0 0 0 0 0 0 0 0 0 0 0\n\n" + "TAG tagIn 1 0 0 0\n" + kBind + "\n\n";
    const Read read = readText(xif.text());
    ASSERT_EQ(read.result, 0) << read.log;
    ASSERT_EQ(read.reader.nvs.size(), 2u);

    const nv_def& temp = nvAt(read.reader, 0);
    EXPECT_STREQ(temp.name, "nvoTemp");
    EXPECT_EQ(temp.index, 4u);
    EXPECT_EQ(temp.varNumber3, 10u);
    EXPECT_EQ(temp.varNumber4, 20u);
    EXPECT_EQ(temp.arrayCount, 0u);
    // Thirteen numbers are read and twelve kept. The third, here 3, is not in bindInfo, so from
    // index 2 on each value is its index plus 2.
    const unsigned bind[12] = {1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    for (unsigned i = 0; i < 12; ++i) EXPECT_EQ(temp.bindInfo[i], bind[i]) << i;
    EXPECT_EQ(temp.isVar, 1u);
    EXPECT_EQ(temp.isTyped, 0u);
    // Type index 0 gives a plain nv_def. Any code that needs snvtIndex has to cast first, as only
    // a record with a type index such as 95 is a snvt_def.
    EXPECT_EQ(dynamic_cast<const snvt_def*>(&temp), nullptr);
    EXPECT_EQ(temp.fieldCount, 2u);
    EXPECT_EQ(temp.fields.size(), 2u);
    EXPECT_EQ(temp.size, 2u);
    EXPECT_EQ(bytesOf(temp.selfDoc), "40 30 7C 31");

    const nv_def& sw = nvAt(read.reader, 1);
    ASSERT_NE(dynamic_cast<const snvt_def*>(&sw), nullptr);
    EXPECT_EQ(dynamic_cast<const snvt_def&>(sw).snvtIndex, 95u);
    EXPECT_EQ(sw.isTyped, 1u);
    EXPECT_EQ(sw.arrayCount, 3u);
    // The size is that of one element: the field is a block of 2 bytes, and the array count of 3
    // does not multiply it.
    EXPECT_EQ(sw.size, 2u);

    const xif_global_info& info = read.reader.info;
    // 1 for nvoTemp and 3 for nviSwitch make 4. The input and output counts take the array once,
    // so their sum of 2 is not nvCount.
    EXPECT_EQ(info.nvCount, 4u);  // an array counts its elements
    EXPECT_EQ(info.outputNvCount, 1u);
    EXPECT_EQ(info.inputNvCount, 1u);
    EXPECT_EQ(info.tagCount, 2u);
    // tagOut is the flagged one: the second number of its bind line is 1, while tagIn has zeros
    // throughout.
    EXPECT_EQ(info.flaggedTagCount, 1u);
    ASSERT_EQ(read.reader.tags.size(), 2u);
    EXPECT_STREQ(read.reader.tags.front().name, "tagOut");
    EXPECT_EQ(read.reader.tags.front().isVar, 0u);
}

// The size of a variable is summed up over its field lines. In the lines used here the first
// number selects the kind: 0 and 1 bytes, 2 words, 3 a bit field, 4 a block. The last number is
// the element count, where 0 stands for a single element, so "2 0 0 0 4" is 4 * 2 = 8 bytes. A
// block takes its size from the third number.
TEST(XifReader, NvSizeFromFieldLines) {
    struct Case {
        const char* name;
        std::vector<std::string> fields;
        unsigned size;
    };
    // For a bit field the second number is the offset and the third the width. Offsets 0, 3 and 6
    // with widths 3, 3 and 2 fill bits 0 to 7 of one byte. After a field that ends at bit 4,
    // offset 2 cannot belong to the same byte, so a second one is counted. A field of kind 9
    // throws away the 5 bytes before it, and the byte after it leaves 1.
    const Case cases[] = {
        {"byte without count", {"0 0 0 0 0"}, 1},
        {"bytes with count", {"1 0 0 0 3"}, 3},
        {"word without count", {"2 0 0 0 0"}, 2},
        {"words with count", {"2 0 0 0 4"}, 8},
        {"block of bytes", {"4 0 7 0 0"}, 7},
        {"bit fields packed in one byte", {"3 0 3 0 0", "3 3 3 0 0", "3 6 2 0 0"}, 1},
        {"bit field at offset 0 starts a byte", {"3 0 4 0 0", "3 4 4 0 0", "3 0 8 0 0"}, 2},
        {"bit field below the previous end starts a byte", {"3 0 4 0 0", "3 2 2 0 0"}, 2},
        {"bit field after a byte starts a byte", {"1 0 0 0 1", "3 4 2 0 0"}, 2},
        {"other type starts again", {"1 0 0 0 5", "9 0 0 0 0", "1 0 0 0 1"}, 1},
    };
    for (const Case& c : cases) {
        XifText xif;
        // The field count is taken from the list, so the type info line matches the field lines
        // that follow.
        xif.body = var("VAR nv 0 0 0 0", kBind, "", "0 * " + std::to_string(c.fields.size()), c.fields);
        const Read read = readText(xif.text());
        ASSERT_EQ(read.result, 0) << c.name << read.log;
        ASSERT_EQ(read.reader.nvs.size(), 1u) << c.name;
        EXPECT_EQ(nvAt(read.reader, 0).size, c.size) << c.name;
    }
}

TEST(XifReader, RecordFaultsKeepWhatWasReadBefore) {
    const std::string good = var("VAR nvFirst 0 0 0 0", kBind, "", "0 * 1", {"1 0 0 0 1"});
    struct Case {
        const char* name;
        std::string record;
        const char* logged;
        size_t nvs;
    };
    // The count in the last column includes nvFirst. It is 2 for the short field line because a
    // variable is in the list before its field lines are read, so a failed read can leave a
    // variable with part of its fields. Faults in the header, bind or type info lines come earlier
    // and add nothing.
    const Case cases[] = {
        {"short header", "VAR nvBad 1 0 0\n" + kBind + "\n0 * 0\n\n", "(VAR/TAG Header):  Should have 6 fields, but actually has 5.", 1},
        {"name longer than 19 characters", "VAR nvABCDEFGHIJKLMNOPQRSTUVWXYZ 1 0 0 0\n" + kBind + "\n0 * 0\n\n",
         "(VAR/TAG Header):  Should have 6 fields", 1},
        {"short bind info", "VAR nvBad 1 0 0 0\n0 0 0 0 0\n0 * 0\n\n", "(Bind Info:):  Should have 13 fields, but actually has 5.", 1},
        {"type info without field count", "VAR nvBad 1 0 0 0\n" + kBind + "\n0 *\n\n",
         "(VAR Type Info):  Should have 3 fields, but actually has 2.", 1},
        {"short field line", "VAR nvBad 1 0 0 0\n" + kBind + "\n0 * 2\n1 0 0 0 1\n1 0 0\n\n",
         "(VAR Field Info):  Should have 5 fields, but actually has 3.", 2},
        {"file ends in the record", "VAR nvBad 1 0 0 0\n", "Unexpected end of file.", 1},
        {"unknown record", "WHATEVER 1 2 3\n\n", "Unrecognized XIF line -\nWHATEVER 1 2 3", 1},
    };
    for (const Case& c : cases) {
        XifText xif;
        // With 4.401 the unknown record would be skipped and the read would succeed; 4.3 makes it
        // an error like the others.
        xif.version = "4.3";
        xif.body = good + c.record;
        const Read read = readText(xif.text());
        EXPECT_EQ(read.result, -1) << c.name;
        EXPECT_NE(read.log.find(c.logged), std::string::npos) << c.name << "\n" << read.log;
        EXPECT_EQ(read.reader.nvs.size(), c.nvs) << c.name;
        EXPECT_STREQ(nvAt(read.reader, 0).name, "nvFirst") << c.name;
    }
}

TEST(XifReader, UnknownRecordsAreSkippedOnlyFromVersion4_4) {
    for (const char* version : {"4.401", "4.3", "3.1"}) {
        XifText xif;
        xif.version = version;
        // The unknown record has two lines, so skipping has to go on to the blank line. Stopping
        // after the first would take "more of it" for another record, and nvAfter shows that
        // reading picks up at the right place.
        xif.body = "NEWKIND a b c\nmore of it\n\n" + var("VAR nvAfter 0 0 0 0", kBind, "", "0 * 0", {});
        const Read read = readText(xif.text());
        const bool skips = std::string(version) == "4.401";
        EXPECT_EQ(read.result, skips ? 0 : -1) << version;
        EXPECT_EQ(read.reader.nvs.size(), skips ? 1u : 0u) << version;
        // The hint about previous lines has to appear exactly when the record is refused, so a
        // skipped record must not log it.
        EXPECT_EQ(read.log.find("(Problem may also be due to previous lines.)") != std::string::npos, !skips) << version;
    }
}

TEST(XifReader, FileRecords) {
    XifText xif;
    // A FILE header holds name, index, type and an optional size. The records are out of order on
    // purpose, and NVVAL has no header fields: its name, index 65535 and type 1 come from the
    // reader. A quoted line is text, so the comma in "1,0; stays as 2C, while the bytes of
    // unquoted lines lose their separators.
    xif.body = "FILE second 3 2\n\"1,0;\n\n"
               "FILE first 7 1 3\n01 02 03\n\n"
               "FILE declared 2 1 100\n\n"
               "NVVAL\n0x1F 2 ab\n00\n\n"
               "FILE wrongSize 9 1 5\n01 02\n\n"
               "FILE early 1 1\n\\x41 \\q\n\n";
    const Read read = readText(xif.text());
    ASSERT_EQ(read.result, 0) << read.log;
    // A size that differs from the data costs just that file. The read goes on and still returns
    // 0, so the log is the only sign of the loss.
    EXPECT_NE(read.log.find("File index 9: specified size of 5 does not match actual\n  size of 2."), std::string::npos)
        << read.log;

    struct Expected {
        const char* name;
        unsigned index;
        unsigned type;
        unsigned size;
        const char* bytes;
    };
    // By type, then index; the file of the wrong size is dropped.
    const Expected expected[] = {
        {"early", 1, 1, 3, "41 5C 71"},
        {"declared", 2, 1, 100, ""},
        {"first", 7, 1, 3, "01 02 03"},
        {"NvValueFile", 65535, 1, 4, "1F 02 AB 00"},
        {"second", 3, 2, 4, "31 2C 30 3B"},
    };
    // This has to be an ASSERT: the loop steps through the list once per expected entry and would
    // run past its end if a file were missing.
    ASSERT_EQ(read.reader.files.size(), std::size(expected));
    auto file = read.reader.files.begin();
    for (const Expected& e : expected) {
        EXPECT_STREQ(file->name, e.name);
        EXPECT_EQ(file->index, e.index) << e.name;
        EXPECT_EQ(file->type, e.type) << e.name;
        EXPECT_EQ(file->size, e.size) << e.name;
        EXPECT_EQ(bytesOf(file->data), e.bytes) << e.name;
        ++file;
    }
}

TEST(XifReader, FileRecordFaults) {
    struct Case {
        const char* name;
        const char* records;
        const char* logged;
        size_t files;
    };
    // These faults are fatal even with version 4.401, whose leniency covers unknown kinds of
    // records, not known ones with wrong content. Files are compared by index and type together.
    // The duplicate is in the list already when it is noticed, hence 2 files after the failure. A
    // second NVVAL always collides, as both get index 65535.
    const Case cases[] = {
        {"no data or size", "FILE empty 4 1\n\n", "File index 4, no data or size", 0},
        {"duplicate", "FILE a 4 1\n01\n\nFILE b 4 1\n02\n\n", "File index 4, file type 1 is a duplicate.", 2},
        {"second value file", "NVVAL\n01\n\nNVVAL\n02\n\n", "File index 65535 is reserved for NV value files.", 2},
        {"short header", "FILE a\n01\n\n", "(FILE Header):  Should have 4 fields, but actually has 2.", 0},
    };
    for (const Case& c : cases) {
        XifText xif;
        xif.body = c.records;
        const Read read = readText(xif.text());
        EXPECT_EQ(read.result, -1) << c.name;
        EXPECT_NE(read.log.find(c.logged), std::string::npos) << c.name << "\n" << read.log;
        EXPECT_EQ(read.reader.files.size(), c.files) << c.name;
    }
}

// Shows how one line turns into bytes. A leading quote switches to text, where each character is a
// byte and \x takes two digits, so \x41B is 41 followed by the letter B. Without the quote the
// line is hex: digits pair up from the left, and one left over is a byte of its own, so abc gives
// AB and 0C. An escape other than \x keeps its backslash in both forms.
TEST(XifReader, LineDecoding) {
    struct Case {
        const char* name;
        const char* line;
        const char* bytes;
    };
    // Data lines of a file record; string lines (with a leading quote) as well.
    const Case cases[] = {
        {"hex escape and letter", "\"\\x41B", "41 42"},
        {"other escape kept whole", "\"a\\qb", "61 5C 71 62"},
        {"quote ends a data string", "\"ab\"cd", "61 62"},
        {"pairs, 0x and a single digit", "0x1F 2 ab", "1F 02 AB"},
        {"separators dropped", "01,02;03-04", "01 02 03 04"},
        {"odd digits", "abc", "AB 0C"},
        {"escape in data", "\\x7f 01", "7F 01"},
        {"carriage return ends the line", "01 02\r03", "01 02"},
    };
    for (const Case& c : cases) {
        XifText xif;
        xif.body = std::string("FILE f 1 1\n") + c.line + "\n\n";
        const Read read = readText(xif.text());
        ASSERT_EQ(read.result, 0) << c.name << read.log;
        ASSERT_EQ(read.reader.files.size(), 1u) << c.name;
        EXPECT_EQ(bytesOf(read.reader.files.front().data), c.bytes) << c.name;
    }
    // Self-documentation lists keep their quotes: every string list of the reader is quoted.
    XifText xif;
    // The spaces before the opening quote are dropped, but the second quote stays as 22 and the x
    // after it as 78. In the data of a FILE record the same quote would end the string.
    xif.selfDoc = "  \"&3.4@0\\x41\"x";
    const Read read = readText(xif.text());
    EXPECT_EQ(bytesOf(read.reader.info.selfDoc), "26 33 2E 34 40 30 41 22 78");
}

TEST(XifReader, LongLines) {
    struct Case {
        const char* name;
        size_t length;  // characters before the newline
        bool truncated;
    };
    // The limit of 1025 characters includes the newline. A line of 1025 digits keeps all of them
    // and is still reported, because its newline no longer fits.
    for (const Case& c : {Case{"1024 fit with their newline", 1024, false}, Case{"1025 are too long", 1025, true},
                          Case{"3000 are too long", 3000, true}}) {
        XifText xif;
        // Two digits make a byte: 1024 give 512, and the 1025 kept of a longer line give 512 and
        // one for the odd digit, 513. The other 1975 digits of the longest line have to be thrown
        // away, or they would be read as a further data line and the size would grow. File g
        // proves that reading resumes at the next line.
        xif.body = "FILE f 1 1\n" + std::string(c.length, '1') + "\n\nFILE g 2 1\n02\n\n";
        const Read read = readText(xif.text());
        EXPECT_EQ(read.log.find("Line too long - truncated.") != std::string::npos, c.truncated) << c.name;
        ASSERT_EQ(read.reader.files.size(), 2u) << c.name << read.log;
        // The kept part: at most 1025 characters.
        EXPECT_EQ(read.reader.files.front().size, (std::min<size_t>(c.length, 1025) + 1) / 2) << c.name;
        EXPECT_STREQ(read.reader.files.back().name, "g") << c.name;
    }
}

// The self-documentation has no end mark of its own here, so the reader learns that it is over
// from a line that is already the header of the next record. That line must not be used up, or nvA
// would be lost.
TEST(XifReader, RecordsRightAfterTheSelfDocumentationAreRead) {
    const std::string record = "VAR nvA 0 0 0 0\n" + kBind + "\n0 * 0\n\n";
    for (const char* selfDoc : {"\"&3.4@0;", ""}) {
        XifText xif;
        // The text is cut before the "*" line. The first round puts that line and one line of
        // self-documentation back, the second, with the empty string, goes straight from the
        // number lines to the record.
        std::string text = xif.text();
        // Without a blank line after the self-documentation, or without any "*" line.
        text = text.substr(0, text.find("*\n")) + (*selfDoc ? std::string("*\n") + selfDoc + "\n" : "") + record;
        const Read read = readText(text);
        EXPECT_EQ(read.result, 0) << read.log;
        ASSERT_EQ(read.reader.nvs.size(), 1u) << selfDoc;
        EXPECT_STREQ(nvAt(read.reader, 0).name, "nvA");
    }
}

TEST(XifReader, CommentsAndBlankLines) {
    XifText xif;
    // Comments stand between the header and the bind line and between the two self-documentation
    // lines, which still join to @0|1. The blank line after the type info does not end the record:
    // one field line is announced, so the reader looks on for it, and the size of 2 shows that it
    // was found.
    xif.body = "# a comment\n\n   \nVAR nvA 0 0 0 0\n# inside\n" + kBind + "\n\"@0\n# more\n\"|1\n0 * 1\n\n1 0 0 0 2\n\n";
    const Read read = readText(xif.text());
    ASSERT_EQ(read.result, 0) << read.log;
    ASSERT_EQ(read.reader.nvs.size(), 1u);
    EXPECT_EQ(bytesOf(nvAt(read.reader, 0).selfDoc), "40 30 7C 31");
    EXPECT_EQ(nvAt(read.reader, 0).size, 2u);
}

TEST(XifReader, OpenFailuresAndRepeatedReads) {
    CIfaceFormer reader;
    std::string log = logOf(Logger::INFO, [&] { EXPECT_EQ(reader.read_xif_file("/nonexistent/dir/x.xif"), -1); });
    EXPECT_NE(log.find("[CIfaceFormer::read_xif_file] Couldn't open input file: /nonexistent/dir/x.xif"),
              std::string::npos);
    TempDir dir;
    // A folder gets past the opening and fails at the first line, hence a different message from
    // the one for a missing file.
    log = logOf(Logger::INFO, [&] { EXPECT_EQ(reader.read_xif_file(dir.path()), -1); });
    EXPECT_NE(log.find("Line 0:  unable to read line 0."), std::string::npos) << log;
    const std::string good = dir.write("a.xif", [] {
        XifText xif;
        xif.body = "VAR nvA 0 0 0 0\n" + kBind + "\n0 * 0\n\n";
        return xif.text();
    }());
    // The NUL counts as part of the path. If the name were cut there, a.xif would be opened and
    // the read would succeed.
    EXPECT_EQ(reader.read_xif_file(std::string(good + std::string(1, '\0') + "ignored")), -1);
    // A second read replaces the first.
    ASSERT_EQ(reader.read_xif_file(good), 0);
    ASSERT_EQ(reader.read_xif_file(good), 0);
    // Adding to the earlier result would give 2 here and in the counters. The reader has also gone
    // through three failed reads before, and none of them keeps it from working.
    EXPECT_EQ(reader.nvs.size(), 1u);
    EXPECT_EQ(reader.info.nvCount, 1u);
    EXPECT_EQ(reader.info.inputNvCount, 1u);

    // The constructor reads the file at once and has no result to return, so success is seen from
    // the records.
    CIfaceFormer fromPath(good);
    EXPECT_EQ(fromPath.nvs.size(), 1u);
}

TEST(XifReader, CopiesOwnTheirRecords) {
    XifText xif;
    // Type index 95 makes the record a snvt_def held through a pointer to its base, so a copy has
    // to create the derived type again or it would lose snvtIndex.
    xif.body = var("VAR nvTyped 0 0 0 0", kBind, "\"@0", "95 * 0", {});
    Read read = readText(xif.text());
    ASSERT_EQ(read.result, 0);
    // The source of the assignment is deleted before the checks. If assigned shared its records
    // with copy instead of owning them, the checks below would read freed memory.
    auto* copy = new CIfaceFormer(read.reader);
    CIfaceFormer assigned;
    assigned = *copy;
    delete copy;
    ASSERT_EQ(assigned.nvs.size(), 1u);
    EXPECT_NE(assigned.nvs.front().get(), read.reader.nvs.front().get());
    ASSERT_NE(dynamic_cast<const snvt_def*>(assigned.nvs.front().get()), nullptr);
    EXPECT_EQ(dynamic_cast<const snvt_def&>(*assigned.nvs.front()).snvtIndex, 95u);
    EXPECT_EQ(bytesOf(assigned.nvs.front()->selfDoc), "40 30");
}

TEST(XifReader, JoiningRecords) {
    // Keeps length and capacity equal to the data, as a record with a full buffer would have them.
    auto rec = [](const std::string& text) {
        text_rec r;
        r.data.assign(text.begin(), text.end());
        r.length = r.capacity = static_cast<unsigned>(text.size());
        return r;
    };
    // The 99 must be overwritten: an empty list needs no room at all, not even for a NUL, whereas
    // two records of 3 and 4 characters need 8 with it.
    unsigned length = 99;
    EXPECT_EQ(CIfaceFormer::process_data({}, &length, nullptr, 0), 0u);
    EXPECT_EQ(length, 0u);
    const std::list<text_rec> two = {rec("abc"), rec("defg")};
    EXPECT_EQ(CIfaceFormer::process_data(two, &length, nullptr, 0), 8u);

    struct Case {
        const char* name;
        unsigned bufferSize;
        unsigned written;
        const char* text;
    };
    // A record is copied whole or not at all, and room for the NUL is kept back. With 7 bytes
    // "abc" leaves 4, but "defg" and its NUL need 5, so 3 + 1 = 4 are written. With 3 bytes even
    // "abc" does not fit and the NUL alone is written. With 0 nothing is, so there is no text to
    // compare.
    const Case cases[] = {
        {"room for all and the NUL", 8, 8, "abcdefg"},
        {"second record does not fit", 7, 4, "abc"},
        {"first does not fit either", 3, 1, ""},
        {"no buffer room", 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        // The buffer is larger than every size passed, so a write beyond the stated size hits an x
        // that the loop below checks.
        std::vector<char> buffer(16, 'x');
        EXPECT_EQ(CIfaceFormer::process_data(two, nullptr, buffer.data(), c.bufferSize), c.written) << c.name;
        if (c.text) {
            EXPECT_STREQ(buffer.data(), c.text) << c.name;
        }
        for (size_t i = c.bufferSize; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 'x') << c.name << " wrote at " << i;
    }

    // Records are no longer taken once more than the join limit has been written; the text
    // then lacks its terminating NUL.
    const std::list<text_rec> many = {rec(std::string(CIfaceFormer::kJoinLimit + 1, 'a')), rec("b")};
    // The spare 100 bytes would easily hold the second record, so it is the limit that stops the
    // joining and not the buffer.
    std::vector<char> big(CIfaceFormer::kJoinLimit + 100, 'x');
    EXPECT_EQ(CIfaceFormer::process_data(many, nullptr, big.data(), static_cast<unsigned>(big.size())),
              CIfaceFormer::kJoinLimit + 1);
    // The b or a NUL would stand here, right behind the first record, if either had been written.
    EXPECT_EQ(big[CIfaceFormer::kJoinLimit + 1], 'x');

    tesk::base::Buffer bytes(3);
    CIfaceFormer::process_data(two, bytes);
    // 3 + 4 = 7 bytes without a NUL: this overload is for data, not for C strings.
    EXPECT_EQ(tesk::util::BinaryUtils::toString(bytes), "61 62 63 64 65 66 67");
}
