/*
 * Writes small application images to temporary files and reads them back through ApbFile, checking
 * the returned codes, the records and the sections found. The images are built in memory from a
 * header and appended records, so a case can cut or extend the bytes before they reach the disk. A
 * last test covers the static text functions of Download.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ImageFiles.h"
#include "ZOV_driver/hostni/ApbFile.h"
#include "ZOV_driver/hostni/Download.h"

namespace tesk::lon_driver {
namespace {

using testing::addRecord;
using testing::Bytes;
using testing::counting;
using testing::imageHeader;
using testing::TempImage;

// code is the result of the last read, and records holds what was read before it, so a failing
// file still shows how many records came through.
struct Read {
    int32_t code = 0;
    std::vector<ApbRecord> records;
};

// Reads every record until the end or an error.
Read readAll(const Bytes& bytes) {
    TempImage file(bytes);
    ApbFile apb;
    Read out;
    EXPECT_EQ(0, apb.Open(file.path().c_str()));
    ApbRecord record;
    bool more = false;
    out.code = apb.ReadFirstRecord(record, more);
    // A code of 0 with more false is the regular end. The limit of 1000 records stops a reader
    // that would not reach an end.
    while (out.code == 0 && more && out.records.size() < 1000) {
        out.records.push_back(record);
        out.code = apb.ReadRecord(record, more);
    }
    return out;
}

TEST(ApbFileTest, RecordsAreReadWithinTheFile) {
    Bytes two = imageHeader(0x21, 3);
    addRecord(two, 0x4000, 0x00, {1, 2, 3});
    addRecord(two, 0x0010, 0xC0, counting(200));  // longer than a small record buffer
    Bytes cutInData = imageHeader(0x21, 3);
    addRecord(cutInData, 0x4000, 0x00, counting(10));
    cutInData.resize(cutInData.size() - 4);
    Bytes cutInHeader = imageHeader(0x21, 3);
    addRecord(cutInHeader, 0x4000, 0x00, {1});
    // Three bytes are too few for another record header, so the first record is still delivered
    // and the second read ends with code 5.
    cutInHeader.insert(cutInHeader.end(), {0x40, 0x01, 0x02});
    const struct {
        const char* name;
        Bytes bytes;
        int32_t code;
        size_t records;
    } cases[] = {
        {"header only: no record, no error", imageHeader(0x21, 3), 0, 0},
        {"two records", two, 0, 2},
        {"data cut short", cutInData, 5, 0},
        {"record header cut short", cutInHeader, 5, 1},
        {"file shorter than its header", Bytes(11, 0), 5, 0},
        {"empty file", Bytes(), 5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Read r = readAll(c.bytes);
        EXPECT_EQ(c.code, r.code);
        EXPECT_EQ(c.records, r.records.size());
    }
    const Read r = readAll(two);
    ASSERT_EQ(2u, r.records.size());
    EXPECT_EQ(0x4000, r.records[0].address);
    EXPECT_TRUE(r.records[0].isMemory());
    EXPECT_EQ(0x0010, r.records[1].address);
    EXPECT_EQ(200, r.records[1].length);
    EXPECT_EQ(199, r.records[1].data[199]);
    EXPECT_TRUE(r.records[1].isMemory());
}

TEST(ApbFileTest, SystemImageSectionsAreFoundByTheirKind) {
    Bytes image = imageHeader(255, 0);
    addRecord(image, 0x4000, 0x00, {9, 9});
    addRecord(image, 0, 0x20, {0x02, 0x70, 1, 2, 3, 4});  // build section
    addRecord(image, 0, 0x20, {0x03, 0x71, 5});           // header section, short
    TempImage file(image);
    ApbFile apb;
    ASSERT_EQ(0, apb.Open(file.path().c_str()));
    ApbSection build;
    ASSERT_EQ(0, apb.FindSysImageBuild(build));
    // The sixth byte stays 0 although the record holds 4 there, because the section takes five
    // bytes.
    EXPECT_EQ((Bytes{0x02, 0x70, 1, 2, 3, 0}), Bytes(build.data, build.data + 6)) << "five bytes copied";
    ApbSection header;
    ASSERT_EQ(0, apb.FindSysImageHeader(header));
    EXPECT_EQ((Bytes{0x03, 0x71, 5, 0, 0, 0}), Bytes(header.data, header.data + 6)) << "missing bytes read as 0";
    EXPECT_TRUE(apb.IsMinimumVersionImage());
    EXPECT_EQ(static_cast<int64_t>(image.size()), apb.GetSize());

    TempImage plain(imageHeader(255, 7));
    // The same object opens a second file without a Close in between and then answers for the new
    // one.
    ASSERT_EQ(0, apb.Open(plain.path().c_str()));
    EXPECT_EQ(18, apb.FindSysImageBuild(build)) << "the file ends first";
    EXPECT_FALSE(apb.IsMinimumVersionImage());
}

TEST(ApbFileTest, OpenAndCloseCodes) {
    ApbFile apb;
    EXPECT_EQ(19, apb.Open("/nonexistent/image.apb"));
    // The failed Open left no file open, so Close and GetHeader both answer 20.
    EXPECT_EQ(20, apb.Close());
    const uint8_t* header = nullptr;
    EXPECT_EQ(20, apb.GetHeader(&header));
    TempImage file(imageHeader(1, 2));
    ASSERT_EQ(0, apb.Open(file.path().c_str()));
    ASSERT_EQ(0, apb.GetHeader(&header));
    EXPECT_EQ(1, header[10]);
    EXPECT_EQ(1, apb.Close());
    EXPECT_EQ(20, apb.Close());
}

TEST(DownloadTextTest, ErrorTexts) {
    const struct {
        int32_t code;
        const char* text;
    } cases[] = {{-1, "Junk"},          {0, "No error"},  {12, "Node not reachabler agent"},
                 {21, "NI host missing"}, {22, "Fail"},     {23, "Unknown Error"},
                 {99, "Unknown Error"},   {-2, "Unknown Error"}};
    // -1 has a text of its own, while -2, 23 and 99 all end in the fallback text.
    for (const auto& c : cases) EXPECT_STREQ(c.text, Download::GetErrorText(c.code)) << c.code;
    const std::string time = Download::GetTimeText();
    // The time itself changes from run to run, so only its length of eight characters is checked.
    EXPECT_EQ(8u, time.size()) << time;
}

}  // namespace
}  // namespace tesk::lon_driver
