#pragma once
#include <string>
#include <vector>

namespace tesk::base {

// A document path: an absolute flag and a list of unescaped segments. Only "%" and "/"
// are escaped in the text form ("%25", "%2F"), so a segment may itself hold a slash;
// every other percent sequence is kept as written.
// Segments come from outside text: they may hold "/", "..", NUL or anything else. Never
// use one as a file path or as a format string.
class Uri {
public:
    typedef std::vector<std::string> Parts;

    static const std::string sPercent;     // "%"
    static const std::string sPercentEsc;  // "%25"
    static const std::string sSlash;       // "/"
    static const std::string sSlashEsc;    // "%2F"

    // Absolute, no parts.
    Uri();
    // Absolute, no parts, then parse of the text (its result is not reported).
    explicit Uri(const std::string& text);
    Uri(const Uri&) = default;
    Uri(Uri&&) = default;
    Uri& operator=(const Uri&) = default;
    Uri& operator=(Uri&&) = default;

    // Replaces the content: absolute when the text begins with "/", the rest split at
    // every "/" (empty pieces kept) and each piece unescaped. False only for an empty
    // text, which leaves an absolute URI without parts.
    bool parse(const std::string& text);

    // The text form: every part escaped, preceded by "/" except the first part of a
    // relative URI; the empty text when there are no parts.
    [[nodiscard]] std::string toString() const;
    [[nodiscard]] static std::string toString(const Parts& parts, bool absolute);

    // The whole URI as one escaped segment: "%2F" separators and each part escaped twice.
    [[nodiscard]] std::string escape() const;

    // "%" -> "%25", then "/" -> "%2F".
    [[nodiscard]] static std::string escapePart(const std::string& part);
    static std::string& escapePart_inplace(std::string& part);
    // "%2F" -> "/", then "%25" -> "%": the inverse of escapePart.
    [[nodiscard]] static std::string unescapePart(const std::string& part);
    static std::string& unescapePart_inplace(std::string& part);

    // "/~/" followed by the decimal id.
    [[nodiscard]] static Uri getIdUri(int id);
    // "/~", whatever this URI holds.
    [[nodiscard]] Uri getNormalUri() const;

    // At least two parts and the second begins with "-".
    bool isNeg() const;
    bool isEmpty() const { return _parts.empty(); }
    bool isAbsolute() const { return _absolute; }
    bool getAbsolute() const { return _absolute; }
    void setAbsolute(bool absolute) { _absolute = absolute; }

    const Parts& getParts() const { return _parts; }
    Parts& getParts() { return _parts; }
    // The first or last part; the shared empty string when there are none.
    const std::string& getFirst() const;
    const std::string& getLast() const;
    // Nothing when there are no parts.
    void removeLast();
    // Absolute, no parts.
    void clear();

    bool operator==(const Uri& other) const { return _absolute == other._absolute && _parts == other._parts; }
    bool operator!=(const Uri& other) const { return !(*this == other); }

private:
    bool _absolute;
    Parts _parts;
};

}  // namespace tesk::base
