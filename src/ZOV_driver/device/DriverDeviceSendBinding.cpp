// A device's binding tables on their way to the device, and the commissioned test that gates it.
#include "ZOV_driver/commission/DeviceSendBindingMessage.h"
#include "ZOV_driver/device/DriverDevice.h"
#include "ZOV_driver/lon/LonDriverServices.h"
#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/driver/CmdWrapper.h"
#include "tesk/driver/Command.h"
#include "tesk/driver/CommandTable.h"
#include "tesk/schema/fragment/Cmd.h"

namespace tesk::lon_driver {

using base::Logger;

void DriverDevice::sendDeviceBindingMessage() {
    LonDriverServices* lon = getLonDriver();
    base::MessageQueue* queue = lon != nullptr ? lon->getCommissionQueue() : nullptr;
    if (queue == nullptr) return;
    // While the commissioning task is far behind (each device of a large site sends its tables
    // once), the tables stay due and the binding timer tries again: the driver thread does not
    // wait for room.
    if (lon->isCommissionBacklogged()) {
        setBindingNeedsUpdate(true, false);
        return;
    }
    buildBindingTables();
    auto* m = new DeviceSendBindingMessage();
    m->commission = true;
    m->expanded = hasExpandedNetworkManagement();
    m->authenticated = false;
    m->transactionTimer = 512;
    m->retryCount = 3;
    getTransactionTiming(m->transactionTimer, m->retryCount);
    m->neuronId = getNeuronId();
    m->subnet = getSubnet();
    m->node = getNodeId();
    copyBindingTables(m->tables, true);
    if (Logger::isEnabled(Logger::INFO))
        Logger::info("[DriverDevice::sendDeviceBindingMessage] send deviceSendBinding msg for NeuronId: %s for Device: "
                     "%s\n",
                     getNeuronId().toString().c_str(), getLogName().c_str());
    // The queue owns the message, also when the send fails.
    (void)queue->send(m, base::MessageQueue::msg_timeout_default, base::MessageQueue::normal);
    incrementPendingBindingMessages();
    setBindingNeedsUpdate(false, false);
}

bool DriverDevice::isCommissioned() const {
    const driver::Command* command = getCommandTable().getCommand("commission");
    if (command == nullptr) return true;
    driver::CmdWrapper wrapper(const_cast<driver::Command*>(command));
    if (!wrapper.isDone()) return false;
    const schema::fragment::Cmd* cmd = command->getCmd();
    if (cmd == nullptr) return true;
    auto desired = cmd->getArg().find("desired");
    return desired == cmd->getArg().end() || !desired->second.isString() || desired->second.asString() != "decommission";
}

}  // namespace tesk::lon_driver
