#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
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
    // Equal names, by bytes; quicker than a string compare for the short names of elements.
    bool hasName(std::string_view name) const { return sameText(_name, name); }
    static bool sameText(std::string_view a, std::string_view b) {
        const size_t n = a.size();
        if (n != b.size()) return false;
        if (n >= 8) {
            if (n > 16) return std::memcmp(a.data(), b.data(), n) == 0;
            // Two overlapping words cover 8 to 16 bytes.
            return word64(a.data()) == word64(b.data()) && word64(a.data() + n - 8) == word64(b.data() + n - 8);
        }
        if (n >= 4) return word32(a.data()) == word32(b.data()) && word32(a.data() + n - 4) == word32(b.data() + n - 4);
        for (size_t i = 0; i < n; ++i)
            if (a[i] != b[i]) return false;
        return true;
    }

private:
    static uint64_t word64(const char* p) {
        uint64_t word;
        std::memcpy(&word, p, sizeof word);
        return word;
    }
    static uint32_t word32(const char* p) {
        uint32_t word;
        std::memcpy(&word, p, sizeof word);
        return word;
    }

    int32_t _namespaceId = -1;
    std::string _name;
};

}  // namespace tesk::xml
