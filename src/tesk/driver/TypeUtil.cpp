/*
 * Finds a document's kind by splitting its type path into segments and matching one of them
 * against a fixed list of words. getMetaType reads the type text out of a JSON document, and
 * typeToDocumentType can then turn such a text into a DocumentType.
 */
#include "tesk/driver/TypeUtil.h"

#include "tesk/base/Uri.h"
#include "tesk/util/JsonUtils.h"

namespace tesk::driver {

const std::string TypeUtil::str_tilde("~");
const std::string TypeUtil::str_type("type");
const std::string TypeUtil::str_schema("schema");
const std::string TypeUtil::str_dev("dev");
const std::string TypeUtil::str_channel("channel");
const std::string TypeUtil::str_driver("driver");
const std::string TypeUtil::str_network("network");
const std::string TypeUtil::str_iface("iface");
const std::string TypeUtil::str_niface("niface");
const std::string TypeUtil::str_host("host");
const std::string TypeUtil::str_service("service");
const std::string TypeUtil::str_command("command");
const std::string TypeUtil::str_app("app");
const std::string TypeUtil::str_ws("ws");

DocumentType TypeUtil::typeToDocumentType(const std::string& type) {
    const base::Uri uri(type);
    const base::Uri::Parts& parts = uri.getParts();
    // The size test comes first because the segments are indexed right after it; "~/type" has two
    // and is rejected here.
    if (parts.size() < 3 || parts[0] != str_tilde || parts[1] != str_type) return DT_invalid;
    size_t kindPos = 2;
    if (parts[2] == str_schema) {
        // A path ending at "schema" names no kind. With "/~/type/schema/channel" there are four
        // segments and the kind is at index 3.
        if (parts.size() < 4) return DT_invalid;
        kindPos = 3;
    }
    const std::string& kind = parts[kindPos];
    // Holds references to the constants above, not copies. The match is exact and covers the whole
    // segment, so "device" does not count as "dev".
    const struct {
        const std::string& word;
        DocumentType type;
    } kinds[] = {
        {str_dev, DT_Device},   {str_channel, DT_Channel}, {str_driver, DT_Driver},   {str_network, DT_Network},
        {str_iface, DT_Iface},  {str_niface, DT_Niface},   {str_host, DT_Host},       {str_service, DT_Service},
        {str_command, DT_Command}, {str_app, DT_App},      {str_ws, DT_WebService},
    };
    for (const auto& k : kinds)
        if (kind == k.word) return k.type;
    return DT_invalid;
}

const std::string& TypeUtil::getMetaType(const json::Value& document) {
    // Parsed on the first call and reused by later ones.
    static const base::Uri path("meta/type");
    return util::JsonUtils::getStringAtPath(document, path);
}

}  // namespace tesk::driver
