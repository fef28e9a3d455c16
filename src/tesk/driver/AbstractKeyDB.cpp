/*
 * Renders the key index counts as indented text. The counts come from the plug-in's getKeyCount
 * overloads, each chosen by the type of a default-constructed configuration.
 */
#include "tesk/driver/AbstractKeyDB.h"

#include "tesk/schema/Channel.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/Network.h"
#include "tesk/schema/WebService.h"
#include "tesk/schema/fragment/DeviceDp.h"
#include "tesk/schema/fragment/DeviceFb.h"

namespace tesk::driver {

AbstractKeyDB::~AbstractKeyDB() = default;

std::string AbstractKeyDB::toString(unsigned int indent) const {
    // Indent 0 gives two blanks, indent 3 gives eight.
    const std::string pad(2u * indent + 2u, ' ');
    std::string out = "KeyDB:\n";
    auto line = [&](const char* label, int count) { out += pad + label + std::to_string(count) + "\n"; };
    line("Network: ", getKeyCount(schema::Network()));
    line("WebService: ", getKeyCount(schema::WebService()));
    line("Channel: ", getKeyCount(schema::Channel()));
    // The padding brings this label to nine characters, so its count lines up with Channel's.
    line("Device:  ", getKeyCount(schema::Device()));
    line("Fb:      ", getKeyCount(schema::fragment::DeviceFb()));
    line("Dp:      ", getKeyCount(schema::fragment::DeviceDp()));
    return out;
}

}  // namespace tesk::driver
