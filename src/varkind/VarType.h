#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "tesk/base/Buffer.h"
#include "tesk/base/Endianess.h"
#include "tesk/base/Packet.h"
#include "varkind/AbstractType.h"
#include "varkind/Member.h"

namespace tesk::varkind {

class Format;
class TypeManager;

// An NV, CP or basic type: the member tree of its raw bytes, its size and its formats.
// Owns its member tree and its format tree.
class VarType : public AbstractType {
public:
    explicit VarType(ResourceType type) : AbstractType(type) {}
    ~VarType() override;
    VarType& operator=(const VarType&) = delete;

    // A new object of the same class; the caller owns it. With skipFormats the copy has
    // neither format texts nor a format tree.
    virtual VarType* clone(bool skipFormats) const = 0;

    // Takes ownership of the member (the old root is deleted unless it is the same).
    void setRoot(Member* member);
    // Takes ownership of the tree (the old one is deleted unless it is the same).
    void setFormat(Format* format);

    // The discriminator field of the union at path, from this type's formats or those of its
    // base type's other keyed formats; empty when none.
    std::string getSelector(const std::string& path, TypeManager* manager) const;

    // Reorders the raw value in buffer from byte order endianess to the host's, member by
    // member; bytes no member covers come out zero. False (buffer unchanged) on failure.
    bool convertPacket(TypeManager* manager, base::Endianess endianess, base::Buffer& buffer) const;
    // The end-of-aggregate step of convertPacket.
    static bool convertPacketStructEnd(Member::Context& context, const Member& member, base::Packet& in,
                                       base::Packet& out);

    Member* getRoot() const { return root; }
    int32_t getSize() const { return size; }
    void setSize(int32_t s) { size = s; }
    const std::map<std::string, std::string>& getFormats() const { return formats; }
    std::map<std::string, std::string>& getFormats() { return formats; }
    const Format* getFormat() const { return format; }

    Member* root = nullptr;
    int32_t size = 0;
    std::map<std::string, std::string> formats;
    Format* format = nullptr;

protected:
    // Copies the type part, a clone of the member tree, the size and, unless skipFormats,
    // the format texts and a copy of the format tree.
    VarType(const VarType& other, bool skipFormats);
};

}  // namespace tesk::varkind
