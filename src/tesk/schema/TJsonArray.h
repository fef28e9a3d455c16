#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <vector>

#include "tesk/base/JsonParsingStack.h"
#include "tesk/base/JsonSchema.h"
#include "tesk/json/Value.h"

namespace tesk::base {

// A JSON array whose elements all hold one kind: 64-bit integers held as values, or objects
// of a schema class T held by owned pointer (an element may be null). The array deletes its
// objects when it is cleared, read or destroyed; its owner reads and changes the list
// directly (getList), and hands over ownership of every pointer it puts there.
template <class T>
class TJsonArray : public JsonSchema {
public:
    static constexpr bool holdsInline = std::is_same_v<T, int64_t>;
    using value_type = std::conditional_t<holdsInline, T, T*>;
    using List = std::vector<value_type>;

    TJsonArray() = default;
    // A deep copy: every object cloned in its own class.
    TJsonArray(const TJsonArray& other) : JsonSchema(other) {
        try {
            copyFrom(other);
        } catch (...) {
            clear();
            throw;
        }
    }
    ~TJsonArray() override { clear(); }
    TJsonArray& operator=(const TJsonArray& other) {
        copyFrom(other);
        return *this;
    }

    List& getList() { return _list; }
    const List& getList() const { return _list; }
    std::size_t size() const { return _list.size(); }
    bool empty() const { return _list.empty(); }
    // Deletes every object and empties the list.
    void clear() {
        if constexpr (!holdsInline)
            for (value_type p : _list) delete p;
        _list.clear();
    }

    // Makes this array an exact copy of other.
    void copyFrom(const TJsonArray& other) {
        if (&other == this) return;
        List fresh;
        if constexpr (holdsInline) {
            fresh = other._list;
        } else {
            fresh.reserve(other._list.size());
            try {
                for (value_type p : other._list) fresh.push_back(p != nullptr ? static_cast<T*>(p->clone()) : nullptr);
            } catch (...) {
                for (value_type p : fresh) delete p;
                throw;
            }
        }
        clear();
        _list.swap(fresh);
    }

    [[nodiscard]] JsonSchema* clone() const override { return new TJsonArray(*this); }

    // Nothing when other is this array or no array of this type; else a deep copy of it.
    JsonSchema& assign(const JsonSchema& other) override {
        if (&other == this) return *this;
        if (const TJsonArray* o = dynamic_cast<const TJsonArray*>(&other)) copyFrom(*o);
        return *this;
    }

    // Same length and pairwise equal elements (objects both null or both present and equal).
    [[nodiscard]] bool equals(const JsonSchema& other) const override {
        if (&other == this) return true;
        const TJsonArray* o = dynamic_cast<const TJsonArray*>(&other);
        if (o == nullptr || _list.size() != o->_list.size()) return false;
        for (std::size_t i = 0; i < _list.size(); ++i) {
            if constexpr (holdsInline) {
                if (_list[i] != o->_list[i]) return false;
            } else {
                const T* a = _list[i];
                const T* b = o->_list[i];
                if (a == nullptr || b == nullptr) {
                    if (a != b) return false;
                } else if (!a->equals(*b)) {
                    return false;
                }
            }
        }
        return true;
    }

    // A null target becomes an empty array first; each element is appended in order (an
    // object writes itself into a new null element; a null element stays null).
    void toJson(json::Value& target) const override {
        if (target.isNull()) target.switchType(json::JT_Array);
        for (const value_type& e : _list) {
            if constexpr (holdsInline) {
                target.append(json::Value(e));
            } else {
                json::Value& slot = target.append(json::Value());
                if (e != nullptr) e->toJson(slot);
            }
        }
    }

    // Empties the list, then reads every element of source in order (a source that is no
    // array has none). The last entry of the stack's path counts the element index; an array
    // read as the top-level value pushes an unnamed entry of its own for that. An empty entry
    // of the source fails the read with a message; an object that fails ends the read with
    // the element left in the list.
    [[nodiscard]] bool fromJson(const json::Value& source, JsonParsingStack& stack) override {
        clear();
        const json::Value::Array& elements = source.getArray();
        std::optional<JsonParsingStack::Guard> own;
        if (stack.getEntries().empty()) own.emplace(stack, std::string());
        for (const json::Value* element : elements) {
            stack.nextIndex();
            if (element == nullptr) {
                stack.setError(holdsInline ? "unexpected null-pointer in json-array for PODs"
                                           : "unexpected null-pointer in json-array for schema objects");
                return false;
            }
            if constexpr (holdsInline) {
                _list.push_back(element->asInt64());
            } else {
                _list.push_back(nullptr);
                _list.back() = new T();
                if (!_list.back()->fromJson(*element, stack)) return false;
            }
        }
        return true;
    }

private:
    List _list;
};

}  // namespace tesk::base
