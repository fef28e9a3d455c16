/*
 * Implements what the item builders share. Finished items, string lookups and skips are passed on
 * to the master if one is set, and the common id and idx attributes are copied into a type.
 */
#include "varkind/builder/ItemBuilder.h"

#include "tesk/base/Logger.h"
#include "tesk/util/StringUtils.h"
#include "varkind/AbstractType.h"
#include "varkind/builder/BuilderMaster.h"

#ifndef VARKIND_TYPES_NAMESPACE
// A build may define its own URI; this value is only the default.
#define VARKIND_TYPES_NAMESPACE "urn:lonmark:types/"
#endif

namespace tesk::varkind::builder {

using tesk::base::Logger;

// Set up at run time before main, so initializers of static objects in other source files must not
// rely on it.
const std::string typesNamespaceUri = VARKIND_TYPES_NAMESPACE;

void ItemBuilder::addItem(AbstractType* item) {
    if (master)
        master->addItem(item);
    else
        delete item;
}

void ItemBuilder::onItemBuildDone() {
    if (master) master->onItemBuildDone();
}

const std::string* ItemBuilder::lookupString(const std::string& id) { return master ? master->lookupString(id) : nullptr; }

void ItemBuilder::skipElement() {
    if (master) master->skipElement();
}

// A missing attribute is logged and leaves its field unchanged. The char-encoding test compares
// the id exactly as it stands in the file.
void ItemBuilder::setIdAndIndex(AbstractType* item, const Attributes* attributes) {
    if (!attributes) {
        if (Logger::isEnabled(Logger::WARN)) Logger::warning("[ItemBuilder] missing attributes in member\n");
        return;
    }
    auto id = attributes->find("id");
    if (id != attributes->end()) {
        item->typeId.setId(id->second);
        if (id->second == "char_encoding_t") item->setFlag(AbstractType::F_CharEncoding);
    } else if (Logger::isEnabled(Logger::WARN)) {
        Logger::warning("[ItemBuilder] missing attribute 'id' in item\n");
    }
    auto idx = attributes->find("idx");
    if (idx != attributes->end())
        item->index = util::StringUtils::toInt32(idx->second);
    else if (Logger::isEnabled(Logger::WARN))
        Logger::warning("[ItemBuilder] missing attribute 'idx' in item\n");
}

std::string ItemBuilder::stripUri(const std::string& href) {
    if (href.find(typesNamespaceUri) == std::string::npos) return href;
    return href.substr(typesNamespaceUri.size());
}

}  // namespace tesk::varkind::builder
