/*
 * Copies, compares, writes and reads the three members of About as JSON. The four functions each
 * list the members by hand, so a new member has to be added to all of them; the key constants keep
 * writer and reader on the same names.
 */
#include "tesk/schema/About.h"

#include "tesk/schema/MemberReader.h"
#include "tesk/schema/MemberWriter.h"

namespace tesk::schema {

namespace {

const std::string str_version("version");
const std::string str_zovVersion("zovVersion");
const std::string str_productName("productName");

// Any non-null member, read with the value's own conversions (and their warnings).
struct AnyText {
    static bool accepts(const json::Value& v) { return !v.isNull(); }
    // A non-string gives the shared empty string and a warning: the number 5 reads as "", not "5".
    static const std::string& read(const json::Value& v) { return v.asString(); }
};
struct AnyInt32 {
    static bool accepts(const json::Value& v) { return !v.isNull(); }
    // Numbers are truncated, so 2.9 gives 2; integers out of range keep their low 32 bits, so
    // 4294967297 gives 1.
    static int32_t read(const json::Value& v) { return v.asInt32(); }
};

}  // namespace

void About::assignMembers(const About& other) {
    _version = other._version;
    _zovVersion = other._zovVersion;
    _productName = other._productName;
}

bool About::equalsMembers(const About& other) const {
    return _version == other._version && _zovVersion == other._zovVersion && _productName == other._productName;
}

void About::writeMembers(json::Value& target) const {
    MemberWriter w(target);
    w.write(str_version, _version);
    w.write(str_zovVersion, _zovVersion);
    w.write(str_productName, _productName);
}

bool About::readMembers(const json::Value& source, base::JsonParsingStack& stack) {
    MemberReader r(source, stack);
    r.keeping<AnyText>(str_version, _version);
    r.resetting<AnyInt32>(str_zovVersion, _zovVersion, -1);
    r.keeping<AnyText>(str_productName, _productName);
    return true;
}

}  // namespace tesk::schema
