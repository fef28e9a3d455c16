/*
 * Parses an XIF text file into one global info record plus lists of VAR, TAG and FILE records.
 * read_xif_file clears the object, opens the file and runs the header pass, then the record pass.
 * Both fetch lines through get_xif_line into the single line buffer of xif_cntrl_struct, so a
 * reader that stops at a line it does not own leaves it there for its caller. The pending flag
 * carries such a line from the header pass to the record loop. The process_data overloads later
 * join stored text records into one block.
 */
#include "ifaceform/CIfaceFormer.h"

#include <cstdint>
#include <cstring>
#include <exception>

#include "ifaceform/snvt_def.h"
#include "tesk/base/Buffer.h"
#include "tesk/base/Logger.h"

using tesk::base::Logger;

namespace tesk::ifaceform {

namespace {

bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool lineEnd(char c) { return c == '\0' || c == '\n' || c == '\r'; }

// Totals are summed in 64 bits and clamped here, so an oversized one becomes 4294967295 instead of
// wrapping to a small number.
unsigned saturated(uint64_t value) { return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<unsigned>(value); }

// The conversions of sscanf that the record patterns use, over one NUL-terminated line. Each
// returns false (nothing assigned) where sscanf would stop.
class LineScanner {
public:
    explicit LineScanner(const char* text) : _p(text) {}

    // %*s
    bool skipWord() {
        skipBlanks();
        if (*_p == '\0') return false;
        while (*_p != '\0' && !isBlank(*_p)) ++_p;
        return true;
    }
    // %<width>s
    bool word(char* out, unsigned width) {
        skipBlanks();
        if (*_p == '\0') return false;
        unsigned n = 0;
        while (n < width && *_p != '\0' && !isBlank(*_p)) out[n++] = *_p++;
        // The zero follows up to width characters, so out must hold width + 1 bytes. The rest of a
        // longer word stays unread and is where the next conversion starts.
        out[n] = '\0';
        return true;
    }
    // %u and %lu: an optional sign and decimal digits; values too large saturate.
    bool number(uint64_t& value, uint64_t max) {
        skipBlanks();
        // Works on a copy of the position, so a sign without digits after it is not consumed when
        // the conversion fails.
        const char* p = _p;
        bool negative = false;
        if (*p == '+' || *p == '-') negative = *p++ == '-';
        if (!isDigit(*p)) return false;
        uint64_t v = 0;
        bool over = false;
        for (; isDigit(*p); ++p) {
            if (!over) {
                v = v * 10 + static_cast<unsigned>(*p - '0');
                if (v > max) over = true;
            }
        }
        if (over) v = max;
        // A minus sign wraps within max, as sscanf does for unsigned targets: with max 0xFFFFFFFF,
        // "-1" gives 4294967295.
        value = negative ? (0 - v) & max : v;
        _p = p;
        return true;
    }
    bool number(unsigned& value) {
        uint64_t v = 0;
        if (!number(v, 0xFFFFFFFFu)) return false;
        value = static_cast<unsigned>(v);
        return true;
    }
    bool number(unsigned long& value) {
        uint64_t v = 0;
        if (!number(v, static_cast<uint64_t>(~0ul))) return false;
        value = static_cast<unsigned long>(v);
        return true;
    }
    // %2x
    bool hex2(unsigned& value) {
        skipBlanks();
        if (!isHex(*_p)) return false;
        unsigned v = 0;
        // One digit is enough and a third is left unread: "A:" gives 10 and stops at the colon,
        // "123" gives 0x12 and stops at the 3.
        for (int n = 0; n < 2 && isHex(*_p); ++n, ++_p) v = v * 16 + hexValue(*_p);
        value = v;
        return true;
    }
    // A literal character of the pattern (no blanks skipped).
    bool literal(char c) {
        if (*_p != c) return false;
        ++_p;
        return true;
    }

    // Returns 0 for a character that is no hex digit, which looks the same as '0', so callers test
    // with isHex first.
    static unsigned hexValue(char c) {
        if (isDigit(c)) return static_cast<unsigned>(c - '0');
        if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
        if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
        return 0;
    }

private:
    void skipBlanks() {
        while (isBlank(*_p)) ++_p;
    }

