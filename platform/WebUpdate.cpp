#include "platform/WebUpdate.h"
