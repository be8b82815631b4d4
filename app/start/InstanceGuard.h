// Keeps the program to one running instance per user, and lets a second start reach the first.
#pragma once

#include <functional>
#include <juce_core/juce_core.h>
#include <memory>

namespace zel
{

/** The running instance (the primary) holds the guard's lock and listens; a later start finds
    the lock taken, asks the primary to show its window and ends. */
class InstanceGuard
{
public:
    enum class Claim
    {
        primary,    // no other instance runs: go on starting
        secondary,  // another instance runs: activate it and end
        unavailable // the guard could not be set up safely: go on without it
    };

    virtual ~InstanceGuard() = default;

    virtual Claim claim() = 0;

    /** As the primary, once start-up is complete: accept activation requests. The callback runs
        on the message thread. */
    virtual bool listenForActivation (std::function<void()> onActivationRequest) = 0;

    /** As a secondary: asks the primary to show its window, retrying until it listens or the
        time is up. True when the primary confirmed the request. */
    virtual bool activateRunningInstance (int timeoutMs) = 0;

    /** Why the guard is unavailable, for the log. */
    virtual juce::String getProblem() const = 0;

    /** The guard for the current user and this application name, in the platform's runtime
        folder. */
    static std::unique_ptr<InstanceGuard> createForCurrentUser (const juce::String& applicationName);
};

} // namespace zel
