#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "tesk/xml/XmlParser.h"
#include "varkind/builder/BuilderMaster.h"
#include "varkind/builder/ItemBuilder.h"

namespace tesk::varkind {
class ResourceFileSet;
}

namespace tesk::varkind::builder {

// Reads one type resource file in two passes, the string dictionary first, then the items,
// and hands each finished item to its file set. One object per load.
class ResourceBuilder : private xml::XmlParser, public BuilderMaster {
public:
    enum Mode : int32_t { M_CollectStrings = 0, M_BuildResources = 1 };
    enum State : int32_t { PS_Begin, PS_Top, PS_Control, PS_Items, PS_InItem, PS_Strings, PS_InString, PS_End };
    enum Event : int32_t {
        PE_None,
        PE_ldrf,
        PE_control,
        PE_folder_value,
        PE_control_end,
        PE_items,
        PE_enumt,
        PE_nvt,
        PE_cpt,
        PE_fpt,
        PE_item_end,
        PE_items_end,
        PE_strings,
        PE_string,
        PE_string_value,
        PE_string_end,
        PE_strings_end,
        PE_ldrf_end
    };

    explicit ResourceBuilder(ResourceFileSet* owner);
    ~ResourceBuilder() override;

    // Reads the file; true when both passes succeeded. A file that cannot be opened is
    // reported only with warnIfMissing.
    [[nodiscard]] bool load(const std::string& path, bool warnIfMissing);
    const std::map<std::string, std::string>& getDictionary() const { return dictionary; }

    void addItem(AbstractType* item) override;
    void onItemBuildDone() override;
    const std::string* lookupString(const std::string& id) override;
    void skipElement() override;

    static const char* stateName(int state);
    static const char* eventName(int event);
    static const char* modeName(int mode);

private:
    void onElement(const xml::QName& name, AttributeMap& attributes) override;
    void onElementEnd(const xml::QName& name) override;
    void onValue(const std::string& text) override;

    bool runPass(const std::string& path, bool warnIfMissing);
    void processEvent(int event, const Attributes* attributes, const std::string* value);
    void handleItem(int kind, const std::string& tag, const Attributes* attributes);

    ResourceFileSet* owner;
    Mode mode = M_CollectStrings;
    int state = PS_Begin;
    int itemKind = 0;
    std::map<std::string, std::string> dictionary;
    std::string actStringId;
    std::unique_ptr<ItemBuilder> itemBuilder;
    // Open elements (those reported), and the depth at which the current item began.
    uint32_t depth = 0;
    uint32_t itemDepth = 0;
};

}  // namespace tesk::varkind::builder
