#include "pop3/VopPOP3.h"
