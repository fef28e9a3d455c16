#pragma once
#include "tesk/driver/Document.h"
#include "tesk/driver/DocumentImpl.h"

namespace tesk::driver {

// A document whose configuration is an S (a schema document class): the accessors typed.
// Adds no state. A configuration of another class (given through Document::setCfg) reads as
// null here.
template <class S>
class TDocument : public Document {
public:
    using Cfg = S;

    const S* getCfg() const { return dynamic_cast<const S*>(Document::getCfg()); }
    S* getCfgChangeable() { return dynamic_cast<S*>(Document::getCfgChangeable()); }
    // Takes ownership of cfg (may be null); see Document::setCfg.
    void setCfg(S* cfg, bool resetOrigin) { Document::setCfg(cfg, resetOrigin); }

protected:
    // The origin copy, null when there is none (or it is of another class).
    const S* getCfgOrigin() const { return dynamic_cast<const S*>(getImplBase().getOrigin()); }
    S* getCfgOrigin() { return dynamic_cast<S*>(getImplBase().getOrigin()); }
    // The snapshot of the configuration taken before the running update; null outside one.
    const S* getCfgOld() const { return dynamic_cast<const S*>(getCfgOldObject()); }
};

}  // namespace tesk::driver
