/*
 * Loads a resource file by parsing it twice. The first pass collects the strings into dictionary,
 * so that in the second a builder can look up a string wherever it stands in the file. In the
 * second pass an item goes to a builder for its kind, which receives the XML events while the
 * state is PS_InItem and calls back through addItem and onItemBuildDone. Outside items, tags
 * become events that processEvent matches against a fixed table. depth and itemDepth recognise the
 * item's own end tag when a builder did not finish.
 */
#include "varkind/builder/ResourceBuilder.h"

#include <exception>
#include <fstream>

#include "tesk/base/Logger.h"
#include "varkind/AbstractType.h"
#include "varkind/ResourceFileSet.h"
#include "varkind/TypeManager.h"
#include "varkind/builder/EnumBuilder.h"
#include "varkind/builder/FpBuilder.h"
#include "varkind/builder/VarBuilder.h"

namespace tesk::varkind::builder {

using tesk::base::Logger;

namespace {

// In state, event moves the machine to next and runs action.
struct Row {
    int state;
    int event;
    int next;
    int action;
};

// The four handle actions must stay adjacent and in this order, since processEvent computes an
// item kind and an array index from their distance to A_handleEnum.
enum Action { A_none, A_verify, A_setFolderValue, A_handleEnum, A_handleNv, A_handleCp, A_handleFp, A_setActStringId, A_addToDictionary };

// PS_InItem has a single way out, PE_item_end. In the first pass it comes from the end tag through
// endEvent, in the second from the builder through onItemBuildDone, or from onElementEnd for an
// unfinished item.
const Row kRows[] = {
    {ResourceBuilder::PS_Begin, ResourceBuilder::PE_ldrf, ResourceBuilder::PS_Top, A_none},
    {ResourceBuilder::PS_Top, ResourceBuilder::PE_control, ResourceBuilder::PS_Control, A_none},
    {ResourceBuilder::PS_Top, ResourceBuilder::PE_items, ResourceBuilder::PS_Items, A_none},
    {ResourceBuilder::PS_Top, ResourceBuilder::PE_strings, ResourceBuilder::PS_Strings, A_none},
    {ResourceBuilder::PS_Top, ResourceBuilder::PE_ldrf_end, ResourceBuilder::PS_End, A_verify},
    {ResourceBuilder::PS_Control, ResourceBuilder::PE_folder_value, ResourceBuilder::PS_Control, A_setFolderValue},
    {ResourceBuilder::PS_Control, ResourceBuilder::PE_control_end, ResourceBuilder::PS_Top, A_none},
    {ResourceBuilder::PS_Items, ResourceBuilder::PE_items_end, ResourceBuilder::PS_Top, A_none},
    {ResourceBuilder::PS_Items, ResourceBuilder::PE_enumt, ResourceBuilder::PS_InItem, A_handleEnum},
    {ResourceBuilder::PS_Items, ResourceBuilder::PE_nvt, ResourceBuilder::PS_InItem, A_handleNv},
    {ResourceBuilder::PS_Items, ResourceBuilder::PE_cpt, ResourceBuilder::PS_InItem, A_handleCp},
    {ResourceBuilder::PS_Items, ResourceBuilder::PE_fpt, ResourceBuilder::PS_InItem, A_handleFp},
    {ResourceBuilder::PS_InItem, ResourceBuilder::PE_item_end, ResourceBuilder::PS_Items, A_none},
    {ResourceBuilder::PS_Strings, ResourceBuilder::PE_string, ResourceBuilder::PS_InString, A_setActStringId},
    {ResourceBuilder::PS_Strings, ResourceBuilder::PE_strings_end, ResourceBuilder::PS_Top, A_none},
    {ResourceBuilder::PS_InString, ResourceBuilder::PE_string_value, ResourceBuilder::PS_InString, A_addToDictionary},
    {ResourceBuilder::PS_InString, ResourceBuilder::PE_string_end, ResourceBuilder::PS_Strings, A_none},
};

int startEvent(const std::string& name) {
    static const std::map<std::string, int> events = {
        {"ldrf", ResourceBuilder::PE_ldrf},       {"control", ResourceBuilder::PE_control},
        {"items", ResourceBuilder::PE_items},     {"enumt", ResourceBuilder::PE_enumt},
        {"nvt", ResourceBuilder::PE_nvt},         {"cpt", ResourceBuilder::PE_cpt},
        {"fpt", ResourceBuilder::PE_fpt},         {"strings", ResourceBuilder::PE_strings},
        {"string", ResourceBuilder::PE_string}};
    auto it = events.find(name);
    return it == events.end() ? ResourceBuilder::PE_None : it->second;
}

int endEvent(const std::string& name) {
    static const std::map<std::string, int> events = {
        {"ldrf", ResourceBuilder::PE_ldrf_end},     {"control", ResourceBuilder::PE_control_end},
        {"enumt", ResourceBuilder::PE_item_end},    {"nvt", ResourceBuilder::PE_item_end},
        {"cpt", ResourceBuilder::PE_item_end},      {"fpt", ResourceBuilder::PE_item_end},
        {"items", ResourceBuilder::PE_items_end},   {"strings", ResourceBuilder::PE_strings_end},
        {"string", ResourceBuilder::PE_string_end}};
    auto it = events.find(name);
    return it == events.end() ? ResourceBuilder::PE_None : it->second;
}

}  // namespace

ResourceBuilder::ResourceBuilder(ResourceFileSet* owner) : owner(owner) {}

ResourceBuilder::~ResourceBuilder() = default;

const char* ResourceBuilder::stateName(int s) {
    static const char* const names[] = {"PS_Begin",  "PS_Top",     "PS_Control",  "PS_Items",
                                        "PS_InItem", "PS_Strings", "PS_InString", "PS_End"};
    return s >= 0 && s <= PS_End ? names[s] : "(unknown PState)";
}

const char* ResourceBuilder::eventName(int e) {
    static const char* const names[] = {"PE_None",        "PE_ldrf",     "PE_control",      "PE_folder_value",
                                        "PE_control_end", "PE_items",    "PE_enumt",        "PE_nvt",
                                        "PE_cpt",         "PE_fpt",      "PE_item_end",     "PE_items_end",
                                        "PE_strings",     "PE_string",   "PE_string_value", "PE_string_end",
                                        "PE_strings_end", "PE_ldrf_end"};
    return e >= 0 && e <= PE_ldrf_end ? names[e] : "(unknown PEvent)";
}

const char* ResourceBuilder::modeName(int m) {
    if (m == M_CollectStrings) return "M_CollectStrings";
    if (m == M_BuildResources) return "M_BuildResources";
    return "(unknown)";
}

// Both passes must succeed for true. A failure in the second pass does not take back items already
// handed to the owner.
bool ResourceBuilder::load(const std::string& path, bool warnIfMissing) {
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[ResourceBuilder::load] %s\n", path.c_str());
    reinit();
    mode = M_CollectStrings;
    state = PS_Begin;
    itemKind = 0;
    // Without a builder, tags inside items go to the table, where in the first pass nothing but
    // the item's end matches. A builder left from an earlier load would receive them instead.
    itemBuilder.reset();
    dictionary.clear();
    depth = 0;
    if (!runPass(path, warnIfMissing)) return false;
    // The dictionary is kept, but parser, state and depth start afresh, as the first pass left
    // them at the end of the file.
    reinit();
    state = PS_Begin;
    itemKind = 0;
    mode = M_BuildResources;
    depth = 0;
    return runPass(path, warnIfMissing);
}

// Opens the file anew, so each pass reads from its beginning. A failed open, a parse that does not
// reach ST_Finished and an exception of any type thrown while parsing all end as false.
bool ResourceBuilder::runPass(const std::string& path, bool warnIfMissing) {
    const char* modeText = modeName(mode);
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[ResourceBuilder::load][%s] %s\n", modeText, path.c_str());
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        if (warnIfMissing && Logger::isEnabled(Logger::WARN))
            Logger::warning("[ResourceBuilder][%s] cannot load '%s'\n", modeText, path.c_str());
        return false;
    }
    try {
        if (parse(in) != ST_Finished) {
            if (Logger::isEnabled(Logger::WARN))
                Logger::warning("[ResourceBuilder][%s] could not parse file '%s'\n", modeText, path.c_str());
            return false;
        }
    } catch (const std::exception& e) {
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[ResourceBuilder][%s] std-exception while parsing file '%s': %s\n", modeText, path.c_str(),
                            e.what());
        return false;
    } catch (const char* text) {
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[ResourceBuilder][%s] exception while parsing file '%s': %s\n", modeText, path.c_str(),
                            text ? text : "");
        return false;
    } catch (...) {
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[ResourceBuilder][%s] unknown exception while parsing file '%s'\n", modeText, path.c_str());
        return false;
    }
    return true;
}

