#pragma once
#include <string>

#include "tesk/driver/DocumentType.h"

namespace tesk::json {
class Value;
}

namespace tesk::driver {

// Maps type paths ("/~/type/dev/...", "/~/type/schema/channel") and JSON documents to
// their DocumentType. Static members only.
class TypeUtil {
public:
    TypeUtil() = delete;

    // Segments of type paths.
    static const std::string str_tilde;    // "~"
    static const std::string str_type;     // "type"
    static const std::string str_schema;   // "schema"
    static const std::string str_dev;      // "dev"
    static const std::string str_channel;  // "channel"
    static const std::string str_driver;   // "driver"
    static const std::string str_network;  // "network"
    static const std::string str_iface;    // "iface"
    static const std::string str_niface;   // "niface"
    static const std::string str_host;     // "host"
    static const std::string str_service;  // "service"
    static const std::string str_command;  // "command"
    static const std::string str_app;      // "app"
    static const std::string str_ws;       // "ws"

    // The kind named by segment 2 of ~/type/{kind}/... (segment 3 when segment 2 is
    // "schema"); DT_invalid for anything else. Only segments are compared, so a relative
    // path works too.
    static DocumentType typeToDocumentType(const std::string& type);
    // The string at meta/type of the document; the empty string when there is none.
    static const std::string& getMetaType(const json::Value& document);
};

}  // namespace tesk::driver
