/*
 * Writes and reads an app's REST datapoint as two nested JSON members, each handed to the toJson
 * or fromJson of its own class.
 */
#include "tesk/schema/fragment/app/Rest.h"

#include "tesk/schema/MemberReader.h"
#include "tesk/schema/SchemaKeys.h"

namespace tesk::schema::fragment::app {

using K = SchemaKeys;

Rest::~Rest() = default;

void Rest::writeMembers(json::Value& target) const {
    _dat.toJson(target[K::str_dat]);
    _cfg.toJson(target[K::str_cfg]);
}

bool Rest::readMembers(const json::Value& source, base::JsonParsingStack& stack) {
    MemberReader r(source, stack);
    // The && makes the order matter: when dat fails, cfg is not read and _cfg keeps what it held.
    return r.custom(K::str_dat,
                    [&](const json::Value& dat) {
                        // Null never reaches fromJson; a default-built Dat is assigned instead, so
                        // nothing from an earlier read survives.
                        if (!dat.isNull()) return _dat.fromJson(dat, stack);
                        _dat.assign(dp::Dat());
                        return true;
                    }) &&
           r.custom(K::str_cfg, [&](const json::Value& cfg) {
               if (!cfg.isNull()) return _cfg.fromJson(cfg, stack);
               _cfg.assign(dp::cfg::Rest());
               return true;
           });
}

}  // namespace tesk::schema::fragment::app