// Without an owner nobody would take the type, so it is deleted here. itemKind was set by
// handleItem when the item began and tells the owner what kind it gets.
void ResourceBuilder::addItem(AbstractType* item) {
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[ResourceBuilder::addItem] %s\n", item ? item->typeId.getId().c_str() : "(null)");
    if (!item) return;
    if (!owner) {
        delete item;
        return;
    }
    if (!owner->add(static_cast<ResourceType>(itemKind), item) && Logger::isEnabled(Logger::WARN))
        Logger::warning("[ResourceBuilder::onItemBuildDone]\n");
}

// When the builder calls this from the item's end tag, the state is back at PS_Items before
// onElementEnd checks it.
void ResourceBuilder::onItemBuildDone() {
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[ResourceBuilder::onItemBuildDone]\n");
    processEvent(PE_item_end, nullptr, nullptr);
}

// The pointer leads into dictionary, so it is not to be kept beyond the next load, which clears
// it.
const std::string* ResourceBuilder::lookupString(const std::string& id) {
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[ResourceBuilder::lookupString] '%s'\n", id.c_str());
    auto it = dictionary.find(id);
    return it == dictionary.end() ? nullptr : &it->second;
}

// onElement counted this element already, so the count is taken back here. For a refs tag inside
// an item at depth 3, depth goes from 4 back to 3, and the item's end tag is still recognised.
void ResourceBuilder::skipElement() {
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[ResourceBuilder::skipElement]\n");
    XmlParser::skipElement();
    // Its end tag will not be reported.
    if (depth > 0) --depth;
}

