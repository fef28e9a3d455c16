#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tesk/xml/ChildCounts.h"
#include "tesk/xml/NamespaceStack.h"
#include "tesk/xml/QName.h"

namespace tesk::xml {

// What the reader knows of the document at the current point: the namespaces in scope and
// the open elements, outermost first.
class Context {
public:
    using ChildCounts = xml::ChildCounts;

    struct Element {
        std::string prefix;        // raw prefix of the element name, empty when there is none
        QName name;                // resolved name
        int32_t siblingIndex = 0;  // earlier closed siblings with the same name
        ChildCounts childCounts;   // closed children so far, per name
    };

    Context() = default;
    // Not copyable: the entries keep positions in their parents' child counts.
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    Context(Context&&) = default;
    Context& operator=(Context&&) = default;

    NamespaceStack& getNamespaces() { return _namespaces; }
    const NamespaceStack& getNamespaces() const { return _namespaces; }

    // Number of open elements.
    size_t getDepth() const { return _depth; }
    bool isEmpty() const { return _depth == 0; }
    // Open element by index, 0 the outermost; the index must be below getDepth().
    const Element& getElement(size_t index) const { return _open[index]->element; }
    // The innermost open element; the context must not be empty.
    const Element& top() const { return _open[_depth - 1]->element; }
    // The element around the innermost one, or null.
    const Element* getParent() const { return _depth > 1 ? &_open[_depth - 2]->element : nullptr; }
    // How many children named name the innermost element's parent has closed so far; 0 at the root.
    int32_t getClosedSiblings(const QName& name) const;

    // Opens a new, empty element entry with its own namespace frame.
    void push();
    // Closes the innermost element: counts it in its parent's child counts, drops its entry
    // and its namespace frame. Warns and changes nothing when no element is open.
    void pop() {
        if (_depth == 0) {
            warnEmpty();
            return;
        }
        popTop();
    }

private:
    friend class XmlParserImpl;
    Element& mutableTop() { return _open[_depth - 1]->element; }

    // The reader's own push and pop run for every element, so they are inline. The entry is
    // picked by the name's hint among those kept at its depth: the one that last held an
    // element of the same name keeps its strings and its children's names, so nothing is
    // copied. Sets the name's text; its namespace id is left to the caller.
    Element& pushNamed(std::string_view prefix, std::string_view local, size_t hint) {
        if (_depth == _levels.size()) grow();
        Entry& entry = _levels[_depth]->entries[hint % kKeptPerDepth];
        _open[_depth] = &entry;
        if (!entry.element.name.hasName(local)) entry.element.name.setName(local.data(), local.size());
        if (!QName::sameText(entry.element.prefix, prefix))
            entry.element.prefix.assign(prefix.data(), prefix.size());
        entry.element.siblingIndex = 0;
        entry.element.childCounts.clear();
        entry.parentSlot = kNotPlaced;
        _leafOpen = true;
        ++_depth;
        _namespaces.push();
        return entry.element;
    }
    // Sets the innermost element's sibling index from its parent's counts once its name is
    // known, and remembers where popTop counts it. local is the name's text, as the entry
    // holds it; read from where the caller has it at hand rather than from the entry.
    void placeTop(std::string_view local) {
        Entry& entry = *_open[_depth - 1];
        if (_depth < 2) return;
        ChildCounts& counts = _open[_depth - 2]->element.childCounts;
        const int32_t slot = counts.locate(entry.element.name.getNamespaceId(), local);
        entry.parentSlot = slot;
        entry.placedSize = counts.size();
        entry.element.siblingIndex = slot >= 0 ? counts._entries[static_cast<size_t>(slot)].second : 0;
    }
    // pop with at least one element open; inline, as it runs for every end tag.
    __attribute__((always_inline)) void popTop() {
        if (_depth > 1) {
            const Entry& entry = *_open[_depth - 1];
            ChildCounts& counts = _open[_depth - 2]->element.childCounts;
            const QName& name = entry.element.name;
            int32_t slot = entry.parentSlot;
            // The place found at the start holds while no sibling was counted since.
            if (slot == kNotPlaced || entry.placedSize != counts.size())
                slot = counts.locate(name.getNamespaceId(), name.getName());
            if (slot >= 0)
                counts.increment(static_cast<size_t>(slot));
            else
                counts.add(name.getNamespaceId(), name.getName());
        }
        --_depth;
        _leafOpen = false;
        _namespaces.pop();
    }
    void grow();
    static void warnEmpty();

    static constexpr int32_t kNotPlaced = -2;
    // On whole cache lines: every element touches its entry's first two.
    struct alignas(64) Entry {
        // The element's entry in its parent's child counts (-1: none yet), valid while the
        // parent's counts still hold placedSize entries; kNotPlaced when pop must search.
        int32_t parentSlot = kNotPlaced;
        size_t placedSize = 0;
        Element element;
    };

    // Siblings mostly cycle through a few names; entries for that many are kept per depth.
    static constexpr size_t kKeptPerDepth = 8;
    struct Level {
        Entry entries[kKeptPerDepth];
    };

    NamespaceStack _namespaces;
    // Entries are kept for reuse, so that their strings and counts keep their memory; the
    // levels stay where they are, so the open entries can be pointed at.
    std::vector<std::unique_ptr<Level>> _levels;
    // The open elements' entries, outermost first; those from _depth on are stale.
    std::vector<Entry*> _open;
    size_t _depth = 0;
    // Whether the innermost element is open and has no closed children yet, kept so that
    // text is sorted without reaching into the entries: a push opens a leaf, a pop leaves
    // either no element or one that has just counted a child.
    bool _leafOpen = false;
};

}  // namespace tesk::xml
