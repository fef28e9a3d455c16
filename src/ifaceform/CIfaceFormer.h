#pragma once
#include <list>
#include <memory>
#include <string>

#include "ifaceform/file_def.h"
#include "ifaceform/nv_def.h"
#include "ifaceform/nv_header.h"
#include "ifaceform/text_rec.h"
#include "ifaceform/xif_cntrl_struct.h"
#include "ifaceform/xif_global_info.h"

namespace tesk::base {
class Buffer;
}

namespace tesk::ifaceform {

// Reads a LON device's interface file (XIF text, versions 3.x and 4.x) into memory: the
// header, the device's self-documentation, every VAR, TAG, FILE and NVVAL record. The reader
// owns everything it read. Complaints are logged at info level; nothing throws.
class CIfaceFormer {
public:
    // Joining stops taking records once this many bytes are written (copying form of
    // process_data).
    static constexpr unsigned kJoinLimit = 11174;

    // Everything zero.
    CIfaceFormer();
    // Everything zero, then read_xif_file(path); a failed read keeps what was read so far.
    explicit CIfaceFormer(const std::string& path);
    // Copies are deep: the copy owns clones of the NV records.
    CIfaceFormer(const CIfaceFormer& other);
    CIfaceFormer& operator=(const CIfaceFormer& other);
    virtual ~CIfaceFormer();

    // Empties the reader and reads the file. 0 on success; -1 when the file cannot be opened
    // or its content is not understood (the records read before the fault stay).
    [[nodiscard]] int read_xif_file(const std::string& path);

    // Empties buffer and appends the bytes of every record in order.
    static void process_data(const std::list<text_rec>& records, base::Buffer& buffer);
    // With length: measures only; the sum of the record lengths plus 1 for a NUL (0 for an
    // empty list), also stored in *length. Without length: copies the records into buffer
    // (never past bufferSize bytes) while fewer than kJoinLimit bytes are written; a record
    // that does not end before the buffer's last byte is replaced by a NUL; the terminating
    // NUL is written and counted only when every record was taken. Returns the bytes written.
    static unsigned process_data(const std::list<text_rec>& records, unsigned* length, char* buffer,
                                 unsigned bufferSize);

    xif_global_info info;
    std::list<std::unique_ptr<nv_def>> nvs;  // VAR records in file order
    std::list<nv_header> tags;               // TAG records in file order
    std::list<file_def> files;               // by file type, then file index

private:
    void clear();
    int readFile(const std::string& path);
    int get_xif_line(xif_cntrl_struct& ctrl, xif_scan_mode mode);
    // pending: the current line is a record line that the records step must handle first.
    int read_xif_header(xif_cntrl_struct& ctrl, bool& pending);
    int read_xif_recs(xif_cntrl_struct& ctrl, bool pending);
    int process_nv_mt(xif_cntrl_struct& ctrl);
    int process_file(xif_cntrl_struct& ctrl);
    int add_file_to_list(file_def&& file);
    // Quoted mode for string lists, data mode for file data; -1 when the file ended.
    int read_string_list(std::list<text_rec>& list, unsigned long* byteCount, xif_cntrl_struct& ctrl, bool quoted);
    static void text_to_binary(const char* line, text_rec& record, bool quoted);
    static char first_non_blank_char(const xif_cntrl_struct& ctrl);
    static unsigned toint(char c);
    static int validate_num_fields(const xif_cntrl_struct& ctrl, const char* name, unsigned expected,
                                   unsigned actual);
    static bool isRecordLine(const char* line);
};

}  // namespace tesk::ifaceform