    const char* _p;
};

// Up to max numbers as a run of %u conversions reads them; returns how many.
unsigned readNumbers(const char* line, unsigned* out, unsigned max) {
    LineScanner scanner(line);
    unsigned n = 0;
    while (n < max && scanner.number(out[n])) ++n;
    // A failed conversion assigns nothing, so entries from index n on keep the values the caller
    // had put there.
    return n;
}

// Bounded copy that always terminates the target.
void copyText(char* target, size_t targetSize, const char* source) {
    size_t n = std::strlen(source);
    // Keeps one byte for the zero; targetSize must not be 0, or the subtraction would wrap.
    if (n >= targetSize) n = targetSize - 1;
    std::memcpy(target, source, n);
    target[n] = '\0';
}

struct FileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};

}  // namespace

CIfaceFormer::CIfaceFormer() = default;

// The result is dropped; a caller that needs to know whether the read worked has to call
// read_xif_file itself.
CIfaceFormer::CIfaceFormer(const std::string& path) { (void)read_xif_file(path); }

CIfaceFormer::CIfaceFormer(const CIfaceFormer& other) : info(other.info), tags(other.tags), files(other.files) {
    // nvs holds owning pointers, so its entries are cloned one by one rather than shared with the
    // other object.
    for (const auto& nv : other.nvs) nvs.emplace_back(nv->clone());
}

CIfaceFormer& CIfaceFormer::operator=(const CIfaceFormer& other) {
    if (this == &other) return *this;
    // The full copy is made before any member changes, so an exception while cloning leaves this
    // object as it was.
    CIfaceFormer copy(other);
    info = std::move(copy.info);
    nvs = std::move(copy.nvs);
    tags = std::move(copy.tags);
    files = std::move(copy.files);
    return *this;
}

CIfaceFormer::~CIfaceFormer() = default;

void CIfaceFormer::clear() {
    info = xif_global_info();
    nvs.clear();
    tags.clear();
    files.clear();
}

// Returns 0 or -1 and turns exceptions into a log line and -1. Because clear() runs first, an
// unreadable path also leaves the object empty, while a failure further on leaves the records read
// so far in place.
int CIfaceFormer::read_xif_file(const std::string& path) {
    try {
        clear();
        return readFile(path);
    } catch (const std::exception& e) {
        if (Logger::isEnabled(Logger::ERROR))
            Logger::error("[CIfaceFormer::read_xif_file] %s: %s\n", path.c_str(), e.what());
    } catch (...) {
        if (Logger::isEnabled(Logger::ERROR))
            Logger::error("[CIfaceFormer::read_xif_file] %s: unknown exception\n", path.c_str());
    }
    return -1;
}

int CIfaceFormer::readFile(const std::string& path) {
    // A path with a NUL inside would open another file than the one named.
    std::unique_ptr<FILE, FileCloser> file(path.find('\0') == std::string::npos ? std::fopen(path.c_str(), "r")
                                                                                 : nullptr);
    if (!file) {
        if (Logger::isEnabled(Logger::INFO))
            Logger::info("[CIfaceFormer::read_xif_file] Couldn't open input file: %s\n", path.c_str());
        return -1;
    }
    std::unique_ptr<xif_cntrl_struct> ctrl(new xif_cntrl_struct());
    // ctrl borrows the FILE; the unique_ptr above owns it and closes it once both passes are done
    // or an exception unwinds.
    ctrl->file = file.get();
    bool pending = false;
    int result = read_xif_header(*ctrl, pending);
    if (result == 0) result = read_xif_recs(*ctrl, pending);
    return result == 0 ? 0 : -1;
}

char CIfaceFormer::first_non_blank_char(const xif_cntrl_struct& ctrl) {
    for (const char* p = ctrl.line; *p != '\0'; ++p)
        if (!isBlank(*p)) return *p;
    // Newline and carriage return count as blanks too, so callers recognise an empty line by a
    // returned space.
    return ' ';
}

unsigned CIfaceFormer::toint(char c) { return LineScanner::hexValue(c); }

