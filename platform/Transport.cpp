#include "platform/Transport.h"
