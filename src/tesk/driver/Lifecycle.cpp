/*
 * Gives the optional hooks empty bodies, so implementers override only what they need and may
 * still call the base version.
 */
#include "tesk/driver/Lifecycle.h"

namespace tesk::driver {

Lifecycle::~Lifecycle() = default;

void Lifecycle::onCreate() {}
void Lifecycle::onUpdate() {}
void Lifecycle::onDelete() {}
void Lifecycle::onKeysInvalidated() {}
void Lifecycle::afterCreate() {}
void Lifecycle::beforeUpdate() {}
void Lifecycle::afterUpdate() {}
void Lifecycle::beforeDelete() {}

}  // namespace tesk::driver
