#include "tesk/xml/XmlParser.h"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <sstream>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "tesk/base/Logger.h"

namespace tesk::xml {

using tesk::base::Logger;

namespace {
// Log lines are off while documents are read in earnest: the events' paths are laid out
// for that.
inline bool logs(Logger::Level level) { return __builtin_expect(Logger::isEnabled(level), 0); }
}  // namespace

// Hidden: its calls within the library are direct, not through the symbol table.
class __attribute__((visibility("hidden"))) XmlParserImpl {
public:
    explicit XmlParserImpl(XmlParser& owner) : _owner(owner) { create(); }
    ~XmlParserImpl() { XML_ParserFree(_parser); }
    XmlParserImpl(const XmlParserImpl&) = delete;
    XmlParserImpl& operator=(const XmlParserImpl&) = delete;

    void reset() {
        XML_ParserFree(_parser);
        _parser = nullptr;
        create();
    }

    XmlParser::State parse(std::istream& in);

    void skipElement() { _skipDepth = 1; }

    void stop(bool ok) {
        _stopState = ok ? XmlParser::ST_Finished : XmlParser::ST_Error;
        halt();
    }

private:
    static constexpr std::streamsize kChunkSize = 1024;

    void create();
    // Expat may still deliver an event or two after XML_StopParser (the end of an empty
    // element, the rest of a text run); halted keeps them from the callbacks.
    void halt() {
        if (_halted) return;
        _halted = true;
        XML_StopParser(_parser, XML_FALSE);
    }
    void capture() {
        _exception = std::current_exception();
        if (_stopState == 0) _stopState = XmlParser::ST_Error;
        halt();
    }

    void onStartElement(const XML_Char* rawName, const XML_Char** attributes);
    void onCharData(const XML_Char* data, int length);
    void onEndElement(const XML_Char* rawName);

    // Callbacks may throw; unwinding through expat's C frames is not safe, so the exception
    // is parked, the parse aborted, and parse rethrows it.
    static void XMLCALL startHandler(void* self, const XML_Char* name, const XML_Char** attributes) {
        auto* impl = static_cast<XmlParserImpl*>(self);
        try {
            impl->onStartElement(name, attributes);
        } catch (...) {
            impl->capture();
        }
    }
    static void XMLCALL endHandler(void* self, const XML_Char* name) {
        auto* impl = static_cast<XmlParserImpl*>(self);
        try {
            impl->onEndElement(name);
        } catch (...) {
            impl->capture();
        }
    }
    // Text outside a leaf is dropped here, without a frame for the gathering and its
    // exception handling.
    static void XMLCALL charHandler(void* self, const XML_Char* data, int length) {
        auto* impl = static_cast<XmlParserImpl*>(self);
        if (__builtin_expect(!impl->_owner.getContext()._leafOpen && !logs(Logger::TRACE), 1)) return;
        impl->gatherText(data, length);
    }
    __attribute__((noinline)) void gatherText(const XML_Char* data, int length) {
        try {
            onCharData(data, length);
        } catch (...) {
            capture();
        }
    }

    XmlParser& _owner;
    XML_Parser _parser = nullptr;
    std::string _text;
    uint32_t _skipDepth = 0;
    int32_t _stopState = 0;
    bool _halted = false;
    std::exception_ptr _exception;

    // The attributes of a start tag in the order they are entered: a later one with an
    // equal name replaces the earlier.
    struct Pending {
        int32_t namespaceId;
        std::string_view local;
        const char* value;
        uint32_t position;  // of the name in expat's list, counted in pairs
    };
    // Fills _pending from the start tag and enters its namespace declarations; false when
    // the tag declared a namespace or left a prefix unresolved.
    bool analyzeAttributes(const XML_Char** attributes);
    // The attribute map for the element, filled from a non-empty _pending; remembers the
    // tag's shape for the slot when shapeable.
    XmlParser::AttributeMap& fillAttributes(size_t slot, const XML_Char** attributes, bool shapeable);
    void rebuildAttributes(XmlParser::AttributeMap& map);

