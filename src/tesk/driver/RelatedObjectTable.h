#pragma once
#include <map>
#include <set>
#include <string>

#include "tesk/base/Unique.h"
#include "tesk/driver/RelatedObjectKey.h"

namespace tesk::base {
class JsonSchema;
}

namespace tesk::driver {

class RelatedObjectListener;

// Who follows which related object (documents of the platform that the driver's documents
// link to), and the latest copy of each. The table owns the cached copies; it does not own
// its listener. Driver thread only; the listener is called inside the operations.
class RelatedObjectTable {
public:
    using KeySet = std::set<RelatedObjectKey>;
    using LinkMap = std::map<std::string, std::string>;
    using Cache = std::map<std::string, base::JsonSchema*>;

    RelatedObjectTable() = default;
    RelatedObjectTable(const RelatedObjectTable&) = delete;
    RelatedObjectTable& operator=(const RelatedObjectTable&) = delete;
    ~RelatedObjectTable();

    void setListener(RelatedObjectListener* listener) { _listener = listener; }
    RelatedObjectListener* getListener() const { return _listener; }

    // Adds the subscription; when the URL is already cached the listener hears of it at once
    // and the cached object is returned. Null for a key already subscribed.
    const base::JsonSchema* subscribe(base::Unique::RID rid, const std::string& linkPath, const std::string& linkType,
                                      const std::string& url);
    // Removes the subscription; the last one of a URL drops its cached object.
    void unsubscribe(base::Unique::RID rid, const std::string& linkPath, const std::string& linkType);
    bool isSubscribed(const RelatedObjectKey& key, const std::string& url) const;
    // Removes the subscription but keeps the URL's cached object.
    void removeSubscription(const RelatedObjectKey& key);
    void removeSubscriptions(base::Unique::RID rid);
    // Drops the RID's plain (untyped) subscriptions that links no longer lists as they are.
    void pruneSubscriptions(base::Unique::RID rid, const LinkMap& links);
    // pruneSubscriptions, then subscribes every entry of links.
    void updateSubscriptions(base::Unique::RID rid, const LinkMap& links);

    // Stores a copy of object (null removes the URL from the cache).
    void updateCache(const std::string& url, const base::JsonSchema* object);
    // updateCache, then tells the URL's subscribers; false without listener or subscribers.
    bool updateObject(const std::string& url, const base::JsonSchema* object);
    // Drops the cached object and tells the URL's subscribers; false without listener or
    // subscribers.
    bool deleteObject(const std::string& url);

    const Cache& getCache() const { return _cache; }
    const std::map<std::string, KeySet>& getSubscribers() const { return _subscribers; }
    const std::map<RelatedObjectKey, std::string>& getSubscriptions() const { return _subscriptions; }

private:
    void eraseCached(const std::string& url);

    std::map<std::string, KeySet> _subscribers;
    std::map<RelatedObjectKey, std::string> _subscriptions;
    Cache _cache;
    RelatedObjectListener* _listener = nullptr;
};

}  // namespace tesk::driver
