#pragma once
#include <string>
#include <vector>

#include "tesk/schema/TJsonMap.h"

namespace tesk::schema::fragment {
class TagContent;
namespace tagContent {
class Tag;
}
}  // namespace tesk::schema::fragment

namespace tesk::util {

// Reads and changes the tags and status flags of documents, by tag name or by tag path
// ("sys/noChannel": names separated by "/", split like a URI path, so "%2F" and "%25" stand
// for "/" and "%" inside a name; a leading "/" and one trailing "/" are ignored). No state.
//
// Errors throw std::invalid_argument: an empty name or path, and an empty name inside a
// path ("sys//x") that the walk reaches. Tag paths may come from request URLs: callers that
// handle outside input catch std::exception around these calls. Apart from the groups that
// setDeepTag has already put in place, nothing is changed before such an error.
class SchemaUtil {
public:
    using Tag = schema::fragment::tagContent::Tag;
    using TagContent = schema::fragment::TagContent;
    using StatusMap = base::TJsonMap<bool>;

    SchemaUtil() = delete;

    // An empty name: is content a set tag (True)? Otherwise: is content a group holding the
    // name (whatever its value)?
    [[nodiscard]] static bool hasTag(const TagContent& content, const std::string& tagName);
    // Does every name of the path exist, each but the last naming a group? An empty path
    // asks hasTag with the empty name.
    [[nodiscard]] static bool hasDeepTag(const TagContent& content, const std::string& tagPath);
    // The content at the end of the path, or null; tag itself for an empty path. The result
    // belongs to tag.
    [[nodiscard]] static TagContent* getDeepTagContent(Tag& tag, const std::string& tagPath);
    [[nodiscard]] static const TagContent* getDeepTagContent(const Tag& tag, const std::string& tagPath);

    // Appends tagName as a set tag when tag has no such entry; an existing entry stays.
    static void setTag(Tag& tag, const std::string& tagName);
    // Makes the path exist and end in a tag: missing groups are appended, a set tag on the
    // way becomes an empty group in its place; an existing last entry stays as it is.
    static void setDeepTag(Tag& tag, const std::string& tagPath);
    // Removes the entry tagName with its content; nothing when it is missing.
    static void removeTag(Tag& tag, const std::string& tagName);
    // Removes the last name of the path; a group this leaves empty becomes a set tag at the
    // end of its parent (the top group is never replaced). A path that does not exist
    // changes nothing.
    static void removeDeepTag(Tag& tag, const std::string& tagPath);
    // Replaces every empty group of the tree by a set tag, innermost first; the replaced
    // names of a group move to its end in ascending byte order.
    static void reduceEmptyTags(Tag& tag);

    // value true: is the name present with true? value false: is it absent or false?
    [[nodiscard]] static bool isStatus(const StatusMap& status, const std::string& name, bool value);
    // value true: the name becomes true (appended when new); value false: it is removed.
    static void setStatus(StatusMap& status, const std::string& name, bool value);

private:
    // The names of the path; empty names but one trailing one stay in the list.
    static void getPathTokens(std::vector<std::string>& out, const std::string& tagPath);
    // Removes the entry tagName, if any, and appends it as a set tag.
    static void reduceTag(Tag& tag, const std::string& tagName);
};

}  // namespace tesk::util
