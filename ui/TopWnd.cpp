#include "ui/TopWnd.h"
