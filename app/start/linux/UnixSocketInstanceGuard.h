// The instance guard on Linux: a lock file and a Unix socket in a private runtime folder.
#pragma once

#include "app/start/InstanceGuard.h"
#include <juce_events/juce_events.h>

namespace zel
{

/** The folder (the user's $XDG_RUNTIME_DIR/zel, else /tmp/zel-<uid>) must be a real folder owned
    by the user with no access for others; it is created 0700. The lock is an flock on
    "instance.lock" (released by the system when the holder dies); the primary listens on
    "instance.sock" (0600) and accepts requests only from peers of its own uid. A request is the
    line "activate\n"; the primary confirms it with "ok\n". */
class UnixSocketInstanceGuard : public InstanceGuard, private juce::Thread, private juce::AsyncUpdater
{
public:
    explicit UnixSocketInstanceGuard (const juce::File& runtimeFolder);
    ~UnixSocketInstanceGuard() override;

    Claim claim() override;
    bool listenForActivation (std::function<void()> onActivationRequest) override;
    bool activateRunningInstance (int timeoutMs) override;
    juce::String getProblem() const override { return problem; }

    juce::File getSocketFile() const { return folder.getChildFile ("instance.sock"); }
    juce::File getLockFile() const { return folder.getChildFile ("instance.lock"); }

    /** The default runtime folder for the current user. */
    static juce::File defaultRuntimeFolder();

private:
    juce::File folder;
    juce::String problem;
    int lockFd = -1;
    int listenFd = -1;
    bool isPrimary = false;
    std::function<void()> onActivation;

    bool makePrivateFolder();
    void run() override;
    void serve (int connection);
    void handleAsyncUpdate() override;

    JUCE_DECLARE_NON_COPYABLE (UnixSocketInstanceGuard)
};

} // namespace zel
