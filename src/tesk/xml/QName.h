#pragma once
#include <cstdint>
#include <string>
#include <utility>

namespace tesk::xml {

// Namespace-resolved name of an element or attribute. The namespace id numbers the URIs of
// one document in order of first appearance (from 1); 0 marks an unprefixed attribute and
// -1 a prefix (or, for an element, a default namespace) that was never declared.
class QName {
public:
    QName() = default;
    QName(int32_t namespaceId, std::string name) : _namespaceId(namespaceId), _name(std::move(name)) {}

    int32_t getNamespaceId() const { return _namespaceId; }
    const std::string& getName() const { return _name; }
    void setNamespaceId(int32_t namespaceId) { _namespaceId = namespaceId; }
    void setName(const std::string& name) { _name = name; }
    void setName(const char* name, size_t length) { _name.assign(name, length); }

    // By namespace id (signed), then by name byte-wise.
    bool operator<(const QName& other) const {
        if (_namespaceId != other._namespaceId) return _namespaceId < other._namespaceId;
        return _name < other._name;
    }
    bool operator==(const QName& other) const { return _namespaceId == other._namespaceId && _name == other._name; }
    bool operator!=(const QName& other) const { return !(*this == other); }

private:
    int32_t _namespaceId = -1;
    std::string _name;
};

}  // namespace tesk::xml
