#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "tesk/schema/Optional.h"
#include "tesk/schema/Owned.h"
#include "tesk/schema/TJsonMap.h"
#include "tesk/schema/TSchema.h"
#include "tesk/schema/fragment/tagContent/Tag.h"

namespace tesk::schema {

// The envelope of every document: a meta block (never null; of the document type's own meta
// class) and an optional extension (a map of texts). On the wire: {"meta": {...},
// "extension": {...}, ...the document's own members}. Document types derive through TObject.
class Object : public TSchema<Object> {
public:
    // The meta block that all documents share. A document type's meta class derives from it
    // through TMeta.
    class Meta : public TSchema<Meta> {
    public:
        using StatusMap = base::TJsonMap<bool>;
        using LinkMap = base::TJsonMap<std::string>;

        // id -1, empty type and lastUpdate, everything else absent or empty.
        Meta();
        Meta(const Meta& other);
        ~Meta() override;
        Meta& operator=(const Meta& other) {
            assign(other);
            return *this;
        }

        // Assigns a default block of this block's own class (a derived class overrides it
        // through TMeta), so the inherited members take their defaults too.
        virtual void clear();

        bool hasId() const { return true; }
        int32_t getId() const { return _id; }
        void setId(int32_t id) { _id = id; }
        void clearId() { _id = -1; }

        bool hasType() const { return true; }
        const std::string& getType() const { return _type; }
        void setType(const std::string& type) { _type = type; }
        void clearType() { _type.clear(); }

        // Optional texts: get gives the text or null (this block keeps it).
        bool hasDescription() const { return _description.has(); }
        const std::string* getDescription() const { return _description.get(); }
        void setDescription(const std::string& text) { _description.set(text); }
        void clearDescription() { _description.clear(); }

        bool hasLabel() const { return _label.has(); }
        const std::string* getLabel() const { return _label.get(); }
        void setLabel(const std::string& text) { _label.set(text); }
        void clearLabel() { _label.clear(); }

        bool hasEid() const { return _eid.has(); }
        const std::string* getEid() const { return _eid.get(); }
        void setEid(const std::string& text) { _eid.set(text); }
        void clearEid() { _eid.clear(); }

        fragment::tagContent::Tag& getTag() { return _tag; }
        const fragment::tagContent::Tag& getTag() const { return _tag; }
        StatusMap& getStatus() { return _status; }
        const StatusMap& getStatus() const { return _status; }

        bool hasHidden() const { return _hidden.has(); }
        bool getHidden() const { return _hidden.get(); }
        void setHidden(bool hidden) { _hidden.set(hidden); }
        void clearHidden() { _hidden.clear(); }

        LinkMap& getLink() { return _link; }
        const LinkMap& getLink() const { return _link; }

        bool hasTemplate() const { return _template.has(); }
        const std::string* getTemplate() const { return _template.get(); }
        void setTemplate(const std::string& text) { _template.set(text); }
        void clearTemplate() { _template.clear(); }

        const std::string& getLastUpdate() const { return _lastUpdate; }
        void setLastUpdate(const std::string& time) { _lastUpdate = time; }
        void clearLastUpdate() { _lastUpdate.clear(); }

    private:
        friend Schema;
        void assignMembers(const Meta& other);
        bool equalsMembers(const Meta& other) const;
        void writeMembers(json::Value& target) const;
        bool readMembers(const json::Value& source, base::JsonParsingStack& stack);

        int32_t _id;
        std::string _type;
        Owned<std::string> _description;
        Owned<std::string> _label;
        Owned<std::string> _eid;
        fragment::tagContent::Tag _tag;
        StatusMap _status;
        Optional<bool> _hidden;
        LinkMap _link;
        Owned<std::string> _template;
        std::string _lastUpdate;
    };

    using Extension = base::TJsonMap<std::string>;

    // A default Meta, no extension.
    Object();
    // Takes ownership of meta; a null meta throws std::invalid_argument.
    explicit Object(Meta* meta);
    // Clones the meta block (in its own class) and the extension.
    Object(const Object& other);
    ~Object() override;
    Object& operator=(const Object& other) {
        assign(other);
        return *this;
    }

    // The meta block; a document type's own getMeta gives its meta class.
    Meta& getMeta() { return *_meta; }
    const Meta& getMeta() const { return *_meta; }

    // The extension or null; this object keeps it.
    bool hasExtension() const { return _extension.has(); }
    Extension* getExtension() { return _extension.get(); }
    const Extension* getExtension() const { return _extension.get(); }
    // The extension, created empty when absent.
    Extension& addExtension() { return _extension.add(); }
    // Stores a copy.
    void setExtension(const Extension& extension) { _extension.set(extension); }
    void clearExtension() { _extension.clear(); }

private:
    friend Schema;
    // The meta block assigns from the other's (only the common part when the document types
    // differ); the extension is copied when the other has one and kept otherwise.
    void assignMembers(const Object& other);
    bool equalsMembers(const Object& other) const;
    void writeMembers(json::Value& target) const;
    bool readMembers(const json::Value& source, base::JsonParsingStack& stack);

    std::unique_ptr<Meta> _meta;
    Owned<Extension> _extension;
};

}  // namespace tesk::schema