int CIfaceFormer::validate_num_fields(const xif_cntrl_struct& ctrl, const char* name, unsigned expected,
                                      unsigned actual) {
    if (expected == actual) return 0;
    if (Logger::isEnabled(Logger::INFO))
        Logger::info("Line %u (%s):  Should have %u fields, but actually has %u.\n", ctrl.lineNumber, name, expected,
                     actual);
    return -1;
}

// Tells whether a line the header pass has already read belongs to the record loop. The keywords
// must match those tested in read_xif_recs, and they must start in the first column, so an
// indented "VAR" does not count.
bool CIfaceFormer::isRecordLine(const char* line) {
    return std::strncmp(line, "VAR", 3) == 0 || std::strncmp(line, "TAG", 3) == 0 ||
           std::strncmp(line, "FILE", 4) == 0 || std::strncmp(line, "NVVAL", 5) == 0;
}

// Reads lines until one suits the mode, leaves it zero-terminated in ctrl.line with its newline if
// that fitted, and returns 0; returns -1 at the end of the file. The previous line is overwritten,
// so callers must take what they need from it first.
int CIfaceFormer::get_xif_line(xif_cntrl_struct& ctrl, xif_scan_mode mode) {
    const unsigned max = ctrl.lineSize - 1;
    for (;;) {
        unsigned n = 0;
        int c = EOF;
        bool newline = false;
        while (n < max) {
            c = std::getc(ctrl.file);
            if (c == EOF) break;
            ctrl.line[n++] = static_cast<char>(c);
            if (c == '\n') {
                newline = true;
                break;
            }
        }
        ctrl.line[n] = '\0';
        // End of file counts only when nothing was read, so a last line without a newline is still
        // delivered.
        if (n == 0 && c == EOF) {
            if (std::ferror(ctrl.file) && Logger::isEnabled(Logger::INFO))
                Logger::info("Line %u:  unable to read line %d.\n", ctrl.lineNumber, static_cast<int>(ctrl.lineNumber));
            return -1;
        }
        // Skipped comments and blank lines are counted as well, which keeps the numbers in log
        // messages equal to those in the file.
        ++ctrl.lineNumber;
        // A full buffer is a long line only when its newline is still unread: a line that
        // fits with its newline keeps the next line intact.
        if (n == max && !newline) {
            if (Logger::isEnabled(Logger::INFO)) Logger::info("Line %u:  Line too long - truncated.\n", ctrl.lineNumber);
            // Discards the rest of the long line, which would otherwise come back as a line of its
            // own and be parsed as a record.
            while ((c = std::getc(ctrl.file)) != EOF && c != '\n') {
            }
        }
        const char first = first_non_blank_char(ctrl);
        const bool comment = first == '#';
        const bool blank = first == ' ';
        switch (mode) {
        case XSM_Any: return 0;
        case XSM_SkipComments:
            if (!comment) return 0;
            break;
        case XSM_Content:
            if (!comment && !blank) return 0;
            break;
        case XSM_NextBlank:
            if (blank) return 0;
            break;
        }
    }
}

