// Entry point of ZEL Audio.
#include "vqctlApplication.h"

START_JUCE_APPLICATION (zel::vqctlApplication)
