#include "core/chrome_launcher.h"
