#include "core/product_parser.h"
