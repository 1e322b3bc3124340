#include "mail/VopMsg.h"
