#pragma once
#include <cstdint>
#include <string>

#include "tesk/schema/TSchema.h"

namespace tesk::schema {

// The product name and versions that the driver reports about itself. Its reader takes any
// non-null member and converts it; it never fails.
class About : public TSchema<About> {
public:
    // Empty texts, zovVersion 0.
    About() = default;
    About(const About&) = default;
    About& operator=(const About& other) {
        assign(other);
        return *this;
    }

    // Copies of the texts.
    std::string getVersion() const { return _version; }
    void setVersion(const std::string& version) { _version = version; }
    int32_t getZovVersion() const { return _zovVersion; }
    void setZovVersion(int32_t version) { _zovVersion = version; }
    std::string getProductName() const { return _productName; }
    void setProductName(const std::string& name) { _productName = name; }

private:
    friend Schema;
    void assignMembers(const About& other);
    bool equalsMembers(const About& other) const;
    void writeMembers(json::Value& target) const;
    // A missing or null text is kept; a missing or null "zovVersion" gives -1.
    bool readMembers(const json::Value& source, base::JsonParsingStack& stack);

    std::string _version;
    int32_t _zovVersion = 0;
    std::string _productName;
};

}  // namespace tesk::schema
