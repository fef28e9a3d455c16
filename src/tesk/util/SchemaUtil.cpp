/*
 * Walks and edits trees in which a Tag maps names to contents and a True stands for a set tag. The
 * deep functions split a path with getPathTokens and go down one group per name, using
 * dynamic_cast to tell groups from other contents. setDeepTag builds groups on its way down, while
 * removeDeepTag and reduceEmptyTags turn empty groups back into set tags through reduceTag. The
 * status helpers are separate and treat an absent name as false.
 */
#include "tesk/util/SchemaUtil.h"

#include <algorithm>
#include <stdexcept>

#include "tesk/base/Logger.h"
#include "tesk/base/Uri.h"
#include "tesk/schema/fragment/TagContent.h"
#include "tesk/schema/fragment/tagContent/Tag.h"
#include "tesk/schema/fragment/tagContent/True.h"

namespace tesk::util {

using schema::fragment::tagContent::True;

namespace {

[[noreturn]] void throwInvalidPath(const std::string& tagPath) {
    throw std::invalid_argument("invalid tagPath:" + tagPath);
}

}  // namespace

void SchemaUtil::getPathTokens(std::vector<std::string>& out, const std::string& tagPath) {
    base::Uri uri(tagPath);
    out = uri.getParts();
    // A trailing "/" leaves an empty last part. Only one is dropped; an empty name still in the
    // list makes the walks throw when they reach it.
    if (!out.empty() && out.back().empty()) out.pop_back();
}

bool SchemaUtil::hasTag(const TagContent& content, const std::string& tagName) {
    if (tagName.empty()) return dynamic_cast<const True*>(&content) != nullptr;
    const Tag* tag = dynamic_cast<const Tag*>(&content);
    return tag != nullptr && tag->find(tagName) != tag->end();
}

bool SchemaUtil::hasDeepTag(const TagContent& content, const std::string& tagPath) {
    if (tagPath.empty()) return hasTag(content, tagPath);
    std::vector<std::string> names;
    getPathTokens(names, tagPath);
    const Tag* group = dynamic_cast<const Tag*>(&content);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        if (name.empty()) throwInvalidPath(tagPath);
        // Null only on the first pass, when content itself is no group; later passes have already
        // returned at the cast below. Since the name is tested first, an empty first name throws
        // whatever content is.
        if (group == nullptr) return false;
        Tag::const_iterator it = group->find(name);
        if (it == group->end()) return false;
        if (i + 1 == names.size()) return true;  // the last name may hold anything
        group = dynamic_cast<const Tag*>(it->second);
        if (group == nullptr) return false;
    }
    // Reached only when the path yields no names, since the last name returns inside the loop.
    return true;
}

SchemaUtil::TagContent* SchemaUtil::getDeepTagContent(Tag& tag, const std::string& tagPath) {
    if (tagPath.empty()) return &tag;
    std::vector<std::string> names;
    getPathTokens(names, tagPath);
    Tag* group = &tag;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        if (name.empty()) throwInvalidPath(tagPath);
        Tag::iterator it = group->find(name);
        // A null entry counts as missing here, and the walk must not go on through it.
        if (it == group->end() || it->second == nullptr) return nullptr;
        const bool last = i + 1 == names.size();
        if (Tag* nested = dynamic_cast<Tag*>(it->second)) {
            group = nested;
        } else {
            // A content that is no group ends the walk: with "sys" a set tag, "sys" returns that
            // tag and "sys/x" returns null. Names behind it are not looked at, so an empty one
            // there does not throw.
            return last ? it->second : nullptr;
        }
    }
    // The last name was a group, or the path had no names and this is still tag.
    return group;
}

const SchemaUtil::TagContent* SchemaUtil::getDeepTagContent(const Tag& tag, const std::string& tagPath) {
    // The walk changes nothing.
    return getDeepTagContent(const_cast<Tag&>(tag), tagPath);
}

void SchemaUtil::setTag(Tag& tag, const std::string& tagName) {
    if (tagName.empty()) throw std::invalid_argument("SchemaUtil::setTag: tagName must not be empty");
    // Looked up first because assigning through [] would overwrite the pointer of an existing
    // entry.
    if (tag.find(tagName) == tag.end()) tag[tagName] = new True();
}

