#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace tesk::json {
class Value;
}

namespace tesk::solo {

// The standalone master's document store: JSON documents filed by discriminator and id, each
// with its "meta"."type" beside it for walks by type. In memory only; used by one thread.
class Database {
public:
    // Where a document is filed. -1 means none: discriminator none files under standard (0),
    // id none under a new id.
    struct Pos {
        int32_t discrim = -1;  // 0 standard, 1 command, 2 security
        int32_t id = -1;
        // "discrim,id" in decimal, for example "0,3".
        std::string toString() const;
    };

    // A stored document: its type (empty when unknown) and its value, owned.
    struct Object {
        std::string type;
        std::unique_ptr<json::Value> value;
        Object();
        explicit Object(json::Value* value);
        ~Object();
    };

    // Visitor of a walk: false ends it. The store must not be changed during the walk.
    using Callback = std::function<bool(const Pos& pos, Object& object)>;

    Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    // Takes over the value and files it at pos, filling in the discriminator and id it was
    // given; "meta"."id" of the document becomes that id. True when the position was empty,
    // false when a document was replaced or for a null value (nothing changes then).
    bool updateObj(Pos& pos, json::Value* value);
    // The same for a ready object (taken over; null is refused with an error).
    bool internalUpdateObj(Pos& pos, Object* object);

    // Hands every document of the discriminator whose type begins with the prefix to the
    // callback, in ascending id order.
    void processByTypePrefix(int32_t discrim, const std::string& typePrefix, const Callback& callback);

    // The document at the position, null when there is none; the store keeps it.
    const Object* find(int32_t discrim, int32_t id) const;
    // Documents stored over all discriminators.
    size_t size() const;

private:
    void updateMetaData(int32_t id, Object& object);
    int32_t takeNewId(const std::map<int32_t, std::unique_ptr<Object>>& ids);

    std::map<int32_t, std::map<int32_t, std::unique_ptr<Object>>> _objects;
    int32_t _nextId = 0;
};

}  // namespace tesk::solo
