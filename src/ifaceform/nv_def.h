#pragma once
#include <list>

#include "ifaceform/field_def.h"
#include "ifaceform/nv_header.h"
#include "ifaceform/text_rec.h"

namespace tesk::ifaceform {

// One VAR record: the header, its field lines and its self-documentation lines.
class nv_def : public nv_header {
public:
    nv_def() = default;
    nv_def(const nv_def&) = default;
    nv_def& operator=(const nv_def&) = default;
    virtual ~nv_def() = default;

    // A copy of the same class; the caller owns it.
    virtual nv_def* clone() const { return new nv_def(*this); }

    std::list<field_def> fields;
    std::list<text_rec> selfDoc;
};

}  // namespace tesk::ifaceform
