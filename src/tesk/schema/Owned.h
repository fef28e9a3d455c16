#pragma once
#include <type_traits>
#include <typeinfo>

#include "tesk/base/JsonSchema.h"

namespace tesk::schema {

// An optional owned member: a text, a JSON value, or a document fragment or map, held by
// pointer (null means absent). Copies are deep: a schema object is cloned in its own dynamic
// class. Not copy-assignable on purpose (see Optional).
template <class T>
class Owned {
    static constexpr bool isSchema = std::is_base_of_v<base::JsonSchema, T>;

public:
    Owned() : _p(nullptr) {}
    // Takes ownership of p (may be null).
    explicit Owned(T* p) : _p(p) {}
    Owned(const Owned& other) : _p(copyOf(other._p)) {}
    Owned(Owned&& other) noexcept : _p(other._p) { other._p = nullptr; }
    ~Owned() { delete _p; }
    Owned& operator=(const Owned&) = delete;
    Owned& operator=(Owned&&) = delete;

    bool has() const { return _p != nullptr; }
    // The object or null; this keeps ownership.
    T* get() { return _p; }
    const T* get() const { return _p; }

    // Stores a copy of value: assigned into the present object when that is of the same
    // class, otherwise a new copy replaces it.
    void set(const T& value) {
        if (_p == &value) return;
        if (_p != nullptr && sameClass(*_p, value)) {
            assignInto(*_p, value);
            return;
        }
        T* copy = copyOf(&value);
        delete _p;
        _p = copy;
    }
    // Deletes the present object and takes ownership of p (may be null).
    void reset(T* p) {
        if (p == _p) return;
        delete _p;
        _p = p;
    }
    // Gives up ownership: returns the object (or null) and leaves this absent.
    [[nodiscard]] T* release() {
        T* p = _p;
        _p = nullptr;
        return p;
    }
    // Deletes the object; absent.
    void clear() { reset(nullptr); }
    // The object, created by T's default constructor when absent.
    T& add() {
        if (_p == nullptr) _p = new T();
        return *_p;
    }

    // A copy of other's object (set), or absent when other has none.
    void copyFrom(const Owned& other) {
        if (other._p == nullptr)
            clear();
        else
            set(*other._p);
    }
    // A copy of other's object when it has one; otherwise unchanged.
    void copyIfPresent(const Owned& other) {
        if (other._p != nullptr) set(*other._p);
    }

    // Both absent, or both present with equal content (schema objects by this one's equals).
    bool operator==(const Owned& other) const {
        if (_p == other._p) return true;
        if (_p == nullptr || other._p == nullptr) return false;
        if constexpr (isSchema)
            return _p->equals(*other._p);
        else
            return *_p == *other._p;
    }
    bool operator!=(const Owned& other) const { return !(*this == other); }

    // A new copy of p in its own class, or null; the caller owns it.
    static T* copyOf(const T* p) {
        if (p == nullptr) return nullptr;
        if constexpr (isSchema)
            return static_cast<T*>(p->clone());
        else
            return new T(*p);
    }

private:
    static bool sameClass(const T& a, const T& b) {
        if constexpr (isSchema)
            return typeid(a) == typeid(b);
        else
            return true;
    }
    static void assignInto(T& target, const T& value) {
        if constexpr (isSchema)
            target.assign(value);
        else
            target = value;
    }

    T* _p;
};

}  // namespace tesk::schema
