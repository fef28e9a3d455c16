// Feeds arbitrary bytes to the XML reader. The first byte picks what the callbacks do
// (skip, stop, deep context reads, trace logging), the rest is the document.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

#include "tesk/base/Logger.h"
#include "tesk/xml/XmlParser.h"

using tesk::base::Logger;
using tesk::xml::QName;
using tesk::xml::XmlParser;

namespace {

class FuzzParser : public XmlParser {
public:
    explicit FuzzParser(uint8_t mode) : _mode(mode) {}
    size_t events = 0;

    void onElement(const QName& name, AttributeMap& attributes) override {
        ++events;
        for (const auto& attribute : attributes) _sink += attribute.first.getNamespaceId() + attribute.second.size();
        const auto& namespaces = getContext().getNamespaces();
        _sink += namespaces.getUri(name.getNamespaceId()).size();
        if ((_mode & 1) && !name.getName().empty() && name.getName()[0] == 's') skipElement();
        if ((_mode & 2) && name.getName() == "stop") stop((_mode & 4) != 0);
        if (_mode & 8) {
            const auto& context = getContext();
            for (size_t i = 0; i < context.getDepth(); ++i) _sink += context.getElement(i).childCounts.size();
        }
    }
    void onElementEnd(const QName& name) override {
        ++events;
        _sink += static_cast<size_t>(getContext().top().siblingIndex) + name.getName().size();
    }
    void onValue(const std::string& text) override {
        ++events;
        _sink += text.size();
        if ((_mode & 2) && text == "stop") stop(false);
    }

private:
    uint8_t _mode;
    size_t _sink = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Log lines would only slow the run down; the fuzzer reports on standard error.
    (void)std::freopen("/dev/null", "w", stdout);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    Logger::_logLevel.store((mode & 16) ? Logger::TRACE : Logger::WARN);
    const std::string doc(reinterpret_cast<const char*>(data + 1), size - 1);

    FuzzParser parser(mode);
    std::istringstream in(doc);
    XmlParser::State state = parser.parse(in);
    if (state != XmlParser::ST_Finished && state != XmlParser::ST_Error) __builtin_trap();
    // The same reader must take a second document after reinit.
    if (mode & 32) {
        parser.reinit();
        (void)parser.parse(doc);
    }
    return 0;
}
