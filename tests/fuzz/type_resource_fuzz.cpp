// Reads arbitrary bytes as a type resource file (the NV file of the standard set), then
// converts a fixed raw value with every type it yielded, both ways, and reorders its bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "tesk/base/Buffer.h"
#include "tesk/base/Logger.h"
#include "tesk/json/Value.h"
#include "varkind/AbstractType.h"
#include "varkind/FpType.h"
#include "varkind/ResourceFileSet.h"
#include "varkind/ResourceGroup.h"
#include "varkind/TypeManager.h"
#include "varkind/VarType.h"

using tesk::base::Buffer;
using tesk::base::Logger;
using namespace tesk::varkind;

namespace {

// Folder of this process alone. It is set once at start, and each run writes its input over the
// same nvs.xml below it.
std::filesystem::path base;

// Runs at exit, where an exception that escapes would end the process abnormally, so file system
// errors go into ec and are dropped.
void removeBase() {
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)std::freopen("/dev/null", "w", stdout);
    Logger::_logLevel.store(Logger::ERROR);
    // The process id keeps fuzzer processes that run side by side from overwriting each other's
    // nvs.xml.
    base = std::filesystem::temp_directory_path() / ("varkind-resource-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(base / "0000000000000000-0");
    // Exit handlers run in reverse order of registration and base was constructed before this
    // line, so the folder is removed while base is still alive.
    std::atexit(removeBase);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        // The inner scope closes the stream, so all bytes are in the file before the type manager
        // reads it; trunc drops the tail of a longer earlier input.
        std::ofstream out(base / "0000000000000000-0" / "nvs.xml", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    // A new manager for each input, so that no type loaded from an earlier file is seen again.
    TypeManager tm("LON");
    tm.setBaseDir(base.string());
    // The options come from the input's length, so every byte stays part of the file: 35 bytes
    // give dynamic arrays and union mode bits 3.
    tm.setUseDynamicArrays(size & 1);
    tm.setUnionModeBits(static_cast<int32_t>(size % 16));
    (void)tm.getVarType(TypeId(RT_Nv, "_a", ""));
    ResourceFileSet* set = tm.getResourceFileSet(TypeId::StdPrefix);
    Buffer raw;
    // The cast wraps at 256, so i = 7 gives 260 and stores 4; as 37 is odd, the 40 bytes all
    // differ.
    for (unsigned i = 0; i < 40; ++i) raw.append(static_cast<unsigned char>(i * 37 + 1));
    for (ResourceType kind : {RT_Nv, RT_Cp, RT_Enum, RT_Fp}) {
        ResourceGroup* group = set->getGroup(kind, false);
        if (!group) continue;
        for (const auto& entry : group->getTypesById()) {
            const auto* type = dynamic_cast<const VarType*>(entry.second);
            if (!type) {
                if (const auto* fp = dynamic_cast<const FpType*>(entry.second)) {
                    (void)fp->getDpRefByIndex(DpRef::DT_Nv, 1);
                    (void)fp->getDpRefByTypeId(DpRef::DT_Cp, TypeId::None, "");
                }
                continue;
            }
            tesk::json::Value value, exceptions;
            Buffer back;
            if (tm.rawToJson(type->typeId, raw, value, &exceptions)) (void)tm.jsonToRaw(type->typeId, value, back);
            // The reordering works on a copy, so the next type starts from the same raw bytes.
            Buffer swapped(raw);
            (void)type->convertPacket(&tm, tesk::base::BigEndian, swapped);
            if (type->root) (void)type->root->findMemberAtPath(&tm, "a.b[1].c");
        }
    }
    return 0;
}
