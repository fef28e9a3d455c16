/*
 * Reads the resource files of one prefix on demand and keeps the resulting types in one group per
 * kind. getGroup puts an empty group into its slot and calls loadResources, which builds the path
 * and hands the set to a ResourceBuilder; finished items enter through add. After an "nvs" or
 * "cps" file, postBuild goes over the group twice: buildFormats derives variant types from keyed
 * formats, then resolveUnions gives unions their discriminators. The second pass has to come last,
 * because it also covers the variants that the first one adds.
 */
#include "varkind/ResourceFileSet.h"

#include <cstdio>
#include <vector>

#include "tesk/base/Logger.h"
#include "tesk/util/FileUtils.h"
#include "varkind/CpType.h"
#include "varkind/EnumType.h"
#include "varkind/Format.h"
#include "varkind/MemAggregate.h"
#include "varkind/MemNumeric.h"
#include "varkind/NvType.h"
#include "varkind/ResourceGroupFp.h"
#include "varkind/TResourceGroup.h"
#include "varkind/TypeManager.h"
#include "varkind/builder/ResourceBuilder.h"
#include "varkind/format/FormatParser.h"
#include "varkind/format/FormattedString.h"

namespace tesk::varkind {

using tesk::base::Logger;
using tesk::util::FileUtils;

// The trailing slash is needed: loadResources appends the folder directly to this text, while a
// base folder from the owner gets its slash there.
const std::string ResourceFileSet::defaultBaseDir = "res/varkind/";

namespace {

// Returns 0..15 for a digit of either case, or -1, which locateFolder takes as a sign to skip its
// variants.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

ResourceFileSet::ResourceFileSet(TypeManager* owner, const char* folderText, const std::string& prefix)
    : owner(owner), folder(folderText ? folderText : ""), prefix(prefix) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[ResourceFileSet::ResourceFileSet] folder: %s\n", folderText ? folderText : "(null)");
}

// Each group deletes its types, so pointers obtained through getGroup end with the set.
ResourceFileSet::~ResourceFileSet() {
    delete fps;
    delete cps;
    delete nvs;
    delete enums;
}

std::string ResourceFileSet::getBaseDir() const { return owner ? owner->getBaseDir() : std::string(); }

// Checks whole path components, so "a/../b" is refused while "a..b" passes as an ordinary name.
// The empty text is refused too.
bool ResourceFileSet::isConfined(const std::string& path) {
    if (path.empty() || path[0] == '/' || path.find('\0') != std::string::npos) return false;
    size_t start = 0;
    // With a trailing slash the last round starts at path.size() and sees an empty component; find
    // and compare both accept that position.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

std::string ResourceFileSet::locateFolder(const std::string& baseDir, const std::string& prefixText) {
    std::string found = FileUtils::locateFolder(baseDir, prefixText, false);
    // Index 17 is the scope digit after 16 hexadecimal digits and a dash, hence the length test.
    // The variants are only tried when the exact name was not found.
    if (found.empty() && prefixText.size() >= 18 &&
        (prefixText[17] == '2' || prefixText[17] == '5' || prefixText[17] == '6')) {
        const int high = hexValue(prefixText[10]);
        const int low = hexValue(prefixText[11]);
        if (high >= 0 && low >= 0) {
            const int usage = high * 16 + low;
            // Digits 10 and 11 form one byte, and each variant sets one or both of its top bits.
            // With "0A" the folders tried are "8A", "4A" and "CA", in that order, and the first
            // one found wins.
            for (int bits : {0x80, 0x40, 0xC0}) {
                char digits[3];
                std::snprintf(digits, sizeof digits, "%02X", usage | bits);
                std::string variant = prefixText;
                variant[10] = digits[0];
                variant[11] = digits[1];
                found = FileUtils::locateFolder(baseDir, variant, false);
                if (!found.empty()) break;
            }
        }
    }
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[ResourceFileSet::locateFolder] baseDir='%s' prefix='%s' ==> '%s'\n", baseDir.c_str(),
                      prefixText.c_str(), found.c_str());
    return found.empty() ? prefixText : found;
}

// Returns the pointer by reference so that callers can fill or clear it. Every value other than
// the first three kinds lands on fps, so callers must have checked the kind before.
ResourceGroup*& ResourceFileSet::slot(ResourceType type) {
    switch (type) {
    case RT_Enum: return enums;
    case RT_Nv: return nvs;
    case RT_Cp: return cps;
    default: return fps;
    }
}

ResourceGroup* ResourceFileSet::makeGroup(ResourceType type) {
    switch (type) {
    case RT_Enum: return new TResourceGroup<EnumType>(this);
    case RT_Nv: return new TResourceGroup<NvType>(this);
    case RT_Cp: return new TResourceGroup<CpType>(this);
    default: return new ResourceGroupFp(this);
    }
}

// The empty group is stored before loading, so a readable file without items yields an empty group
// and not null, and a request for the same kind during the load gets the group being filled.
ResourceGroup* ResourceFileSet::getGroup(ResourceType type, bool warn) {
    if (type < RT_Enum || type > RT_Fp) return nullptr;
    ResourceGroup*& group = slot(type);
    if (group) return group;
    group = makeGroup(type);
    if (!loadResources(type, warn)) {
        // A failed load discards the group with whatever had already been added; a half-read group
        // would otherwise be returned as complete by the next call.
        ResourceGroup*& failed = slot(type);
        delete failed;
        failed = nullptr;
        return nullptr;
    }
    return slot(type);
}

// The class check comes before anything is stored, because the cast to FpType below and the users
// of a group rely on its items having the class of their kind.
bool ResourceFileSet::add(ResourceType type, AbstractType* item) {
    if (!item) return false;
    bool fits = false;
    switch (type) {
    case RT_Enum: fits = dynamic_cast<EnumType*>(item) != nullptr; break;
    case RT_Nv: fits = dynamic_cast<NvType*>(item) != nullptr; break;
    case RT_Cp: fits = dynamic_cast<CpType*>(item) != nullptr; break;
    case RT_Fp: fits = dynamic_cast<FpType*>(item) != nullptr; break;
    default: break;
    }
    if (!fits) {
        delete item;
        return false;
    }
    ResourceGroup*& group = slot(type);
    if (!group) group = makeGroup(type);
    // An item that cannot be stored is not left behind unowned.
    if (!group->internalAddType(item)) {
        delete item;
        return false;
    }
    // The key is entered only after the item is stored: a refused item is deleted, and byKey would
    // keep pointing at it.
    if (type == RT_Fp) static_cast<ResourceGroupFp*>(group)->addKey(static_cast<FpType*>(item));
    return true;
}

bool ResourceFileSet::loadResources(ResourceType type, bool warn) {
    if (folder.empty()) return false;
    // The check precedes the path building, so a refused folder never reaches the reader.
    if (!isConfined(folder)) {
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[ResourceFileSet::loadResources] folder outside the base folder refused\n");
        return false;
    }
    const char* name = nullptr;
    switch (type) {
    case RT_Enum: name = "enums"; break;
    case RT_Nv: name = "nvs"; break;
    case RT_Cp: name = "cps"; break;
    case RT_Fp: name = "fps"; break;
    default: return false;
    }
    const std::string base = getBaseDir();
    // With base "cfg", folder "f" and RT_Nv this gives "cfg/f/nvs.xml"; with an empty base it
    // gives "res/varkind/f/nvs.xml".
    const std::string path = (base.empty() ? defaultBaseDir : base + "/") + folder + "/" + name + ".xml";
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[ResourceFileSet::loadResources][%s] going to load %s\n", resourceTypeName(type).c_str(),
                      path.c_str());
    builder::ResourceBuilder reader(this);
    const bool ok = reader.load(path, warn);
    // Only these two kinds go through postBuild. It has to run while the reader is alive, since
    // the dictionary of unit texts comes from it.
    if (ok && (type == RT_Nv || type == RT_Cp) && slot(type)) postBuild(slot(type), reader.getDictionary());
    return ok;
}

