#pragma once
#include <cstdio>

namespace tesk::ifaceform {

// How get_xif_line picks the next line.
enum xif_scan_mode : int {
    XSM_Any = 0,            // the next line, whatever it holds
    XSM_SkipComments = 1,   // the next line that is no comment (blank or not)
    XSM_Content = 2,        // the next line with content
    XSM_NextBlank = 3       // the next blank line
};

// The reading state of one interface file.
struct xif_cntrl_struct {
    static constexpr unsigned kLineSize = 1026;

    FILE* file = nullptr;        // not owned
    unsigned lineNumber = 0;     // lines read so far
    char line[kLineSize] = {};
    unsigned lineSize = kLineSize;
};

}  // namespace tesk::ifaceform
