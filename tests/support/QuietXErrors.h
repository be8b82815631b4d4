// X errors ignored while an object of this class lives, as the framework does in a standalone
// program: a bare X server (no window manager) fails the framework's window-manager queries.
#pragma once

class QuietXErrors
{
public:
    QuietXErrors();
    ~QuietXErrors();

private:
    void* previous = nullptr;
};
