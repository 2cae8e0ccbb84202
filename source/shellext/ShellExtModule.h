// What the handler takes from its server module: the class identifier, the
// module's lock count and the module's own file.
#pragma once

#include "platform/com/ComBase.h"

#include <string>

// {7dd26cf4-6ed2-41a3-bec1-ad6224e77968}
inline constexpr CLSID CLSID_KTVShlExtImpl = {
    0x7dd26cf4, 0x6ed2, 0x41a3, {0xbe, 0xc1, 0xad, 0x62, 0x24, 0xe7, 0x79, 0x68}};

// Live objects and server locks; the module may be unloaded at zero.
void ModuleLock();
void ModuleUnlock();

// The absolute path of KTVShellExt.so; empty when it cannot be found.
std::string ModulePath();

// The own part of the registration and its undoing: S_OK or SELFREG_E_CLASS.
HRESULT RegisterShellExtension();
HRESULT UnregisterShellExtension();
