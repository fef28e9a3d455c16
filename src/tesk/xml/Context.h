#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tesk/xml/NamespaceStack.h"
#include "tesk/xml/QName.h"

namespace tesk::xml {

// What the reader knows of the document at the current point: the namespaces in scope and
// the open elements, outermost first.
class Context {
public:
    using ChildCounts = std::map<QName, int32_t>;

    struct Element {
        std::string prefix;        // raw prefix of the element name, empty when there is none
        QName name;                // resolved name
        int32_t siblingIndex = 0;  // earlier closed siblings with the same name
        ChildCounts childCounts;   // closed children so far, per name
    };

    Context() = default;
    // Not copyable: the entries keep iterators into their own maps.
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
    const Element& getElement(size_t index) const { return _elements[index].element; }
    // The innermost open element; the context must not be empty.
    const Element& top() const { return _elements[_depth - 1].element; }
    // The element around the innermost one, or null.
    const Element* getParent() const { return _depth > 1 ? &_elements[_depth - 2].element : nullptr; }
    // How many children named name the innermost element's parent has closed so far; 0 at the root.
    int32_t getClosedSiblings(const QName& name) const;

    // Opens a new, empty element entry with its own namespace frame.
    void push();
    // Closes the innermost element: counts it in its parent's child counts, drops its entry
    // and its namespace frame. Warns and changes nothing when no element is open.
    void pop();

private:
    friend class XmlParserImpl;
    Element& mutableTop() { return _elements[_depth - 1].element; }

    struct Entry {
        Element element;
        // Where the last closed child was counted: siblings mostly repeat one name, so this
        // spares a map search per element. Map iterators survive the vector's moves.
        ChildCounts::iterator lastChild;
        bool hasLastChild = false;
    };

    // Moves the entry's child counts into the spare nodes (clearing them without freeing).
    void recycleChildCounts(Entry& entry);

    NamespaceStack _namespaces;
    // Map nodes of earlier elements' child counts, refilled instead of allocated anew.
    std::vector<ChildCounts::node_type> _spareCounts;
    // Entries above _depth are kept for reuse, so that their strings keep their capacity.
    std::vector<Entry> _elements;
    size_t _depth = 0;
};

}  // namespace tesk::xml
