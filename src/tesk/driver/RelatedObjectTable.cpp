/*
 * Records which document link follows which URL, caches a copy of each object and passes changes
 * to the listener. Two maps mirror each other: _subscribers goes from URL to keys and
 * _subscriptions from key to URL, so adding or removing must touch both. With a listener set,
 * updateObject and deleteObject change the cache first and then notify, so the listener finds the
 * new state in the table. updateSubscriptions brings a document's plain links in line with a new
 * link map.
 */
#include "tesk/driver/RelatedObjectTable.h"

#include <vector>

#include "tesk/base/JsonSchema.h"
#include "tesk/base/Logger.h"
#include "tesk/driver/RelatedObjectListener.h"

namespace tesk::driver {

using base::Logger;

RelatedObjectTable::~RelatedObjectTable() {
    for (auto& entry : _cache) delete entry.second;
}

// Null also means that the URL has no cached object yet or that there is no listener; a new
// subscription is recorded all the same.
const base::JsonSchema* RelatedObjectTable::subscribe(base::Unique::RID rid, const std::string& linkPath,
                                                      const std::string& linkType, const std::string& url) {
    const RelatedObjectKey key{rid, linkPath, linkType};
    if (isSubscribed(key, url)) return nullptr;
    _subscribers[url].insert(key);
    _subscriptions[key] = url;
    auto cached = _cache.find(url);
    if (cached != _cache.end() && cached->second != nullptr && _listener != nullptr) {
        _listener->onUpdate(rid, linkPath, linkType, *cached->second);
        return cached->second;
    }
    return nullptr;
}

void RelatedObjectTable::unsubscribe(base::Unique::RID rid, const std::string& linkPath,
                                     const std::string& linkType) {
    const RelatedObjectKey key{rid, linkPath, linkType};
    auto recorded = _subscriptions.find(key);
    if (recorded == _subscriptions.end()) return;
    // Copied, because erasing the record destroys the string that is still needed for the other
    // map and the cache.
    const std::string url = recorded->second;
    _subscriptions.erase(recorded);
    auto keys = _subscribers.find(url);
    if (keys == _subscribers.end()) return;
    keys->second.erase(key);
    if (keys->second.empty()) {
        eraseCached(url);
        _subscribers.erase(keys);
    }
}

bool RelatedObjectTable::isSubscribed(const RelatedObjectKey& key, const std::string& url) const {
    auto keys = _subscribers.find(url);
    return keys != _subscribers.end() && keys->second.count(key) != 0;
}

void RelatedObjectTable::removeSubscription(const RelatedObjectKey& key) {
    auto recorded = _subscriptions.find(key);
    if (recorded == _subscriptions.end()) return;
    auto keys = _subscribers.find(recorded->second);
    if (keys != _subscribers.end()) keys->second.erase(key);
    _subscriptions.erase(recorded);
}

void RelatedObjectTable::removeSubscriptions(base::Unique::RID rid) {
    std::vector<RelatedObjectKey> keys;
    // The two empty texts make the smallest key of this RID, so the walk starts at its first
    // subscription and stops at the next RID. Keys are collected first, since removeSubscription
    // erases from the map being walked.
    for (auto it = _subscriptions.lower_bound(RelatedObjectKey{rid, {}, {}});
         it != _subscriptions.end() && it->first.RID == rid; ++it)
        keys.push_back(it->first);
    for (const RelatedObjectKey& key : keys) removeSubscription(key);
}

void RelatedObjectTable::pruneSubscriptions(base::Unique::RID rid, const LinkMap& links) {
    std::vector<RelatedObjectKey> stale;
    for (auto it = _subscriptions.lower_bound(RelatedObjectKey{rid, {}, {}});
         it != _subscriptions.end() && it->first.RID == rid; ++it) {
        // links holds no link types, so a typed subscription cannot be judged by it and stays.
        if (!it->first.linkType.empty()) continue;
        auto link = links.find(it->first.linkPath);
        // With "p" recorded for u1, a map that now gives u2 for "p" makes the record stale, as
        // does one without "p".
        if (link == links.end() || link->second != it->second) stale.push_back(it->first);
    }
    for (const RelatedObjectKey& key : stale) removeSubscription(key);
}

void RelatedObjectTable::updateSubscriptions(base::Unique::RID rid, const LinkMap& links) {
    // Pruning first takes a link that moved from u1 to u2 out of u1's set; subscribe would only
    // overwrite the recorded URL.
    pruneSubscriptions(rid, links);
    for (const auto& link : links) (void)subscribe(rid, link.first, std::string(), link.second);
}

void RelatedObjectTable::updateCache(const std::string& url, const base::JsonSchema* object) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[RelatedObjectTable::updateCache] %s\n", url.c_str());
    if (object == nullptr) {
        eraseCached(url);
        return;
    }
    auto [entry, added] = _cache.try_emplace(url, nullptr);
    // The cached copy itself was passed in: deleting it below would destroy the source of the
    // clone.
    if (!added && entry->second == object) return;
    // The copy it replaces goes first, so that a large document is not held twice here.
    delete entry->second;
    entry->second = nullptr;
    try {
        entry->second = object->clone();
    } catch (...) {
        // No null entry may stay behind when clone throws; the old copy is already gone.
        _cache.erase(entry);
        throw;
    }
}

bool RelatedObjectTable::updateObject(const std::string& url, const base::JsonSchema* object) {
    if (_listener == nullptr) return false;
    updateCache(url, object);
    auto keys = _subscribers.find(url);
    // removeSubscription can leave an empty set behind, so a URL that is found may still have
    // nobody to tell.
    if (keys == _subscribers.end() || keys->second.empty()) return false;
    // Listeners may change the subscriptions: walk a copy.
    const KeySet notify = keys->second;
    for (const RelatedObjectKey& key : notify) {
        if (object != nullptr) _listener->onUpdate(key.RID, key.linkPath, key.linkType, *object);
    }
    return true;
}

bool RelatedObjectTable::deleteObject(const std::string& url) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[RelatedObjectTable::updateCache] %s\n", url.c_str());
    eraseCached(url);
    if (_listener == nullptr) return false;
    auto keys = _subscribers.find(url);
    if (keys == _subscribers.end() || keys->second.empty()) return false;
    const KeySet notify = keys->second;
    for (const RelatedObjectKey& key : notify) _listener->onDelete(key.RID, key.linkPath, key.linkType);
    return true;
}

void RelatedObjectTable::eraseCached(const std::string& url) {
    auto cached = _cache.find(url);
    if (cached == _cache.end()) return;
    delete cached->second;
    _cache.erase(cached);
}

}  // namespace tesk::driver
