/*
 * Implements the member hooks of the small fixture documents and the two helpers that tests read
 * with. Reading goes through a MemberReader over the source and the parsing stack, writing through
 * a MemberWriter on the target. Read steps are joined with &&, so the first failing member ends
 * the read and leaves the later ones as they were. Member names must match between the read and
 * write hooks for a document to round-trip.
 */
#include "Fixtures_testutil.h"

#include <gtest/gtest.h>

#include "tesk/json/Converter.h"
#include "tesk/schema/EnumText.h"
#include "tesk/schema/MemberReader.h"
#include "tesk/schema/MemberWriter.h"
#include "tesk/util/JsonUtils.h"

namespace fixture {

using tesk::schema::EnumText;
using tesk::schema::MemberReader;
using tesk::schema::MemberWriter;

void Probe::assignMembers(const Probe& other) {
    n = other.n;
    v = other.v;
    m.copyFrom(other.m);
}

bool Probe::equalsMembers(const Probe& other) const { return n == other.n && v.equals(other.v) && m == other.m; }

void Probe::writeMembers(Value& target) const {
    MemberWriter w(target);
    w.write("n", n);
    w.write("v", v);
    w.write("m", m);
}

bool Probe::readMembers(const Value& source, JsonParsingStack& stack) {
    MemberReader r(source, stack);
    // The text "bad" stops the read before m is touched, and other input falls through to the
    // strict rule.
    return r.strict("n", n) && r.nested("v", v) && r.custom("m", [&](const Value& member) {
        if (member.isString() && member.asString() == "bad") {
            r.stack().setError("rejected");
            return false;
        }
        return r.strict("m", m);
    });
}

ProbeDoc::E_Mode ProbeDoc::Meta::toMode(const std::string& text) { return text == "b" ? MODE_B : MODE_A; }

// Returns a reference, so the texts are static and outlive the call. A value outside the enum,
// such as 0, gives the empty text.
const std::string& ProbeDoc::Meta::toString(E_Mode mode) {
    static const std::string a("a"), b("b"), none;
    return mode == MODE_A ? a : mode == MODE_B ? b : none;
}

using ModeText = EnumText<ProbeDoc::E_Mode, &ProbeDoc::Meta::toMode, &ProbeDoc::Meta::toString>;

void ProbeDoc::Meta::assignMembers(const Meta& other) {
    handle = other.handle;
    retry.copyFrom(other.retry);
    mode.copyFrom(other.mode);
    address.copyFrom(other.address);
    // With "x" here and no credentials in other, "x" stays, and equalsMembers then reports a
    // difference right after the assignment.
    credentials.copyIfPresent(other.credentials);
}

bool ProbeDoc::Meta::equalsMembers(const Meta& other) const {
    return handle == other.handle && retry == other.retry && mode == other.mode && address == other.address &&
           credentials == other.credentials;
}

void ProbeDoc::Meta::writeMembers(Value& target) const {
    MemberWriter w(target);
    w.write("handle", handle);
    w.write("retry", retry);
    // ModeText writes the mode as its text, so MODE_B becomes "b" and not 2.
    w.write<ModeText>("mode", mode);
    w.write("address", address);
    w.write("credentials", credentials);
}

bool ProbeDoc::Meta::readMembers(const Value& source, JsonParsingStack& stack) {
    MemberReader r(source, stack);
    return r.resetting("handle", handle, -1) && r.keeping("retry", retry) && r.resetting<ModeText>("mode", mode) &&
           r.custom("address",
                    [&](const Value& member) {
                        // Clearing comes before the checks, so null succeeds with an absent
                        // address, and a wrong type fails with the old address already gone.
                        address.clear();
                        if (member.isNull()) return true;
                        if (!member.isString()) {
                            r.stack().setError("unsupported type: " +
                                               tesk::util::JsonUtils::toString(member.getType()));
                            return false;
                        }
                        address.set(member.asString());
                        return true;
                    }) &&
           r.strict("credentials", credentials);
}

void ProbeDoc::assignMembers(const ProbeDoc& other) { fb.copyFrom(other.fb); }

bool ProbeDoc::equalsMembers(const ProbeDoc& other) const { return fb == other.fb; }

void ProbeDoc::writeMembers(Value& target) const { MemberWriter(target).write("fb", fb); }

bool ProbeDoc::readMembers(const Value& source, JsonParsingStack& stack) {
    return MemberReader(source, stack).nested("fb", fb, MemberReader::OnNull::Delete);
}

void OtherDoc::Meta::writeMembers(Value& target) const { MemberWriter(target).write("enabled", enabled); }

bool OtherDoc::Meta::readMembers(const Value& source, JsonParsingStack& stack) {
    return MemberReader(source, stack).resetting("enabled", enabled);
}

Value parse(const std::string& text) {
    Value v;
    // EXPECT records the failure but lets the function return, so after bad text the caller goes
    // on with whatever v holds.
    EXPECT_TRUE(tesk::json::Converter().convertToJson(text, v)) << text;
    return v;
}

bool read(tesk::base::JsonSchema& target, const Value& source, std::string* error) {
    JsonParsingStack stack;
    const bool ok = target.fromJson(source, stack);
    // The stack is local, so its error text must be taken before returning. Success stores an
    // empty string, which keeps a reused variable from showing an older message.
    if (error != nullptr) *error = ok ? std::string() : stack.getErrorString();
    if (ok) {
        EXPECT_TRUE(stack.getEntries().empty()) << "a successful read leaves the path empty";
    }
    return ok;
}

}  // namespace fixture
