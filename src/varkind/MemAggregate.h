#pragma once
#include <map>
#include <string>
#include <vector>

#include "varkind/Member.h"

namespace tesk::varkind {

// A structure or union: owns its children, in the order of the raw layout (an entry may be
// null), and finds them by progName.
class MemAggregate : public Member {
public:
    enum AggregateKind : int32_t { AK_Struct = 0, AK_Union = 1 };

    MemAggregate() : Member(K_Aggregate) {}
    ~MemAggregate() override;

    Member* clone() const override;
    bool traverseMember(Context& context, const Callback& onMember, const Callback& onStructEnd) const override;
    Member* findMemberAtPath(TypeManager* manager, const std::string& path) override;
    uint32_t getElementBitCount(Context& context) const override;

    // Appends a child; the aggregate takes ownership (also of null, which stays a gap).
    void addChild(Member* child);
    // Rebuilds the name index from the children.
    void buildLookup();
    Member* findChild(const std::string& name) const;
    // The child after the named one, or null.
    Member* getNextSibling(const std::string& name) const;

    bool isUnion() const { return aggregateKind == AK_Union; }
    const std::vector<Member*>& getChildren() const { return children; }
    const std::string& getDiscriminatorName() const { return discriminatorName; }
    void setDiscriminatorName(const std::string& name) { discriminatorName = name; }

    int32_t aggregateKind = AK_Struct;
    std::vector<Member*> children;
    std::map<std::string, Member*> lookup;
    // Per child, its name's key in lookup (null for a child lookup does not hold): a name
    // found equal to it is known to lookup without a search.
    std::vector<const std::string*> lookupKeys;
    std::string discriminatorName;

private:
    MemAggregate(const MemAggregate& other);
};

}  // namespace tesk::varkind
