#include "core/anti_bot.h"
