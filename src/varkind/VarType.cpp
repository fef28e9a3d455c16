/*
 * Owns the member tree and format of a variable type, finds the selector for a path and turns raw
 * values into host byte order. The selector search starts at the type's own format and falls back
 * on sibling types from the manager. The conversion walks the member tree with two handlers
 * sharing one context: one copies plain members to the same position in an output packet,
 * reversing longer numbers, the other copies whole unions when they end. The caller's buffer is
 * replaced only after the walk has succeeded.
 */
#include "varkind/VarType.h"

#include "tesk/base/Logger.h"
#include "varkind/Format.h"
#include "varkind/MemAggregate.h"
#include "varkind/MemFloat.h"
#include "varkind/MemScalar.h"
#include "varkind/NcTyped.h"
#include "varkind/TypeManager.h"
#include "varkind/format/FormatParser.h"

namespace tesk::varkind {

using tesk::base::Buffer;
using tesk::base::Logger;
using tesk::base::Packet;

// Clones the tree and the format because the destructor deletes both, so two types must not share
// them. With skipFormats the copy's formats and format stay at their defaults.
VarType::VarType(const VarType& other, bool skipFormats)
    : AbstractType(other), root(other.root ? other.root->clone() : nullptr), size(other.size) {
    if (!skipFormats) {
        formats = other.formats;
        format = other.format ? other.format->clone() : nullptr;
    }
}

VarType::~VarType() {
    delete root;
    delete format;
}

// Takes ownership and deletes the former tree, so pointers into that tree end here. Setting the
// current root again must return early, or it would be deleted and then kept.
void VarType::setRoot(Member* member) {
    if (member == root) return;
    delete root;
    root = member;
}

void VarType::setFormat(Format* f) {
    if (f == format) return;
    delete format;
    format = f;
}

// Returns the first selector found for the path, or an empty string. A type without a format of
// its own gets no sibling search.
std::string VarType::getSelector(const std::string& path, TypeManager* manager) const {
    if (!format) return std::string();
    std::string selector = format::findSelector(format, path);
    if (!selector.empty()) return selector;
    if (!manager) return std::string();

    const std::string& id = typeId.getId();
    // A type with a format key carries it behind a dash: with key "us", id "105-us" gives base id
    // "105". The base type's formats then list the siblings to try.
    const std::string baseId = format->key.empty() ? id : id.substr(0, id.find('-'));
    TypeId lookup = typeId;
    const VarType* base = this;
    if (baseId != id) {
        lookup.setId(baseId);
        base = manager->getVarType(lookup);
    }
    if (!base) return std::string();
    for (const auto& entry : base->formats) {
        // This type's own format was searched above.
        if (entry.first == format->key) continue;
        const std::string siblingId = entry.first.empty() ? baseId : baseId + "-" + entry.first;
        lookup.setId(siblingId);
        const VarType* sibling = manager->getVarType(lookup);
        if (!sibling) {
            if (Logger::isEnabled(Logger::WARN)) Logger::warning("[varkind] missing var type %s\n", siblingId.c_str());
            continue;
        }
        if (!sibling->format) continue;
        selector = format::findSelector(sibling->format, path);
        if (!selector.empty()) return selector;
    }
    return std::string();
}

namespace {

// Copies n bytes at pos from in to out, reversed when asked; members past the end of the
// value are left out.
void copyAt(Packet& in, Packet& out, uint32_t pos, uint32_t n, bool reverse) {
    // The sum is taken in 64 bits, since a pos near the 32-bit limit would wrap and pass the
    // check. Callers keep n at 8 or less, the size of the local array.
    if (n == 0 || static_cast<uint64_t>(pos) + n > in.getSize()) return;
    unsigned char bytes[8];
    if (!in.setPos(pos) || !in.peekBytes(bytes, n, reverse)) return;
    if (!out.setPos(pos)) return;
    out.addBytes(bytes, n, false);
}

}  // namespace

// Returns false for an empty buffer, a type without a root, one that is too large or a failed
// walk, and the buffer then keeps its old bytes. A size differing from the type's is only logged,
// as values may be shorter.
bool VarType::convertPacket(TypeManager* manager, base::Endianess endianess, Buffer& buffer) const {
    if (buffer.getSize() == 0) return false;
    if (buffer.getSize() != static_cast<uint32_t>(size) && Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[varkind] converting type %s: sizes differ, type max size %ld (buffer-size %ld)\n",
                      typeId.getId().c_str(), static_cast<long>(size), static_cast<long>(buffer.getSize()));
    // Equal byte orders need no work, so this succeeds even without a root.
    if (endianess == Packet::getHostByteOrder()) return true;
    if (!root) return false;

    Packet in(endianess, buffer.getData(), buffer.getSize());
    Packet out(Packet::getHostByteOrder(), nullptr, buffer.getSize());
    Member::Context context(manager, endianess, true);
    context.varType = this;

    auto onMember = [&in, &out](Member::Context& c, const Member& m) -> bool {
        // Members inside a union are passed over here; the union's bytes are copied as they stand
        // when it ends.
        if (!c.unionFrames.empty()) return true;
        switch (m.kind) {
        case Member::K_Float:
        case Member::K_Scalar: {
            const auto& typed = m.kind == Member::K_Scalar ? static_cast<const NcTyped&>(static_cast<const MemScalar&>(m))
                                                           : static_cast<const NcTyped&>(static_cast<const MemFloat&>(m));
            const uint32_t n = NcTyped::ncTypeSize(typed.ncType);
            if (m.kind == Member::K_Scalar) {
                // The count of a following dynamic array.
                int64_t v = -1;
                unsigned char bytes[4] = {0, 0, 0, 0};
                // On a little-endian host, big-endian bytes 01 02 are peeked as 02 01 and put
                // together below as 258. A number that is cut off or 8 bytes long leaves v at -1,
                // meaning no count.
                if (n >= 1 && n <= 4 && static_cast<uint64_t>(c.bytePos) + n <= in.getSize() && in.setPos(c.bytePos) &&
                    in.peekBytes(bytes, n, c.endianess != Packet::getHostByteOrder())) {
                    const bool isSigned = typed.ncType == 2 || typed.ncType == 4 || typed.ncType == 6 || typed.ncType == 8;
                    if (n == 1) v = isSigned ? static_cast<int8_t>(bytes[0]) : bytes[0];
                    if (n == 2) {
                        uint16_t u = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
                        v = isSigned ? static_cast<int16_t>(u) : u;
                    }
                    if (n == 4) {
                        uint32_t u = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                                     (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
                        v = isSigned ? static_cast<int32_t>(u) : static_cast<int64_t>(u);
                    }
                }
                // Limits the count to the int32_t range: an unsigned 4294967295 becomes
                // 0x7FFFFFFF, and anything below -1 becomes -1.
                c.arraySize = v > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(v < -1 ? -1 : v);
            } else {
                // A float is no count, so one left by an earlier scalar must not reach a later
                // array.
                c.arraySize = -1;
            }
            switch (n) {
            case 0: return true;
            case 1: copyAt(in, out, c.bytePos, 1, false); return true;
            case 2:
            case 4:
            // Reversing is unconditional because equal byte orders have already returned.
            case 8: copyAt(in, out, c.bytePos, n, true); return true;
            default:
                if (Logger::isEnabled(Logger::ERROR))
                    Logger::error("[varkind/convertPacket] invalid size %ld\n", static_cast<long>(n));
                return false;
            }
        }
        case Member::K_Bitfield:
        case Member::K_Enum: copyAt(in, out, c.bytePos, 1, false); return true;
        default: return true;
        }
    };
    auto onStructEnd = [&in, &out](Member::Context& c, const Member& m) -> bool {
        return convertPacketStructEnd(c, m, in, out);
    };

    // Checked before the walk, so an oversized type is refused without copying anything.
    if (root->getBitCount(context) > Member::kMaxValueBytes * 8u) {
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[varkind] type %s is too large to convert\n", typeId.getId().c_str());
        return false;
    }
    // The size count used the same context, so the walk starts its visits afresh.
    context.visits = 0;
    if (!root->traverse(context, onMember, onStructEnd)) return false;
    buffer.setData(out.getBuffer().getData(), out.getBuffer().getSize());
    return true;
}

// Called at the end of a structure or union; for a union, its own frame must still be on
// unionFrames.
bool VarType::convertPacketStructEnd(Member::Context& context, const Member& member, Packet& in, Packet& out) {
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[VarType::convertPacketStructEnd] depth=%ld\n", static_cast<long>(context.depth));
    // A count read inside the structure must not size an array that follows it.
    context.arraySize = -1;
    if (member.kind != Member::K_Aggregate) return false;
    const auto& aggregate = static_cast<const MemAggregate&>(member);
    if (!aggregate.isUnion()) return true;
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[VarType::convertPacketStructEnd] UNION END\n");
    // The outermost union's copy covers the nested one's bytes.
    if (context.unionFrames.size() > 1) {
        if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[VarType::convertPacketStructEnd] UNION inside UNION - ignore\n");
        return true;
    }
    const Member::UnionFrame& frame = context.unionFrames.back();
    // Unlike a plain member past the end, a cut-off union fails the conversion: start 2 with
    // maxSize 4 needs 6 bytes, so a 5-byte value is refused.
    if (static_cast<uint64_t>(frame.start) + frame.maxSize > in.getSize()) {
        if (Logger::isEnabled(Logger::WARN)) Logger::warning("[VarType::convertPacketStructEnd] invalid union size\n");
        return false;
    }
    Buffer bytes;
    // Copies maxSize bytes unreversed, whichever member is in use.
    if (!in.setPos(frame.start) || !in.peekBytes(bytes, frame.maxSize, false) || !out.setPos(frame.start)) return false;
    out.add(bytes);
    (void)in.setPos(frame.start + frame.maxSize);
    return true;
}

}  // namespace tesk::varkind
