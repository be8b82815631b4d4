// The engine's only device type: the program's in-process ASIO driver, under one device name.
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <array>
#include <cstdint>
#include <vector>

namespace zel
{

/** Type name "ZOZ". It looks nothing up in the system: its list is one device, "DIVEVI", whose
    driver the device makes through the program's own class factory. Making the type installs
    the message box the driver's control panel shows. */
class MyASIOAudioIODeviceType final : public juce::AudioIODeviceType
{
public:
    static constexpr const char* typeName = "ZOZ";
    static constexpr const char* deviceName = "DIVEVI";

    MyASIOAudioIODeviceType();

    void scanForDevices() override;
    juce::StringArray getDeviceNames (bool wantInputNames = false) const override;
    int getDefaultDeviceIndex (bool forInput) const override;
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return false; }

    /** A new device for a listed name in the first free slot of the device table; nullptr for a
        name not in the list or when all slots are taken. */
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName,
                                       const juce::String& inputDeviceName) override;

    /** Tells the listeners (the engine's device manager) that a device was restarted. */
    void notifyDeviceRestarted() { callDeviceChangeListeners(); }

private:
    juce::StringArray deviceNames;
    std::vector<std::array<uint8_t, 16>> classIds;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MyASIOAudioIODeviceType)
};

} // namespace zel
