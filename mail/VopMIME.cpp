#include "mail/VopMIME.h"
