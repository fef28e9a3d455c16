#pragma once
#include <cstdint>
#include <string>

#include "tesk/base/JsonParsingStack.h"
#include "tesk/json/Value.h"
#include "tesk/schema/Optional.h"
#include "tesk/schema/Owned.h"
#include "tesk/schema/TJsonArray.h"
#include "tesk/schema/TJsonMap.h"
#include "tesk/schema/TMeta.h"
#include "tesk/schema/TObject.h"
#include "tesk/schema/TSchema.h"

// Small schema classes built the way the system's documents are, one member per rule.
namespace fixture {

using tesk::base::JsonParsingStack;
using tesk::json::Value;

// A fragment: "n" strict integer, "v" a nested integer array, "m" a text rejected with a
// message when it is "bad".
class Probe : public tesk::schema::TSchema<Probe> {
public:
    Probe() = default;
    Probe(const Probe&) = default;
    Probe& operator=(const Probe& other) {
        assign(other);
        return *this;
    }

    int32_t n = 0;
    tesk::base::TJsonArray<int64_t> v;
    tesk::schema::Owned<std::string> m;

private:
    friend Schema;
    void assignMembers(const Probe& other);
    bool equalsMembers(const Probe& other) const;
    void writeMembers(Value& target) const;
    bool readMembers(const Value& source, JsonParsingStack& stack);
};

// A document type with a meta class of its own and a map of fragments beside "meta".
class ProbeDoc : public tesk::schema::TObject<ProbeDoc> {
public:
    enum E_Mode : int32_t { MODE_A = 1, MODE_B = 2 };

    class Meta : public tesk::schema::TMeta<Meta> {
    public:
        Meta() = default;
        Meta(const Meta&) = default;
        Meta& operator=(const Meta& other) {
            assign(other);
            return *this;
        }

        // "a" 1, "b" 2, any other text 1.
        static E_Mode toMode(const std::string& text);
        static const std::string& toString(E_Mode mode);

        int32_t handle = -1;                              // resetting to -1
        tesk::schema::Optional<int32_t> retry;            // keeping
        tesk::schema::Optional<E_Mode> mode;              // resetting, as text
        tesk::schema::Owned<std::string> address;         // own rule: text, else a message
        tesk::schema::Owned<std::string> credentials;     // strict; kept by assign when absent

    private:
        friend Schema;
        void assignMembers(const Meta& other);
        bool equalsMembers(const Meta& other) const;
        void writeMembers(Value& target) const;
        bool readMembers(const Value& source, JsonParsingStack& stack);
    };

    using ProbeMap = tesk::base::TJsonMap<Probe>;

    ProbeDoc() = default;
    ProbeDoc(const ProbeDoc&) = default;
    ProbeDoc& operator=(const ProbeDoc& other) {
        assign(other);
        return *this;
    }

    tesk::schema::Owned<ProbeMap> fb;  // nested; deleted by a null or missing member

private:
    friend Schema;
    void assignMembers(const ProbeDoc& other);
    bool equalsMembers(const ProbeDoc& other) const;
    void writeMembers(Value& target) const;
    bool readMembers(const Value& source, JsonParsingStack& stack);
};

// A second document type, for reads and copies across types.
class OtherDoc : public tesk::schema::TObject<OtherDoc> {
public:
    class Meta : public tesk::schema::TMeta<Meta> {
    public:
        Meta() = default;
        Meta(const Meta&) = default;
        Meta& operator=(const Meta& other) {
            assign(other);
            return *this;
        }
        tesk::schema::Optional<bool> enabled{true};  // a default that is stored but absent

    private:
        friend Schema;
        void assignMembers(const Meta& other) { enabled.copyFrom(other.enabled); }
        bool equalsMembers(const Meta& other) const { return enabled == other.enabled; }
        void writeMembers(Value& target) const;
        bool readMembers(const Value& source, JsonParsingStack& stack);
    };
    OtherDoc() = default;
    OtherDoc(const OtherDoc&) = default;
    OtherDoc& operator=(const OtherDoc& other) {
        assign(other);
        return *this;
    }
};

// The value of the JSON text (the test fails on bad text).
Value parse(const std::string& text);
// Reads text into target with a fresh stack; returns the result and stores the error text.
bool read(tesk::base::JsonSchema& target, const Value& source, std::string* error = nullptr);

}  // namespace fixture
