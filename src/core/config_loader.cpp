#include "core/config_loader.h"
