#include "MyASIOAudioIODeviceType.h"

#include "MyASIOAudioIODevice.h"
#include "device/asio/ControlPanelNotice.h"

namespace zel
{

MyASIOAudioIODeviceType::MyASIOAudioIODeviceType() : juce::AudioIODeviceType (typeName)
{
    // The driver knows no windows: its control panel shows the program's version box.
    setAsioControlPanelNotice (&showAsioVersionMessageBox);
}

void MyASIOAudioIODeviceType::scanForDevices()
{
    deviceNames = juce::StringArray (deviceName);
    classIds.assign (1, std::array<uint8_t, 16>{});
}

juce::StringArray MyASIOAudioIODeviceType::getDeviceNames (bool) const
{
    return deviceNames;
}

int MyASIOAudioIODeviceType::getDefaultDeviceIndex (bool) const
{
    for (int i = deviceNames.size(); --i >= 0;)
        if (deviceNames[i].contains (deviceName))
            return i;

    return 0;
}

int MyASIOAudioIODeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool) const
{
    return device != nullptr ? deviceNames.indexOf (device->getName()) : -1;
}

juce::AudioIODevice* MyASIOAudioIODeviceType::createDevice (const juce::String& outputDeviceName,
                                                            const juce::String& inputDeviceName)
{
    const auto name = outputDeviceName.isNotEmpty() ? outputDeviceName : inputDeviceName;
    const auto index = deviceNames.indexOf (name);

    if (index < 0)
        return nullptr;

    const auto slot = MyASIOAudioIODevice::claimSlot();

    if (slot < 0)
        return nullptr;

    // The driver is made through the program's class factory, whatever the record says; the
    // caller (the device manager) owns the device.
    return std::make_unique<MyASIOAudioIODevice> (*this, name, slot).release();
}

} // namespace zel
