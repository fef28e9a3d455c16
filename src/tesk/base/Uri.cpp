/*
 * Converts between the text of a path and its list of unescaped parts. parse splits the text at
 * each slash and only then unescapes the pieces, so an escaped slash stays inside its part;
 * toString escapes the parts and joins them again. The part functions share the same two helpers,
 * which keeps both directions in step.
 */
#include "tesk/base/Uri.h"

#include "tesk/base/EmptyString.h"

namespace tesk::base {

const std::string Uri::sPercent("%");
const std::string Uri::sPercentEsc("%25");
const std::string Uri::sSlash("/");
const std::string Uri::sSlashEsc("%2F");

namespace {

// One pass over the text does what the two replace-all passes do: the patterns cannot
// overlap and no replacement creates a new match, so the result is the same.
void appendEscaped(std::string& out, const char* p, size_t n) {
    const char* end = p + n;
    while (p < end) {
        const char* q = p;
        while (q < end && *q != '%' && *q != '/') ++q;
        out.append(p, static_cast<size_t>(q - p));
        if (q == end) break;
        out.append(*q == '%' ? "%25" : "%2F", 3);
        p = q + 1;
    }
}

bool needsEscape(const std::string& s) { return s.find_first_of("%/") != std::string::npos; }

// In place: the result is never longer than the input.
void unescapeInPlace(std::string& s) {
    size_t pos = s.find('%');
    if (pos == std::string::npos) return;
    size_t out = pos;
    size_t n = s.size();
    for (size_t i = pos; i < n;) {
        // Each sequence is decoded once, and its result is not looked at again: "%252F" becomes
        // "%2F", not "/". A lower-case "%2f" does not match and is kept.
        if (s[i] == '%' && i + 2 < n && s[i + 1] == '2' && (s[i + 2] == 'F' || s[i + 2] == '5')) {
            s[out++] = s[i + 2] == 'F' ? '/' : '%';
            i += 3;
        } else {
            s[out++] = s[i++];
        }
    }
    s.resize(out);
}

}  // namespace

Uri::Uri() : _absolute(true) {}

Uri::Uri(const std::string& text) : _absolute(true) { parse(text); }

// The text must not be one of this object's own parts, as they are overwritten while it is read.
bool Uri::parse(const std::string& text) {
    _absolute = true;
    if (text.empty()) {
        _parts.clear();
        return false;
    }
    const char* p = text.data();
    const char* end = p + text.size();
    _absolute = (*p == '/');
    if (_absolute) ++p;

    // Parts already there are assigned in place, so a reused Uri parses without allocating.
    size_t n = 0;
    // "/a//b" gives "a", "" and "b". "/" alone gives one empty part, so it differs from the empty
    // text.
    for (;;) {
        const char* q = p;
        bool escaped = false;
        while (q < end && *q != '/') escaped |= (*q++ == '%');
        if (n < _parts.size())
            _parts[n].assign(p, static_cast<size_t>(q - p));
        else
            _parts.emplace_back(p, static_cast<size_t>(q - p));
        // Unescaping after the copy is needed only if the scan met a percent sign.
        if (escaped) unescapeInPlace(_parts[n]);
        ++n;
        if (q == end) break;
        p = q + 1;
    }
    // Drops the parts left over from a longer earlier text.
    _parts.resize(n);
    return true;
}

std::string Uri::toString() const { return toString(_parts, _absolute); }

std::string Uri::toString(const Parts& parts, bool absolute) {
    std::string out;
    size_t len = 0;
    // Counts unescaped sizes plus separators; escapes can still make the string grow beyond it.
    for (const std::string& part : parts) len += part.size() + 1;
    out.reserve(len);
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0 || absolute) out += '/';
        appendEscaped(out, parts[i].data(), parts[i].size());
    }
    return out;
}

std::string Uri::escape() const {
    std::string out;
    if (_absolute) out += sSlashEsc;
    for (size_t i = 0; i < _parts.size(); ++i) {
        if (i > 0) out += sSlashEsc;
        // The part "a/b" becomes "a%2Fb" and then "a%252Fb". Unescaping the whole result once
        // gives back the toString form.
        out += escapePart(escapePart(_parts[i]));
    }
    return out;
}

std::string Uri::escapePart(const std::string& part) {
    if (!needsEscape(part)) return part;
    std::string out;
    out.reserve(part.size() + 8);
    appendEscaped(out, part.data(), part.size());
    return out;
}

std::string& Uri::escapePart_inplace(std::string& part) {
    if (needsEscape(part)) part = escapePart(part);
    return part;
}

std::string Uri::unescapePart(const std::string& part) {
    std::string out(part);
    unescapeInPlace(out);
    return out;
}

std::string& Uri::unescapePart_inplace(std::string& part) {
    unescapeInPlace(part);
    return part;
}

Uri Uri::getIdUri(int id) {
    Uri uri;
    uri._parts.reserve(2);
    uri._parts.emplace_back("~");
    uri._parts.emplace_back(std::to_string(id));
    return uri;
}

Uri Uri::getNormalUri() const {
    Uri uri;
    uri._parts.emplace_back("~");
    return uri;
}

// The second part is where getIdUri puts the id, so getIdUri(-5), "/~/-5", counts as negative.
bool Uri::isNeg() const { return _parts.size() >= 2 && !_parts[1].empty() && _parts[1][0] == '-'; }

// The reference points into this object unless it is empty; changing the parts can invalidate it.
const std::string& Uri::getFirst() const { return _parts.empty() ? emptyString : _parts.front(); }

const std::string& Uri::getLast() const { return _parts.empty() ? emptyString : _parts.back(); }

void Uri::removeLast() {
    if (!_parts.empty()) _parts.pop_back();
}

void Uri::clear() {
    _absolute = true;
    _parts.clear();
}

}  // namespace tesk::base
