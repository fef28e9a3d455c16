/*
 * Keeps JSON documents in nested maps, by discriminator and then by id. A write settles the
 * position first, then stamps the id into the document and caches its type, and last fills the
 * slot. Walks match that cached type and do not look into the JSON. One id counter serves all
 * discriminators.
 */
#include "tesk/solo/Database.h"

#include <climits>

#include "tesk/base/Logger.h"
#include "tesk/json/Value.h"
#include "tesk/util/Redact.h"

namespace tesk::solo {

using base::Logger;

std::string Database::Pos::toString() const { return std::to_string(discrim) + "," + std::to_string(id); }

Database::Object::Object() = default;

Database::Object::Object(json::Value* value) : value(value) {}

Database::Object::~Object() = default;

Database::Database() = default;

Database::~Database() = default;

bool Database::updateObj(Pos& pos, json::Value* value) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Database::updateObj][%s]\n", pos.toString().c_str());
    if (value == nullptr) {
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Database::updateObj] no json object\n");
        return false;
    }
    return internalUpdateObj(pos, new Object(value));
}

bool Database::internalUpdateObj(Pos& pos, Object* object) {
    // Owned before anything else happens, so the object is freed if a later step throws.
    std::unique_ptr<Object> owned(object);
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[Database::internalUpdateObj][%s]\n", pos.toString().c_str());
    if (!owned) {
        Logger::error("[Database::internalUpdateObj] no object\n");
        return false;
    }
    if (pos.discrim == -1) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[Database::internalUpdateObj] no discrim provided - using default\n");
        pos.discrim = 0;
    }
    auto& ids = _objects[pos.discrim];
    if (pos.id == -1) {
        // The position belongs to the caller, who learns from it which id was chosen.
        pos.id = takeNewId(ids);
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[Database::internalUpdateObj] using new id %ld\n", static_cast<long>(pos.id));
    }
    // Has to come after the id is settled and before the move below, which leaves owned empty.
    updateMetaData(pos.id, *owned);
    std::unique_ptr<Object>& slot = ids[pos.id];
    // Read before the assignment, which fills the slot and destroys a replaced document. Pointers
    // that find returned for that document dangle afterwards.
    const bool wasEmpty = !slot;
    slot = std::move(owned);
    return wasEmpty;
}

int32_t Database::takeNewId(const std::map<int32_t, std::unique_ptr<Object>>& ids) {
    // Ids given explicitly do not move the counter; a new document must not replace one of them.
    while (_nextId < INT32_MAX && ids.count(_nextId) != 0) ++_nextId;
    // With the counter at 0 and ids 0 and 1 taken under this discriminator, the loop stops at 2, 2
    // is returned and the counter moves to 3. The next new document starts from 3, even under
    // another discriminator.
    const int32_t id = _nextId;
    if (_nextId < INT32_MAX) ++_nextId;
    return id;
}

void Database::updateMetaData(int32_t id, Object& object) {
    // Cleared first, so an object that leaves early below has an empty type, which only an empty
    // prefix matches.
    object.type.clear();
    if (!object.value) {
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Database::updateMetaData] null obj\n");
        return;
    }
    json::Value& value = *object.value;
    if (!value.isObject()) {
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Database::updateMetaData] not a json object\n");
        return;
    }
    json::Value& meta = value["meta"];
    meta["id"] = json::Value(id);
    const json::Value* type = meta.findProperty("type");
    if (type == nullptr) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[Database::updateMetaData] meta has no type property\n");
    } else if (!type->isString()) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[Database::updateMetaData] meta/type is no string [%s]\n",
                          util::Redact::toString(*type).c_str());
    } else {
        // A copy taken at filing time: changing the type inside the stored value later does not
        // change which walks find it.
        object.type = type->asString();
    }
}

void Database::processByTypePrefix(int32_t discrim, const std::string& typePrefix, const Callback& callback) {
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[Database::processByTypePrefix][%ld] '%s'\n", static_cast<long>(discrim), typePrefix.c_str());
    // Looked up with find, because indexing would add an empty map for an unknown discriminator.
    auto found = _objects.find(discrim);
    if (found == _objects.end() || found->second.empty()) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[Database::processByTypePrefix] no objects for discrim %ld\n", static_cast<long>(discrim));
        return;
    }
    for (auto& [id, object] : found->second) {
        // Only the first characters count: the prefix "/~/type/dev" has 11, so "/~/type/device"
        // matches and "/~/type/driver" does not.
        if (!object || object->type.compare(0, typePrefix.size(), typePrefix) != 0) continue;
        if (!callback(Pos{discrim, id}, *object)) return;
    }
}

const Database::Object* Database::find(int32_t discrim, int32_t id) const {
    auto byDiscrim = _objects.find(discrim);
    if (byDiscrim == _objects.end()) return nullptr;
    auto byId = byDiscrim->second.find(id);
    return byId == byDiscrim->second.end() ? nullptr : byId->second.get();
}

size_t Database::size() const {
    size_t count = 0;
    for (const auto& entry : _objects) count += entry.second.size();
    return count;
}

}  // namespace tesk::solo
