#pragma once
#include <cstddef>
#include <string>

#include "tesk/base/Logger.h"
#include "varkind/builder/ItemBuilder.h"

namespace tesk::varkind::builder {

// One transition: in state, on event, go to next and run action (0 for none).
struct TransitionRow {
    int state;
    int event;
    int next;
    int action;
};

// The table-driven state machine of a builder. Table supplies the rows (searched from the
// top, first match wins), the names for traces and processAction.
template <class Table>
class TStateMachine {
public:
    explicit TStateMachine(Table* table) : _table(table) {}

    void processEvent(int event, const Attributes* attributes, const std::string* value) {
        using tesk::base::Logger;
        if (Logger::isEnabled(Logger::TRACE))
            Logger::trace("[TStateMachine::processEvent] %s value=%s\n", Table::eventName(event),
                          value ? value->c_str() : "(null)");
        if (event == 0) return;
        for (size_t i = 0; i < Table::rowCount; ++i) {
            const TransitionRow& row = Table::rows[i];
            if (row.state != state || row.event != event) continue;
            if (Logger::isEnabled(Logger::TRACE))
                Logger::trace("[VarBuilder::processEvent] %s [%s]-> %s\n", Table::stateName(state),
                              Table::eventName(event), Table::stateName(row.next));
            state = row.next;
            if (row.action != 0) _table->processAction(row.action, attributes, value);
            return;
        }
    }

    int state = 0;

private:
    Table* _table;
};

}  // namespace tesk::varkind::builder