// The lines are expected in a fixed order: version, one ignored line, "Run on", program id,
// network config, four number lines, then the self-documentation. On return pending is true when
// ctrl.line already holds the first record.
int CIfaceFormer::read_xif_header(xif_cntrl_struct& ctrl, bool& pending) {
    pending = false;
    if (get_xif_line(ctrl, XSM_SkipComments)) return -1;
    const char* version = std::strstr(ctrl.line, "XIF Version");
    if (version == nullptr) {
        if (Logger::isEnabled(Logger::INFO)) Logger::info("Line %u:  No XIF Version found.\n", ctrl.lineNumber);
        return -1;
    }
    {
        LineScanner scanner(version);
        // "XIF Version 4.1" is scanned as two skipped words, 4, a dot and 1. Both numbers start at
        // 0, so a version that cannot be read stays 0.0 and is refused below.
        unsigned major = 0;
        unsigned minor = 0;
        if (scanner.skipWord() && scanner.skipWord() && scanner.number(major) && scanner.literal('.'))
            (void)scanner.number(minor);
        info.majorVersion = major;
        info.minorVersion = minor;
    }
    copyText(info.headerLine, sizeof info.headerLine, ctrl.line);
    if (info.majorVersion != 3 && info.majorVersion != 4) {
        if (Logger::isEnabled(Logger::INFO)) {
            Logger::info("XIF version is %u.%u\n", info.majorVersion, info.minorVersion);
            Logger::info("This program does not support this XIF version.\n");
        }
        return -1;
    }
    // From 4.4 on, the record loop steps over record kinds it does not know instead of failing on
    // them.
    if (info.majorVersion == 4 && info.minorVersion > 3) info.skipUnknownRecords = 1;
    const bool v30 = info.majorVersion == 3 && info.minorVersion == 0;

    // The first of these two lines is read and dropped. Blank lines are not skipped in this mode,
    // so an empty line counts as one of the two.
    if (get_xif_line(ctrl, XSM_SkipComments) || get_xif_line(ctrl, XSM_SkipComments)) return -1;
    const char* runOn = std::strstr(ctrl.line, "Run on ");
    if (runOn == nullptr) {
        if (Logger::isEnabled(Logger::INFO)) Logger::info("Line %u:  No 'Run on' line found.\n", ctrl.lineNumber);
        return -1;
    }
    copyText(info.runOn, sizeof info.runOn, runOn + 7);

    if (get_xif_line(ctrl, XSM_Content)) return -1;
    {
        LineScanner scanner(ctrl.line);
        unsigned n = 0;
        // Parses into a local array so that programId changes only when all eight bytes are
        // present. A colon must directly follow the previous byte: "90:00:01" yields 0x90, 0x00,
        // 0x01, while "90 :00" stops after one.
        unsigned bytes[8] = {};
        while (n < 8 && (n == 0 || scanner.literal(':')) && scanner.hex2(bytes[n])) ++n;
        if (n != 8) return -1;
        for (unsigned i = 0; i < 8; ++i) info.programId[i] = static_cast<unsigned char>(bytes[i]);
    }

    if (get_xif_line(ctrl, XSM_SkipComments)) return -1;
    {
        unsigned* nc = info.networkConfig;
        const unsigned n = readNumbers(ctrl.line, nc, 44);
        // Version 3.0 needs exactly 18 numbers. Otherwise expected is set to the nearest accepted
        // length, so 22, 23, 39 and 41 to 44 pass. A line of 30 numbers is compared with 23 and
        // one of 40 with 39, and both fail.
        unsigned expected = 18;
        if (!v30) {
            if (n > 43)
                expected = 44;
            else if (n >= 41)
                expected = n;
            else if (n >= 39)
                expected = 39;
            else if (n >= 23)
                expected = 23;
            else
                expected = 22;
        }
        // Fills in fields that a shorter line leaves out: with 22 numbers, nc[22] becomes 0 and
        // nc[39] becomes 1.
        if (n < 41) nc[39] = 1;
        if (n < 23) nc[22] = 0;
        if (n == 42) nc[42] = 0;
        // Entries 26 to 31 keep their low eight bits, so "-1", read as 4294967295, is stored as
        // 255.
        for (unsigned i = 26; i < 32; ++i) nc[i] &= 0xFFu;
        if (validate_num_fields(ctrl, "Network Config", expected, n)) return -1;
        info.nvCount = 0;
        info.flaggedTagCount = 0;
    }

    struct NumberLine {
        const char* name;
        unsigned* target;
        unsigned count;
    };
    // The table follows the order of the lines in the file, and count must not exceed the target
    // array, since readNumbers writes up to that many entries. Version 3.0 has one hardware
    // property fewer.
    const NumberLine lines[] = {
        {"Hardware Properties", info.hardwareProperties, v30 ? 11u : 12u},
        {"Channel Parameters", info.channelParameters, 10},
        {"Comm Mode Specific Properties", info.commModeProperties, 12},
        {"Channel Timing Parameters", info.channelTiming, 15},
    };
    for (const NumberLine& line : lines) {
        // A file that ends in these lines has a complete header.
        if (get_xif_line(ctrl, XSM_SkipComments)) return 0;
        const unsigned n = readNumbers(ctrl.line, line.target, line.count);
        if (validate_num_fields(ctrl, line.name, line.count, n)) return -1;
    }

    // Passes over lines until the '*' that introduces the self-documentation, a record line, or
    // the end of the file; none of these is an error.
    for (;;) {
        if (get_xif_line(ctrl, XSM_SkipComments)) return 0;
        if (first_non_blank_char(ctrl) == '*') break;
        // A file without a self-documentation line keeps its records.
        if (isRecordLine(ctrl.line)) {
            pending = true;
            return 0;
        }
    }
    // The list reader stops with the first foreign line still in ctrl.line. If that is a record it
    // is handed on through pending, since reading again would lose it. A file that ends within the
    // text still has a valid header.
    if (read_string_list(info.selfDoc, nullptr, ctrl, true) == 0 && isRecordLine(ctrl.line)) pending = true;
    return 0;
}