void ResourceFileSet::postBuild(ResourceGroup* group, const std::map<std::string, std::string>& dictionary) {
    // The ids are copied first because buildFormats adds variants to the same map, and a running
    // iteration could reach those and derive variants of variants.
    std::vector<std::string> ids;
    for (const auto& entry : group->getTypesById())
        if (entry.second) ids.push_back(entry.first);
    for (const std::string& id : ids) {
        // Looked up afresh by id, since storing a variant may have replaced and deleted a type of
        // the same id.
        auto* type = dynamic_cast<VarType*>(group->findById(id));
        if (!type) {
            if (Logger::isEnabled(Logger::WARN)) Logger::warning("[varkind] not a VarType: %s\n", id.c_str());
            continue;
        }
        buildFormats(group, type, dictionary);
    }
    for (const auto& entry : group->getTypesById()) {
        auto* type = dynamic_cast<VarType*>(entry.second);
        if (!type) {
            if (Logger::isEnabled(Logger::WARN))
                Logger::warning("[varkind] not a VarType: %s\n", entry.second ? entry.second->typeId.toString().c_str() : "");
            continue;
        }
        if (type->root) resolveUnions(type, type->root, std::string());
    }
}

// Turns each format text of a type into a tree. The format with the empty key becomes the type's
// own; any other key produces a separate variant type. A text that cannot be parsed is logged and
// skipped, and the remaining formats still count.
void ResourceFileSet::buildFormats(ResourceGroup* group, VarType* type,
                                   const std::map<std::string, std::string>& dictionary) {
    format::FormatParser parser;
    const std::map<std::string, std::string> formats = type->formats;
    for (const auto& entry : formats) {
        const std::string& key = entry.first;
        if (!parser.parse(entry.second)) {
            if (Logger::isEnabled(Logger::WARN))
                Logger::warning("[varkind] could not build format structure for '%s': %s\n", key.c_str(),
                                parser.getError().c_str());
            continue;
        }
        Format* tree = parser.releaseResult();
        if (!tree) {
            if (Logger::isEnabled(Logger::ERROR)) Logger::error("[varkind] no format structure for %s\n", key.c_str());
            continue;
        }
        tree->key = key;
        if (key.empty()) {
            type->setFormat(tree);
            continue;
        }
        VarType* variant = type->clone(true);
        // Type id "_temp" with key "US" gives the variant "_temp-US". The variant flag keeps it
        // out of the index map, where it would displace its base type.
        variant->typeId.setId(type->typeId.getId() + "-" + key);
        variant->setFlag(AbstractType::F_Variant);
        variant->setFormat(tree);
        applyFields(variant, tree, dictionary);
        if (!group->internalAddType(variant)) delete variant;
    }
}

