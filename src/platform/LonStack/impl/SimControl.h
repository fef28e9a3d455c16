#pragma once
#include <string>
#include <utility>
#include <vector>

#include "platform/LonStack/LtSimDevice.h"

namespace lonstack::impl {

class Network;

// Simulated devices from a description file, and a control line protocol, so that a process that
// runs the stack (the runner) can be given devices and a person or a test can drive them.
//
// The file named by LONSTACK_SIM is JSON: {"devices": [device, ...]} with, per device,
// "uniqueId" (12 hex digits), optional "interface" (default "LON1"; made when missing),
// "programId" (16 hex digits), "nvs" ([{"length": 1..228, "output": bool, "value": hex}, ...]),
// "aliases" (alias slots), "addresses" (address slots, default 15), "nmVersion" (default 1).
//
// When LONSTACK_SIM_CONTROL names a path, a Unix-domain stream socket there (mode 0600) answers
// one line per line: "set <nid> <index> <hex>", "propagate <nid> <index> [<hex>]",
// "get <nid> <index>", "config <nid> <domain hex, - for length 0> <subnet> <node>", "dump <nid>". Answers are "ok",
// a value, or "error <why>"; lines longer than maxLine bytes are refused.
constexpr size_t maxLine = 1024;

// The devices of a description text with their interface names; false (error set) when the text
// is no valid description.
bool parseSimDevices(const std::string& text, std::vector<std::pair<std::string, LtSimDevice>>& out,
                     std::string& error);
// The answer to one control line (without its line end).
std::string controlLine(const std::string& line);
// Listens at path on a thread of its own; false when the socket cannot be made.
bool startControlServer(const std::string& path, std::string& error);
// Reads LONSTACK_SIM and LONSTACK_SIM_CONTROL once, for the network being made.
void configureFromEnvironment(Network& network);

}  // namespace lonstack::impl
