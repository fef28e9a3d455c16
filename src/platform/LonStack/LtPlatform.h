#pragma once
#include <string>

#include "platform/LonStack/LtUniqueId.h"

// Process-wide settings of the stack: where it keeps its persistent files, and the unique id
// (Neuron ID) each application index runs with. Safe to use from any thread.
class LtPlatform {
public:
    // The folder of the stack's persistent files (one file per application index). Set it
    // before the first channel opens; an empty path turns persistence off.
    static void setPersistPath(const char* path);
    static std::string getPersistPath();

    // The unique id the application registered under `index` uses from its next registration
    // on; without one a node gets an id made from its index.
    static void setUniqueId(int index, const LtUniqueId& id);
    static void setUniqueId(const LtUniqueId& id, int index) { setUniqueId(index, id); }
    static void clearUniqueId(int index);
    // False when no id is set for the index.
    static bool getUniqueId(int index, LtUniqueId& id);
};

// True when `path` names an existing regular file. Paths with a ".." component, and paths
// outside the persistence folder while one is set, are refused (false).
bool LtIpFileExists(const char* path);
// Deletes the regular file `path`, under the same checks as LtIpFileExists; true when a file
// was deleted.
bool LtIpDeleteFile(const char* path);