// Counts every start tag, whether or not it has an event. With ldrf at depth 1 and items at 2, an
// enumt is at 3, which becomes its itemDepth.
void ResourceBuilder::onElement(const xml::QName& name, AttributeMap& attributes) {
    ++depth;
    const std::string& local = name.getName();
    // While a builder is at work it gets each tag, known here or not. Attributes are passed by
    // local name, so two that differ only in namespace become one entry.
    if (state == PS_InItem && itemBuilder) {
        Attributes map;
        for (const auto& a : attributes) map[a.first.getName()] = a.second;
        itemBuilder->onElement(local, map);
        return;
    }
    const int event = startEvent(local);
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("<%s>  ==> %s  (%s)\n", local.c_str(), eventName(event), stateName(state));
    if (event == PE_None) return;
    Attributes map;
    for (const auto& a : attributes) map[a.first.getName()] = a.second;
    // The four item events must stay adjacent for this range test.
    if (event >= PE_enumt && event <= PE_fpt) itemDepth = depth;
    processEvent(event, &map, nullptr);
}

void ResourceBuilder::onElementEnd(const xml::QName& name) {
    const std::string& local = name.getName();
    // The depth of the element being closed, taken before the count goes down; for an item it
    // equals the itemDepth its start tag recorded.
    const uint32_t closing = depth;
    if (depth > 0) --depth;
    if (state == PS_InItem && itemBuilder) {
        // A builder that finishes here calls onItemBuildDone, which leaves PS_InItem, so the check
        // below catches just the items that are still open.
        itemBuilder->onElementEnd(local);
        // The item's own end tag: a builder that did not reach its end state would swallow
        // the rest of the file.
        if (state == PS_InItem && closing == itemDepth) {
            if (Logger::isEnabled(Logger::WARN)) Logger::warning("[ResourceBuilder] unfinished item <%s> dropped\n", local.c_str());
            itemBuilder->reset();
            processEvent(PE_item_end, nullptr, nullptr);
        }
        return;
    }
    const int event = endEvent(local);
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("</%s>  ==> %s  (%s)\n", local.c_str(), eventName(event), stateName(state));
    processEvent(event, nullptr, nullptr);
}