// Carries scale and unit from the fields of a format over to the members they name. Nested format
// nodes are followed down to the first node of another kind; unless that is a formatted string,
// there are no fields to apply.
void ResourceFileSet::applyFields(VarType* variant, const Format* tree,
                                  const std::map<std::string, std::string>& dictionary) {
    const format::FormatBase* node = tree;
    while (node && node->type == format::FT_Format) node = static_cast<const Format*>(node)->root;
    if (!node || node->type != format::FT_FormattedString || !variant->root) return;
    for (const format::Field* field : static_cast<const format::FormattedString*>(node)->fields) {
        if (!field) continue;
        Member* member = variant->root->findMemberAtPath(owner, field->name);
        if (!member) {
            if (Logger::isEnabled(Logger::WARN)) Logger::warning("no member at path %s\n", field->name.c_str());
            continue;
        }
        const format::Field::Extension* ext = field->findExtension();
        // These two member kinds are what makes the cast to MemNumeric valid.
        if (!ext || (member->kind != Member::K_Float && member->kind != Member::K_Scalar)) continue;
        auto* numeric = static_cast<MemNumeric*>(member);
        // Factor 1 and offset 0 change nothing, so the member's format scale is left as it is.
        if (ext->factor != 1.0 || ext->offset != 0.0) {
            MemNumeric::FormatScale& scale = numeric->getFormatScale();
            scale.factor = ext->factor;
            scale.offset = ext->offset;
        }
        if (ext->index >= 0) {
            // Mode 1 and index 23 look up "1-23". An unknown key clears the unit, whereas a
            // negative index leaves the unit alone.
            auto it = dictionary.find(std::to_string(ext->mode) + "-" + std::to_string(ext->index));
            numeric->unit = it == dictionary.end() ? std::string() : it->second;
        }
    }
}

// Walks the member tree depth first, through unions and other aggregates alike, and asks the type
// for the selector of each union by its dotted path.
void ResourceFileSet::resolveUnions(VarType* type, Member* member, const std::string& path) {
    if (!member || member->kind != Member::K_Aggregate) return;
    auto* aggregate = static_cast<MemAggregate*>(member);
    // A root named "a" holding "b" gives "a.b". If the root's name is empty the path stays empty,
    // and the child becomes "b" without a leading dot.
    const std::string here = path.empty() ? aggregate->progName : path + "." + aggregate->progName;
    if (aggregate->isUnion()) {
        const std::string selector = type->getSelector(here, owner);
        if (!selector.empty())
            aggregate->discriminatorName = selector;
        else if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[varkind] %s: no discriminator for union at %s\n", type->typeId.toString().c_str(),
                          here.c_str());
    }
    for (Member* child : aggregate->children) resolveUnions(type, child, here);
}

}  // namespace tesk::varkind
