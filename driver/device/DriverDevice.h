// One device of the driver, from Add to Remove: the device dispatch (Start, Stop, Remove,
// SurpriseRemoval, SetPower, shutdown) over the USB layer, the filter factories, the two
// engines and the control dispatch of the private control codes.
//
// Add allocates the device context (everything of the data path); Start reads the
// descriptors, configures the device, marks it in its hardware key, loads the persisted
// settings (and from then on persists volume and switch changes soon after each), sets the
// rate, creates the filter factories and starts the engines; Stop, SurpriseRemoval and shutdown
// save the volumes and switches, set the stopped flag and stop the engines; Remove fails the control
// requests for good, frees the factories and then the context. The device's lock serialises
// these with the control requests that stop and start the engines.
#pragma once

#include "driver/control/ControlDispatch.h"
#include "driver/control/DeviceOperations.h"
#include "driver/core/DeviceContext.h"
#include "driver/core/pins/FilterDescriptors.h"
#include "driver/core/settings/SettingsAutosave.h"
#include "driver/device/FilterFactories.h"
#include "driver/kernel/Clock.h"
#include "driver/kernel/RegistryStore.h"
#include "driver/usb/UsbDevice.h"

#include <array>
#include <memory>
#include <mutex>
#include <optional>

namespace tz
{

class Driver;

class DriverDevice : public DeviceOperations
{
public:
    enum class State
    {
        added,
        started,
        stopped,
        removed
    };

    /** Add: the context with the initial values, nothing sent to the device yet. Created by
        Driver::addDevice. */
    DriverDevice (Driver& driver, UsbDevice& usb, FilterFactories& factories);

    /** Removes the device if that has not happened yet. */
    ~DriverDevice() override;

    DriverDevice (const DriverDevice&) = delete;
    DriverDevice& operator= (const DriverDevice&) = delete;

    /** Where the private control codes of this device go; lives as long as this object. */
    ControlDispatcher& controlDispatcher() noexcept { return *dispatch; }

    /** The start-up sequence; it never fails. A Start after Stop runs it again, replacing the
        engines and the audio factory of the earlier start. */
    void start();

    bool queryStop() const noexcept { return true; }
    void stop();
    void surpriseRemoval();
    void remove();

    /** D0 (`working`) re-sends the rate and restarts the engines; any other state stops them. */
    void setPower (bool working);

    /** System shutdown: saves the volumes and switches, sets the stopped flag, stops the engines. */
    void shutdown();

    State state() const;
    bool hasAudioInterfaces() const;

    /** The context while the device exists (null after Remove). Borrowed: the endpoint layer
        opens the audio filter's pins on it. */
    DeviceContext* context() noexcept { return ctx.get(); }

    // DeviceOperations
    bool changeSampleRate (int32_t rate) override;
    void stopStreaming() override;

private:
    void saveAndStopLocked();
    void createAudioFactoryLocked (int32_t rate);
    void exchangeAudioFactoryLocked (int32_t rate);
    FilterFactory audioFactoryFor (int32_t rate) const;
    void destroyFactoriesLocked();

    Driver& driver;
    UsbDevice& usb;
    FilterFactories& factories;

    mutable std::mutex deviceLock;
    State current = State::added;
    bool poweredDown = false;
    bool shutdownRegistered = false;

    std::unique_ptr<DeviceContext> ctx;
    std::unique_ptr<ControlDispatch> dispatch;
    std::unique_ptr<SettingsAutosave> autosave; // while started; watches ctx's live settings

    // The filter descriptor sets, built at Add: the control filter's and the audio filter's
    // for each rate of StreamFormat::rates, in that order.
    const FilterDescriptor controlDescriptor;
    const std::array<FilterDescriptor, 3> audioDescriptors;
    std::optional<FilterFactory> controlFactory, audioFactory;
};

} // namespace tz
