#pragma once
#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <string>

#include "tesk/xml/Context.h"
#include "tesk/xml/QName.h"

namespace tesk::xml {

class XmlParserImpl;

// Event-driven XML reader over expat. A subclass overrides the three callbacks and calls
// parse; names arrive namespace-resolved (the reader handles "xmlns" declarations itself),
// and the text of a leaf element arrives whole just before its end. One document per
// reinit. Exceptions thrown by a callback end the parse and are rethrown from parse.
class XmlParser {
public:
    enum State : int32_t { ST_Finished = 2, ST_Error = 3 };
    using AttributeMap = std::map<QName, std::string>;

    XmlParser();
    virtual ~XmlParser();
    XmlParser(const XmlParser&) = delete;
    XmlParser& operator=(const XmlParser&) = delete;

    // Start tag; the attributes without the namespace declarations. Does nothing here.
    virtual void onElement(const QName& name, AttributeMap& attributes);
    // End tag. Does nothing here.
    virtual void onElementEnd(const QName& name);
    // The whole non-empty text of a leaf element, just before its onElementEnd; the element
    // is the innermost of getContext(). Does nothing here.
    virtual void onValue(const std::string& text);

    // Reads the stream to its end in 1024-byte chunks. ST_Finished when the document was
    // read to its end or stopped with stop(true); ST_Error on malformed XML (logged with its
    // line and column), after stop(false), or for a second document without reinit.
    [[nodiscard]] State parse(std::istream& in);
    [[nodiscard]] State parse(const std::string& text);

    // Readies the reader for the next document: new expat parser, fresh context (namespace
    // ids restart at 1), no skip, no stop.
    void reinit();
    // From onElement: the element being started, its whole content and its end produce no
    // further callbacks.
    void skipElement();
    // From a callback: ends the parse at once; parse returns ST_Finished when ok is true,
    // ST_Error otherwise.
    void stop(bool ok);

    Context& getContext() { return _context; }
    const Context& getContext() const { return _context; }

    // Elements nested deeper than this end the parse with ST_Error.
    static constexpr uint32_t kMaxDepth = 1000;

private:
    Context _context;
    std::unique_ptr<XmlParserImpl> _impl;
};

}  // namespace tesk::xml
