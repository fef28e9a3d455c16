/*
 * Turns a command's state, progress, arguments and result into JSON and back, and copies and
 * compares them. TSchema calls the four member hooks after its base class part. State texts go
 * through the two static conversions, which StateText hands to the reader and writer, while
 * progress is limited only on reading. The result is owned and may be absent, which differs from a
 * result holding null.
 */
#include "tesk/schema/fragment/Cmd.h"

#include "tesk/base/EmptyString.h"
#include "tesk/base/Logger.h"
#include "tesk/schema/EnumText.h"
#include "tesk/schema/MemberReader.h"
#include "tesk/schema/MemberWriter.h"
#include "tesk/schema/SchemaKeys.h"
#include "tesk/util/Redact.h"

namespace tesk::schema::fragment {

using base::Logger;
using K = SchemaKeys;

namespace {

using StateText = EnumText<Cmd::ProcessingState, &Cmd::toProcessingState, &Cmd::toString>;

// A number read into 0..100; written as it is stored.
struct ProgressCodec {
    static bool accepts(const json::Value& v) { return MemberCodec<double>::accepts(v); }
    static double read(const json::Value& v) {
        const double p = v.asDouble();
        // Numbers out of range are not refused but moved to the nearer limit: -5 gives 0, 130
        // gives 100.
        return p < 0.0 ? 0.0 : p > 100.0 ? 100.0 : p;
    }
    static void write(json::Value& target, double value) { target = value; }
};

std::string logText(const json::Value* result) {
    return result != nullptr ? util::Redact::toString(*result) : std::string();
}

}  // namespace

Cmd::ProcessingState Cmd::toProcessingState(const std::string& text) {
    if (text == K::str_request) return PS_Request;
    if (text == K::str_pending) return PS_Pending;
    if (text == K::str_cancel) return PS_Cancel;
    if (text == K::str_done) return PS_Done;
    if (text == K::str_error) return PS_Error;
    return PS_Request;
}

// Uses the same keys as toProcessingState, so a new state needs a line in both; one missing there
// would read back as PS_Request.
const std::string& Cmd::toString(ProcessingState state) {
    switch (state) {
    case PS_Request: return K::str_request;
    case PS_Pending: return K::str_pending;
    case PS_Cancel: return K::str_cancel;
    case PS_Done: return K::str_done;
    case PS_Error: return K::str_error;
    }
    return base::emptyString;
}

Cmd::Cmd() : _processingState(PS_Request) {}

Cmd::Cmd(const Cmd& other) = default;

Cmd::~Cmd() = default;

void Cmd::assignMembers(const Cmd& other) {
    _processingState = other._processingState;
    _progress.copyFrom(other._progress);
    _lastUpdate = other._lastUpdate;
    _arg.copyFrom(other._arg);
    _result.copyFrom(other._result);
}

bool Cmd::equalsMembers(const Cmd& other) const {
    // Optional's == compares the stored values whatever the flags, and NaN never equals NaN.
    if (_processingState != other._processingState || _progress != other._progress ||
        _lastUpdate != other._lastUpdate || !_arg.equals(other._arg))
        return false;
    // Compared last, so the trace below is reached only when everything else matches.
    if (_result == other._result) return true;
    // Both results are turned into text only when tracing is on; the temporary strings live until
    // the call ends, so their c_str pointers stay valid.
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[Cmd::equals]---------------\n1:%s\n2:%s\n---------------------\n",
                      logText(_result.get()).c_str(), logText(other._result.get()).c_str());
    return false;
}

void Cmd::writeMembers(json::Value& target) const {
    MemberWriter w(target);
    w.write<StateText>(K::str_processingState, _processingState);
    w.write(K::str_progress, _progress);
    w.write(K::str_lastUpdate, _lastUpdate);
    // Without arguments the key is left out, and reading that JSON into a command that has
    // arguments keeps them.
    if (!_arg.empty()) w.write(K::str_arg, _arg);
    w.write(K::str_result, _result);
}

bool Cmd::readMembers(const json::Value& source, base::JsonParsingStack& stack) {
    MemberReader r(source, stack);
    // The chain stops at the first member that fails: those read before it keep their new values,
    // and the result stays untouched.
    return r.strict<StateText>(K::str_processingState, _processingState) &&
           r.strict<ProgressCodec>(K::str_progress, _progress) && r.strict(K::str_lastUpdate, _lastUpdate) &&
           r.nested(K::str_arg, _arg) && r.custom(K::str_result, [&](const json::Value&) {
               // A member holding null is a result too; only a missing key removes it.
               const json::Value* member = source.findProperty(K::str_result);
               if (member != nullptr)
                   _result.set(*member);
               else
                   _result.clear();
               return true;
           });
}

}  // namespace tesk::schema::fragment