// Dispatches on the keyword of each record's first line; the handlers read the remaining lines
// themselves. End of file between records is success, and the first handler that reports an error
// ends the pass.
int CIfaceFormer::read_xif_recs(xif_cntrl_struct& ctrl, bool pending) {
    for (;;) {
        if (!pending && get_xif_line(ctrl, XSM_Content)) return 0;
        pending = false;
        int result = 0;
        if (std::strncmp(ctrl.line, "VAR", 3) == 0 || std::strncmp(ctrl.line, "TAG", 3) == 0) {
            result = process_nv_mt(ctrl);
        } else if (std::strncmp(ctrl.line, "FILE", 4) == 0) {
            result = process_file(ctrl);
        } else if (std::strncmp(ctrl.line, "NVVAL", 5) == 0) {
            // Rewrites the line as a FILE header so that process_file can handle it: index 65535,
            // type 1 and declared size 0, which makes the size come from the data lines that
            // follow.
            std::snprintf(ctrl.line, ctrl.lineSize, "FILE NvValueFile %d %d 0\n", 65535, 1);
            result = process_file(ctrl);
        } else if (info.skipUnknownRecords) {
            // Skips the rest of the unknown record up to and including the next blank line;
            // reaching the end of the file here is a normal finish.
            if (get_xif_line(ctrl, XSM_NextBlank)) return 0;
        } else {
            if (Logger::isEnabled(Logger::INFO)) {
                Logger::info("Line %u:  Unrecognized XIF line -\n%s\n", ctrl.lineNumber, ctrl.line);
                Logger::info("(Problem may also be due to previous lines.)\n");
            }
            return -1;
        }
        if (result != 0) return result;
    }
}

