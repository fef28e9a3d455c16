#pragma once

namespace tesk::ifaceform {

// The header of a VAR (network variable) or TAG (message tag) record.
struct nv_header {
    // Entries of bindInfo: the numbers of the "Bind Info" line 1, 2 and 4 to 13 (the third is
    // not kept), so number n >= 4 is entry n - 2.
    enum BindInfoEntry : unsigned {
        BI_Direction = 2,  // number 4: non-zero for an output NV
        BI_Polled = 9,     // number 11: non-zero for a polled NV
        BI_Config = 11     // number 13: non-zero for a configuration NV
    };

    char name[20] = {};      // up to 19 characters and a NUL
    unsigned index = 0;      // NV index
    unsigned arrayCount = 0; // 0: no array
    unsigned fieldCount = 0; // "VAR Field Info" lines announced by the type-info line
    unsigned size = 0;       // bytes, computed from the field lines
    unsigned varNumber3 = 0;
    unsigned varNumber4 = 0;
    unsigned bindInfo[12] = {};
    unsigned isVar = 0;      // 1 for a VAR record, 0 for a TAG record
    unsigned isTyped = 0;    // 1 when the NV names a standard type index (an snvt_def)
};

}  // namespace tesk::ifaceform