    // The attribute names of the start tag that last filled a slot's map, in the tag's order,
    // and where each one's value sits in the map. A tag with the same names in the same order
    // whose prefixes still resolve alike, over a map the callback left with the same keys,
    // only has its values refreshed: no split, sort or search.
    struct Shape {
        struct Name {
            std::string text;       // as in the tag, prefix included
            uint32_t localOffset;   // where the local part starts in text; 0 when unprefixed
            int32_t namespaceId;
        };
        std::vector<Name> names;
        // The map's keys in map order, by their position in names.
        std::vector<uint32_t> mapOrder;
    };
    static constexpr size_t kShapedAttributes = 16;
    // Refreshes the slot's map from a tag of the slot's shape; false, leaving the map's keys
    // as they were, when the tag or the map differs from the shape.
    bool refreshAttributes(size_t slot, const XML_Char** attributes);
    void rememberShape(size_t slot, const XML_Char** attributes);

    std::vector<Pending> _pending;
    std::vector<size_t> _unresolved;
    std::string _prefix;
    // Maps handed to onElement, picked by element name: elements of one name mostly carry the
    // same attribute names, so their map only needs its values replaced. Nodes of maps that
    // must be rebuilt are kept to be refilled instead of allocated anew.
    static constexpr size_t kAttributeMaps = 16;
    static constexpr size_t kSpareNodes = 64;
    XmlParser::AttributeMap _attributeMaps[kAttributeMaps];
    XmlParser::AttributeMap _noAttributes;
    std::vector<XmlParser::AttributeMap::node_type> _spareNodes;
    Shape _shapes[kAttributeMaps];
    std::string* _targets[kShapedAttributes] = {};
};

void XmlParserImpl::create() {
    // No encoding argument and no namespace processing: "xmlns" is interpreted here.
    _parser = XML_ParserCreate(nullptr);
    if (!_parser) throw std::bad_alloc();
    XML_SetUserData(_parser, this);
    XML_SetElementHandler(_parser, &XmlParserImpl::startHandler, &XmlParserImpl::endHandler);
    XML_SetCharacterDataHandler(_parser, &XmlParserImpl::charHandler);
    // External entities and parameter entities are never loaded (no handler is installed
    // for them either); expat's own amplification limit guards internal entities.
    XML_SetParamEntityParsing(_parser, XML_PARAM_ENTITY_PARSING_NEVER);
    _text.clear();
    for (Shape& shape : _shapes) shape.names.clear();
    _skipDepth = 0;
    _stopState = 0;
    _halted = false;
    _exception = nullptr;
}

XmlParser::State XmlParserImpl::parse(std::istream& in) {
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[XmlParserImpl::parse]\n");

    XML_Status status = XML_STATUS_OK;
    bool finalSent = false;
    while (in.good()) {
        void* buffer = XML_GetBuffer(_parser, static_cast<int>(kChunkSize));
        if (!buffer) {
            status = XML_STATUS_ERROR;
            break;
        }
        in.read(static_cast<char*>(buffer), kChunkSize);
        const bool isFinal = in.eof() || in.fail();
        status = XML_ParseBuffer(_parser, static_cast<int>(in.gcount()), isFinal ? XML_TRUE : XML_FALSE);
        finalSent = isFinal;
        if (status != XML_STATUS_OK) break;
    }
    if (!finalSent && status == XML_STATUS_OK) status = XML_Parse(_parser, nullptr, 0, XML_TRUE);

    if (_exception) {
        std::exception_ptr pending = _exception;
        _exception = nullptr;
        std::rethrow_exception(pending);
    }
    if (status == XML_STATUS_OK) return XmlParser::ST_Finished;
    if (status == XML_STATUS_SUSPENDED) return XmlParser::ST_Error;

    const XML_Error code = XML_GetErrorCode(_parser);
    if (code == XML_ERROR_ABORTED) return _stopState == XmlParser::ST_Finished ? XmlParser::ST_Finished : XmlParser::ST_Error;
    if (Logger::isEnabled(Logger::WARN)) {
        const XML_LChar* text = XML_ErrorString(code);
        Logger::warning("[XmlParserImpl::parse] XML error at line %lu, column %lu: %s\n",
                        static_cast<unsigned long>(XML_GetCurrentLineNumber(_parser)),
                        static_cast<unsigned long>(XML_GetCurrentColumnNumber(_parser)), text ? text : "unknown error");
    }
    return XmlParser::ST_Error;
}

namespace {

// A name as expat hands it over, measured and split at its first colon in one pass.
struct SplitName {
    static constexpr size_t kNone = static_cast<size_t>(-1);
    const char* text;
    size_t length;
    size_t colon;

