/*
 * Turns successive values of the input datapoint into a rate per second and reports it for the
 * output datapoint as if it came from the bus. onCreate() picks up a stored input value with its
 * time and the output's RID; each later input update computes a rate against the previous sample
 * and then replaces that sample. The first update after creation is measured by wall clock,
 * because the stored time is an ISO text; later ones use the timestamp counter.
 */
#include "tesk/driver/app/DiffQuotient.h"

#include <exception>

#include "tesk/base/Logger.h"
#include "tesk/driver/BusCallbacks.h"
#include "tesk/driver/Dp.h"
#include "tesk/json/Value.h"
#include "tesk/util/DateTimeUtils.h"

namespace tesk::driver::app {

using base::Logger;
using util::DateTimeUtils;

const std::string DiffQuotient::sInputDp = "input";
const std::string DiffQuotient::sOutputDp = "diffQuotient";

namespace {
// Wall-clock ms of an ISO time text; 0 when the text names no time.
int64_t isoToMs(const std::string& text) {
    // A text that does not parse ends as 0, which onCreate() takes as unknown, so a bad timestamp
    // costs the first rate and not the creation of the block.
    try {
        return DateTimeUtils::toMs(DateTimeUtils::fromIsoTimeString(text));
    } catch (const std::exception&) {
        return 0;
    }
}
}  // namespace

DiffQuotient::DiffQuotient() {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Diff::Diff] ctor\n");
}

DiffQuotient::~DiffQuotient() {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Diff::~Diff] dtor\n");
}

void DiffQuotient::onCreate() {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DiffQuotient::onCreate]\n");
    const Dp* input = getDpByName(sInputDp);
    if (input != nullptr && input->getCfg() != nullptr) {
        const schema::fragment::dp::Dat& dat = input->getCfg()->getDat();
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[DiffQuotient::onCreate] found '%s'-datapoint, value: %s   [%s]\n", sInputDp.c_str(),
                          dat.getValue().stringify(0).c_str(), dat.getLastUpdate().c_str());
        if (!dat.getValue().isNull() && !dat.getLastUpdate().empty()) {
            _inputLastUpdate = isoToMs(dat.getLastUpdate());
            // The first change is measured from the value the input held at that time.
            if (_inputLastUpdate > 0) _prevValue = dat.getValue().asDouble();
        }
    }
    if (const Dp* output = getDpByName(sOutputDp)) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[DiffQuotient::onCreate] found '%s'-datapoint\n", sOutputDp.c_str());
        _outputRID = output->getRID();
    }
}

void DiffQuotient::onDpCfgUpdate(const std::string& dpId, Dp& dp) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Diff::onDpCfgUpdate] '%s'\n", dpId.c_str());
    // Takes the RID again from the new configuration, so an output that first appears after
    // onCreate() gets its rates too.
    if (dpId == sOutputDp) _outputRID = dp.getRID();
}

void DiffQuotient::onDpDatUpdate(const std::string& dpId, Dp& dp) {
    const bool hasCfg = dp.getCfg() != nullptr;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DiffQuotient::onDpDatUpdate] '%s' -> %s\n", dpId.c_str(),
                      hasCfg ? dp.getCurrentValue().stringify(0).c_str() : "");
    if (dpId != sInputDp) return;
    const uint64_t now = DateTimeUtils::getTimestampInMs();
    const double x = hasCfg ? dp.getCurrentValue().asDouble() : 0.0;
    if (_outputRID != 0) {
        bool haveDt = false;
        int64_t dt = 0;
        if (_prevTime != 0) {
            // A second change within the same millisecond has no measurable interval: no rate is
            // sent, which also avoids a division by zero.
            if (now > _prevTime) {
                dt = static_cast<int64_t>(now - _prevTime);
                haveDt = true;
            }
        } else if (_inputLastUpdate > 0) {
            timespec wall;
            const int64_t diff = DateTimeUtils::toMs(DateTimeUtils::nowRealTime(wall)) - _inputLastUpdate;
            if (diff > 0) {
                dt = diff;
                haveDt = true;
            }
        }
        // An input going from 10 to 16 within 2000 ms gives (16 - 10) / 2.0 = 3 per second.
        const double seconds = static_cast<double>(dt) / 1000.0;
        if (haveDt && seconds > 0.0)
            BusCallbacks::valueReceived(_outputRID, true, new json::Value((x - _prevValue) / seconds), false);
    }
    // The sample is kept even when no rate went out, so a later rate spans just the time since the
    // latest change.
    _prevTime = now;
    _prevValue = x;
}

}  // namespace tesk::driver::app
