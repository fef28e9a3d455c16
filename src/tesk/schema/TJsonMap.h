#pragma once
#include <cstddef>
#include <string>
#include <type_traits>

#include "tesk/base/JsonParsingStack.h"
#include "tesk/base/JsonSchema.h"
#include "tesk/base/TOrderMap.h"
#include "tesk/json/Value.h"
#include "tesk/schema/JsonAssigner.h"

namespace tesk::base {

// A JSON object whose members all hold one kind of value, keyed by member name and kept in
// insertion order; itself a JsonSchema (Base: JsonSchema, or the tag content for the tag map).
// Texts, flags and json::Values live in the entries (inline maps); every other T is a schema
// class held by owned pointer (object maps): the map deletes an object when its entry is
// erased, when the map is cleared, read or destroyed. An entry of an object map may hold null.
// Equality: inline maps compare by key whatever the order; object maps pairwise in insertion
// order, so the same entries in another order are unequal.
template <class T, class Base = JsonSchema>
class TJsonMap : public Base {
public:
    static constexpr bool holdsInline =
        std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_same_v<T, json::Value>;
    // What an entry holds: the value itself, or an owned pointer.
    using mapped_type = std::conditional_t<holdsInline, T, T*>;
    using Container = TOrderMap<std::string, mapped_type>;
    using iterator = typename Container::iterator;
    using const_iterator = typename Container::const_iterator;

    TJsonMap() = default;
    // A deep copy: the same keys in the same order, every object cloned.
    TJsonMap(const TJsonMap& other) : Base(other) {
        try {
            copyFrom(other);
        } catch (...) {
            deleteObjects();
            throw;
        }
    }
    ~TJsonMap() override { deleteObjects(); }
    // Makes this map a deep copy of other.
    TJsonMap& operator=(const TJsonMap& other) {
        copyFrom(other);
        return *this;
    }

    // The value of the key (for object maps the owned pointer: whoever stores a new pointer
    // there deletes the one it replaces); a missing key is first appended with the empty
    // text, false, null or a null pointer.
    mapped_type& operator[](const std::string& key) { return _map[key]; }
    iterator find(const std::string& key) { return _map.find(key); }
    const_iterator find(const std::string& key) const { return _map.find(key); }
    iterator begin() { return _map.begin(); }
    iterator end() { return _map.end(); }
    const_iterator begin() const { return _map.begin(); }
    const_iterator end() const { return _map.end(); }

    // Deletes the entry's object and removes the entry; nothing when the key is missing.
    void erase(const std::string& key) {
        iterator it = _map.find(key);
        if (it != _map.end()) erase(it);
    }
    // The same for the entry at position; nothing at end. Returns the following position.
    iterator erase(iterator position) {
        if (position == _map.end()) return position;
        deleteObject(position->second);
        return _map.erase(position);
    }
    // Deletes every object and removes every entry.
    void clear() {
        deleteObjects();
        _map.clear();
    }
    bool empty() const { return _map.empty(); }
    std::size_t size() const { return _map.size(); }

    // The ordered map itself. Entries erased through it keep their objects alive: use the
    // map's own erase and clear for that.
    Container& getContainer() { return _map; }
    const Container& getContainer() const { return _map; }

    // Makes this map an exact copy of other: same keys, same order, every object a clone in
    // its own class (a null pointer stays null). Other may lie inside this map: the copy is
    // complete before the old entries go.
    void copyFrom(const TJsonMap& other) {
        if (&other == this) return;
        Container fresh;
        if constexpr (holdsInline) {
            fresh.copyFrom(other._map);
        } else {
            try {
                for (const_iterator it = other._map.begin(); it != other._map.end(); ++it)
                    fresh[it->first] = cloneOf(it->second);
            } catch (...) {
                for (iterator it = fresh.begin(); it != fresh.end(); ++it) deleteObject(it->second);
                throw;
            }
        }
        clear();
        _map.swap(fresh);
    }

    // A new map, deep copy of this one; the caller owns it.
    [[nodiscard]] JsonSchema* clone() const override { return new TJsonMap(*this); }

    // Nothing when other is this map or no map of this type; else a deep copy of it.
    JsonSchema& assign(const JsonSchema& other) override {
        if (&other == this) return *this;
        if (const TJsonMap* o = dynamic_cast<const TJsonMap*>(&other)) copyFrom(*o);
        return *this;
    }

    [[nodiscard]] bool equals(const JsonSchema& other) const override {
        if (&other == this) return true;
        const TJsonMap* o = dynamic_cast<const TJsonMap*>(&other);
        if (o == nullptr) return false;
        if constexpr (holdsInline) {
            return _map == o->_map;
        } else {
            if (_map.size() != o->_map.size()) return false;
            for (const_iterator a = _map.begin(), b = o->_map.begin(); a != _map.end(); ++a, ++b) {
                if (a->first != b->first) return false;
                if (a->second == nullptr || b->second == nullptr) {
                    if (a->second != b->second) return false;
                } else if (!a->second->equals(*b->second)) {
                    return false;
                }
            }
            return true;
        }
    }

    // A null target becomes an empty object first; each entry in order is written into the
    // target's member of its key (an object writes itself there; a null pointer leaves null).
    void toJson(json::Value& target) const override {
        if (target.isNull()) target.switchType(json::JT_Object);
        for (const_iterator it = _map.begin(); it != _map.end(); ++it) {
            json::Value& member = target[it->first];
            if constexpr (holdsInline) {
                member = it->second;
            } else {
                if (it->second != nullptr) it->second->toJson(member);
            }
        }
    }

    // Empties the map, then takes every member of source in its order (a source that is no
    // object has none). Inline maps refuse a null member (false, no message); texts take the
    // JSON text of other kinds, flags the boolean reading. Object maps read each member,
    // null included, into a new T; its failure ends the read. No rollback: entries read
    // before a failure stay.
    [[nodiscard]] bool fromJson(const json::Value& source, JsonParsingStack& stack) override {
        clear();
        const json::Value::Object& members = source.getPropertyMap();
        for (auto it = members.begin(); it != members.end(); ++it) {
            JsonParsingStack::Guard guard(stack, it->first);
            const json::Value& value = it->second;
            if constexpr (holdsInline) {
                if (value.isNull()) return false;
                if constexpr (std::is_same_v<T, std::string>)
                    JsonAssigner::assign(_map[it->first], value);
                else if constexpr (std::is_same_v<T, bool>)
                    _map[it->first] = value.asBool();
                else
                    _map[it->first] = value;
            } else {
                mapped_type& object = _map[it->first];
                object = new T();
                if (!object->fromJson(value, stack)) return false;
            }
        }
        return true;
    }

private:
    static mapped_type cloneOf(const mapped_type& p) {
        return p != nullptr ? static_cast<T*>(p->clone()) : nullptr;
    }
    static void deleteObject(mapped_type& p) {
        if constexpr (!holdsInline) {
            delete p;
            p = nullptr;
        }
    }
    void deleteObjects() {
        if constexpr (!holdsInline)
            for (iterator it = _map.begin(); it != _map.end(); ++it) deleteObject(it->second);
    }

    Container _map;
};

}  // namespace tesk::base
