#pragma once

namespace tesk::lon_ltip_config_server {

class CArchive;

// Root of the engine's model classes.
class CObject {
public:
    virtual ~CObject() = default;
    // Writes or reads the object through the archive; the root has nothing to store.
    virtual void Serialize(CArchive& ar) { (void)ar; }
};

}  // namespace tesk::lon_ltip_config_server