// A TAG consists of the header and bind lines and is finished after them. A VAR continues with
// self-documentation, a type line and one line per field.
int CIfaceFormer::process_nv_mt(xif_cntrl_struct& ctrl) {
    const bool isVar = std::strncmp(ctrl.line, "VAR", 3) == 0;
    nv_header header;
    {
        LineScanner scanner(ctrl.line);
        unsigned count = 0;
        if (scanner.skipWord() && scanner.word(header.name, sizeof header.name - 1)) {
            ++count;
            unsigned* numbers[] = {&header.index, &header.varNumber3, &header.varNumber4, &header.arrayCount};
            for (unsigned* target : numbers) {
                if (!scanner.number(*target)) break;
                ++count;
            }
        }
        // The skipped keyword is not in count, hence the + 1: "VAR abc 3 0 0 1" counts a name and
        // four numbers, giving 6. Without the last number it gives 5 and fails.
        if (validate_num_fields(ctrl, "VAR/TAG Header", 6, count + 1)) return -1;
    }
    if (get_xif_line(ctrl, XSM_SkipComments)) {
        if (Logger::isEnabled(Logger::INFO)) Logger::info("Line %u:  Unexpected end of file.\n", ctrl.lineNumber);
        return -1;
    }
    {
        unsigned numbers[13] = {};
        const unsigned n = readNumbers(ctrl.line, numbers, 13);
        // The third number on the line is read but not stored, so it is left out of the count: 13
        // numbers give 12 assigned and pass as 13, while 12 numbers give 11 and fail. Below,
        // numbers[3] to numbers[12] therefore land in bindInfo[2] to bindInfo[11].
        const unsigned assigned = n >= 3 ? n - 1 : n;
        if (validate_num_fields(ctrl, "Bind Info:", 13, assigned + 1)) return -1;
        header.bindInfo[0] = numbers[0];
        header.bindInfo[1] = numbers[1];
        for (unsigned i = 2; i < 12; ++i) header.bindInfo[i] = numbers[i + 1];
    }
    if (!isVar) {
        header.isVar = 0;
        header.isTyped = 0;
        tags.push_back(header);
        ++info.tagCount;
        if (header.bindInfo[1] != 0) ++info.flaggedTagCount;
        return 0;
    }

    std::list<text_rec> selfDoc;
    // On success ctrl.line already holds the type line, because the list reader stops at the first
    // line that is not part of the text. It is scanned below without another read.
    if (read_string_list(selfDoc, nullptr, ctrl, true)) {
        if (Logger::isEnabled(Logger::INFO)) Logger::info("Line %u:  Unexpected end of file.\n", ctrl.lineNumber);
        return -1;
    }
    unsigned typeIndex = 0;
    unsigned fieldCount = 0;
    {
        LineScanner scanner(ctrl.line);
        unsigned count = 0;
        // The type line is an index, a word that is ignored and the field count: "39 * 1" gives
        // typeIndex 39 and fieldCount 1.
        if (scanner.number(typeIndex)) {
            ++count;
            if (scanner.skipWord() && scanner.number(fieldCount)) ++count;
        }
        if (validate_num_fields(ctrl, "VAR Type Info", 3, count + 1)) return -1;
    }
    std::unique_ptr<nv_def> nv;
    if (typeIndex != 0) {
        snvt_def* typed = new snvt_def();
        typed->snvtIndex = typeIndex;
        nv.reset(typed);
        header.isTyped = 1;
    } else {
        nv.reset(new nv_def());
        header.isTyped = 0;
    }
    header.isVar = 1;
    header.fieldCount = fieldCount;

    // A bad or missing field line ends the loop but not the method: the variable is still stored
    // and counted, and -1 is returned. In that case header.fieldCount, the declared number, can
    // exceed fields.size().
    int result = 0;
    uint64_t size = 0;
    bool previousBitField = false;
    uint64_t bitEnd = 0;
    for (unsigned i = 0; i < fieldCount; ++i) {
        if (get_xif_line(ctrl, XSM_Content)) {
            if (Logger::isEnabled(Logger::INFO)) Logger::info("Line %u:  Unexpected end of file.\n", ctrl.lineNumber);
            result = -1;
            break;
        }
        unsigned f[5] = {};
        const unsigned n = readNumbers(ctrl.line, f, 5);
        if (validate_num_fields(ctrl, "VAR Field Info", 5, n)) {
            result = -1;
            break;
        }
        nv->fields.push_back(field_def{f[0], f[1], f[2], f[3], f[4]});
        // f[0] selects how the field adds to the byte size, and f[4] is an element count where 0
        // means a single element. A kind 2 field adds 2 bytes, or 6 when f[4] is 3.
        switch (f[0]) {
        case 0:
        case 1: size += f[4] != 0 ? f[4] : 1; break;
        case 2: size += f[4] != 0 ? 2ull * f[4] : 2; break;
        case 3:
            // Adjacent kind 3 fields share a byte while their start positions advance. Start 0
            // with width 4 adds one byte and sets bitEnd to 4; start 4 then adds nothing. A start
            // of 0, or one below bitEnd, opens a new byte.
            if (!previousBitField || f[1] == 0 || f[1] < bitEnd) size += 1;
            bitEnd = static_cast<uint64_t>(f[1]) + f[2];
            break;
        case 4: size += f[2]; break;
        default: size = 0; break;
        }
        // Makes a kind 3 field after any other kind open a new byte, whatever bitEnd was left by
        // an earlier run.
        previousBitField = f[0] == 3;
        // Clamping on every round keeps the 64-bit sum from overflowing however many fields the
        // record declares.
        if (size > 0xFFFFFFFFu) size = 0xFFFFFFFFu;
    }
    header.size = saturated(size);
    // Assigns just the header part of the object, so the fields and snvtIndex set earlier survive.
    // It has to come after size and fieldCount are final.
    static_cast<nv_header&>(*nv) = header;
    nv->selfDoc = std::move(selfDoc);
    nvs.push_back(std::move(nv));
    // Counts array elements, whereas the direction counters below count records: arrayCount 4
    // raises nvCount by 4 and one direction counter by 1. An arrayCount of 0 stands for one
    // variable.
    info.nvCount = saturated(static_cast<uint64_t>(info.nvCount) + (header.arrayCount != 0 ? header.arrayCount : 1));
    if (header.bindInfo[nv_header::BI_Direction] != 0)
        ++info.outputNvCount;
    else
        ++info.inputNvCount;
    return result;
}

