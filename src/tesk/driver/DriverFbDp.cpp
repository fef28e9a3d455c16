#include "tesk/driver/Dp.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/Fb.h"

namespace tesk::driver {

// A network interface's scanner block is the scanner app's, which brings its own branch here.
Fb* Driver::createFb(Device&, const std::string&, const schema::fragment::DeviceFb*) { return new Fb(); }

Dp* Driver::createDp(Fb&, const std::string&, const schema::fragment::DeviceDp*) { return new Dp(); }

}  // namespace tesk::driver
