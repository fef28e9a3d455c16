#pragma once
#include <map>
#include <string>

namespace tesk::varkind {
class AbstractType;
}

namespace tesk::varkind::builder {

class BuilderMaster;

// Attributes of a start tag by local name.
using Attributes = std::map<std::string, std::string>;

// The namespace URI that begins every href of a resource file (with its trailing "/").
extern const std::string typesNamespaceUri;

// Base of the builders of one kind of resource item, fed with the XML events of the item.
class ItemBuilder {
public:
    ItemBuilder() = default;
    ItemBuilder(const ItemBuilder&) = delete;
    ItemBuilder& operator=(const ItemBuilder&) = delete;
    virtual ~ItemBuilder() = default;

    // Back to the start of an item; an unfinished type is deleted.
    virtual void reset() {}
    virtual void onElement(const std::string& name, const Attributes& attributes) = 0;
    virtual void onElementEnd(const std::string& name) = 0;
    virtual void onValue(const std::string& name, const std::string& text) = 0;

    void setMaster(BuilderMaster* m) { master = m; }
    void setBaseDir(const std::string& dir) { baseDir = dir; }
    // The program-id prefix the items of the file are filed under.
    void setPrefix(const std::string& p) { prefix = p; }

    // Passes the item to the master (which owns it then), or deletes it without one.
    void addItem(AbstractType* item);
    void onItemBuildDone();
    const std::string* lookupString(const std::string& id);
    void skipElement();

    // Sets id (and the char-encoding flag for "char_encoding_t") and index of an item.
    static void setIdAndIndex(AbstractType* item, const Attributes* attributes);
    // The href without the types namespace URI at its front.
    static std::string stripUri(const std::string& href);

protected:
    BuilderMaster* master = nullptr;
    std::string baseDir;
    std::string prefix;
};

}  // namespace tesk::varkind::builder