    explicit SplitName(const char* name) : text(name), length(0), colon(kNone) {
        // Counted in a local, which stays in a register.
        size_t n = 0;
        char c;
        while ((c = name[n]) != '\0' && c != ':') ++n;
        if (c != '\0') {
            colon = n;
            while (name[++n] != '\0') {
            }
        }
        length = n;
    }
    bool prefixed() const { return colon != kNone; }
    std::string_view prefix() const { return prefixed() ? std::string_view(text, colon) : std::string_view(); }
    std::string_view local() const {
        return prefixed() ? std::string_view(text + colon + 1, length - colon - 1) : std::string_view(text, length);
    }
};

// In map order (QName's); names mostly differ in their first byte.
bool lessKey(int32_t idA, std::string_view localA, int32_t idB, std::string_view localB) {
    if (idA != idB) return idA < idB;
    if (!localA.empty() && !localB.empty() && localA[0] != localB[0])
        return static_cast<unsigned char>(localA[0]) < static_cast<unsigned char>(localB[0]);
    return localA < localB;
}

bool isXmlns(std::string_view text) { return QName::sameText(text, "xmlns"); }

}  // namespace

inline void XmlParserImpl::onStartElement(const XML_Char* rawName, const XML_Char** attributes) {
    if (_halted) return;
    if (logs(Logger::TRACE)) Logger::trace("[XmlParserImpl::onStartElement] <%s>\n", rawName);

    Context& context = _owner.getContext();
    if (context.getDepth() >= XmlParser::kMaxDepth) {
        if (logs(Logger::WARN))
            Logger::warning("[XmlParserImpl::onStartElement] <%s> nested deeper than %lu elements\n", rawName,
                            static_cast<unsigned long>(XmlParser::kMaxDepth));
        _stopState = XmlParser::ST_Error;
        halt();
        return;
    }
    const SplitName name(rawName);
    const std::string_view prefix = name.prefix();
    const std::string_view local = name.local();
    // Elements of one name mostly look alike: the same entry in the context, the same
    // attribute map.
    const size_t hint = name.length == 0 ? 0
                                         : name.length * 7 + static_cast<unsigned char>(rawName[0]) * 3 +
                                               static_cast<unsigned char>(rawName[name.length - 1]);
    const size_t slot = hint % kAttributeMaps;
    Context::Element& element = context.pushNamed(prefix, local, hint);
    if (!_text.empty()) _text.clear();
    // Declarations on this element land in its own frame, so they apply to its own name. A tag
    // of its slot's shape declares nothing.
    bool refreshed = false;
    bool shapeable = false;
    if (!attributes[0])
        _pending.clear();  // most elements have none
    else if (_skipDepth == 0 && refreshAttributes(slot, attributes))
        refreshed = true;
    else
        shapeable = analyzeAttributes(attributes);

    element.name.setNamespaceId(context.getNamespaces().resolve(prefix));
    context.placeTop(local);

    if (_skipDepth != 0) {
        ++_skipDepth;
        if (logs(Logger::TRACE))
            Logger::trace("[XmlParserImpl::onStartElement] <%s> ignoring (skip=%ld)\n", rawName, static_cast<long>(_skipDepth));
        return;
    }
    if (refreshed) {
        _owner.onElement(element.name, _attributeMaps[slot]);
        return;
    }
    if (_pending.empty()) {
        if (!_noAttributes.empty()) _noAttributes.clear();  // a callback may have added to it
        _owner.onElement(element.name, _noAttributes);
        return;
    }
    _owner.onElement(element.name, fillAttributes(slot, attributes, shapeable));
}

namespace {

// Whether text equals the NUL-terminated c. Measured first, then compared by words: the
// names and values of a tag vary in length, and a byte loop's exit is rarely foreseen.
bool equalsTerminated(std::string_view text, const char* c) {
    return QName::sameText(text, std::string_view(c, std::strlen(c)));
}

// Sets text to the NUL-terminated value unless it holds that already; values repeat often
// (formats, sizes, flags). A value of the same length (a counter, an id) is written over the
// old one in place.
void refreshValue(std::string& text, const char* value) {
    const size_t n = std::strlen(value);
    if (n != text.size()) {
        text.assign(value, n);
        return;
    }
    if (!QName::sameText(text, std::string_view(value, n))) std::memcpy(&text[0], value, n);
}

}  // namespace

bool XmlParserImpl::refreshAttributes(size_t slot, const XML_Char** attributes) {
    const Shape& shape = _shapes[slot];
    const size_t count = shape.names.size();
    if (count == 0) return false;
    const NamespaceStack& namespaces = _owner.getContext().getNamespaces();
    for (size_t i = 0; i < count; ++i) {
        const XML_Char* name = attributes[2 * i];
        if (!name || !attributes[2 * i + 1]) return false;
        const Shape::Name& expected = shape.names[i];
        if (!equalsTerminated(expected.text, name)) return false;
        if (expected.localOffset != 0 &&
            namespaces.resolve(std::string_view(expected.text.data(), expected.localOffset - 1)) != expected.namespaceId)
            return false;
    }
    if (attributes[2 * count]) return false;

    XmlParser::AttributeMap& map = _attributeMaps[slot];
    if (map.size() != count) return false;
    auto it = map.begin();
    for (size_t k = 0; k < count; ++k, ++it) {
        const uint32_t position = shape.mapOrder[k];
        const Shape::Name& expected = shape.names[position];
        const std::string_view local = std::string_view(expected.text).substr(expected.localOffset);
        if (it->first.getNamespaceId() != expected.namespaceId || !it->first.hasName(local)) return false;
        _targets[position] = &it->second;
    }
    for (size_t i = 0; i < count; ++i) refreshValue(*_targets[i], attributes[2 * i + 1]);
    return true;
}

void XmlParserImpl::rememberShape(size_t slot, const XML_Char** attributes) {
    Shape& shape = _shapes[slot];
    const size_t count = _pending.size();
    shape.names.resize(count);
    shape.mapOrder.resize(count);
    for (size_t k = 0; k < count; ++k) {
        const Pending& attribute = _pending[k];
        Shape::Name& name = shape.names[attribute.position];
        const char* text = attributes[2 * attribute.position];
        name.text.assign(text);
        name.localOffset = static_cast<uint32_t>(attribute.local.data() - text);
        name.namespaceId = attribute.namespaceId;
        shape.mapOrder[k] = attribute.position;
    }
}

bool XmlParserImpl::analyzeAttributes(const XML_Char** attributes) {
    bool shapeable = true;
    _pending.clear();
    _unresolved.clear();
    NamespaceStack& namespaces = _owner.getContext().getNamespaces();

    for (size_t i = 0; attributes[i]; i += 2) {
        const char* value = attributes[i + 1];
        if (!value) {
            shapeable = false;
            continue;
        }
        const SplitName name(attributes[i]);
        const std::string_view prefix = name.prefix();
        const std::string_view local = name.local();
        const auto position = static_cast<uint32_t>(i / 2);
        if (!name.prefixed() && isXmlns(local)) {
            namespaces.add(std::string(), value);
            shapeable = false;
        } else if (name.prefixed() && isXmlns(prefix)) {
            _prefix.assign(local.data(), local.size());
            namespaces.add(_prefix, value);
            shapeable = false;
        } else if (!name.prefixed()) {
            _pending.push_back(Pending{0, local, value, position});
        } else {
            const int32_t id = namespaces.resolve(prefix);
            if (id == -1)
                _unresolved.push_back(i);  // may be declared further on in this element
            else
                _pending.push_back(Pending{id, local, value, position});
        }
    }

    if (!_unresolved.empty()) shapeable = false;
    for (size_t i : _unresolved) {
        const SplitName name(attributes[i]);
        const int32_t id = namespaces.resolve(name.prefix());
        if (id == -1 && Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[XmlParserImpl::analyzeAttributes] unresolved namespace prefix in attribute '%s'\n",
                          attributes[i]);
        _pending.push_back(Pending{id, name.local(), attributes[i + 1], static_cast<uint32_t>(i / 2)});
    }
    return shapeable && _pending.size() <= kShapedAttributes;
}

XmlParser::AttributeMap& XmlParserImpl::fillAttributes(size_t slot, const XML_Char** attributes, bool shapeable) {
    // Into map order; of equal names the one entered last stays.
    auto less = [](const Pending& a, const Pending& b) {
        return lessKey(a.namespaceId, a.local, b.namespaceId, b.local);
    };
    if (_pending.size() <= 16) {
        for (size_t i = 1; i < _pending.size(); ++i) {
            const Pending moving = _pending[i];
            size_t j = i;
            for (; j > 0 && less(moving, _pending[j - 1]); --j) _pending[j] = _pending[j - 1];
            _pending[j] = moving;
        }
    } else {
        std::stable_sort(_pending.begin(), _pending.end(), less);
    }
    size_t kept = 0;
    for (size_t i = 0; i < _pending.size(); ++i) {
        if (i + 1 < _pending.size() && _pending[i].namespaceId == _pending[i + 1].namespaceId &&
            _pending[i].local == _pending[i + 1].local)
            continue;
        _pending[kept++] = _pending[i];
    }
    // Two prefixes bound to one namespace may name one attribute twice.
    if (kept != _pending.size()) shapeable = false;
    _pending.resize(kept);
    if (shapeable)
        rememberShape(slot, attributes);
    else
        _shapes[slot].names.clear();

    XmlParser::AttributeMap& map = _attributeMaps[slot];
    if (map.size() == _pending.size()) {
        auto it = map.begin();
        size_t i = 0;
        for (; i < _pending.size(); ++i, ++it) {
            if (it->first.getNamespaceId() != _pending[i].namespaceId || !it->first.hasName(_pending[i].local)) break;
            // Values repeat often too (formats, sizes, flags); equal ones are left in place.
            const std::string_view value(_pending[i].value);
            if (!QName::sameText(it->second, value)) it->second.assign(value.data(), value.size());
        }
        if (i == _pending.size()) return map;
    }
    rebuildAttributes(map);
    return map;
}

void XmlParserImpl::rebuildAttributes(XmlParser::AttributeMap& map) {
    while (!map.empty() && _spareNodes.size() < kSpareNodes) _spareNodes.push_back(map.extract(map.begin()));
    map.clear();
    for (const Pending& attribute : _pending) {
        if (_spareNodes.empty()) {
            map.emplace_hint(map.end(), std::piecewise_construct,
                             std::forward_as_tuple(attribute.namespaceId, std::string(attribute.local)),
                             std::forward_as_tuple(attribute.value));
            continue;
        }
        XmlParser::AttributeMap::node_type node = std::move(_spareNodes.back());
        _spareNodes.pop_back();
        node.key().setNamespaceId(attribute.namespaceId);
        node.key().setName(attribute.local.data(), attribute.local.size());
        node.mapped().assign(attribute.value);
        map.insert(map.end(), std::move(node));
    }
}

inline void XmlParserImpl::onCharData(const XML_Char* data, int length) {
    if (_halted) return;
    if (logs(Logger::TRACE)) Logger::trace("[XmlParserImpl::onCharData] text: >>>%.*s<<<\n", length, data);
    const Context& context = _owner.getContext();
    if (context._leafOpen) {
        _text.append(data, static_cast<size_t>(length));
    } else if (!context.isEmpty() && logs(Logger::TRACE)) {
        Logger::trace("[XmlParserImpl::onCharData] ignoring\n");
    }
}

inline void XmlParserImpl::onEndElement(const XML_Char* rawName) {
    if (_halted) return;
    if (logs(Logger::TRACE)) Logger::trace("[XmlParserImpl::onEndElement] </%s>\n", rawName);
    Context& context = _owner.getContext();
    if (context.isEmpty()) {
        context.pop();  // only logs
        return;
    }
    Context::Element& element = context.mutableTop();
    if (!_text.empty() && context._leafOpen) {
        if (_skipDepth == 0) _owner.onValue(_text);
        _text.clear();
        if (_halted) return;
    }
    if (_skipDepth != 0) {
        --_skipDepth;
        context.popTop();
        return;
    }
    _owner.onElementEnd(element.name);
    context.popTop();
}

XmlParser::XmlParser() : _impl(std::make_unique<XmlParserImpl>(*this)) {}

XmlParser::~XmlParser() = default;

void XmlParser::onElement(const QName&, AttributeMap&) {}
void XmlParser::onElementEnd(const QName&) {}
void XmlParser::onValue(const std::string&) {}

XmlParser::State XmlParser::parse(std::istream& in) { return _impl->parse(in); }

XmlParser::State XmlParser::parse(const std::string& text) {
    std::istringstream in(text);
    return _impl->parse(in);
}

void XmlParser::reinit() {
    _impl->reset();
    _context = Context();
}

void XmlParser::skipElement() { _impl->skipElement(); }

void XmlParser::stop(bool ok) { _impl->stop(ok); }

}  // namespace tesk::xml
