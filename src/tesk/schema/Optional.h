#pragma once

namespace tesk::schema {

// An optional scalar member of a document: the value and a presence flag. The value is kept
// whatever the flag says (a constructor may store a default without making it present).
// Not copy-assignable on purpose: a schema class copies its members in its assign hook,
// where each member follows its own copy rule (copyFrom or copyIfPresent).
template <class T>
class Optional {
public:
    // T's zero value, absent.
    Optional() : _value(), _present(false) {}
    // Stores value without making it present.
    explicit Optional(const T& value) : _value(value), _present(false) {}
    Optional(const Optional&) = default;
    Optional& operator=(const Optional&) = delete;

    bool has() const { return _present; }
    // The stored value, whatever the flag.
    const T& get() const { return _value; }
    // Stores the value and makes it present.
    void set(const T& value) {
        _value = value;
        _present = true;
    }
    // Zero value and absent.
    void clear() {
        _value = T();
        _present = false;
    }

    // Value and flag of other.
    void copyFrom(const Optional& other) {
        _value = other._value;
        _present = other._present;
    }
    // Value and flag of other when other is present; otherwise unchanged.
    void copyIfPresent(const Optional& other) {
        if (other._present) copyFrom(other);
    }

    // Flags agree and stored values agree (absent values too).
    bool operator==(const Optional& other) const { return _present == other._present && _value == other._value; }
    bool operator!=(const Optional& other) const { return !(*this == other); }
    // Flags agree and, when both are present, the values agree.
    bool equalsByPresence(const Optional& other) const {
        return _present == other._present && (!_present || _value == other._value);
    }

private:
    T _value;
    bool _present;
};

}  // namespace tesk::schema
