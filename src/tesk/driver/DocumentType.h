#pragma once

namespace tesk::driver {

// The kinds of driver documents, as their meta "type" (a path under "/~/type/") names them.
enum DocumentType {
    DT_invalid = 0,
    DT_About = 1,
    DT_Driver = 2,
    DT_Network = 3,
    DT_Channel = 4,
    DT_Device = 5,
    DT_Iface = 6,
    DT_Niface = 7,
    DT_Host = 8,
    DT_Service = 9,
    DT_Command = 10,
    DT_App = 11,
    DT_WebService = 12
};

}  // namespace tesk::driver
