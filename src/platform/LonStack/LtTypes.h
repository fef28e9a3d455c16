#pragma once
#include <cstdint>

// Common types and codes of the LonTalk stack (ISO/IEC 14908-1). Everything of the stack is in
// the global namespace, as its callers name it; the stand-in's internals live in lonstack::impl.

// Result of the stack's operations: 0 is success.
enum LtErrorType : int {
    LT_NO_ERROR = 0,
    LT_INVALID_PARAMETER = 1,
    LT_NO_RESOURCES = 2,
    LT_NOT_FOUND = 3,
    LT_INVALID_STATE = 4,
    LT_NOT_IMPLEMENTED = 5,
    LT_NOT_OPEN = 6,             // the channel or its link is not open
    LT_INVALID_INDEX = 7,
    LT_ALREADY_REGISTERED = 8,   // the application index is taken
    LT_NOT_REGISTERED = 9,
    LT_NOT_CONFIGURED = 10,
    LT_TIMEOUT = 11,
    LT_DEFINITION_CLOSED = 12,   // the node's definition was ended already
    LT_INVALID_NV_LENGTH = 13,
    LT_PERSISTENCE_FAILURE = 14,
    LT_INTERFACE_NOT_FOUND = 15, // no LON interface of that name
    LT_LINK_FAILURE = 16,        // the interface exists but could not be opened
    LT_MESSAGE_TOO_LONG = 17,
    LT_INVALID_ADDRESS = 18,
    LT_PORT_CONFLICT = 19,       // the channel's port is held by another application
};

// Service types, numbered as the explicit-message records carry them.
enum LtServiceType : int {
    LT_ACKD = 0,
    LT_UNACKD_RPT = 1,
    LT_UNACKD = 2,
    LT_REQUEST = 3,
};

// Address types of address-table entries and outgoing addresses.
enum LtAddressType : int {
    LT_AT_UNBOUND = 0,
    LT_AT_SUBNET_NODE = 1,
    LT_AT_UNIQUE_ID = 2,
    LT_AT_BROADCAST = 3,
    LT_AT_BROADCAST_GROUP = 35,
    LT_AT_GROUP = 128,
    LT_AT_GROUP_ACK = 129,
    LT_AT_TURNAROUND = 130,
    LT_AT_LOCAL = 255,          // the sending node itself
};

// How an incoming message was addressed (LtIncomingAddress::getAddressFormat).
enum LtAddressFormat : int {
    LT_AF_BROADCAST = 0,
    LT_AF_GROUP = 1,
    LT_AF_SUBNET_NODE = 2,
    LT_AF_UNIQUE_ID = 3,
    LT_AF_TURNAROUND = 4,
};

// Node states (low three bits of the status' node state; bit 3 is the application-offline bit).
enum LtNodeState : int {
    LT_STATE_UNCONFIGURED = 2,
    LT_STATE_APPLICATIONLESS = 3,
    LT_STATE_CONFIGURED = 4,
    LT_STATE_OFFLINE_BIT = 0x08,
};

// Router types, as the router's configuration byte holds them.
enum LtRouterType : int {
    LT_CONFIGURED_ROUTER = 0,
    LT_LEARNING_ROUTER = 1,
    LT_BRIDGE = 2,
    LT_REPEATER = 3,
};

// Router modes (LonTalkNode::setRouterMode).
enum LtRouterMode : int {
    LT_RTR_MODE_NORMAL = 0,
    LT_RTR_MODE_INIT_SUBNETS = 1,
};

// Sizes of the byte forms.
enum : int {
    LT_UNIQUE_ID_LENGTH = 6,
    LT_PROGRAM_ID_LENGTH = 8,
    LT_DOMAIN_ID_MAX_LENGTH = 6,
    LT_COMM_PARAMS_LENGTH = 16,
    LT_MAX_APDU_DATA = 255,     // data bytes an APDU can hold behind its code
    LT_MAX_NV_LENGTH = 228,
};

// Network-variable attribute flags (NdNetworkVariable::getFlags).
constexpr unsigned int NV_SD_CONFIG_CLASS = 0x00000001u;
constexpr unsigned int NV_SD_AUTH_CONFIG = 0x00000002u;
constexpr unsigned int NV_SD_PRIORITY_CONFIG = 0x00000004u;
constexpr unsigned int NV_SD_SERVICE_CONFIG = 0x00000008u;
constexpr unsigned int NV_SD_OFFLINE = 0x00000010u;
constexpr unsigned int NV_SD_POLLED = 0x00000020u;
constexpr unsigned int NV_SD_SYNC = 0x00000040u;
constexpr unsigned int NV_SD_CHANGEABLE = 0x00000080u;
constexpr unsigned int NV_SD_PRIORITY = 0x00000100u;
constexpr unsigned int NV_SD_AUTHENTICATED = 0x00000200u;
constexpr unsigned int NV_SD_ACKD = 0x00000400u;
constexpr unsigned int NV_SD_UNACKD_RPT = 0x00000800u;
constexpr unsigned int NV_SD_UNACKD = 0x00001000u;
constexpr unsigned int NV_SD_CHANGEABLE_LENGTH = 0x00200000u;
constexpr unsigned int NV_SD_DYNAMIC = 0x20000000u;
constexpr unsigned int NV_SD_PUBLIC = 0x40000000u;
constexpr unsigned int NV_SD_OUTPUT = 0x80000000u;