int CIfaceFormer::process_file(xif_cntrl_struct& ctrl) {
    file_def file;
    unsigned long declared = 0;
    {
        LineScanner scanner(ctrl.line);
        unsigned count = 0;
        if (scanner.skipWord() && scanner.word(file.name, sizeof file.name - 1)) {
            ++count;
            if (scanner.number(file.index)) {
                ++count;
                if (scanner.number(file.type)) {
                    ++count;
                    if (scanner.number(declared)) ++count;
                }
            }
        }
        // The declared size is optional: name, index and type make 3, and with the size it is 4.
        if (count != 3 && count != 4) {
            (void)validate_num_fields(ctrl, "FILE Header", 4, count + 1);
            return -1;
        }
    }
    // Receives the number of data bytes even if the data runs up to the end of the file, so that
    // outcome of the list reader is not treated as an error.
    unsigned long bytes = 0;
    (void)read_string_list(file.data, &bytes, ctrl, false);
    // A mismatch drops this file but returns 0, so the following records are still read. A file
    // with neither size nor data returns -1 and ends the record pass.
    if (declared != 0 && bytes != 0 && declared != bytes) {
        if (Logger::isEnabled(Logger::INFO))
            Logger::info("Line %u:  File index %u: specified size of %lu does not match actual\n  size of %lu.\n",
                         ctrl.lineNumber, file.index, declared, bytes);
        return 0;
    }
    if (declared == 0 && bytes == 0) {
        if (Logger::isEnabled(Logger::INFO))
            Logger::info("Line %u:  File index %u, no data or size\n", ctrl.lineNumber, file.index);
        return -1;
    }
    // The measured size has priority; a file without data lines keeps its declared size together
    // with an empty data list.
    file.size = saturated(bytes != 0 ? bytes : declared);
    return add_file_to_list(std::move(file));
}

// Keeps the list sorted by type, then index: (1,3) goes between (1,0) and (1,5). A duplicate is
// reported with -1 but is still inserted, after the entry it equals.
int CIfaceFormer::add_file_to_list(file_def&& file) {
    int result = 0;
    auto at = files.end();
    for (auto it = files.begin(); it != files.end(); ++it) {
        if (it->type == file.type && it->index == file.index) {
            if (Logger::isEnabled(Logger::INFO)) {
                if (file.index == 65535)
                    Logger::info("File index %u is reserved for NV value files.\n", file.index);
                else
                    Logger::info("File index %u, file type %u is a duplicate.\n", file.index, file.type);
            }
            result = -1;
        }
        // The end iterator doubles as "no place found yet", so at settles on the first larger
        // entry, and without one the file is appended.
        if (at == files.end() && (it->type > file.type || (it->type == file.type && it->index > file.index))) at = it;
    }
    files.insert(at, std::move(file));
    return result;
}

// Appends one text_rec per line until a line that does not belong to the list, which stays in
// ctrl.line for the caller. Returns -1 if the file ends first; the records collected by then and
// the byte count are still delivered.
int CIfaceFormer::read_string_list(std::list<text_rec>& list, unsigned long* byteCount, xif_cntrl_struct& ctrl,
                                   bool quoted) {
    uint64_t count = 0;
    int result = 0;
    for (;;) {
        if (get_xif_line(ctrl, XSM_SkipComments)) {
            ctrl.line[0] = '\0';
            result = -1;
            break;
        }
        const char first = first_non_blank_char(ctrl);
        if (quoted) {
            // In quoted mode '*' lines are passed over and the first line not starting with a
            // quote ends the list. In the other mode only a blank line does, so a line starting
            // with "VAR" would be taken as data.
            if (first == '*') continue;
            if (first != '"') break;
        } else if (first == ' ') {
            break;
        }
        text_rec record;
        text_to_binary(ctrl.line, record, quoted);
        count += record.length;
        list.push_back(std::move(record));
    }
    if (byteCount) *byteCount = static_cast<unsigned long>(count);
    return result;
}

