// File names of the two product plug-ins in the "comps" folder beside the program, per platform.
#pragma once

namespace zel
{

struct ComponentPluginFiles
{
    const char* equaliser;
    const char* noiseReducer;
};

// The product's VST 2 DLLs.
inline constexpr ComponentPluginFiles windowsComponentPluginFiles{"EQ2.dll", "RX 6 Voice De-noise.dll"};

// The project's own VST3 builds of the same two plug-ins (plugins/).
inline constexpr ComponentPluginFiles linuxComponentPluginFiles{"ZEL EQ15.vst3", "ZEL Voice Denoise.vst3"};

#if defined(_WIN32)
inline constexpr const ComponentPluginFiles& componentPluginFiles = windowsComponentPluginFiles;
#else
inline constexpr const ComponentPluginFiles& componentPluginFiles = linuxComponentPluginFiles;
#endif

} // namespace zel
