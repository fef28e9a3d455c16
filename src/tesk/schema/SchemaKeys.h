/*
 * Declares shared key texts as static members of a class that cannot be instantiated; Object.cpp
 * and Service.cpp reach them through the short alias K. A writer and its matching reader name the
 * same constant, which keeps both sides of a JSON round trip on one key. These are declarations
 * only, so a constant that is used also needs exactly one definition in a source file, and a new
 * key without one fails at link time. Service.cpp keeps a few further keys of its own.
 */
#pragma once
#include <string>

namespace tesk::schema {

// The JSON keys that documents and fragments share, one constant per text, so every reader
// and writer of a key uses the same string. Built during static initialisation: code that
// itself runs during static initialisation must not use them.
class SchemaKeys {
public:
    // The class serves only as a scope for the constants, so creating an object of it is a compile
    // error.
    SchemaKeys() = delete;

    // The list is alphabetical by the part after str_, ignoring case, except for the two type
    // constants at the end. Keep a new key in its place, so that an existing one is easy to find
    // before it is declared twice.
    static const std::string str_acceptStream;
    static const std::string str_address;
    static const std::string str_aggregationTime;
    static const std::string str_arg;
    static const std::string str_ascii;
    static const std::string str_baudrate;
    static const std::string str_binary;
    static const std::string str_cancel;
    static const std::string str_category;
    static const std::string str_cfg;
    static const std::string str_constant;
    // Service::Meta accepts an object or null under this key; a value of another kind makes its
    // read fail.
    static const std::string str_credentials;
    static const std::string str_dat;
    // The str_ prefix also keeps such names legal: default, like template further down, is a C++
    // keyword and could not be a member name by itself.
    static const std::string str_default;
    static const std::string str_description;
    static const std::string str_deviceSpecific;
    static const std::string str_direction;
    static const std::string str_disableFb;
    static const std::string str_done;
    static const std::string str_dp;
    static const std::string str_driver;
    static const std::string str_dynamicType;
    static const std::string str_eid;
    static const std::string str_enabled;
    static const std::string str_endian;
    static const std::string str_error;
    static const std::string str_even;
    static const std::string str_event;
    static const std::string str_exception;
    // Object puts this key at the top level of the document, beside str_meta and not inside the
    // meta block.
    static const std::string str_extension;
    static const std::string str_factor;
    static const std::string str_fb;
    static const std::string str_flow;
    static const std::string str_forward;
    static const std::string str_handle;
    static const std::string str_hardwareId;
    static const std::string str_hardwareSubType;
    static const std::string str_hardwareType;
    static const std::string str_hidden;
    // Object::Meta hands its id to the writer even when none was set; the value is then -1.
    static const std::string str_id;
    static const std::string str_interface;
    static const std::string str_interfaceSpeed;
    static const std::string str_internalUser;
    static const std::string str_isArray;
    static const std::string str_isPolled;
    static const std::string str_kv;
    static const std::string str_label;
    static const std::string str_lastUpdate;
    static const std::string str_length;
    static const std::string str_link;
    static const std::string str_location;
    static const std::string str_loggedStatus;
    static const std::string str_logtime;
    static const std::string str_manufacturerOnly;
    static const std::string str_maxAge;
    static const std::string str_maxDynamicDp;
    static const std::string str_maxDynamicFb;
    static const std::string str_maxMembers;
    static const std::string str_maxRcvTime;
    static const std::string str_meta;
    static const std::string str_methods;
    static const std::string str_minOfflineTime;
    static const std::string str_mode;
    static const std::string str_modelName;
    static const std::string str_none;
    static const std::string str_numberOfSlots;
    static const std::string str_odd;
    static const std::string str_offlineDelay;
    static const std::string str_offlineDevice;
    static const std::string str_offset;
    static const std::string str_parity;
    static const std::string str_password;
    static const std::string str_pending;
    static const std::string str_persistent;
    static const std::string str_pollRate;
    static const std::string str_port;
    static const std::string str_portControl;
    static const std::string str_prioritySlots;
    static const std::string str_processingState;
    static const std::string str_programId;
    static const std::string str_progress;
    static const std::string str_propagationHeartbeat;
    static const std::string str_propagationThreshold;
    static const std::string str_propagationThrottle;
    static const std::string str_randomTime;
    static const std::string str_rawStatus;
    static const std::string str_readOnly;
    static const std::string str_relatesTo;
    static const std::string str_replacementId;
    static const std::string str_request;
    static const std::string str_requireReset;
    static const std::string str_rest;
    static const std::string str_result;
    // Service::Meta uses this shared key for its retry count, but the key for its retry time is a
    // local constant in Service.cpp.
    static const std::string str_retryCount;
    static const std::string str_roundTrip;
    static const std::string str_rtscts;
    static const std::string str_serialNumber;
    static const std::string str_slotWidth;
    static const std::string str_startApp;
    static const std::string str_status;
    static const std::string str_stop;
    static const std::string str_tag;
    static const std::string str_tcpIp;
    static const std::string str_template;
    static const std::string str_timeout;
    static const std::string str_toFault;
    static const std::string str_toNormal;
    static const std::string str_type;
    static const std::string str_uniqueId;
    static const std::string str_unit;
    static const std::string str_useAuthentication;
    static const std::string str_user;
    static const std::string str_value;
    static const std::string str_valueType;
    static const std::string str_xonxoff;
    // The names of these two do not spell out their texts, so the texts are given alongside. The
    // second is the first plus "/serial": a prefix test against the first would match both, so
    // compare whole strings to tell them apart.
    static const std::string str_typePortControl;        // "/~/type/schema/portControl"
    static const std::string str_typePortControlSerial;  // "/~/type/schema/portControl/serial"
};

}  // namespace tesk::schema
