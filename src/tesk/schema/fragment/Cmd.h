#pragma once
#include <cstdint>
#include <string>

#include "tesk/json/Value.h"
#include "tesk/schema/Optional.h"
#include "tesk/schema/Owned.h"
#include "tesk/schema/TJsonMap.h"
#include "tesk/schema/TSchema.h"

namespace tesk::schema::fragment {

// The state of one command: the caller's arguments, where its processing stands, how far it
// has got, when it last changed and its result. The driver framework moves it through the
// processing states; bus drivers write results into it.
// Reading is strict about wrong kinds but keeps processingState, lastUpdate and arg when
// their members are missing; a missing "result" removes the result.
class Cmd : public TSchema<Cmd> {
public:
    enum ProcessingState : uint8_t {
        PS_Request = 0,
        PS_Pending = 1,
        PS_Cancel = 2,
        PS_Done = 3,
        PS_Error = 4
    };

    // Argument name -> JSON value, in the order the arguments came.
    using ArgMap = base::TJsonMap<json::Value, base::JsonSchema>;

    // "request" .. "error" matched exactly; every other text gives PS_Request.
    [[nodiscard]] static ProcessingState toProcessingState(const std::string& text);
    // The state's text; tesk::base::emptyString for a value outside the table.
    [[nodiscard]] static const std::string& toString(ProcessingState state);

    // State request, no progress, empty lastUpdate, no arguments, no result.
    Cmd();
    // Deep copy: the arguments and the result are copied.
    Cmd(const Cmd& other);
    ~Cmd() override;
    Cmd& operator=(const Cmd& other) {
        assign(other);
        return *this;
    }

    ProcessingState getProcessingState() const { return _processingState; }
    void setProcessingState(ProcessingState state) { _processingState = state; }

    // Progress in percent. Reading limits it to 0..100; setProgress stores any value as it is.
    bool hasProgress() const { return _progress.has(); }
    double getProgress() const { return _progress.get(); }
    void setProgress(double progress) { _progress.set(progress); }
    // 0.0 and absent.
    void clearProgress() { _progress.clear(); }

    const std::string& getLastUpdate() const { return _lastUpdate; }
    void setLastUpdate(const std::string& time) { _lastUpdate = time; }

    ArgMap& getArg() { return _arg; }
    const ArgMap& getArg() const { return _arg; }
    // At least one argument.
    bool hasArg() const { return !_arg.empty(); }

    // The result or null; this command keeps it. A present result may hold null.
    bool hasResult() const { return _result.has(); }
    json::Value* getResult() { return _result.get(); }
    const json::Value* getResult() const { return _result.get(); }
    // Stores a copy of result.
    void setResult(const json::Value& result) { _result.set(result); }
    // Deletes the present result and takes ownership of result; null removes the result.
    void setResult(json::Value* result) { _result.reset(result); }
    void clearResult() { _result.clear(); }

private:
    friend Schema;
    void assignMembers(const Cmd& other);
    // Logs both results at trace level when they are all that differs.
    bool equalsMembers(const Cmd& other) const;
    void writeMembers(json::Value& target) const;
    bool readMembers(const json::Value& source, base::JsonParsingStack& stack);

    ProcessingState _processingState;
    Optional<double> _progress;
    std::string _lastUpdate;
    ArgMap _arg;
    Owned<json::Value> _result;
};

}  // namespace tesk::schema::fragment
