#include "tesk/base/NetworkInterface.h"

#include "tesk/base/Logger.h"

namespace tesk::base {

bool NetworkInterface::getAddresses(const std::string&, std::vector<AddressIp4>&) {
    if (Logger::isEnabled(Logger::WARN)) Logger::warning("[NetworkInterface::getAddresses]Function not implemented\n");
    return false;
}

bool NetworkInterface::getInterface(const AddressIp4&, std::string&) {
    if (Logger::isEnabled(Logger::WARN)) Logger::warning("[NetworkInterface::getInterface]Function not implemented\n");
    return false;
}

}  // namespace tesk::base
