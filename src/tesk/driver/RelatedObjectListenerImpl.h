#pragma once
#include "tesk/driver/RelatedObjectListener.h"

namespace tesk::driver {

class Driver;

// Passes the table's notifications to the subscribing document found by its RID; RIDs that
// name no document are ignored. Does not own the driver.
class RelatedObjectListenerImpl : public RelatedObjectListener {
public:
    explicit RelatedObjectListenerImpl(Driver* driver) : _driver(driver) {}
    Driver* getDriver() const { return _driver; }
    void onUpdate(base::Unique::RID rid, const std::string& linkPath, const std::string& linkType,
                  const base::JsonSchema& object) override;
    void onDelete(base::Unique::RID rid, const std::string& linkPath, const std::string& linkType) override;

private:
    Driver* _driver;
};

}  // namespace tesk::driver
