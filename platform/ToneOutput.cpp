#include "platform/ToneOutput.h"