void SchemaUtil::setDeepTag(Tag& tag, const std::string& tagPath) {
    if (tagPath.empty()) throw std::invalid_argument("SchemaUtil::setDeepTag: tagPath must not be empty");
    std::vector<std::string> names;
    getPathTokens(names, tagPath);
    Tag* group = &tag;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        if (name.empty()) throwInvalidPath(tagPath);
        const bool last = i + 1 == names.size();
        // A reference to the stored pointer, so the assignments below change the entry where it
        // stands. Null is handled as a name without content.
        TagContent*& entry = (*group)[name];  // a missing name is appended
        if (Tag* nested = dynamic_cast<Tag*>(entry)) {
            group = nested;
        } else if (entry != nullptr) {
            if (last) return;
            // Created before the old content is deleted: if new throws, the entry still points to
            // a live object. With "sys" a set tag, "sys/noChannel" first turns "sys" into a group
            // here, then adds "noChannel" to it on the next pass.
            Tag* created = new Tag();
            delete entry;
            entry = created;
            group = created;
        } else if (last) {
            entry = new True();
        } else {
            Tag* created = new Tag();
            entry = created;
            group = created;
        }
    }
}

void SchemaUtil::removeTag(Tag& tag, const std::string& tagName) {
    if (tagName.empty()) throw std::invalid_argument("SchemaUtil::removeTag: tagName must not be empty");
    tag.erase(tagName);
}

void SchemaUtil::removeDeepTag(Tag& tag, const std::string& tagPath) {
    if (tagPath.empty()) throw std::invalid_argument("SchemaUtil::removeDeepTag: tagPath must not be empty");
    std::vector<std::string> names;
    getPathTokens(names, tagPath);
    // Needed before names.back() below, which is undefined on an empty vector.
    if (names.empty()) return;
    Tag* group = &tag;
    Tag* parent = nullptr;
    // Points into names, which stays unchanged until the end, so it is still valid when reduceTag
    // reads it.
    const std::string* parentName = nullptr;
    // Stops one short of the end, leaving group at the holder of the last name and parent one
    // level above, or null for a path of one name.
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        const std::string& name = names[i];
        if (name.empty()) throwInvalidPath(tagPath);
        Tag::iterator it = group->find(name);
        if (it == group->end()) return;
        Tag* nested = dynamic_cast<Tag*>(it->second);
        if (nested == nullptr) return;
        parent = group;
        parentName = &name;
        group = nested;
    }
    const std::string& lastName = names.back();
    if (lastName.empty()) throwInvalidPath(tagPath);
    group->erase(lastName);
    // One level is enough: if "c" is the only entry of "b", removing "a/b/c" makes "b" a set tag,
    // so "a" still has an entry and cannot be empty.
    if (group->empty() && parent != nullptr) reduceTag(*parent, *parentName);
}

void SchemaUtil::reduceTag(Tag& tag, const std::string& tagName) {
    // Erasing first is what moves the name to the end. tagName is read again afterwards, so it
    // must not refer to the key inside the erased entry; both callers pass a string from their own
    // vector.
    tag.erase(tagName);
    tag[tagName] = new True();
}

void SchemaUtil::reduceEmptyTags(Tag& tag) {
    if (tag.empty()) return;
    // Names are copied and handled after the loop, because reduceTag erases and appends entries,
    // which must not happen under the running iterator.
    std::vector<std::string> emptied;
    for (Tag::iterator it = tag.begin(); it != tag.end(); ++it) {
        TagContent* content = it->second;
        if (content == nullptr || !content->isContainer()) continue;
        // Testing once, before going deeper, is enough: empty children are replaced and not
        // removed, so a filled group stays filled. A group "a" holding only an empty group "b"
        // ends as "a" holding the set tag "b".
        if (content->isEmpty())
            emptied.push_back(it->first);
        else if (Tag* nested = dynamic_cast<Tag*>(content))
            reduceEmptyTags(*nested);
    }
    std::sort(emptied.begin(), emptied.end());
    for (const std::string& name : emptied) {
        if (base::Logger::isEnabled(base::Logger::DEBUG))
            base::Logger::debug("[SchemaUtil::reduceEmptyTags] reducing tag '%s' to true\n", name.c_str());
        reduceTag(tag, name);
    }
}

bool SchemaUtil::isStatus(const StatusMap& status, const std::string& name, bool value) {
    StatusMap::const_iterator it = status.find(name);
    if (value) return it != status.end() && it->second;
    // The exact opposite of the line above, so for any name one of the two questions is true.
    return it == status.end() || !it->second;
}

void SchemaUtil::setStatus(StatusMap& status, const std::string& name, bool value) {
    // False is stored as absence, which isStatus reads the same way as a stored false.
    if (value)
        status[name] = true;
    else
        status.erase(name);
}

}  // namespace tesk::util
