#include "tesk/xml/XmlParser.h"

#include <expat.h>

#include <cstring>
#include <exception>
#include <new>
#include <sstream>
#include <vector>

#include "tesk/base/Logger.h"

namespace tesk::xml {

using tesk::base::Logger;

class XmlParserImpl {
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
    void analyzeAttributes(const XML_Char** attributes);
    void recycleAttributes();
    void putAttribute(int32_t namespaceId, const char* value);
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
    static void XMLCALL charHandler(void* self, const XML_Char* data, int length) {
        auto* impl = static_cast<XmlParserImpl*>(self);
        try {
            impl->onCharData(data, length);
        } catch (...) {
            impl->capture();
        }
    }

    XmlParser& _owner;
    XML_Parser _parser = nullptr;
    std::string _text;
    uint32_t _skipDepth = 0;
    int32_t _stopState = 0;
    bool _halted = false;
    std::exception_ptr _exception;

    // Scratch space of the start handler, kept to reuse its memory: map nodes of earlier
    // elements' attributes are refilled instead of allocated anew.
    static constexpr size_t kSpareNodes = 64;
    XmlParser::AttributeMap _attributes;
    std::vector<XmlParser::AttributeMap::node_type> _spareNodes;
    std::string _prefix;
    std::string _local;
    std::vector<size_t> _unresolved;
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

void XmlParserImpl::onStartElement(const XML_Char* rawName, const XML_Char** attributes) {
    if (_halted) return;
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[XmlParserImpl::onStartElement] <%s>\n", rawName);

    Context& context = _owner.getContext();
    if (context.getDepth() >= XmlParser::kMaxDepth) {
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[XmlParserImpl::onStartElement] <%s> nested deeper than %lu elements\n", rawName,
                            static_cast<unsigned long>(XmlParser::kMaxDepth));
        _stopState = XmlParser::ST_Error;
        halt();
        return;
    }
    context.push();
    _text.clear();

    Context::Element& element = context.mutableTop();
    const size_t length = std::strlen(rawName);
    if (const auto* colon = static_cast<const char*>(std::memchr(rawName, ':', length))) {
        const size_t prefixLength = static_cast<size_t>(colon - rawName);
        element.prefix.assign(rawName, prefixLength);
        element.name.setName(colon + 1, length - prefixLength - 1);
    } else {
        element.prefix.clear();
        element.name.setName(rawName, length);
    }

    // Declarations on this element land in its own frame, so they apply to its own name.
    analyzeAttributes(attributes);

    element.name.setNamespaceId(context.getNamespaces().resolve(element.prefix));
    element.siblingIndex = context.getClosedSiblings(element.name);

    if (_skipDepth != 0) {
        ++_skipDepth;
        if (Logger::isEnabled(Logger::TRACE))
            Logger::trace("[XmlParserImpl::onStartElement] <%s> ignoring (skip=%ld)\n", rawName, static_cast<long>(_skipDepth));
        return;
    }
    _owner.onElement(element.name, _attributes);
}

void XmlParserImpl::recycleAttributes() {
    if (_attributes.empty()) return;
    while (!_attributes.empty() && _spareNodes.size() < kSpareNodes)
        _spareNodes.push_back(_attributes.extract(_attributes.begin()));
    _attributes.clear();
}

// Enters _local with the namespace id; a later attribute with an equal name replaces the value.
void XmlParserImpl::putAttribute(int32_t namespaceId, const char* value) {
    if (_spareNodes.empty()) {
        _attributes.insert_or_assign(QName(namespaceId, _local), value);
        return;
    }
    XmlParser::AttributeMap::node_type node = std::move(_spareNodes.back());
    _spareNodes.pop_back();
    node.key().setNamespaceId(namespaceId);
    node.key().setName(_local);
    node.mapped().assign(value);
    auto result = _attributes.insert(std::move(node));
    if (!result.inserted) {
        result.position->second.swap(result.node.mapped());
        _spareNodes.push_back(std::move(result.node));
    }
}

void XmlParserImpl::analyzeAttributes(const XML_Char** attributes) {
    recycleAttributes();
    _unresolved.clear();
    if (!attributes[0]) return;  // most elements have none
    NamespaceStack& namespaces = _owner.getContext().getNamespaces();

    auto split = [this](const char* name) {
        const size_t length = std::strlen(name);
        if (const auto* colon = static_cast<const char*>(std::memchr(name, ':', length))) {
            const size_t prefixLength = static_cast<size_t>(colon - name);
            _prefix.assign(name, prefixLength);
            _local.assign(colon + 1, length - prefixLength - 1);
            return true;
        }
        _prefix.clear();
        _local.assign(name, length);
        return false;
    };

    for (size_t i = 0; attributes[i]; i += 2) {
        const char* value = attributes[i + 1];
        if (!value) continue;
        const bool prefixed = split(attributes[i]);
        if (!prefixed && _local == "xmlns") {
            namespaces.add(_prefix, value);
        } else if (prefixed && _prefix == "xmlns") {
            namespaces.add(_local, value);
        } else if (!prefixed) {
            putAttribute(0, value);
        } else {
            int32_t id = namespaces.resolve(_prefix);
            if (id == -1)
                _unresolved.push_back(i);  // may be declared further on in this element
            else
                putAttribute(id, value);
        }
    }

    for (size_t i : _unresolved) {
        split(attributes[i]);
        int32_t id = namespaces.resolve(_prefix);
        if (id == -1 && Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[XmlParserImpl::analyzeAttributes] unresolved namespace prefix in attribute '%s'\n",
                          attributes[i]);
        putAttribute(id, attributes[i + 1]);
    }
}

void XmlParserImpl::onCharData(const XML_Char* data, int length) {
    if (_halted) return;
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[XmlParserImpl::onCharData] text: >>>%.*s<<<\n", length, data);
    Context& context = _owner.getContext();
    if (context.isEmpty()) return;
    if (context.top().childCounts.empty()) {
        _text.append(data, static_cast<size_t>(length));
    } else if (Logger::isEnabled(Logger::TRACE)) {
        Logger::trace("[XmlParserImpl::onCharData] ignoring\n");
    }
}

void XmlParserImpl::onEndElement(const XML_Char* rawName) {
    if (_halted) return;
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[XmlParserImpl::onEndElement] </%s>\n", rawName);
    Context& context = _owner.getContext();
    if (context.isEmpty()) {
        context.pop();  // only logs
        return;
    }
    Context::Element& element = context.mutableTop();
    if (!_text.empty() && element.childCounts.empty()) {
        if (_skipDepth == 0) _owner.onValue(_text);
        _text.clear();
        if (_halted) return;
    }
    if (_skipDepth != 0) {
        --_skipDepth;
        context.pop();
        return;
    }
    _owner.onElementEnd(element.name);
    context.pop();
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