// A text belongs to the innermost open element, whose name is on top of the parser's context. In
// the first pass texts inside items also reach the table, but PS_InItem has no row for them.
void ResourceBuilder::onValue(const std::string& text) {
    const std::string& element = getContext().isEmpty() ? std::string() : getContext().top().name.getName();
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[ResourceBuilder::onValue] element=<%s> value='%s'\n", element.c_str(), text.c_str());
    if (mode == M_BuildResources && state == PS_InItem && itemBuilder) {
        itemBuilder->onValue(element, text);
        return;
    }
    int event = PE_None;
    if (element == "folder")
        event = PE_folder_value;
    else if (element == "string")
        event = PE_string_value;
    processEvent(event, nullptr, &text);
}

// Feeds the item's start tag to a builder for its kind. The builder is kept as long as items of
// the same kind follow each other; a change of kind replaces it, even between nvt and cpt, which
// both use VarBuilder.
void ResourceBuilder::handleItem(int kind, const std::string& tag, const Attributes* attributes) {
    if (itemKind != kind || !itemBuilder) {
        itemKind = kind;
        switch (kind) {
        case RT_Enum: itemBuilder = std::make_unique<EnumBuilder>(); break;
        case RT_Fp: itemBuilder = std::make_unique<FpBuilder>(); break;
        default: itemBuilder = std::make_unique<VarBuilder>(); break;
        }
        itemBuilder->setMaster(this);
        if (owner) {
            itemBuilder->setBaseDir(owner->getBaseDir());
            itemBuilder->setPrefix(owner->getPrefix());
        }
    }
    itemBuilder->onElement(tag, attributes ? *attributes : Attributes());
}

// Runs the first row that fits state and event. An event without a fitting row changes nothing.
void ResourceBuilder::processEvent(int event, const Attributes* attributes, const std::string* value) {
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[ResourceBuilder::processEvent] %s value=%s\n", eventName(event), value ? value->c_str() : "(null)");
    if (event == PE_None) return;
    for (const Row& row : kRows) {
        if (row.state != state || row.event != event) continue;
        // The state changes before the action runs, so a call back from the action already meets
        // the new state.
        state = row.next;
        const bool build = mode == M_BuildResources;
        switch (row.action) {
        case A_verify:
            if (build && Logger::isEnabled(Logger::TRACE)) Logger::trace("[ResourceBuilder::verify]\n");
            break;
        case A_setFolderValue:
            if (build && Logger::isEnabled(Logger::TRACE))
                Logger::trace("[ResourceBuilder::setFolderValue] %s\n", value ? value->c_str() : "");
            break;
        case A_handleEnum:
        case A_handleNv:
        case A_handleCp:
        case A_handleFp: {
            if (!build) break;
            static const char* const traces[] = {"[ResourceBuilder::handleEnum]\n", "[ResourceBuilder::handleNv]\n",
                                                 "[ResourceBuilder::handleCp]\n", "[ResourceBuilder::handleFp]\n"};
            static const char* const tags[] = {"enumt", "nvt", "cpt", "fpt"};
            // For A_handleFp i is 3: the tag is fpt and the kind 3 + 1 = 4. The kind is used as a
            // ResourceType, so that enum has to number its values to match.
            const int i = row.action - A_handleEnum;
            if (Logger::isEnabled(Logger::TRACE)) Logger::trace("%s", traces[i]);
            handleItem(i + 1, tags[i], attributes);
            break;
        }
        case A_setActStringId:
            // The dictionary is complete by the second pass and is left as it is.
            if (build) break;
            if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[ResourceBuilder::setActStringId]\n");
            actStringId.clear();
            if (attributes) {
                auto id = attributes->find("id");
                if (id != attributes->end()) actStringId = id->second;
            }
            break;
        case A_addToDictionary:
            if (build) break;
            if (Logger::isEnabled(Logger::TRACE))
                Logger::trace("[ResourceBuilder::addToDictionary] '%s' -> '%s'\n", actStringId.c_str(),
                              value ? value->c_str() : "");
            // A repeated id replaces the earlier text.
            dictionary[actStringId] = value ? *value : std::string();
            actStringId.clear();
            break;
        default: break;
        }
        return;
    }
}

}  // namespace tesk::varkind::builder