void CIfaceFormer::text_to_binary(const char* line, text_rec& record, bool quoted) {
    // The line length is enough room, because no branch below writes more bytes than it consumes
    // characters; put relies on this and checks no bounds. Only the first record.length bytes of
    // data are meaningful.
    const size_t capacity = std::strlen(line);
    record.capacity = static_cast<unsigned>(capacity);
    record.data.assign(capacity, 0);
    record.length = 0;
    auto put = [&record](unsigned value) { record.data[record.length++] = static_cast<unsigned char>(value); };
    const char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    const bool stringLine = *p == '"';
    if (stringLine) ++p;
    while (!lineEnd(*p)) {
        if (*p == '\\') {
            // "\x41" becomes the single byte 0x41. Any other escape is kept as written, backslash
            // included, so "\n" remains two characters.
            if (p[1] == 'x' && isHex(p[2]) && isHex(p[3])) {
                put(toint(p[2]) * 16 + toint(p[3]));
                p += 4;
            } else if (!lineEnd(p[1])) {
                put(static_cast<unsigned char>(p[0]));
                put(static_cast<unsigned char>(p[1]));
                p += 2;
            } else {
                put(static_cast<unsigned char>(*p++));
            }
            continue;
        }
        if (stringLine) {
            // In quoted mode just the opening quote is a delimiter and later ones are stored as
            // text; in file data the second quote ends the string.
            if (*p == '"' && !quoted) break;
            put(static_cast<unsigned char>(*p++));
            continue;
        }
        // Steps over the prefix so that "0x1F" gives one byte; otherwise its leading 0 would be
        // stored as an extra zero byte.
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && isHex(p[2])) {
            p += 2;
            continue;
        }
        if (isHex(*p)) {
            // Digits are taken in pairs and a lone digit makes a byte of its own: "1A 2" gives
            // 0x1A 0x02, and "123" gives 0x12 0x03.
            if (isHex(p[1])) {
                put(toint(p[0]) * 16 + toint(p[1]));
                p += 2;
            } else {
                put(toint(*p++));
            }
            continue;
        }
        ++p;
    }
}

// Joins the raw bytes without a terminator, unlike the overload below, so zero bytes inside the
// data do not matter.
void CIfaceFormer::process_data(const std::list<text_rec>& records, base::Buffer& buffer) {
    buffer.clear();
    for (const text_rec& record : records)
        if (record.length != 0) buffer.append(record.data.data(), record.length);
}

unsigned CIfaceFormer::process_data(const std::list<text_rec>& records, unsigned* length, char* buffer,
                                    unsigned bufferSize) {
    // With length given, the call only measures and does not touch buffer. Records of 3 and 4
    // bytes give 8, the extra one being the final zero; an empty list gives 0.
    if (length != nullptr) {
        uint64_t sum = 0;
        for (const text_rec& record : records) sum += record.length;
        const unsigned measured = records.empty() ? 0 : saturated(sum + 1);
        *length = measured;
        return measured;
    }
    if (buffer == nullptr || bufferSize == 0) return 0;
    unsigned pos = 0;
    bool all = true;
    for (const text_rec& record : records) {
        if (pos > kJoinLimit) {
            all = false;
            break;
        }
        // pos stays below bufferSize: a record is copied only when it ends before the last byte.
        if (static_cast<uint64_t>(pos) + record.length < bufferSize) {
            if (record.length != 0) std::memcpy(buffer + pos, record.data.data(), record.length);
            pos += record.length;
        } else {
            // A record that does not fit is left out whole, and a shorter one after it may still
            // be copied. With bufferSize 8, records of 3 and 4 bytes both fit and 8 is returned;
            // with 7 the second is left out and the result is 4.
            buffer[pos] = '\0';
        }
    }
    // The final zero is included in the returned count, so an empty list fills one byte and
    // returns 1, although measuring it gives 0.
    if (all) buffer[pos++] = '\0';
    return pos;
}

}  // namespace tesk::ifaceform
